#pragma once
// What an x86 ELF file's code refers to besides its names: the GOT slots
// that symbols' relocations fill (named by those symbols), the absolute
// relocations that fall inside code sections, and where the GOT lies.
#include <cstdint>

#include "common/byte_source.h"
#include "image/image_model.h"

namespace varomby {

// The references of the ELF executable or shared object in the first
// `size` bytes of `source`; empty for other files (relocatable objects,
// machines other than x86 and x86-64). Tables are read bounded by their
// sections and the caps of elf_file.h.
ImageReferences ReadElfReferences(const ByteSource& source, std::uint64_t size);

}  // namespace varomby
