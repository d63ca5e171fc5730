/*
 * Tests the field commands against a session filled by hand: most tests put a vault holding
 * section 7 into the session, run add_field, delete_field, swap_order_ids, rename_field,
 * update_field_value, get_fields or get_fields_json, then check the session's fields, the debug
 * lines taken from the test context, the message boxes shown and, by reading the vault file back
 * with the same key, what was saved. A table and two parameterised suites run the commands over
 * each state in which the vault, the section list, the section, its field list or the field is
 * missing.
 */
#include "commands/field_commands.h"
#include "commands/window_commands.h"
#include "support/fakes.h"
#include "vault/records_json.h"
#include "vault/vault_file.h"

#include <chrono>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <span>

namespace keldrin {
namespace {

using keldrin::testing::ShownMessage;
using keldrin::testing::TestContext;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two debug lines a save prints, in this order; tests append them to a command's own lines to
// prove that a save ran.
const std::vector<std::string> save_lines = {"Saving DB into file - now", "After Mutex"};

// Builds a field titled from its id, so two fields built with the same arguments compare equal as
// whole records.
Field field(std::int64_t id, std::int32_t order, std::string_view value = "v",
            FieldType type = FieldType::Text) {
    return {id, SecretString("title " + std::to_string(id)), type, SecretString(value), order};
}

std::vector<Field> fields_0_1_2() {
    return {field(0, 0), field(1, 1), field(2, 2)};
}

Section section(std::int64_t id, FieldList fields) {
    return {id, SecretString("section " + std::to_string(id)), std::move(fields)};
}

std::vector<std::int64_t> ids_of(const std::vector<Field>& fields) {
    std::vector<std::int64_t> ids;
    for (const Field& f : fields)
        ids.push_back(f.field_id);
    return ids;
}

std::vector<std::int32_t> orders_of(const std::vector<Field>& fields) {
    std::vector<std::int32_t> orders;
    for (const Field& f : fields)
        orders.push_back(f.field_order);
    return orders;
}

// A session filled directly, as load_db would leave it, with checks on what reached the vault file.
class FieldCommands : public ::testing::Test {
protected:
    TestContext t;
    CommandContext& context = t.context;
    // Derived once from "pw" and used both to unlock the session and to read the vault file back.
    const VaultKey key = key_from_password("pw");

    // Puts a vault and key straight into the session's locked slots, skipping the file, so that
    // nothing is on disk until a command saves.
    void unlock(Keldrin vault) {
        *context.session.lock_vault() = std::move(vault);
        *context.session.lock_key() = key;
    }
    // A vault with one section, id 7; passing std::nullopt leaves that section without a field
    // list.
    void unlock_with(FieldList fields) {
        unlock(Keldrin{std::vector<Section>{section(7, std::move(fields))}});
    }

    // Copies the vault out under the lock, so later commands cannot change what a test compares.
    std::optional<Keldrin> session_vault() { return *context.session.lock_vault(); }
    // Assumes a section list, a first section and a field list; call it only after unlock_with has
    // provided them.
    std::vector<Field> fields_of_7() { return *session_vault()->sections->front().fields; }

    // The file exists only if a command saved, since unlock never writes it.
    bool written() const { return std::filesystem::exists(t.vault_path()); }
    // The vault file must hold exactly what the session holds.
    void expect_file_matches_session() {
        ASSERT_TRUE(written());
        auto stored = read_vault_file(t.vault_path(), key, system_file_io());
        ASSERT_TRUE(stored.has_value()) << stored.error();
        EXPECT_EQ(*stored, session_vault());
    }
    // Every box shown must be an error with the shared title; only the texts are returned, for
    // comparison.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const ShownMessage& m : t.desktop.messages) {
            EXPECT_EQ(m.title, message_box_title);
            EXPECT_EQ(m.icon, platform::MessageIcon::Error);
            texts.push_back(m.text);
        }
        return texts;
    }
};

