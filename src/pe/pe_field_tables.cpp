/*
 * Expands field specs into header records, one per array element, named with the prefix and an
 * index when there is more than one.
 */
#include "pe/pe_field_tables.h"

#include <utility>

namespace varomby::pe_fields {

void AddFields(std::vector<HeaderRecord>& records, std::uint64_t base, std::uint64_t limit, const std::string& prefix,
               std::span<const FieldSpec> fields) {
  for (const FieldSpec& f : fields) {
    const std::size_t step = f.size / f.count;
    for (std::size_t i = 0; i < f.count; ++i) {
      // Stops at the first element ending past limit, so every later field is dropped as well.
      if (f.offset + (i + 1) * step > limit) return;
      std::string name = prefix + f.name;
      if (f.count > 1) name += "[" + std::to_string(i) + "]";
      records.push_back({base + f.offset + i * step, step, std::move(name), f.value});
    }
  }
}

}  // namespace varomby::pe_fields
