#include "common/json_text.h"
#include "common/wiped_parse.h"
#include "vault/records_json.h"
#include "vault/records_json_readers.h"
#include "vault/records_layout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <vector>

namespace keldrin {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

namespace layout = records_layout;

// Callers check the element's type first. By value, so a range-for never iterates a temporary.
object as_object(element value) {
    return value.get_object().value_unsafe();
}
array as_array(element value) {
    return value.get_array().value_unsafe();
}

std::string ticked(std::string_view text) {
    return "`" + std::string(text) + "`";
}

std::string invalid_type(element value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value, StringText::Hidden) + ", expected " +
           std::string(expected);
}

std::string field_type_expectation() {
    std::string text = "expected one of ";
    for (std::size_t i = 0; i < field_type_names.size(); ++i) {
        if (i != 0) text += ", ";
        text += ticked(field_type_names[i]);
    }
    return text;
}

// The record's name in the error texts.
template <typename Record> constexpr std::string_view record_name();
template <> constexpr std::string_view record_name<Keldrin>() {
    return "struct Keldrin";
}
template <> constexpr std::string_view record_name<Section>() {
    return "struct Section";
}
template <> constexpr std::string_view record_name<Field>() {
    return "struct Field";
}

template <typename Value> constexpr bool is_list = false;
template <typename Record> constexpr bool is_list<std::optional<std::vector<Record>>> = true;

// The members a document must hold, one bit each in member order: all but the lists, which are
// absent when left out.
template <typename Record> constexpr unsigned required_members() {
    unsigned required = 0;
    layout::each_member<Record>([&](auto index) {
        using Value =
            std::remove_cvref_t<decltype(std::declval<Record>().*layout::member<Record, index>.value)>;
        if (!is_list<Value>) required |= 1u << index;
        return true;
    });
    return required;
}

// Walks one document, filling the records as it goes and stopping at the first problem.
class VaultReader {
public:
    explicit VaultReader(const std::uint8_t* string_buffer) : m_string_end(string_buffer) {}

    bool read_vault(element value, Keldrin& vault) { return read_record(value, vault); }

    std::string take_error() { return std::move(m_error); }

    // One past the last byte of the parser's string buffer that this document used, once the whole
    // document has been read. Strings are stored there one after another in document order.
    const std::uint8_t* string_end() const { return m_string_end; }

private:
    bool fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    void note_string(std::string_view text) {
        // Each stored string is followed by a terminating zero byte.
        const auto* end = reinterpret_cast<const std::uint8_t*>(text.data() + text.size()) + 1;
        if (end > m_string_end) m_string_end = end;
    }

    // A record is an object keyed by its member names (any order, unknown keys skipped) or an array
    // of exactly its members in order.
    template <typename Record> bool read_record(element value, Record& record) {
        constexpr std::size_t N = layout::member_count<Record>;
        static_assert(N < 32);
        constexpr auto& keys = layout::keys<Record>;
        constexpr unsigned required = required_members<Record>();
        const auto read_member = [&](std::size_t wanted, element member) {
            bool read = false;
            layout::each_member<Record>([&](auto index) {
                if (index != wanted) return true;
                read = read_value(member, record.*layout::member<Record, index>.value);
                return false;
            });
            return read;
        };
        if (value.type() == element_type::OBJECT) {
            unsigned seen = 0;
            std::size_t position = 0;
            std::vector<std::string_view> unknown_keys;
            for (auto [key, member] : as_object(value)) {
                note_string(key);
                // Our own writer puts the keys in member order, so try the next member first.
                std::size_t index = position++;
                if (index >= N || keys[index] != key) {
                    index = 0;
                    while (index < N && keys[index] != key)
                        ++index;
                }
                if (index == N) {
                    if (std::find(unknown_keys.begin(), unknown_keys.end(), key) != unknown_keys.end())
                        return fail("duplicate field " + ticked(key));
                    unknown_keys.push_back(key);
                    if (!skip_value(member)) return false;
                    continue;
                }
                if ((seen & (1u << index)) != 0) return fail("duplicate field " + ticked(key));
                seen |= 1u << index;
                if (!read_member(index, member)) return false;
            }
            if (const unsigned missing = required & ~seen; missing != 0)
                return fail("missing field " +
                            ticked(keys[static_cast<std::size_t>(std::countr_zero(missing))]));
            return true;
        }
        if (value.type() == element_type::ARRAY) {
            const array members = as_array(value);
            const std::size_t count = members.size();
            if (count != N)
                return fail("invalid length " + std::to_string(count) + ", expected " +
                            std::string(record_name<Record>()) + " with " + std::to_string(N) +
                            (N == 1 ? " element" : " elements"));
            std::size_t index = 0;
            for (element member : members)
                if (!read_member(index++, member)) return false;
            return true;
        }
        return fail(invalid_type(value, record_name<Record>()));
    }

