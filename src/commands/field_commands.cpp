#include "commands/field_commands.h"

#include "commands/lookups.h"
#include "commands/session_commands.h"
#include "vault/records_json.h"

#include <algorithm>
#include <span>
#include <string>

namespace keldrin {
namespace {

// The common road of the commands that change the fields of one section: find the section's list
// under the vault lock and apply `change` to it; then either save or, for a refusal, show the
// message, in both cases with the lock released.
template <typename Change>
void change_fields(CommandContext& context, std::int64_t section_id, Change&& change) {
    std::string_view refusal;
    {
        auto vault = context.session.lock_vault();
        if (!vault->has_value()) {
            context.log.out("Database not available");
            refusal = "Unable to get the database";
        } else if (!(*vault)->sections) {
            context.log.out("Sections not available");
            refusal = "Sections not available";
        } else if (Section* section = find_section(*(*vault)->sections, section_id)) {
            if (section->fields) {
                change(*section->fields);
            } else {
                context.log.out("Fields not available");
                refusal = "Fields not available";
            }
        }
    }
    if (!refusal.empty()) {
        context.report_error(refusal);
        return;
    }
    save_db(context);
}

// Under the vault lock, hands `use` the fields of the section `section_id` (nothing when the vault,
// its section list, the section or its field list is missing, each told in the debug lines).
template <typename Use>
void with_section_fields(CommandContext& context, std::int64_t section_id, Use&& use) {
    auto vault = context.session.lock_vault();
    context.log.out("After Mutex");
    if (!vault->has_value()) {
        context.log.out("Database not available");
        return use(std::span<const Field>{});
    }
    if (!(*vault)->sections) {
        context.log.out("Sections not available");
        return use(std::span<const Field>{});
    }
    context.log.out("Finding section: " + std::to_string(section_id));
    const Section* section = find_section(*(*vault)->sections, section_id);
    if (section == nullptr) {
        context.log.out("Section not found");
        return use(std::span<const Field>{});
    }
    if (!section->fields) {
        context.log.out("Fields not available");
        return use(std::span<const Field>{});
    }
    use(std::span<const Field>{*section->fields});
}

} // namespace

std::vector<Field> get_fields(CommandContext& context, std::int64_t section_id) {
    std::vector<Field> fields;
    with_section_fields(context, section_id,
                        [&](std::span<const Field> found) { fields.assign(found.begin(), found.end()); });
    return fields;
}

JsonArrayAnswer get_fields_json(CommandContext& context, std::int64_t section_id) {
    JsonArrayAnswer answer;
    with_section_fields(context, section_id,
                        [&](std::span<const Field> found) { write_json(answer.json, found); });
    return answer;
}

void add_field(CommandContext& context, std::int64_t section_id, std::string_view field_title,
               std::string_view field_value, std::string_view field_type) {
    {
        SecretString line("Adding field: "); // the title is wiped with the line
        line += field_title;
        context.log.out(line);
    }
    {
        auto vault = context.session.lock_vault();
        context.log.out("After Mutex");
        if (!vault->has_value()) {
            context.log.out("Database not available");
            return;
        }
        if (!(*vault)->sections) {
            context.log.out("Sections not available");
            return;
        }
        // A missing section changes nothing, yet the vault is still written below.
        if (Section* section = find_section(*(*vault)->sections, section_id)) {
            auto& fields = section->fields ? *section->fields : section->fields.emplace();
            Field field;
            field.field_id = id_after(highest_id(fields));
            field.field_title = field_title;
            field.field_type = field_type_from_name(field_type).value_or(FieldType::Text);
            field.field_value = field_value;
            field.field_order = static_cast<std::int32_t>(fields.size());
            fields.push_back(std::move(field));
        }
    }
    save_db(context);
}

void swap_order_ids(CommandContext& context, std::int64_t section_id, std::int64_t field_id1,
                    std::int64_t field_id2) {
    change_fields(context, section_id, [&](std::vector<Field>& fields) {
        // Whole records trade places: ids and field_order go with them.
        const auto first = find_field(fields, field_id1);
        const auto second = find_field(fields, field_id2);
        if (first != fields.end() && second != fields.end()) std::iter_swap(first, second);
    });
}

void delete_field(CommandContext& context, std::int64_t section_id, std::int64_t field_id) {
    change_fields(context, section_id, [&](std::vector<Field>& fields) {
        // The others keep their field_order; the removed value is wiped as its string is released.
        if (const auto it = find_field(fields, field_id); it != fields.end()) fields.erase(it);
    });
}

void rename_field(CommandContext& context, std::int64_t section_id, std::int64_t field_id,
                  std::string_view new_title) {
    change_fields(context, section_id, [&](std::vector<Field>& fields) {
        if (const auto it = find_field(fields, field_id); it != fields.end()) it->field_title = new_title;
    });
}

void update_field_value(CommandContext& context, std::int64_t section_id, std::int64_t field_id,
                        std::string_view new_value) {
    // Runs on every keystroke: a lookup and one assignment, no copy of the vault.
    change_fields(context, section_id, [&](std::vector<Field>& fields) {
        if (const auto it = find_field(fields, field_id); it != fields.end()) it->field_value = new_value;
    });
}

} // namespace keldrin
