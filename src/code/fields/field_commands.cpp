#include "code/fields/field_commands.h"

#include "database/keldrin/session_commands.h"
#include "main/window_commands.h"

#include <algorithm>
#include <string>

namespace keldrin {
namespace {

Section* find_section(std::vector<Section>& sections, std::int64_t section_id) {
    const auto it = std::ranges::find(sections, section_id, &Section::section_id);
    return it == sections.end() ? nullptr : &*it;
}

std::vector<Field>::iterator find_field(std::vector<Field>& fields, std::int64_t field_id) {
    return std::ranges::find(fields, field_id, &Field::field_id);
}

// The highest id plus one, 0 for an empty list. Ids are never reused except for the highest one
// after it has been deleted. The sum wraps rather than overflows for a file that holds the largest id.
std::int64_t next_field_id(const std::vector<Field>& fields) {
    if (fields.empty()) return 0;
    const std::int64_t highest = std::ranges::max(fields, {}, &Field::field_id).field_id;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(highest) + 1);
}

// The common road of the commands that change the fields of one section: find the section's list
// under the vault lock and apply `change` to it; then either save or, for a refusal, show the
// message, in both cases with the lock released.
template <typename Change> void change_fields(Backend& backend, std::int64_t section_id, Change&& change) {
    std::string_view refusal;
    {
        auto vault = backend.session.lock_vault();
        if (!vault->has_value()) {
            backend.log.out("Database not available");
            refusal = "Unable to get the database";
        } else if (!(*vault)->sections) {
            backend.log.out("Sections not available");
            refusal = "Sections not available";
        } else if (Section* section = find_section(*(*vault)->sections, section_id)) {
            if (section->fields) {
                change(*section->fields);
            } else {
                backend.log.out("Fields not available");
                refusal = "Fields not available";
            }
        }
    }
    if (!refusal.empty()) {
        msg_box(backend, refusal, "error");
        return;
    }
    save_db(backend);
}

} // namespace

std::vector<Field> get_fields(Backend& backend, std::int64_t section_id) {
    auto vault = backend.session.lock_vault();
    backend.log.out("After Mutex");
    if (!vault->has_value()) {
        backend.log.out("Database not available");
        return {};
    }
    if (!(*vault)->sections) {
        backend.log.out("Sections not available");
        return {};
    }
    backend.log.out("Finding section: " + std::to_string(section_id));
    const Section* section = find_section(*(*vault)->sections, section_id);
    if (section == nullptr) {
        backend.log.out("Section not found");
        return {};
    }
    if (!section->fields) {
        backend.log.out("Fields not available");
        return {};
    }
    return *section->fields;
}

void add_field(Backend& backend, std::int64_t section_id, std::string_view field_title,
               std::string_view field_value, std::string_view field_type) {
    backend.log.out("Adding field: " + std::string(field_title));
    {
        auto vault = backend.session.lock_vault();
        backend.log.out("After Mutex");
        if (!vault->has_value()) {
            backend.log.out("Database not available");
            return;
        }
        if (!(*vault)->sections) {
            backend.log.out("Sections not available");
            return;
        }
        // A missing section changes nothing, yet the vault is still written below.
        if (Section* section = find_section(*(*vault)->sections, section_id)) {
            auto& fields = section->fields ? *section->fields : section->fields.emplace();
            Field field;
            field.field_id = next_field_id(fields);
            field.field_title = field_title;
            field.field_type = field_type_from_name(field_type).value_or(FieldType::Text);
            field.field_value = field_value;
            field.field_order = static_cast<std::int32_t>(fields.size());
            fields.push_back(std::move(field));
        }
    }
    save_db(backend);
}

void swap_order_ids(Backend& backend, std::int64_t section_id, std::int64_t field_id1,
                    std::int64_t field_id2) {
    change_fields(backend, section_id, [&](std::vector<Field>& fields) {
        // Whole records trade places: ids and field_order go with them.
        const auto first = find_field(fields, field_id1);
        const auto second = find_field(fields, field_id2);
        if (first != fields.end() && second != fields.end()) std::iter_swap(first, second);
    });
}

void delete_field(Backend& backend, std::int64_t section_id, std::int64_t field_id) {
    change_fields(backend, section_id, [&](std::vector<Field>& fields) {
        // The others keep their field_order; the removed value is wiped as its string is released.
        if (const auto it = find_field(fields, field_id); it != fields.end()) fields.erase(it);
    });
}

void rename_field(Backend& backend, std::int64_t section_id, std::int64_t field_id,
                  std::string_view new_title) {
    change_fields(backend, section_id, [&](std::vector<Field>& fields) {
        if (const auto it = find_field(fields, field_id); it != fields.end()) it->field_title = new_title;
    });
}

void update_field_value(Backend& backend, std::int64_t section_id, std::int64_t field_id,
                        std::string_view new_value) {
    // Runs on every keystroke: a lookup and one assignment, no copy of the vault.
    change_fields(backend, section_id, [&](std::vector<Field>& fields) {
        if (const auto it = find_field(fields, field_id); it != fields.end()) it->field_value = new_value;
    });
}

} // namespace keldrin
