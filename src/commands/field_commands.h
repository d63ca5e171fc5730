#pragma once

#include "commands/command_context.h"
#include "vault/records.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace keldrin {

std::vector<Field> get_fields(CommandContext& context, std::int64_t section_id);
// The command's answer: the JSON of get_fields's list, byte for byte, written from the vault without
// copying the fields first.
JsonArrayAnswer get_fields_json(CommandContext& context, std::int64_t section_id);
void add_field(CommandContext& context, std::int64_t section_id, std::string_view field_title,
               std::string_view field_value, std::string_view field_type);
void swap_order_ids(CommandContext& context, std::int64_t section_id, std::int64_t field_id1,
                    std::int64_t field_id2);
void delete_field(CommandContext& context, std::int64_t section_id, std::int64_t field_id);
void rename_field(CommandContext& context, std::int64_t section_id, std::int64_t field_id,
                  std::string_view new_title);
void update_field_value(CommandContext& context, std::int64_t section_id, std::int64_t field_id,
                        std::string_view new_value);

} // namespace keldrin
