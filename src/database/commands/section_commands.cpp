/*
 * Validates section names and carries out the add, delete, rename and duplicate commands on the
 * vault's section list. Each command takes the session's vault lock and changes the list in place.
 * It releases the lock before any message box or save_db call, then writes the vault. Rename and
 * duplicate share change_named_section for the name check, the lock and the refusals.
 * add_new_section repeats that order inline because it also creates the list when it is missing.
 * New ids are one past the highest id in the list.
 */
#include "database/commands/section_commands.h"

#include "database/keldrin/session_commands.h"
#include "main/window_commands.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

namespace keldrin {
namespace {

constexpr std::string_view name_rule_message =
    "Section name must be between 2 and 28 characters long and contain only alphanumeric characters, spaces, "
    "and the following special characters: _ - . /";
constexpr std::string_view duplicate_title_message = "Section with the same name already exists";
constexpr std::string_view no_sections_message = "Sections not available";

constexpr std::size_t max_name_length = 28;
constexpr std::size_t min_name_length = 2;

// ASCII takes a fast path of letters and digits only. Beyond it, the ICU Alphabetic property or a
// numeric category counts, so 'é' or '²' pass.
bool is_letter_or_digit(UChar32 c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_allowed_punctuation(UChar32 c) {
    return c == ' ' || c == '_' || c == '-' || c == '.' || c == '/';
}

bool is_white_space(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// The text's code points, or nothing when it is not well-formed UTF-8.
std::optional<std::vector<UChar32>> decode_utf8(std::string_view text) {
    std::vector<UChar32> code_points;
    code_points.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // U8_NEXT indexes with int32, so a text too long for that is rejected as if it were malformed.
    if (static_cast<std::size_t>(length) != text.size()) return std::nullopt;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT yields a negative value for an ill-formed sequence.
        if (c < 0) return std::nullopt;
        code_points.push_back(c);
    }
    return code_points;
}

bool title_taken(const std::vector<Section>& sections, std::string_view title) {
    return std::ranges::any_of(sections, [&](const Section& s) { return s.section_title == title; });
}

// -1 for an empty list; ids below -1 count like any other.
std::int64_t highest_id(const std::vector<Section>& sections) {
    if (sections.empty()) return -1;
    return std::ranges::max(sections, {}, &Section::section_id).section_id;
}

// Past the largest signed 64-bit id the next one wraps around rather than overflow.
std::int64_t next_id(std::int64_t highest) {
    // For example, highest -1 gives 0, so the first section of an empty list gets id 0.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(highest) + 1);
}

Section* find_section(std::vector<Section>& sections, std::int64_t id) {
    auto it = std::ranges::find(sections, id, &Section::section_id);
    return it == sections.end() ? nullptr : &*it;
}

bool check_name(Backend& backend, std::string_view name) {
    if (is_valid_section_name(name, false)) return true;
    msg_box(backend, name_rule_message, "error");
    return false;
}

// The shared frame of rename and duplicate: the name check, the lock, the refusals, then `change`
// under the lock and a save once it is released.
template <typename Change> void change_named_section(Backend& backend, std::string_view name, Change change) {
    if (!check_name(backend, name)) return;

    auto vault = backend.session.lock_vault();
    // A missing vault is only logged: no box is shown and nothing is saved.
    if (!vault->has_value()) {
        backend.log.err("Database not available");
        return;
    }
    auto& sections = (*vault)->sections;
    if (!sections) {
        backend.log.err("Sections not available");
        vault.unlock();
        msg_box(backend, no_sections_message, "error");
        return;
    }
    // The comparison is on the exact bytes, untrimmed. Renaming a section to its current name is
    // therefore refused too.
    if (title_taken(*sections, name)) {
        vault.unlock();
        msg_box(backend, duplicate_title_message, "error");
        return;
    }
    // change may find no section with the id; the vault is saved all the same.
    change(*sections);
    vault.unlock();
    save_db(backend);
}

} // namespace

bool is_valid_section_name(std::string_view input, bool bypass_min_len) {
    const auto code_points = decode_utf8(input);
    if (!code_points) return false;

    auto first = code_points->begin();
    auto last = code_points->end();
    // Trimming affects only the checks below; callers store the untrimmed name. Edge whitespace is
    // anything ICU calls White_Space, such as a tab, but inside the name only ' ' is allowed.
    while (first != last && is_white_space(*first))
        ++first;
    while (last != first && is_white_space(*(last - 1)))
        --last;

    // Counts code points, not bytes, so 28 'é' (56 bytes) still pass.
    const auto length = static_cast<std::size_t>(last - first);
    if (length > max_name_length) return false;
    // With the bypass, the minimum length and the need for a letter or digit are skipped, so ""
    // and "--" pass.
    if (!bypass_min_len) {
        if (length < min_name_length) return false;
        // Without the bypass, "--" fails here because it has no letter or digit.
        if (std::none_of(first, last, is_letter_or_digit)) return false;
    }
    return std::all_of(first, last,
                       [](UChar32 c) { return is_letter_or_digit(c) || is_allowed_punctuation(c); });
}

void add_new_section(Backend& backend, std::string_view section_name) {
    if (!check_name(backend, section_name)) return;
    backend.log.out("Adding new section: " + std::string(section_name));

    auto vault = backend.session.lock_vault();
    backend.log.out("DB Guard: ENDE");
    if (!vault->has_value()) {
        backend.log.err("Database not available");
        return;
    }
    backend.log.out("Database available");

    auto& sections = (*vault)->sections;
    // With no list yet there is nothing to collide with; the list is created below.
    if (sections && title_taken(*sections, section_name)) {
        vault.unlock();
        msg_box(backend, duplicate_title_message, "error");
        return;
    }

    // Worked example: ids 0 and 3 give highest 3, so the new section gets id 4.
    const std::int64_t highest = sections ? highest_id(*sections) : -1;
    backend.log.out("Highest ID: " + std::to_string(highest));
    if (!sections) sections.emplace();
    sections->push_back(Section{next_id(highest), std::string(section_name), std::nullopt});

    backend.log.out("Saving DB now");
    // Released before save_db, as everywhere in this file.
    vault.unlock();
    save_db(backend);
}

void delete_section(Backend& backend, std::int64_t section_id) {
    backend.log.out("Deleting section: " + std::to_string(section_id));

    auto vault = backend.session.lock_vault();
    if (!vault->has_value()) {
        backend.log.out("Database not available");
        return;
    }
    auto& sections = (*vault)->sections;
    if (!sections) {
        backend.log.out("Sections not available");
        vault.unlock();
        msg_box(backend, no_sections_message, "error");
        return;
    }

    // An unknown id is only logged.
    auto it = std::ranges::find(*sections, section_id, &Section::section_id);
    if (it != sections->end()) {
        backend.log.out("Deleting section at index: " + std::to_string(it - sections->begin()));
        sections->erase(it);
    } else {
        backend.log.out("Section index not found");
    }

    // Written even when nothing changed.
    vault.unlock();
    save_db(backend);
}

void rename_section(Backend& backend, std::int64_t section_id, std::string_view new_name) {
    change_named_section(backend, new_name, [&](std::vector<Section>& sections) {
        if (Section* section = find_section(sections, section_id)) section->section_title = new_name;
    });
}

void duplicate_section(Backend& backend, std::int64_t section_id, std::string_view duplication_name) {
    change_named_section(backend, duplication_name, [&](std::vector<Section>& sections) {
        // A missing source leaves the list untouched, yet it is still saved.
        const Section* source = find_section(sections, section_id);
        if (!source) return;
        // Built before the append, which may move the source.
        Section copy{next_id(highest_id(sections)), std::string(duplication_name), source->fields};
        sections.push_back(std::move(copy));
    });
}

} // namespace keldrin
