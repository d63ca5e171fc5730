/*
 * Declares the section name check and the section commands, each of which locks the vault and
 * saves by itself.
 */
#pragma once

#include "commands/command_context.h"

#include <cstdint>
#include <string_view>

namespace keldrin {

// True when the trimmed name is valid UTF-8 of allowed characters, at most 28 long.
bool is_valid_section_name(std::string_view input, bool bypass_min_len);

void add_new_section(CommandContext& context, std::string_view section_name);
void delete_section(CommandContext& context, std::int64_t section_id);
void rename_section(CommandContext& context, std::int64_t section_id, std::string_view new_name);
void duplicate_section(CommandContext& context, std::int64_t section_id, std::string_view duplication_name);

} // namespace keldrin
