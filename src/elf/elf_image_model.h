#pragma once
// An ELF file (32- or 64-bit, either byte order) as the image model sees it:
// its loaded segments, sections, symbols and header records.
#include <cstdint>
#include <optional>

#include "common/byte_source.h"
#include "image/image_model.h"

namespace varomby {

// True when the file starts with the ELF magic and a known class and byte
// order.
bool IsElfFile(const ByteSource& file, std::uint64_t size);

// What the first `size` bytes of `source` hold as an ELF image; nothing when
// they are not ELF. Damaged tables give what can be read of them.
//  - mappings: each PT_LOAD's file bytes at p_vaddr, in table order;
//    relocatable objects have none.
//  - sections: from the section header table, named by the name table.
//  - symbols: .symtab, else .dynsym; in relocatable objects at file offsets.
//  - records: `ElfHeader.e_entry`, `ProgramHeader[2].p_vaddr`,
//    `SectionHeader[.text].sh_flags`, `Symtab[main].st_value`,
//    `Dynsym[memcpy].st_size`, `Dynamic[3].d_val`.
//  - code mode: 32-bit for EM_386, 64-bit for EM_X86_64, none otherwise.
std::optional<ImageModelParts> ReadElfImageModel(const ByteSource& source, std::uint64_t size);

}  // namespace varomby
