#pragma once

#include "vault/records.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

// The vault document as the writer lays it out, for the writer and both readers: each record is an
// object of its members' keys in member order, with no white space; a list is an array of records,
// or null when absent; a field type is its name as a string. A key, or the order of the keys, is
// changed here alone.
namespace keldrin::records_layout {

// A record's member under its key in the document.
template <typename Record, typename Value> struct Member {
    std::string_view key;
    Value Record::*value;
};

template <typename Record> struct Layout;

template <> struct Layout<Keldrin> {
    static constexpr std::tuple members{Member{"sections", &Keldrin::sections}};
};

template <> struct Layout<Section> {
    static constexpr std::tuple members{Member{"section_id", &Section::section_id},
                                        Member{"section_title", &Section::section_title},
                                        Member{"fields", &Section::fields}};
};

template <> struct Layout<Field> {
    static constexpr std::tuple members{
        Member{"field_id", &Field::field_id}, Member{"field_title", &Field::field_title},
        Member{"field_type", &Field::field_type}, Member{"field_value", &Field::field_value},
        Member{"field_order", &Field::field_order}};
};

template <typename Record>
inline constexpr std::size_t member_count = std::tuple_size_v<decltype(Layout<Record>::members)>;

template <typename Record, std::size_t Index>
inline constexpr const auto& member = std::get<Index>(Layout<Record>::members);

// The keys of a record's members, in member order.
template <typename Record>
inline constexpr auto keys = []<std::size_t... Index>(std::index_sequence<Index...>) {
    return std::array<std::string_view, sizeof...(Index)>{member<Record, Index>.key...};
}
(std::make_index_sequence<member_count<Record>>{});

inline constexpr char record_open = '{';
inline constexpr char record_close = '}';
inline constexpr char list_open = '[';
inline constexpr char list_close = ']';
inline constexpr char separator = ',';
inline constexpr char quote = '"';
inline constexpr char key_end = ':';
inline constexpr std::string_view absent_list = "null";

// The text before a member's value: `{"key":` for a record's first member, `,"key":` for the others.
template <typename Record, std::size_t Index>
inline constexpr auto member_opening = [] {
    constexpr std::string_view key = member<Record, Index>.key;
    std::array<char, key.size() + 4> text{};
    text[0] = Index == 0 ? record_open : separator;
    text[1] = quote;
    for (std::size_t i = 0; i < key.size(); ++i)
        text[2 + i] = key[i];
    text[key.size() + 2] = quote;
    text[key.size() + 3] = key_end;
    return text;
}();

// A record's text without its values: every member's opening and the closing brace.
template <typename Record>
inline constexpr std::size_t record_frame_size = []<std::size_t... Index>(std::index_sequence<Index...>) {
    return (member_opening<Record, Index>.size() + ...) + 1;
}
(std::make_index_sequence<member_count<Record>>{});

// Calls `visit(index)` with each member's index as a std::integral_constant, in member order, until
// a call returns false; whether none did.
template <typename Record, typename Visit> constexpr bool each_member(Visit&& visit) {
    return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        return (visit(std::integral_constant<std::size_t, Index>{}) && ...);
    }
    (std::make_index_sequence<member_count<Record>>{});
}

} // namespace keldrin::records_layout