    // null is an absent list; an array is a present one, possibly empty.
    template <typename Record> bool read_value(element value, std::optional<std::vector<Record>>& list) {
        if (value.type() == element_type::NULL_VALUE) {
            list.reset();
            return true;
        }
        if (value.type() != element_type::ARRAY) return fail(invalid_type(value, "a sequence"));
        const array items = as_array(value);
        list.emplace();
        list->reserve(items.size());
        for (element item : items)
            if (!read_record(item, list->emplace_back())) return false;
        return true;
    }

    template <std::integral Integer> bool read_value(element value, Integer& out) {
        static_assert(std::is_same_v<Integer, std::int64_t> || std::is_same_v<Integer, std::int32_t>);
        constexpr std::string_view type_name = std::is_same_v<Integer, std::int64_t> ? "i64" : "i32";
        constexpr auto min = std::numeric_limits<Integer>::min();
        constexpr auto max = std::numeric_limits<Integer>::max();
        if (value.type() == element_type::INT64) {
            const std::int64_t number = value.get_int64().value_unsafe();
            if (number < min || number > max)
                return fail("invalid value: integer " + ticked(std::to_string(number)) + ", expected " +
                            std::string(type_name));
            out = static_cast<Integer>(number);
            return true;
        }
        // Only numbers above the signed 64-bit range are stored as unsigned.
        if (value.type() == element_type::UINT64)
            return fail("invalid value: integer " +
                        ticked(std::to_string(value.get_uint64().value_unsafe())) + ", expected " +
                        std::string(type_name));
        return fail(invalid_type(value, type_name));
    }

    bool read_string(element value, std::string_view& out) {
        if (value.type() != element_type::STRING) return fail(invalid_type(value, "a string"));
        out = value.get_string().value_unsafe();
        note_string(out);
        return true;
    }

    // Straight from the parser's buffer into the wiping string, with no plain copy in between.
    bool read_value(element value, SecretString& out) {
        std::string_view text;
        if (!read_string(value, text)) return false;
        out.assign(text.data(), text.size());
        return true;
    }

    bool field_type_named(std::string_view name, FieldType& type) {
        note_string(name);
        if (const auto named = field_type_from_name(name)) {
            type = *named;
            return true;
        }
        return fail("unknown variant " + ticked(name) + ", " + field_type_expectation());
    }

    // A name such as "Text", or the one-key object {"Text":null}.
    bool read_value(element value, FieldType& type) {
        if (value.type() == element_type::STRING)
            return field_type_named(value.get_string().value_unsafe(), type);
        if (value.type() != element_type::OBJECT) return fail(invalid_type(value, "enum FieldType"));
        const object members = as_object(value);
        if (const std::size_t count = members.size(); count != 1)
            return fail("invalid length " + std::to_string(count) + ", expected map with a single key");
        const auto [name, unit] = *members.begin();
        if (!field_type_named(name, type)) return false;
        if (unit.type() != element_type::NULL_VALUE) return fail(invalid_type(unit, "unit variant"));
        return true;
    }

    // An unknown key's value is dropped, but its objects must still hold each key once.
    bool skip_value(element value) {
        switch (value.type()) {
        case element_type::STRING:
            note_string(value.get_string().value_unsafe());
            return true;
        case element_type::ARRAY:
            for (element item : as_array(value))
                if (!skip_value(item)) return false;
            return true;
        case element_type::OBJECT: {
            std::vector<std::string_view> keys;
            for (auto [key, member] : as_object(value)) {
                note_string(key);
                keys.push_back(key);
                if (!skip_value(member)) return false;
            }
            std::sort(keys.begin(), keys.end());
            if (auto twice = std::adjacent_find(keys.begin(), keys.end()); twice != keys.end())
                return fail("duplicate field " + ticked(*twice));
            return true;
        }
        default:
            return true;
        }
    }

    std::string m_error;
    const std::uint8_t* m_string_end;
};

} // namespace

namespace {

std::expected<Keldrin, std::string> read_parsed(WipedParse& parse) {
    element root;
    if (auto error = parse.parse(root)) return std::unexpected(std::string(simdjson::error_message(error)));
    parse.release_input();
    Keldrin vault;
    VaultReader reader(parse.string_buffer());
    if (!reader.read_vault(root, vault)) return std::unexpected(reader.take_error());
    parse.set_used_end(reader.string_end());
    return vault;
}

} // namespace

std::expected<Keldrin, std::string> read_general_vault_json(std::string_view text) {
    WipedParse parse(text);
    return read_parsed(parse);
}

std::expected<Keldrin, std::string> read_vault_json(std::string_view text) {
    // The general reader refuses a document that is not UTF-8 as a whole, in its own words.
    if (simdjson::validate_utf8(text.data(), text.size()))
        if (auto vault = read_canonical_vault_json(text)) return std::move(*vault);
    return read_general_vault_json(text);
}

std::expected<Keldrin, std::string> read_vault_json(SecretString&& buffer, std::size_t offset,
                                                    std::size_t size) {
    SecretString taken(std::move(buffer));
    if (auto vault = read_canonical_vault_json(taken.view().substr(offset, size))) return std::move(*vault);
    WipedParse parse(std::move(taken), offset, size);
    return read_parsed(parse);
}

} // namespace keldrin
