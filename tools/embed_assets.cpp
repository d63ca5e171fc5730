// embed_assets: turns a built site folder into a C++ source holding its asset table.
//
//   embed_assets <site folder> <output .cpp> <namespace>
//
// Every file becomes one entry keyed by its path from the site root, Brotli-compressed at the
// highest quality, with its content type and decompressed length. The site must have an index.html,
// and the script it loads must be in the site.
#include "platform/asset_table.h"

#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct SiteFile {
    std::string key;
    std::vector<std::uint8_t> bytes;
};

bool read_file(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool is_text(std::string_view content_type) {
    return content_type.starts_with("text/") || content_type == "image/svg+xml" ||
           content_type == "application/json";
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes, bool text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                               &size, out.data()))
        return {};
    out.resize(size);
    return out;
}

// The value of the src attribute of the first <script ...> element that has one.
std::string script_source(std::string_view html) {
    std::size_t at = 0;
    while ((at = html.find("<script", at)) != std::string_view::npos) {
        const std::size_t end = html.find('>', at);
        if (end == std::string_view::npos) break;
        const std::string_view tag = html.substr(at, end - at);
        for (std::string_view quote : {"\"", "'"}) {
            const std::string attribute = "src=" + std::string(quote);
            const std::size_t src = tag.find(attribute);
            if (src == std::string_view::npos) continue;
            const std::size_t from = src + attribute.size();
            const std::size_t to = tag.find(quote, from);
            if (to != std::string_view::npos) return std::string(tag.substr(from, to - from));
        }
        at = end;
    }
    return {};
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        line += "0x";
        line += hex[bytes[i] >> 4];
        line += hex[bytes[i] & 15];
        line += ',';
        if (i % 24 == 23 || i + 1 == bytes.size()) {
            out << line << '\n';
            line.clear();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: embed_assets <site folder> <output .cpp> <namespace>\n";
        return 2;
    }
    const fs::path site = argv[1];
    const fs::path output = argv[2];
    const std::string name_space = argv[3];

    std::error_code error;
    if (!fs::is_directory(site, error)) {
        std::cerr << "embed_assets: " << site << " is not a folder\n";
        return 1;
    }
    std::vector<SiteFile> files;
    for (auto it = fs::recursive_directory_iterator(site, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        SiteFile file{"/" + it->path().lexically_relative(site).generic_string(), {}};
        if (!read_file(it->path(), file.bytes)) {
            std::cerr << "embed_assets: cannot read " << it->path() << '\n';
            return 1;
        }
        files.push_back(std::move(file));
    }
    if (error) {
        std::cerr << "embed_assets: cannot list " << site << ": " << error.message() << '\n';
        return 1;
    }
    std::ranges::sort(files, {}, &SiteFile::key);

    const auto index = std::ranges::find(files, std::string("/index.html"), &SiteFile::key);
    if (index == files.end()) {
        std::cerr << "embed_assets: " << site << " has no index.html\n";
        return 1;
    }
    const std::string script =
        script_source({reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size()});
    if (!script.empty() && std::ranges::find(files, script, &SiteFile::key) == files.end()) {
        std::cerr << "embed_assets: index.html loads " << script << ", which the site lacks\n";
        return 1;
    }

    std::ostringstream out;
    out << "// Generated by embed_assets from the built front end; do not edit.\n"
        << "#include \"platform/asset_table.h\"\n\n"
        << "namespace " << name_space << " {\n"
        << "namespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string_view type = keldrin::content_type_for(files[i].key);
        const auto compressed = compress(files[i].bytes, is_text(type));
        if (compressed.empty()) {
            std::cerr << "embed_assets: cannot compress " << files[i].key << '\n';
            return 1;
        }
        out << "// " << files[i].key << ": " << files[i].bytes.size() << " bytes, " << compressed.size()
            << " compressed\n"
            << "constexpr std::uint8_t asset_" << i << "[] = {\n";
        write_bytes(out, compressed);
        out << "};\n\n";
    }
    out << "constexpr keldrin::Asset table[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << "    {" << cpp_string(files[i].key) << ", asset_" << i << ", "
            << cpp_string(keldrin::content_type_for(files[i].key)) << ", " << files[i].bytes.size() << "},\n";
    out << "};\n\n"
        << "} // namespace\n\n"
        << "extern const keldrin::AssetTable assets;\n"
        << "const keldrin::AssetTable assets{table};\n\n"
        << "} // namespace " << name_space << '\n';

    const std::string text = out.str();
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            std::cerr << "embed_assets: cannot write " << temporary << '\n';
            return 1;
        }
    }
    fs::rename(temporary, output, error);
    if (error) {
        std::cerr << "embed_assets: cannot write " << output << ": " << error.message() << '\n';
        return 1;
    }
    return 0;
}
