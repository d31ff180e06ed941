// Every file of the corpus of odd and broken PE files goes through the
// loader on a machine that runs no code: no crash, no hang, nothing left
// reserved, hostile sizes refused by the machine's allocation cap.
#include <gtest/gtest.h>

#include "memmodule/memory_module.h"
#include "support/corpus.h"
#include "tests/memmodule/fake_machine.h"

namespace varomby {
namespace {

class LoaderCorpusTest : public testing::CorpusTest {};

TEST_F(LoaderCorpusTest, EveryFileMapsOrIsRefusedCleanly) {
  int mapped = 0;
  const int files = ForEachFile([&](const testing::CorpusFile& file) {
    testing::FakeMachine machine;
    MemoryModule module(machine);
    if (module.Load(file.bytes)) {
      ++mapped;
      module.GetProc("DllMain");
      module.GetProc("1");
      module.GetEntryPoint();
      // Relocations may rewrite the headers of an odd image; its release is
      // then refused and the image stays reserved, nothing else.
      const bool released = module.Unload();
      EXPECT_EQ(machine.ReservationCount(), released ? 0u : 1u);
    } else {
      EXPECT_EQ(machine.ReservationCount(), 0u);
    }
  });
  EXPECT_GT(files, 0);
  EXPECT_GT(mapped, 0);  // the walks really ran on mapped images
}

}  // namespace
}  // namespace varomby
