#pragma once

#include "commands/command_context.h"

#include <functional>
#include <string_view>

namespace keldrin {

// Unlocking and locking: the first password creates the vault file, and only that password opens it.
bool validate_password(CommandContext& context, std::string_view password);
void load_db(CommandContext& context, std::string_view password);
bool db_exists(CommandContext& context);
void logout(CommandContext& context);

// Saves the unlocked vault to its file. Takes the vault lock itself: callers must have released it.
// The write runs on the writer's thread, if it has one: the call that saved is answered once a write
// that carries its change has ended (see deliver_saves).
void save_db(CommandContext& context);

// From now on the vault file is written on a thread of its own. `ended` is called on that thread after
// each write, and must have deliver_saves run on the thread that handles the calls. Call it before
// the first save.
void save_on_own_thread(CommandContext& context, std::function<void()> ended);

// On the thread that handles the calls: tells the user of every write that failed ("Unable to save
// database", once per write, with no lock held) and gives the held answers whose changes are now
// written or told, in the order of their calls.
void deliver_saves(CommandContext& context);

// Blocks until a write has ended, then delivers; false when no write is awaited.
bool wait_for_saves(CommandContext& context);

} // namespace keldrin
