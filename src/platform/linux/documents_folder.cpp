#include "platform/linux/documents_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace keldrin::platform {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The path without "." and ".." steps or a trailing separator, so that its parents are its folders.
fs::path tidy(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

bool is_there(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Makes the missing folders of `folder` from the deepest one that exists, as xdg-user-dirs would
// (0755 less the umask), but never the home folder itself: a home that is missing stays missing.
// Whatever fails is left for the caller's own folder step to report.
void create_missing(const fs::path& folder, const fs::path& home) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !is_there(at); at = at.parent_path()) {
        if (at == home || at == at.parent_path()) return;
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return;
}

} // namespace

std::expected<std::filesystem::path, std::string> documents_folder_path() {
    const char* home_env = std::getenv("HOME");
    if (home_env == nullptr || *home_env == '\0') return std::unexpected(std::string("HOME is not set"));
    const fs::path home = home_env;

    const char* config_env = std::getenv("XDG_CONFIG_HOME");
    const fs::path config =
        config_env != nullptr && *config_env == '/' ? fs::path(config_env) : home / ".config";
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(dirs, line)) {
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME")) return home / fs::path(value.substr(5)).relative_path();
        if (value.starts_with('/')) return fs::path(value);
    }
    return home / "Documents";
}

std::expected<std::filesystem::path, std::string> documents_folder() {
    auto folder = documents_folder_path();
    if (folder && !is_folder(*folder)) create_missing(tidy(*folder), tidy(std::getenv("HOME")));
    return folder;
}

} // namespace keldrin::platform
