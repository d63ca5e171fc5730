/*
 * Writes the vault records as JSON in the records_layout form: each record is an object of its
 * keys in member order with no white space, a list is an array or null, and a field type is its
 * quoted name. Every entry point first reserves the output from a size estimate that walks the
 * records member by member, just as the writer does. It then appends each member's opening text
 * followed by its value. write_json_without_fields writes sections with null in place of their
 * field lists, whatever those hold.
 */
#include "vault/records_json.h"
#include "vault/records_layout.h"

#include <charconv>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace keldrin {
namespace {

namespace layout = records_layout;

// The output is reserved up front from an estimate of its size: every regrowth of a SecretString
// copies the whole text and wipes the old buffer, and each larger buffer is fresh memory to fault in.
// Strings are counted as if unescaped, with a margin for escapes; an estimate that falls short only
// costs one regrowth.
template <std::integral Integer> std::size_t estimated_size(Integer value) {
    // For a negative value the cast wraps, and 0 - magnitude restores the absolute value: -42
    // becomes 2^64-42, then 42, and the sign adds one to the count.
    auto magnitude = static_cast<std::uint64_t>(value);
    std::size_t count = 1;
    if (value < 0) {
        magnitude = 0 - magnitude;
        ++count;
    }
    // One digit per division: 42 goes to 4 and stops, so -42 counts 3.
    for (; magnitude >= 10; magnitude /= 10)
        ++count;
    return count;
}

std::size_t estimated_size(const SecretString& text) {
    // The 2 is the quotes; escapes fall to the margin in reserve_for.
    return text.size() + 2;
}

std::size_t estimated_size(FieldType type) {
    return field_type_name(type).size() + 2;
}

template <typename Record> std::size_t estimated_size(std::span<const Record> records);

template <typename Record> std::size_t estimated_size(const std::optional<std::vector<Record>>& list) {
    // An absent list is written as null, so it counts that text's length.
    return list ? estimated_size(std::span<const Record>{*list}) : layout::absent_list.size();
}

template <typename Record> std::size_t estimated_record_size(const Record& record) {
    std::size_t size = layout::record_frame_size<Record>;
    layout::each_member<Record>([&](auto index) {
        size += estimated_size(record.*layout::member<Record, index>.value);
        return true;
    });
    return size;
}

template <typename Record> std::size_t estimated_size(std::span<const Record> records) {
    // The brackets, plus one separator per record, one more than a non-empty list writes.
    std::size_t size = 2 + records.size();
    for (const Record& record : records)
        size += estimated_record_size(record);
    return size;
}

template <typename Records> void reserve_for(SecretString& out, const Records& records) {
    const std::size_t size = estimated_size(records);
    // The output may already hold text, such as a nonce, so the estimate goes on top of its size.
    // The margin is size/32 + 64: an estimate of 3200 reserves 3364 more bytes.
    out.reserve(out.size() + size + size / 32 + 64);
}

template <std::integral Integer> void write_value(SecretString& out, Integer value) {
    // 24 bytes hold any 64-bit integer, at most 20 characters with its sign, so the conversion
    // fits.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void write_value(SecretString& out, const SecretString& text) {
    write_json_string(out, text);
}

// The names need no escapes.
void write_value(SecretString& out, FieldType type) {
    out += layout::quote;
    out += field_type_name(type);
    out += layout::quote;
}

template <typename Record> void write_record(SecretString& out, const Record& record);

template <typename Record> void write_array(SecretString& out, std::span<const Record> records) {
    out += layout::list_open;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i != 0) out += layout::separator;
        write_record(out, records[i]);
    }
    out += layout::list_close;
}

template <typename Record>
void write_value(SecretString& out, const std::optional<std::vector<Record>>& list) {
    if (list)
        write_array(out, std::span<const Record>{*list});
    else
        out += layout::absent_list;
}

template <typename Record> void write_record(SecretString& out, const Record& record) {
    // The first member's opening carries the '{', so only the closing brace is appended after the
    // members.
    layout::each_member<Record>([&](auto index) {
        const auto& opening = layout::member_opening<Record, index>;
        out.append(opening.data(), opening.size());
        write_value(out, record.*layout::member<Record, index>.value);
        return true;
    });
    out += layout::record_close;
}

// A section as written when its field list is absent, whatever it holds.
void write_without_fields(SecretString& out, const Section& section) {
    layout::each_member<Section>([&](auto index) {
        const auto& opening = layout::member_opening<Section, index>;
        out.append(opening.data(), opening.size());
        const auto& value = section.*layout::member<Section, index>.value;
        // The member of type FieldList is the field list; it is written as null instead of its
        // value.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, FieldList>)
            out += layout::absent_list;
        else
            write_value(out, value);
        return true;
    });
    out += layout::record_close;
}

} // namespace

void write_json_without_fields(SecretString& out, std::span<const Section* const> sections) {
    // The same estimate as for a list of sections, except that each field list counts as null.
    std::size_t size = 2 + sections.size();
    for (const Section* section : sections)
        size += layout::record_frame_size<Section> + estimated_size(section->section_id) +
                estimated_size(section->section_title) + layout::absent_list.size();
    out.reserve(out.size() + size + size / 32 + 64);
    out += layout::list_open;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i != 0) out += layout::separator;
        write_without_fields(out, *sections[i]);
    }
    out += layout::list_close;
}

void write_json(SecretString& out, std::span<const Field> fields) {
    reserve_for(out, fields);
    write_array(out, fields);
}

void write_json(SecretString& out, std::span<const Section> sections) {
    reserve_for(out, sections);
    write_array(out, sections);
}

void write_json(SecretString& out, const Keldrin& vault) {
    // With the list absent, the estimate is just the 2 brackets. The record's own frame,
    // `{"sections":` and `}` at 13 bytes, falls within the 64-byte margin.
    static constexpr std::span<const Section> no_sections;
    reserve_for(out, vault.sections ? std::span<const Section>{*vault.sections} : no_sections);
    write_record(out, vault);
}

SecretString to_json(const Keldrin& vault) {
    SecretString out;
    write_json(out, vault);
    return out;
}

} // namespace keldrin
