#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldrin {

// One file of the front end as compiled into the executable.
struct Asset {
    std::string_view key;                 // path from the site root, with a leading "/"
    std::span<const std::uint8_t> brotli; // the file, Brotli-compressed
    std::string_view content_type;        // chosen from the file name when the table was built
    std::size_t size = 0;                 // length of the decompressed file
};

using AssetTable = std::span<const Asset>;

// The key a request path stands for: less one trailing "/", percent-decoded, "" as "/index.html".
std::string asset_key_for_path(std::string_view request_path);

// Finds what a request path serves: its own key, else the key with ".html" appended (saying so on
// `err`), else "/index.html". Null only when the table has no "/index.html" either.
const Asset* find_asset(AssetTable table, std::string_view request_path, std::ostream& err);

// The file's bytes, decompressed.
std::expected<std::vector<std::uint8_t>, std::string> decompress_asset(const Asset& asset);

// The content type served for a file name, by its extension.
std::string_view content_type_for(std::string_view file_name);

// The app's own front end, generated from the front end's build output; defined only in the app and
// in tests that embed a site of their own.
namespace embedded {
extern const AssetTable assets;
} // namespace embedded

} // namespace keldrin
