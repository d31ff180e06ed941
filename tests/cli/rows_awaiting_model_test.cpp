// Rows found while the model is still being read wait, in order, and reach
// the row writer only after the model does.
#include "cli/rows_awaiting_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace varomby::cli {
namespace {

// Records each run it is given and whether the model was installed by then.
class RecordingSink final : public DiffSink {
 public:
  explicit RecordingSink(const bool& installed) : installed_(installed) {}
  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    EXPECT_TRUE(installed_) << "row at " << offset << " before the model";
    runs.push_back(std::to_string(offset) + ":" + std::string(first.begin(), first.end()) + "/" +
                   std::string(second.begin(), second.end()));
    return true;
  }
  bool TakesRunPieces() const override { return true; }
  bool OnRunPiece(std::uint64_t offset, std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
    EXPECT_TRUE(installed_);
    runs.push_back(std::to_string(offset) + ":piece");
    return true;
  }
  std::vector<std::string> runs;

 private:
  const bool& installed_;
};

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The model is read on another thread that waits until the test opens `gate`.
struct AwaitingFixture {
  explicit AwaitingFixture(std::size_t heldBytes = kHeldRowBytes)
      : rows(
            [gate = gate.get_future().share()] {
              gate.wait();
              return ImageModel();
            },
            [this](ImageModel) { installed = true; }, sink, heldBytes) {}

  std::promise<void> gate;
  bool installed = false;
  RecordingSink sink{installed};
  RowsAwaitingModel rows;
};

TEST(HeldRowsTest, RowsWaitForTheModelAndKeepTheirOrderAndBytes) {
  AwaitingFixture f;
  const std::string a1 = "ab", a2 = "xy", b1 = std::string(1, '\0'), b2 = "\xFF";
  ASSERT_TRUE(f.rows.OnRun(10, Bytes(a1), Bytes(a2)));
  ASSERT_TRUE(f.rows.OnRun(20, Bytes(b1), Bytes(b2)));
  EXPECT_TRUE(f.sink.runs.empty());
  f.gate.set_value();
  EXPECT_TRUE(f.rows.Finish());
  ASSERT_TRUE(f.rows.OnRun(30, Bytes("c"), Bytes("d")));
  EXPECT_EQ(f.sink.runs, (std::vector<std::string>{"10:ab/xy", std::string("20:") + '\0' + "/\xFF", "30:c/d"}));
}

TEST(HeldRowsTest, AFullStoreALongRunOrAPieceWaitsForTheModel) {
  struct Case {
    const char* name;
    std::size_t runBytes;  // 0: the run comes in pieces
  };
  for (const Case c : {Case{"store full", 40}, Case{"run too long to hold", kHeldRunBytes + 1}, Case{"piece", 0}}) {
    SCOPED_TRACE(c.name);
    AwaitingFixture f(64);
    ASSERT_TRUE(f.rows.OnRun(1, Bytes("a"), Bytes("b")));
    EXPECT_TRUE(f.sink.runs.empty());
    f.gate.set_value();
    const std::string side(c.runBytes, 'r');
    ASSERT_TRUE(c.runBytes != 0 ? f.rows.OnRun(5, Bytes(side), Bytes(side))
                                : f.rows.OnRunPiece(5, Bytes("p"), Bytes("q")));
    // No Finish: the earlier row and this one are written already.
    ASSERT_EQ(f.sink.runs.size(), 2u);
    EXPECT_EQ(f.sink.runs[0], "1:a/b");
    EXPECT_EQ(f.sink.runs[1].substr(0, 2), "5:");
  }
}

}  // namespace
}  // namespace varomby::cli
