/*
 * Turns a vault into JSON text inside SecretString buffers, nesting sections and their fields as
 * arrays of objects. The write_json overloads append to a buffer the caller owns, so the vault,
 * section and field writers all fill one output, while to_json starts a fresh buffer for a whole
 * vault. Text values pass through write_json_string for quoting and escaping.
 */
#include <charconv>
#include <cstdint>

#include "database/keldrin/records_json.h"

namespace keldrin {
namespace {

template <typename Integer> void write_integer(SecretString& out, Integer value) {
    // 24 characters hold the decimal form of any 64-bit integer, sign included.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void write_field(SecretString& out, const Field& field) {
    out += "{\"field_id\":";
    write_integer(out, field.field_id);
    out += ",\"field_title\":";
    write_json_string(out, field.field_title);
    out += ",\"field_type\":\"";
    out += field_type_name(field.field_type);
    out += "\",\"field_value\":";
    write_json_string(out, field.field_value);
    out += ",\"field_order\":";
    write_integer(out, field.field_order);
    out += '}';
}

void write_section(SecretString& out, const Section& section) {
    out += "{\"section_id\":";
    write_integer(out, section.section_id);
    out += ",\"section_title\":";
    write_json_string(out, section.section_title);
    out += ",\"fields\":";
    // An absent field list is written as null, so it stays distinct from an empty one, which
    // write_array writes as [].
    if (section.fields)
        write_json(out, std::span<const Field>{*section.fields});
    else
        out += "null";
    out += '}';
}

template <typename Record, typename WriteOne>
void write_array(SecretString& out, std::span<const Record> records, WriteOne write_one) {
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i != 0) out += ',';
        write_one(out, records[i]);
    }
    out += ']';
}

} // namespace

// Bytes from 0x20 up, other than quote and backslash, are copied in runs with one append each;
// bytes of 0x80 and above pass through as they are.
void write_json_string(SecretString& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out += '"';
}

void write_json(SecretString& out, std::span<const Field> fields) { write_array(out, fields, write_field); }

void write_json(SecretString& out, std::span<const Section> sections) { write_array(out, sections, write_section); }

void write_json(SecretString& out, const Keldrin& vault) {
    out += "{\"sections\":";
    if (vault.sections)
        write_json(out, std::span<const Section>{*vault.sections});
    else
        out += "null";
    out += '}';
}

SecretString to_json(const Keldrin& vault) {
    SecretString out;
    write_json(out, vault);
    return out;
}

} // namespace keldrin
