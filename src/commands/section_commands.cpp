/*
 * Checks section names and runs the section commands on the unlocked vault: add, delete, rename
 * and duplicate. Each command takes the vault lock from the session. It refuses when there is no
 * vault, no section list or a title already taken. It releases the lock before it reports an error
 * or calls save_db, which takes the lock again itself. Names are checked as decoded code points,
 * and ICU is asked only about characters beyond ASCII.
 */
#include "commands/section_commands.h"

#include "commands/lookups.h"
#include "commands/session_commands.h"
#include "common/icu_library.h"
#include "common/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keldrin {
namespace {

constexpr std::string_view name_rule_message =
    "Section name must be between 2 and 28 characters long and contain only alphanumeric characters, spaces, "
    "and the following special characters: _ - . /";
constexpr std::string_view duplicate_title_message = "Section with the same name already exists";
constexpr std::string_view no_sections_message = "Sections not available";

// Both limits count code points after the white space around the name is trimmed, not bytes: "  ab
// " has length 2.
constexpr std::size_t max_name_length = 28;
constexpr std::size_t min_name_length = 2;

// Letters are those with Unicode's Alphabetic property; numbers are those of the decimal, letter
// or other number categories. ASCII is answered without ICU, so plain names never reach the
// library.
bool is_letter_or_digit(UChar32 c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (icu::functions().u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto category = icu::functions().u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_allowed_punctuation(UChar32 c) {
    return c == ' ' || c == '_' || c == '-' || c == '.' || c == '/';
}

bool is_white_space(UChar32 c) {
    // White_Space holds these six ASCII characters and no other below U+0080.
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return icu::functions().u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// The comparison is byte for byte, so titles that differ only in case or in surrounding spaces
// count as distinct.
bool title_taken(const std::vector<Section>& sections, std::string_view title) {
    return std::ranges::any_of(sections, [&](const Section& s) { return s.section_title == title; });
}

// This reports the rule message itself, so callers only return on false; here the minimum length
// is always enforced.
bool check_name(CommandContext& context, std::string_view name) {
    if (is_valid_section_name(name, false)) return true;
    context.report_error(name_rule_message);
    return false;
}

// The shared frame of rename and duplicate: the name check, the lock, the refusals, then `change`
// under the lock and a save once it is released.
template <typename Change>
void change_named_section(CommandContext& context, std::string_view name, Change change) {
    if (!check_name(context, name)) return;

    auto vault = context.session.lock_vault();
    // With no vault loaded, the command ends with only a log line and tells the user nothing.
    if (!vault->has_value()) {
        context.log.err("Database not available");
        return;
    }
    auto& sections = (*vault)->sections;
    if (!sections) {
        context.log.err("Sections not available");
        vault.unlock();
        context.report_error(no_sections_message);
        return;
    }
    // The name is compared with every title, the target's own included, so renaming a section to
    // its current name is refused.
    if (title_taken(*sections, name)) {
        vault.unlock();
        context.report_error(duplicate_title_message);
        return;
    }
    // The change runs under the lock. A section id that matches nothing leaves the list as it was,
    // yet the vault is still saved.
    change(*sections);
    vault.unlock();
    save_db(context);
}

} // namespace

// Setting bypass_min_len drops both the two-character minimum and the need for a letter or digit,
// so an empty or all-space name passes; the 28 limit and the allowed characters still apply.
bool is_valid_section_name(std::string_view input, bool bypass_min_len) {
    const auto code_points = utf8::decode(input);
    if (!code_points) return false;

    auto first = code_points->begin();
    auto last = code_points->end();
    // Only white space at the ends is ignored. Inside the name only a plain space is allowed, so a
    // tab between words fails.
    while (first != last && is_white_space(*first))
        ++first;
    while (last != first && is_white_space(*(last - 1)))
        --last;

    const auto length = static_cast<std::size_t>(last - first);
    if (length > max_name_length) return false;
    if (!bypass_min_len) {
        if (length < min_name_length) return false;
        // A name made only of punctuation, such as "--", is refused.
        if (std::none_of(first, last, is_letter_or_digit)) return false;
    }
    return std::all_of(first, last,
                       [](UChar32 c) { return is_letter_or_digit(c) || is_allowed_punctuation(c); });
}

void add_new_section(CommandContext& context, std::string_view section_name) {
    if (!check_name(context, section_name)) return;
    {
        SecretString line("Adding new section: "); // the name is wiped with the line
        line += section_name;
        context.log.out(line);
    }

    auto vault = context.session.lock_vault();
    context.log.out("DB Guard: ENDE");
    if (!vault->has_value()) {
        context.log.err("Database not available");
        return;
    }
    context.log.out("Database available");

    auto& sections = (*vault)->sections;
    // A missing section list is not refused here: it is created below, and the first section's id
    // is 0.
    if (sections && title_taken(*sections, section_name)) {
        vault.unlock();
        context.report_error(duplicate_title_message);
        return;
    }

    // The new id is one above the highest present, so the top id is handed out again after its
    // section is deleted: with ids 0, 1 and 2, and 2 deleted, the next id is 2.
    const std::int64_t highest = sections ? highest_id(*sections) : -1;
    context.log.out("Highest ID: " + std::to_string(highest));
    if (!sections) sections.emplace();
    sections->push_back(Section{id_after(highest), SecretString(section_name), std::nullopt});

    context.log.out("Saving DB now");
    vault.unlock();
    save_db(context);
}

void delete_section(CommandContext& context, std::int64_t section_id) {
    context.log.out("Deleting section: " + std::to_string(section_id));

    auto vault = context.session.lock_vault();
    if (!vault->has_value()) {
        context.log.out("Database not available");
        return;
    }
    auto& sections = (*vault)->sections;
    if (!sections) {
        context.log.out("Sections not available");
        vault.unlock();
        context.report_error(no_sections_message);
        return;
    }

    auto it = std::ranges::find(*sections, section_id, &Section::section_id);
    if (it != sections->end()) {
        context.log.out("Deleting section at index: " + std::to_string(it - sections->begin()));
        sections->erase(it);
    } else {
        context.log.out("Section index not found");
    }

    // Written even when nothing changed.
    vault.unlock();
    save_db(context);
}

void rename_section(CommandContext& context, std::int64_t section_id, std::string_view new_name) {
    change_named_section(context, new_name, [&](std::vector<Section>& sections) {
        if (Section* section = find_section(sections, section_id)) section->section_title = new_name;
    });
}

void duplicate_section(CommandContext& context, std::int64_t section_id, std::string_view duplication_name) {
    change_named_section(context, duplication_name, [&](std::vector<Section>& sections) {
        // The copy keeps the source's fields with their own ids, under a new section id one above
        // the highest.
        const Section* source = find_section(sections, section_id);
        if (!source) return;
        // Built before the append, which may move the source.
        Section copy{id_after(highest_id(sections)), SecretString(duplication_name), source->fields};
        sections.push_back(std::move(copy));
    });
}

} // namespace keldrin