// The first add_field meets a section with no field list and must create one.
TEST_F(FieldCommands, NewFieldsTakeHighestIdPlusOneAndTheCountAsOrder) {
    unlock_with(std::nullopt);
    add_field(context, 7, "User", "alice", "Text"); // creates the list
    add_field(context, 7, "Password", "pw1", "Password");
    add_field(context, 7, "Notes", "n", "Notes");
    EXPECT_THAT(ids_of(fields_of_7()), ElementsAre(0, 1, 2));
    EXPECT_THAT(orders_of(fields_of_7()), ElementsAre(0, 1, 2));

    // Deleting id 1 leaves ids 0 and 2; the next id is the highest, 2, plus one, giving 3, and the
    // order is the count, 2, which repeats the order of field 2.
    delete_field(context, 7, 1);
    add_field(context, 7, "Pin", "1234", "Number");
    const auto fields = fields_of_7();
    EXPECT_THAT(ids_of(fields), ElementsAre(0, 2, 3));
    EXPECT_THAT(orders_of(fields), ElementsAre(0, 2, 2));
    EXPECT_EQ(fields[2], (Field{3, "Pin", FieldType::Number, SecretString("1234"), 2}));
    expect_file_matches_session();
    EXPECT_THAT(messages(), IsEmpty());
}

// After field 2 is deleted the highest id is 1, so the new field gets id 2 again.
TEST_F(FieldCommands, HighestIdIsTakenAgainAfterItsFieldIsDeleted) {
    unlock_with(fields_0_1_2());
    delete_field(context, 7, 2);
    add_field(context, 7, "", "", "Text"); // empty title and value are fine
    EXPECT_THAT(ids_of(fields_of_7()), ElementsAre(0, 1, 2));
    EXPECT_EQ(fields_of_7()[2], (Field{2, "", FieldType::Text, SecretString(""), 2}));
}

// The records change places in the list, but each keeps its own field_order, so orders read 2, 1,
// 0 by position.
TEST_F(FieldCommands, SwapExchangesWholeRecords) {
    unlock_with(fields_0_1_2());
    swap_order_ids(context, 7, 0, 2);
    const auto fields = get_fields(context, 7);
    EXPECT_THAT(ids_of(fields), ElementsAre(2, 1, 0));
    EXPECT_THAT(orders_of(fields), ElementsAre(2, 1, 0)); // each keeps its own field_order
    EXPECT_EQ(fields[0], field(2, 2));
    expect_file_matches_session();
}

TEST_F(FieldCommands, SwapWithUnknownOrEqualIdsChangesNothingButStillSaves) {
    // An unknown id as the first argument, as the second, and two equal ids.
    for (auto [id1, id2] : {std::pair{0, 99}, std::pair{99, 0}, std::pair{1, 1}}) {
        unlock_with(fields_0_1_2());
        // Removing the file and emptying the lines left by the last round lets this round prove
        // that the swap itself saved.
        std::filesystem::remove(t.vault_path());
        t.take_out_lines();
        swap_order_ids(context, 7, id1, id2);
        EXPECT_EQ(fields_of_7(), fields_0_1_2());
        EXPECT_EQ(t.take_out_lines(), save_lines);
        expect_file_matches_session();
    }
}

// The values are not checked against the field type: a Number field takes text with a newline, and
// empty texts are kept.
TEST_F(FieldCommands, RenameAndUpdateStoreTextsExactlyAsPassed) {
    unlock_with(std::vector<Field>{field(0, 0, "5", FieldType::Number), field(1, 1)});
    update_field_value(context, 7, 0, "not a number\nat all");
    rename_field(context, 7, 1, "");
    update_field_value(context, 7, 1, "");
    EXPECT_EQ(fields_of_7()[0].field_value.view(), "not a number\nat all");
    EXPECT_EQ(fields_of_7()[0].field_type, FieldType::Number);
    EXPECT_EQ(fields_of_7()[1], (Field{1, "", FieldType::Text, SecretString(""), 1}));
    expect_file_matches_session();
}

