#include "vault/records_json.h"

#include <charconv>
#include <cstdint>

namespace keldrin {
namespace {

// The output is reserved up front from an estimate of its size: every regrowth of a SecretString
// copies the whole text and wipes the old buffer, and each larger buffer is fresh memory to fault in.
// Strings are counted as if unescaped, with a margin for escapes; an estimate that falls short only
// costs one regrowth.
template <typename Integer> std::size_t digit_count(Integer value) {
    auto magnitude = static_cast<std::uint64_t>(value);
    std::size_t count = 1;
    if (value < 0) {
        magnitude = 0 - magnitude;
        ++count;
    }
    for (; magnitude >= 10; magnitude /= 10)
        ++count;
    return count;
}

// The fixed text around a record's values.
constexpr std::size_t field_frame =
    std::string_view(R"({"field_id":,"field_title":"","field_type":"","field_value":"","field_order":})")
        .size();
constexpr std::size_t section_frame =
    std::string_view(R"({"section_id":,"section_title":"","fields":null})").size();

std::size_t estimated_size(const Field& field) {
    return field_frame + digit_count(field.field_id) + field.field_title.size() +
           field_type_name(field.field_type).size() + field.field_value.size() +
           digit_count(field.field_order);
}

std::size_t estimated_size(const Section& section);

template <typename Record> std::size_t estimated_size(std::span<const Record> records) {
    std::size_t size = 2 + records.size();
    for (const Record& record : records)
        size += estimated_size(record);
    return size;
}

std::size_t estimated_size(const Section& section) {
    return section_frame + digit_count(section.section_id) + section.section_title.size() +
           (section.fields ? estimated_size(std::span<const Field>{*section.fields}) : 0);
}

template <typename Records> void reserve_for(SecretString& out, const Records& records) {
    const std::size_t size = estimated_size(records);
    out.reserve(out.size() + size + size / 32 + 64);
}

template <typename Integer> void write_integer(SecretString& out, Integer value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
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
    if (section.fields)
        write_array(out, std::span<const Field>{*section.fields}, write_field);
    else
        out += "null";
    out += '}';
}

} // namespace

void write_json(SecretString& out, std::span<const Field> fields) {
    reserve_for(out, fields);
    write_array(out, fields, write_field);
}

void write_json(SecretString& out, std::span<const Section> sections) {
    reserve_for(out, sections);
    write_array(out, sections, write_section);
}

void write_json(SecretString& out, const Keldrin& vault) {
    static constexpr std::span<const Section> no_sections;
    reserve_for(out, vault.sections ? std::span<const Section>{*vault.sections} : no_sections);
    out += "{\"sections\":";
    if (vault.sections)
        write_array(out, std::span<const Section>{*vault.sections}, write_section);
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
