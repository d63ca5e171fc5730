#pragma once

#include "common/secret_string.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldrin {

// The kinds of value a field holds; the order is part of the vault format.
enum class FieldType : std::uint8_t {
    Text,
    Password,
    Email,
    Url,
    Phone,
    Number,
    Date,
    Time,
    DateTime,
    Notes,
    Split
};

inline constexpr std::array<std::string_view, 11> field_type_names = {
    "Text", "Password", "Email", "Url", "Phone", "Number", "Date", "Time", "DateTime", "Notes", "Split"};

constexpr std::string_view field_type_name(FieldType type) {
    return field_type_names[static_cast<std::size_t>(type)];
}

// Exact, case-sensitive match against the eleven names.
constexpr std::optional<FieldType> field_type_from_name(std::string_view name) {
    for (std::size_t i = 0; i < field_type_names.size(); ++i)
        if (field_type_names[i] == name) return static_cast<FieldType>(i);
    return std::nullopt;
}

struct Field {
    std::int64_t field_id = 0;
    SecretString field_title; // titles name what the values are: wiped like them
    FieldType field_type = FieldType::Text;
    SecretString field_value; // wiped whenever the field is released
    std::int32_t field_order = 0;

    friend bool operator==(const Field&, const Field&) = default;
};

// An absent list (std::nullopt) and an empty list are different states and both survive a round trip.
using FieldList = std::optional<std::vector<Field>>;

struct Section {
    std::int64_t section_id = 0;
    SecretString section_title; // wiped whenever the section is released
    FieldList fields;

    friend bool operator==(const Section&, const Section&) = default;
};

using SectionList = std::optional<std::vector<Section>>;

struct Keldrin {
    SectionList sections;

    friend bool operator==(const Keldrin&, const Keldrin&) = default;
};

} // namespace keldrin