TEST_F(FieldCommands, LookupsTakeTheFirstMatch) {
    // Duplicated sections share field ids, and a damaged list may repeat one.
    const std::vector<Field> twins = {field(5, 0, "first"), field(5, 1, "second")};
    // Two sections with id 7 and the same field list, each list holding id 5 twice.
    unlock(Keldrin{std::vector<Section>{section(7, twins), section(7, twins)}});
    // Only the first field with id 5 in the first section with id 7 changes.
    update_field_value(context, 7, 5, "changed");
    const auto vault = session_vault();
    EXPECT_EQ(vault->sections->at(0).fields->at(0).field_value.view(), "changed");
    EXPECT_EQ(vault->sections->at(0).fields->at(1).field_value.view(), "second");
    EXPECT_EQ(vault->sections->at(1).fields, twins);

    // delete_field also removes only the first match, so get_fields then sees the remaining twin.
    delete_field(context, 7, 5);
    EXPECT_EQ(session_vault()->sections->at(0).fields, (std::vector<Field>{field(5, 1, "second")}));
    EXPECT_EQ(get_fields(context, 7), (std::vector<Field>{field(5, 1, "second")}));
}

struct TypeCase {
    std::string_view name;
    FieldType type;
};

class FieldTypeNames : public FieldCommands, public ::testing::WithParamInterface<TypeCase> {};

// Starts from an empty list, so the new field is always at index 0.
TEST_P(FieldTypeNames, AreMatchedExactlyElseText) {
    unlock_with(std::vector<Field>{});
    add_field(context, 7, "t", "v", GetParam().name);
    EXPECT_EQ(fields_of_7().at(0).field_type, GetParam().type);
}

// The last five cases show that case, an empty name and a trailing space all fall back to Text.
INSTANTIATE_TEST_SUITE_P(
    Names, FieldTypeNames,
    ::testing::Values(TypeCase{"Text", FieldType::Text}, TypeCase{"Password", FieldType::Password},
                      TypeCase{"Email", FieldType::Email}, TypeCase{"Url", FieldType::Url},
                      TypeCase{"Phone", FieldType::Phone}, TypeCase{"Number", FieldType::Number},
                      TypeCase{"Date", FieldType::Date}, TypeCase{"Time", FieldType::Time},
                      TypeCase{"DateTime", FieldType::DateTime}, TypeCase{"Notes", FieldType::Notes},
                      TypeCase{"Split", FieldType::Split}, TypeCase{"password", FieldType::Text},
                      TypeCase{"TEXT", FieldType::Text}, TypeCase{"", FieldType::Text},
                      TypeCase{"Datetime", FieldType::Text}, TypeCase{"Notes ", FieldType::Text}));

TEST_F(FieldCommands, GetFieldsAnswersACopyInListOrder) {
    // Ids 4, 1, 9 are not sorted, so equality shows that get_fields keeps list order.
    unlock_with(std::vector<Field>{field(4, 0), field(1, 1), field(9, 2)});
    EXPECT_EQ(get_fields(context, 7), fields_of_7());
    EXPECT_THAT(t.take_out_lines(), ElementsAre("After Mutex", "Finding section: 7"));
    // Reading must not save.
    EXPECT_FALSE(written());
}

