/*
 * Declares the field operations on one section's list, each given a Backend and the section's id;
 * all but get_fields and add_field also pick one field by its id.
 */
#pragma once

#include "database/keldrin/records.h"
#include "main/backend.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace keldrin {

std::vector<Field> get_fields(Backend& backend, std::int64_t section_id);
void add_field(Backend& backend, std::int64_t section_id, std::string_view field_title,
               std::string_view field_value, std::string_view field_type);
// The two fields are named by their field ids, not by their positions in the list.
void swap_order_ids(Backend& backend, std::int64_t section_id, std::int64_t field_id1,
                    std::int64_t field_id2);
void delete_field(Backend& backend, std::int64_t section_id, std::int64_t field_id);
void rename_field(Backend& backend, std::int64_t section_id, std::int64_t field_id,
                  std::string_view new_title);
void update_field_value(Backend& backend, std::int64_t section_id, std::int64_t field_id,
                        std::string_view new_value);

} // namespace keldrin
