#include "platform/linux/documents_folder.h"

#include <cstdlib>
#include <fstream>

namespace keldrin::platform {

std::expected<std::filesystem::path, std::string> documents_folder() {
    const char* home_env = std::getenv("HOME");
    if (home_env == nullptr || *home_env == '\0') return std::unexpected(std::string("HOME is not set"));
    const std::filesystem::path home = home_env;

    const char* config_env = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config =
        config_env != nullptr && *config_env == '/' ? std::filesystem::path(config_env) : home / ".config";
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(dirs, line)) {
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME")) return home / std::filesystem::path(value.substr(5)).relative_path();
        if (value.starts_with('/')) return std::filesystem::path(value);
    }
    return home / "Documents";
}

} // namespace keldrin::platform
