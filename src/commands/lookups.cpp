/*
 * Helpers over the vault's section and field lists: linear searches by id, and the highest id in a
 * list, from which id_after derives a new record's id.
 */
#include "commands/lookups.h"

#include <algorithm>

namespace keldrin {

Section* find_section(std::vector<Section>& sections, std::int64_t section_id) {
    const auto it = std::ranges::find(sections, section_id, &Section::section_id);
    return it == sections.end() ? nullptr : &*it;
}

std::vector<Field>::iterator find_field(std::vector<Field>& fields, std::int64_t field_id) {
    return std::ranges::find(fields, field_id, &Field::field_id);
}

std::int64_t highest_id(const std::vector<Section>& sections) {
    if (sections.empty()) return -1;
    return std::ranges::max(sections, {}, &Section::section_id).section_id;
}

std::int64_t highest_id(const std::vector<Field>& fields) {
    if (fields.empty()) return -1;
    return std::ranges::max(fields, {}, &Field::field_id).field_id;
}

std::int64_t id_after(std::int64_t highest) {
    // The sum is taken in unsigned arithmetic so the wrap is defined: -1 gives 0, and the largest
    // signed 64-bit id gives the smallest one.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(highest) + 1);
}

} // namespace keldrin
