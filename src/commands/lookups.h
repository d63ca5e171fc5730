#pragma once

#include "vault/records.h"

#include <cstdint>
#include <vector>

namespace keldrin {

// Lookups by id take the first match in stored order.
[[nodiscard]] Section* find_section(std::vector<Section>& sections, std::int64_t section_id);
[[nodiscard]] std::vector<Field>::iterator find_field(std::vector<Field>& fields, std::int64_t field_id);

// The highest id in the list, -1 for an empty one; ids below -1 count like any other.
[[nodiscard]] std::int64_t highest_id(const std::vector<Section>& sections);
[[nodiscard]] std::int64_t highest_id(const std::vector<Field>& fields);

// A new record's id: the highest plus one (0 for an empty list). Ids are never renumbered; past the
// largest signed 64-bit id the next one wraps around rather than overflow.
[[nodiscard]] std::int64_t id_after(std::int64_t highest);

} // namespace keldrin
