#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace keldrin::platform {

// The user's Documents folder as the desktop names it: XDG_DOCUMENTS_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by default), else ~/Documents. The app and the runner
// both use this one rule.
[[nodiscard]] std::expected<std::filesystem::path, std::string> documents_folder();

} // namespace keldrin::platform