// get_fields on every state in which the vault, the section or its list is missing.
TEST_F(FieldCommands, GetFieldsFailuresAnswerAnEmptyList) {
    // Each state with the debug lines get_fields must print; the section id -3 is never present.
    const struct {
        std::optional<Keldrin> vault;
        std::int64_t section_id;
        std::vector<std::string> lines;
    } cases[] = {
        {std::nullopt, 7, {"After Mutex", "Database not available"}},
        {Keldrin{}, 7, {"After Mutex", "Sections not available"}},
        {Keldrin{std::vector<Section>{section(7, std::nullopt)}},
         -3,
         {"After Mutex", "Finding section: -3", "Section not found"}},
        {Keldrin{std::vector<Section>{section(7, std::nullopt)}},
         7,
         {"After Mutex", "Finding section: 7", "Fields not available"}},
        // An empty list is a list: no line about it.
        {Keldrin{std::vector<Section>{section(7, std::vector<Field>{})}},
         7,
         {"After Mutex", "Finding section: 7"}},
    };
    // One fixture runs every case, replacing only the vault; take_out_lines empties the lines
    // between cases.
    for (const auto& c : cases) {
        *context.session.lock_vault() = c.vault;
        EXPECT_THAT(get_fields(context, c.section_id), IsEmpty());
        EXPECT_EQ(t.take_out_lines(), c.lines);
    }
    EXPECT_THAT(messages(), IsEmpty());
    EXPECT_FALSE(written());
}

// The command's answer is written straight from the vault: the same bytes as get_fields's list
// written, with the same debug lines, in every state.
TEST_F(FieldCommands, GetFieldsJsonIsTheListWrittenInEveryState) {
    // Values with quotes, a backslash, a newline and bytes outside printable ASCII check escaping;
    // list order differs from field_order.
    const std::vector<Field> escaped = {
        field(4, 1, "a \"quoted\"\\ value\n\x01 \xc3\xa9", FieldType::Password), field(1, 0, "")};
    // In the last vault section 7 is the second section, so the lookup must pass section 3.
    const std::optional<Keldrin> vaults[] = {
        std::nullopt,
        Keldrin{},
        Keldrin{std::vector<Section>{section(7, std::nullopt)}},
        Keldrin{std::vector<Section>{section(7, std::vector<Field>{})}},
        Keldrin{std::vector<Section>{section(3, fields_0_1_2()), section(7, escaped)}},
    };
    for (const auto& vault : vaults) {
        for (const std::int64_t id : {7, -3}) {
            *context.session.lock_vault() = vault;
            // The expected JSON and lines come from get_fields first, then the JSON command must
            // match both.
            SecretString expected;
            write_json(expected, std::span<const Field>{get_fields(context, id)});
            const auto expected_lines = t.take_out_lines();
            EXPECT_EQ(get_fields_json(context, id).json.view(), expected.view());
            EXPECT_EQ(t.take_out_lines(), expected_lines);
        }
    }
}

TEST_F(FieldCommands, AddFieldWithoutVaultOrSectionListWritesNothing) {
    // No vault, then a vault with no section list: in both add_field stops before saving.
    for (const std::optional<Keldrin>& vault :
         {std::optional<Keldrin>{}, std::optional<Keldrin>{Keldrin{}}}) {
        *context.session.lock_vault() = vault;
        *context.session.lock_key() = key;
        add_field(context, 7, "Mail", "value", "Email");
        EXPECT_EQ(session_vault(), vault);
        // The title is logged before the lock is taken; the value is not.
        EXPECT_THAT(t.take_out_lines(),
                    ElementsAre("Adding field: Mail", "After Mutex",
                                vault ? "Sections not available" : "Database not available"));
    }
    EXPECT_THAT(messages(), IsEmpty());
    EXPECT_FALSE(written());
}

// Section 8 does not exist: nothing is added, yet the save runs and the file is written.
TEST_F(FieldCommands, AddFieldToAMissingSectionChangesNothingButStillSaves) {
    unlock_with(std::nullopt);
    const auto before = session_vault();
    add_field(context, 8, "Mail", "value", "Email");
    EXPECT_EQ(session_vault(), before);
    std::vector<std::string> lines = {"Adding field: Mail", "After Mutex"};
    lines.insert(lines.end(), save_lines.begin(), save_lines.end());
    EXPECT_EQ(t.take_out_lines(), lines);
    expect_file_matches_session();
    EXPECT_THAT(get_fields(context, 8), IsEmpty());
}

