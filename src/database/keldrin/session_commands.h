#pragma once

#include "main/backend.h"

#include <string_view>

namespace keldrin {

bool validate_password(Backend& backend, std::string_view password);
void load_db(Backend& backend, std::string_view password);
bool db_exists(Backend& backend);
void logout(Backend& backend);

// Writes the unlocked vault to its file. Takes the vault lock itself: callers must have released it.
void save_db(Backend& backend);

} // namespace keldrin
