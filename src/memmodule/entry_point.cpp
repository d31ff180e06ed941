// Entry-point calls and the release of a mapped image.
#include "memmodule/image_loader.h"
#include "memmodule/mapped_image.h"

namespace varomby {

std::uint32_t CallEntryPoint(CodeRunner& runner, std::uint32_t entryPoint, std::uint32_t reason) {
  // Value-initialised, so every argument after the third is 0.
  CodeRunner::Arguments args{};
  args[0] = 0;  // module handle: the image has none the system knows
  args[1] = reason;
  args[2] = 0;
  return runner.Call(entryPoint, args);
}

bool ReleaseImage(Machine32& machine, ImageMapping mapping) {
  const std::uint32_t base = mapping.base;
  const auto headers = ReadPeImageHeaders(MappedImage(machine, mapping).Reader());
  // Without readable headers or both signatures, nothing is called and the memory stays reserved.
  if (!headers || !HasPeSignatures(*headers)) return false;
  const IMAGE_NT_HEADERS32& nt = headers->nt;
  const std::uint32_t entry = nt.OptionalHeader.AddressOfEntryPoint;
  // Only a DLL with a non-zero entry point gets the detach call; its return value is ignored and
  // the memory is released either way.
  if ((nt.FileHeader.Characteristics & kFileDll) != 0 && entry != 0) {
    CallEntryPoint(machine, base + entry, kDllProcessDetach);
  }
  return ReleaseImageMemory(machine, base);
}

bool ReleaseImageMemory(AddressSpace32& memory, std::uint32_t base) { return memory.Free(base); }

std::uint32_t ReadEntryPoint(const AddressSpace32& memory, ImageMapping mapping) {
  const auto headers = ReadPeImageHeaders(MappedImage(memory, mapping).Reader());
  // For example, base 0x10000000 with AddressOfEntryPoint 0x1234 gives 0x10001234; an entry point
  // of 0 yields the base itself, not 0.
  return headers ? mapping.base + headers->nt.OptionalHeader.AddressOfEntryPoint : 0;
}

}  // namespace varomby
