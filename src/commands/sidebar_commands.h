#pragma once

#include "commands/command_context.h"
#include "vault/records.h"

#include <string_view>
#include <vector>

namespace keldrin {

// Sections whose lower-cased title holds the lower-cased search text, sorted by their stored titles'
// bytes; every entry's field list is absent.
std::vector<Section> get_sidebar_data(CommandContext& context, std::string_view search);
// The command's answer: the JSON of get_sidebar_data's sections, byte for byte, written from the
// vault without copying the titles first.
JsonArrayAnswer get_sidebar_data_json(CommandContext& context, std::string_view search);

} // namespace keldrin
