#pragma once

#include "commands/command_context.h"

#include <string_view>

namespace keldrin {

// Unlocking and locking: the first password creates the vault file, and only that password opens it.
bool validate_password(CommandContext& context, std::string_view password);
void load_db(CommandContext& context, std::string_view password);
bool db_exists(CommandContext& context);
void logout(CommandContext& context);

// Writes the unlocked vault to its file. Takes the vault lock itself: callers must have released it.
void save_db(CommandContext& context);

} // namespace keldrin
