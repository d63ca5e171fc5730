/*
 * Serves the front end's files from a table compiled into the executable. A request path is turned
 * into a table key, looked up with fallbacks, decompressed with Brotli and given a content type by
 * its extension. Lookups are linear scans, and the first asset with an equal key wins.
 */
#include "platform/asset_table.h"

#include <array>
#include <brotli/decode.h>

namespace keldrin {
namespace {

// -1 marks a character that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test i + 2 < size ensures both digits exist. "a%20b" becomes "a b", while a trailing
        // "%4" or a "%zz" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

const Asset* lookup(AssetTable table, std::string_view key) {
    for (const Asset& asset : table)
        if (asset.key == key) return &asset;
    return nullptr;
}

} // namespace

std::string asset_key_for_path(std::string_view request_path) {
    // Only one trailing slash is removed: "/docs/" becomes "/docs", and "/" becomes empty and so
    // maps to "/index.html".
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string key = percent_decode(request_path);
    if (key.empty()) key = "/index.html";
    return key;
}

const Asset* find_asset(AssetTable table, std::string_view request_path, std::ostream& err) {
    const std::string key = asset_key_for_path(request_path);
    if (const Asset* asset = lookup(table, key)) return asset;

    // For "/about" the tries are "/about", then "/about.html", then "/index.html". The message is
    // written even when the .html key is missing too.
    const std::string html_key = key + ".html";
    err << "Asset `" << key << "` not found; fallback to " << html_key << '\n' << std::flush;
    if (const Asset* asset = lookup(table, html_key)) return asset;
    return lookup(table, "/index.html");
}

std::expected<std::vector<std::uint8_t>, std::string> decompress_asset(const Asset& asset) {
    // The buffer is exactly the expected size, and any result other than success is refused. A
    // shorter output is caught by the size check below.
    std::vector<std::uint8_t> bytes(asset.size);
    std::size_t decoded_size = bytes.size();
    // A zero-length output buffer is fine for an empty file, but the decoder wants a valid pointer.
    std::uint8_t spare = 0;
    const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size,
                                                bytes.empty() ? &spare : bytes.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::unexpected("Brotli decoding of " + std::string(asset.key) + " failed");
    if (decoded_size != asset.size)
        return std::unexpected("Brotli decoding of " + std::string(asset.key) + " gave " +
                               std::to_string(decoded_size) + " bytes instead of " +
                               std::to_string(asset.size));
    return bytes;
}

std::string_view content_type_for(std::string_view file_name) {
    struct Entry {
        std::string_view extension;
        std::string_view content_type;
    };
    // Module scripts refuse any type but a JavaScript one, so the table is exact rather than sniffed.
    static constexpr std::array<Entry, 6> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".json", "application/json"},
    }};
    // The first extension the name ends with wins. "app.json" does not end with ".js", so the
    // order of those two entries does not matter.
    for (const Entry& entry : types)
        if (file_name.ends_with(entry.extension)) return entry.content_type;
    return "application/octet-stream";
}

} // namespace keldrin
