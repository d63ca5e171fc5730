/*
 * Tests the embedded asset table through three functions. find_asset resolves a request path to a
 * table entry; it percent-decodes the path and falls back first to path.html and then to the index
 * page, writing one line to the given stream for each fallback that names a path. decompress_asset
 * decodes an entry's Brotli data and requires the result to have exactly the entry's recorded
 * size. content_type_for picks a MIME type from the extension of a name. The table is built in
 * this file, so the lookup tests control exactly which keys exist.
 */
#include "platform/asset_table.h"

#include <array>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace keldrin {
namespace {

// Brotli streams made with `brotli -q 11` of the texts in the comments.
constexpr std::uint8_t index_br[] = {0x1f, 0x22, 0x00, 0xf8, 0xa5, 0x5e, 0x78, 0x7a, 0x90, 0x42, 0x28,
                                     0x11, 0x46, 0x37, 0x80, 0x81, 0x0a, 0x72, 0x38, 0x8d, 0x0b};
// The text lengths matter: each table entry stores the size of its decoded text, and
// decompress_asset checks against that size.
constexpr std::string_view index_text = "<!doctype html><title>index</title>";
constexpr std::uint8_t about_br[] = {0x1f, 0x0b, 0x00, 0xf8, 0x25, 0x79, 0x7c, 0xe0,
                                     0x4a, 0x90, 0x4d, 0xca, 0x86, 0x66, 0x3a, 0x06};
constexpr std::string_view about_text = "<p>about</p>";
constexpr std::uint8_t script_br[] = {0x8f, 0x06, 0x80, 0x63, 0x6f, 0x6e, 0x73, 0x6f, 0x6c,
                                      0x65, 0x2e, 0x6c, 0x6f, 0x67, 0x28, 0x31, 0x29, 0x03};
constexpr std::string_view script_text = "console.log(1)";
// The stream for the empty text is paired with size 0 below, which covers decoding to nothing.
constexpr std::uint8_t empty_br[] = {0x3f};

// The fields are key, compressed bytes, content type and decoded size. "/assets/a b.js" reuses the
// script stream under a key with a space, so only a percent-decoded request can reach it.
constexpr Asset site[] = {
    {"/index.html", index_br, "text/html; charset=utf-8", index_text.size()},
    {"/about.html", about_br, "text/html; charset=utf-8", about_text.size()},
    {"/assets/app.js", script_br, "text/javascript", script_text.size()},
    {"/assets/a b.js", script_br, "text/javascript", script_text.size()},
    {"/empty.txt", empty_br, "application/octet-stream", 0},
};

// The exact line find_asset writes when it falls back. For example, "/about" gives "Asset `/about`
// not found; fallback to /about.html" with a newline.
std::string fallback_line(std::string_view path) {
    return "Asset `" + std::string(path) + "` not found; fallback to " + std::string(path) + ".html\n";
}

// One lookup scenario. An empty err means the request matched without any logged fallback.
struct LookupCase {
    std::string_view request;
    std::string_view served;
    std::string err; // what goes to standard error
};

class AssetLookup : public testing::TestWithParam<LookupCase> {};

// The null check is asserted first because every case in the table resolves to some entry, and the
// key checks below would dereference the pointer.
TEST_P(AssetLookup, ServesKeyOrFallsBack) {
    const auto& c = GetParam();
    std::ostringstream err;
    const Asset* asset = find_asset(site, c.request, err);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->key, c.served) << c.request;
    EXPECT_EQ(err.str(), c.err) << c.request;
}

// Worked traces: "/" and "" go straight to the index page without a log line. "//" loses one
// trailing slash, becomes "/", finds no "/.html", logs that attempt and ends on the index.
// "/sidebar" logs only the first fallback, so the second fallback to the index page is silent.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    testing::Values(LookupCase{"/", "/index.html", ""}, LookupCase{"", "/index.html", ""},
                    LookupCase{"/index.html", "/index.html", ""},
                    LookupCase{"/assets/app.js", "/assets/app.js", ""},
                    // only one trailing slash goes
                    LookupCase{"/assets/app.js/", "/assets/app.js", ""},
                    LookupCase{"//", "/index.html", fallback_line("/")},
                    LookupCase{"/assets/a%20b.js", "/assets/a b.js", ""},
                    LookupCase{"/about", "/about.html", fallback_line("/about")},
                    LookupCase{"/about/", "/about.html", fallback_line("/about")},
                    // the line names the decoded path
                    LookupCase{"/%61bout", "/about.html", fallback_line("/about")},
                    // a client-side route reloaded: both fallbacks
                    LookupCase{"/sidebar", "/index.html", fallback_line("/sidebar")},
                    LookupCase{"/fields/3", "/index.html", fallback_line("/fields/3")},
                    // a "%" without two hex digits is kept
                    LookupCase{"/100%", "/index.html", fallback_line("/100%")},
                    LookupCase{"/x%4", "/index.html", fallback_line("/x%4")},
                    // the decoded path must match byte for byte
                    LookupCase{"/Index.html", "/index.html", fallback_line("/Index.html")}));

// The table without its first entry has no index page. "/" maps to "/index.html", which is
// missing, so the lookup logs a fallback to "/index.html.html". That is missing too, and the
// result is null.
TEST(AssetTable, WithoutIndexFindsNothingAfterTheFallbacks) {
    std::ostringstream err;
    EXPECT_EQ(find_asset(std::span(site).subspan(1), "/", err), nullptr);
    EXPECT_EQ(err.str(), fallback_line("/index.html"));
}

// Checks the HTML page, the script and the empty file, so decoding both to a non-empty text and to
// nothing is covered.
TEST(AssetTable, DecompressesEveryFile) {
    const std::array<std::pair<const Asset*, std::string_view>, 3> files{
        {{&site[0], index_text}, {&site[2], script_text}, {&site[4], ""}}};
    for (const auto& [asset, text] : files) {
        auto bytes = decompress_asset(*asset);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);
    }
}

// The stream starts like the index stream but is then cut off, so the decoder fails, and the
// message names the entry's key.
TEST(AssetTable, RefusesCorruptDataAndWrongSizes) {
    constexpr std::uint8_t corrupt[] = {0x1f, 0x22, 0x00, 0xf8, 0xff, 0xff, 0xff};
    const Asset broken{"/broken.html", corrupt, "text/html; charset=utf-8", index_text.size()};
    EXPECT_EQ(decompress_asset(broken).error(), "Brotli decoding of /broken.html failed");

    // The index text is 35 bytes, so recording 36 makes the size check fail after a successful
    // decode. The message gives both numbers.
    Asset too_long = site[0];
    too_long.size += 1;
    EXPECT_EQ(decompress_asset(too_long).error(),
              "Brotli decoding of /index.html gave 35 bytes instead of 36");

    // A recorded size one byte too small must also fail. Only that it fails is checked, not the
    // wording.
    Asset too_short = site[0];
    too_short.size -= 1;
    EXPECT_FALSE(decompress_asset(too_short).has_value());
}

// Only the last extension counts: ".js.map" ends in ".map" and gets the default type. So does a
// name with no extension at all, such as "/LICENSE".
TEST(AssetTable, ContentTypeFollowsTheExtension) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-DyRKLITb.js", "text/javascript"},
        {"/assets/index-CnQJtEZb.css", "text/css"},
        {"/keldrin.svg", "image/svg+xml"},
        {"/assets/icon-DgeqWw3l.webp", "image/webp"},
        {"/assets/data.json", "application/json"},
        {"/assets/index.js.map", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(content_type_for(name), type) << name;
}

} // namespace
} // namespace keldrin
