/*
 * Holds one image mapping, maps and releases it through the loader functions, and answers export
 * and entry lookups only while a base is held.
 */
#include "memmodule/memory_module.h"

#include "memmodule/image_loader.h"

namespace varomby {

bool MemoryModule::Load(std::span<const std::uint8_t> image, std::uint32_t resolver, std::uint32_t resolverData) {
  if (image_.base != 0) Unload();
  image_ = MapImage(*machine_, image, resolver, resolverData);
  return image_.base != 0;
}

bool MemoryModule::Unload() {
  // A failed release keeps the mapping, so the call returns false and the image stays held.
  if (image_.base != 0 && ReleaseImage(*machine_, image_)) image_ = {};
  return image_.base == 0;
}

std::uint32_t MemoryModule::GetProc(const std::string& name) const {
  if (image_.base == 0) return 0;
  return FindExport(*machine_, image_, name);
}

std::uint32_t MemoryModule::GetEntryPoint() const {
  if (image_.base == 0) return 0;
  return ReadEntryPoint(*machine_, image_);
}

}  // namespace varomby