// The four commands that change one field share one road: each row of this table runs all four.
enum class State { NoVault, NoSectionList, NoSuchSection, NoFieldList, NoSuchField };

struct FailureCase {
    State state;
    std::vector<std::string> lines;
    // When set, the one error box text expected.
    std::string message; // empty: none
    bool writes;
};

// The four commands under one signature; swap pairs the field id with 0, which exists in the full
// vault.
const std::function<void(CommandContext&, std::int64_t, std::int64_t)> changing_commands[] = {
    [](CommandContext& b, std::int64_t s, std::int64_t f) { swap_order_ids(b, s, f, 0); },
    [](CommandContext& b, std::int64_t s, std::int64_t f) { delete_field(b, s, f); },
    [](CommandContext& b, std::int64_t s, std::int64_t f) { rename_field(b, s, f, "renamed"); },
    [](CommandContext& b, std::int64_t s, std::int64_t f) { update_field_value(b, s, f, "new value"); },
};

class ChangingCommandFailures : public FieldCommands, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ChangingCommandFailures, LogShowAndWriteAsTheStateCalls) {
    const FailureCase& c = GetParam();
    for (const auto& command : changing_commands) {
        std::filesystem::remove(t.vault_path());
        t.desktop.messages.clear();
        // The vault each state starts from, built fresh for every command so that one command's
        // effects cannot reach the next.
        std::optional<Keldrin> vault;
        switch (c.state) {
        case State::NoVault:
            break;
        case State::NoSectionList:
            vault = Keldrin{};
            break;
        case State::NoFieldList:
            vault = Keldrin{std::vector<Section>{section(7, std::nullopt)}};
            break;
        case State::NoSuchSection:
        case State::NoSuchField:
            vault = Keldrin{std::vector<Section>{section(7, fields_0_1_2())}};
            break;
        }
        *context.session.lock_vault() = vault;
        // With no vault the key is cleared too, as in a session that was never unlocked.
        if (vault)
            *context.session.lock_key() = key;
        else
            context.session.lock_key()->reset();

        // Section 8 and field 42 are absent from the full vault; otherwise section 7 and field 1
        // are used.
        command(context, c.state == State::NoSuchSection ? 8 : 7, c.state == State::NoSuchField ? 42 : 1);

        EXPECT_EQ(session_vault(), vault) << "nothing may change";
        EXPECT_EQ(t.take_out_lines(), c.lines);
        EXPECT_EQ(messages(),
                  c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        if (c.writes)
            expect_file_matches_session();
        else
            EXPECT_FALSE(written());
    }
}

// Missing parts give a line and a box and no write; a missing section or field only saves an
// unchanged vault.
INSTANTIATE_TEST_SUITE_P(
    States, ChangingCommandFailures,
    ::testing::Values(
        FailureCase{State::NoVault, {"Database not available"}, "Unable to get the database", false},
        FailureCase{State::NoSectionList, {"Sections not available"}, "Sections not available", false},
        FailureCase{State::NoSuchSection, save_lines, "", true},
        FailureCase{State::NoFieldList, {"Fields not available"}, "Fields not available", false},
        FailureCase{State::NoSuchField, save_lines, "", true}));

TEST_F(FieldCommands, DebugLinesNeverCarryValues) {
    // Every value carries the marker "s3cret" and no title does, so any debug line holding it has
    // printed a value.
    unlock_with(std::vector<Field>{field(0, 0, "old-s3cret")});
    add_field(context, 7, "Title", "add-s3cret", "Password");
    update_field_value(context, 7, 0, "upd-s3cret");
    get_fields(context, 7);
    // After add_field the list holds ids 0 and 1, so this swap finds both.
    swap_order_ids(context, 7, 0, 1);
    rename_field(context, 7, 1, "Renamed");
    delete_field(context, 7, 0);
    // Both standard output and standard error lines are checked.
    for (const auto& lines : {t.take_out_lines(), t.take_err_lines()})
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

} // namespace
} // namespace keldrin
