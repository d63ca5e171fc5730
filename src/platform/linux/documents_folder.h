#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace keldrin::platform {

// The user's Documents folder as the desktop names it: XDG_DOCUMENTS_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by default), else ~/Documents. The app and the runner
// both use this one rule.
[[nodiscard]] std::expected<std::filesystem::path, std::string> documents_folder_path();

// documents_folder_path, made first where it is missing: nothing guarantees a Documents folder on a
// fresh account (no xdg-user-dirs, a window-manager-only desktop). It is made with its missing
// parents below the home folder, never the home folder itself. A folder that cannot be made (a file
// in its place, no permission) is still answered: making the vault's own folder in it then fails
// and is reported there.
[[nodiscard]] std::expected<std::filesystem::path, std::string> documents_folder();

} // namespace keldrin::platform
