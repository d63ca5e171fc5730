/*
 * Tests the section commands and the name rule they apply. A parameterized table judges
 * is_valid_section_name on ASCII, on other scripts and on malformed UTF-8, and a loop checks each
 * ASCII code against ICU's White_Space property. The SectionCommands fixture puts a vault and a
 * key derived from "pw" into the session of a TestContext, then runs add, delete, rename and
 * duplicate against it. Each test checks the session's vault, the captured stdout and stderr
 * lines, the message boxes shown, and whether the vault file's bytes changed. That last check
 * relies on every save giving different bytes, which the writes helper compares before and after.
 */
#include "commands/section_commands.h"
#include "common/icu_library.h"
#include "support/fakes.h"
#include "vault/vault_file.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>

namespace keldrin {
namespace testing {
// Readable failure output for expected message boxes.
[[maybe_unused]] static void PrintTo(const ShownMessage& m, std::ostream* os) {
    *os << "{" << m.title << ", " << m.text << ", icon " << static_cast<int>(m.icon) << "}";
}
} // namespace testing

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ShownMessage;

// ---- The name rule ----

struct NameCase {
    std::string_view input;
    // When true, the minimum length does not apply. The table shows that empty and one-character
    // names then pass, while the 28 maximum still holds.
    bool bypass_min_len;
    bool accepted;
};

class SectionNameRule : public ::testing::TestWithParam<NameCase> {};

// Each case puts its input and flag into the failure message, so a failing row can be told from
// the others.
TEST_P(SectionNameRule, Judges) {
    const auto& c = GetParam();
    EXPECT_EQ(is_valid_section_name(c.input, c.bypass_min_len), c.accepted)
        << c.input << " / " << c.bypass_min_len;
}

// Repeats one two-byte sequence 28 times, which is 56 bytes, yet the table accepts it. The length
// limit therefore counts each such sequence as one character, not bytes.
const std::string u_umlaut_28 = [] {
    std::string s;
    for (int i = 0; i < 28; ++i)
        s += "\xc3\xbc";
    return s;
}();
// One sequence more gives 29, which is one past the limit.
const std::string u_umlaut_29 = u_umlaut_28 + "\xc3\xbc";

// Each row gives the input, whether the minimum is bypassed, and the verdict. Surrounding white
// space, including non-ASCII white space, is trimmed before judging, so a blank name trims to
// empty and passes only with the bypass. Inside the name, only the plain space and _ - . / may
// stand beside letters and digits of any script. "--" shows that two punctuation characters alone
// fail unless the minimum is bypassed. Malformed UTF-8 fails even with the bypass.
INSTANTIATE_TEST_SUITE_P(
    Names, SectionNameRule,
    ::testing::Values(
        NameCase{"ab", false, true}, NameCase{"a", false, false}, NameCase{"a", true, true},
        NameCase{"", false, false}, NameCase{"", true, true}, NameCase{"   ", false, false},
        NameCase{"   ", true, true}, NameCase{"abcdefghijklmnopqrstuvwxyz12", false, true}, // 28
        NameCase{"abcdefghijklmnopqrstuvwxyz123", false, false},                            // 29
        NameCase{"abcdefghijklmnopqrstuvwxyz123", true, false}, NameCase{u_umlaut_28, false, true},
        NameCase{u_umlaut_29, false, false}, NameCase{"  ab  ", false, true},
        NameCase{"  abcdefghijklmnopqrstuvwxyz12\t\n", false, true}, // only the core counts
        NameCase{"a_b-c.d/e f", false, true}, NameCase{"a#b", true, false}, NameCase{"a+b", true, false},
        NameCase{"a\\b", true, false}, NameCase{"a\tb", true, false}, NameCase{"--", false, false},
        NameCase{"--", true, true}, NameCase{"a b", false, true},
        NameCase{"\xc2\xa0"
                 "ab\xe3\x80\x80",
                 false, true}, // no-break space, ideographic space
        NameCase{"a\xc2\xa0"
                 "b",
                 false, false},                            // white space inside is no plain space
        NameCase{"ab\xf0\x9f\x94\x91", true, false},       // emoji
        NameCase{"\xd9\xa1\xd9\xa2", false, true},         // Arabic-Indic digits (Nd)
        NameCase{"\xe0\xa5\xa7\xe0\xa5\xa8", false, true}, // Devanagari digits (Nd)
        NameCase{"\xe2\x85\xab", true, true},              // Roman numeral twelve (Nl)
        NameCase{"x\xc2\xb2", false, true},                // superscript two (No)
        NameCase{"\xce\x9a\xce\xbb\xce\xb5\xce\xb9\xce\xb4\xce\xaf", false, true}, // Greek letters
        NameCase{"\xe5\xaf\x86\xe7\xa0\x81", false, true},                         // Chinese letters
        NameCase{"a\xe2\x82\xac"
                 "b",
                 true, false}, // euro sign (Sc)
        NameCase{"a\xc2\xbf"
                 "b",
                 true, false},                                            // inverted question mark (Po)
        NameCase{"ab\xff", true, false}, NameCase{"ab\xc3", true, false}, // invalid UTF-8
        NameCase{"a\xed\xa0\x80"
                 "b",
                 true, false}, // an encoded surrogate
        NameCase{"a\xc0\xaf"
                 "b",
                 true, false})); // an over-long "/"

// ASCII characters are judged without ICU; ICU's White_Space must agree with what that trims.
TEST(SectionNameRuleAscii, TrimsWhatIcuCallsWhiteSpaceAndKeepsLettersDigitsAndTheFivePunctuation) {
    // Code 0 is left out of the loop.
    for (int c = 1; c < 0x80; ++c) {
        const bool white = icu::functions().u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             std::string_view(" _-./").find(static_cast<char>(c)) != std::string_view::npos;
        // The character goes on both ends of "ab", so it must be accepted exactly when trimming
        // removes it or it is itself allowed. Any ASCII code that ICU calls White_Space must
        // therefore be trimmed by the path that does not use ICU.
        const std::string around = std::string(1, static_cast<char>(c)) + "ab" + static_cast<char>(c);
        EXPECT_EQ(is_valid_section_name(around, false), white || allowed) << "character " << c;
        // Between letters trimming no longer applies, so only the allowed set passes. For example,
        // tab (9) passes around "ab" but fails in "a\tb".
        EXPECT_EQ(is_valid_section_name(std::string("a") + static_cast<char>(c) + "b", false), allowed)
            << "character " << c;
    }
}

// ---- The commands ----

const std::string name_rule_text =
    "Section name must be between 2 and 28 characters long and contain only "
    "alphanumeric characters, spaces, and the following special characters: _ - . /";

// Builds the box the commands show on an error, so each expectation checks title, text and icon
// together.
ShownMessage error_message(std::string text) {
    return {"Keldrin - PasswordManager", std::move(text), platform::MessageIcon::Error};
}

// Builds a section with no field list at all, which the duplicate test keeps apart from an empty
// list.
Section section(std::int64_t id, std::string title) {
    return Section{id, SecretString(title), std::nullopt};
}

// Each field's fifth member is twice its id, for example 8 for id 4, so copied fields differ from
// each other there too.
Field field(std::int64_t id, std::string title, std::string_view value) {
    return Field{id, SecretString(title), FieldType::Password, SecretString(value),
                 static_cast<std::int32_t>(id * 2)};
}

// Returns nullopt when the file cannot be opened. A file missing both before and after a command
// therefore reads as no write.
std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

class SectionCommands : public ::testing::Test {
protected:
    testing::TestContext t;
    CommandContext& context = t.context;

    // Sets the key before any vault exists, so every save in these tests encrypts under the key
    // from "pw", which the read-back in the first test decrypts with.
    SectionCommands() { *context.session.lock_key() = key_from_password("pw"); }

    // Replaces the whole vault. Passing nullopt gives a vault whose section list is absent, which
    // is not the same as an empty list.
    void put_vault(SectionList sections) { *context.session.lock_vault() = Keldrin{std::move(sections)}; }

    // Dereferences the slot, so a vault must have been put first. The result is a copy, and the
    // lock ends when the statement does.
    Keldrin vault() { return **context.session.lock_vault(); }

    std::vector<std::string> titles() {
        std::vector<std::string> out;
        // Works on the copy, so no lock is held while iterating. The section list must be present.
        const Keldrin held = vault();
        for (const Section& s : *held.sections)
            out.emplace_back(s.section_title);
        return out;
    }

    std::vector<std::int64_t> ids() {
        std::vector<std::int64_t> out;
        const Keldrin held = vault();
        for (const Section& s : *held.sections)
            out.push_back(s.section_id);
        return out;
    }

    // Runs the command and tells whether it wrote the vault file: every write draws a fresh nonce.
    bool writes(const std::function<void()>& command) {
        const auto before = read_bytes(t.vault_path());
        command();
        // Equal bytes mean no write; this includes both reads failing because no file exists.
        return read_bytes(t.vault_path()) != before;
    }
};

// An absent section list counts as highest id -1, so the first add creates the list with id 0.
TEST_F(SectionCommands, AddNumbersFromZeroAndAppendsWithoutFields) {
    put_vault(std::nullopt);
    EXPECT_TRUE(writes([&] { add_new_section(context, "Mail"); }));
    // This is the exact debug trail of a successful add, in order, with the save lines last.
    EXPECT_THAT(t.take_out_lines(),
                ElementsAre("Adding new section: Mail", "DB Guard: ENDE", "Database available",
                            "Highest ID: -1", "Saving DB now", "Saving DB into file - now", "After Mutex"));
    EXPECT_THAT(t.take_err_lines(), IsEmpty());

    // Mail holds id 0, which is now the highest, so Bank gets 1.
    add_new_section(context, "Bank");
    EXPECT_THAT(t.take_out_lines(), ::testing::Contains("Highest ID: 0"));
    EXPECT_EQ(vault(), (Keldrin{std::vector<Section>{section(0, "Mail"), section(1, "Bank")}}));
    EXPECT_THAT(t.desktop.messages, IsEmpty());

    // What was written is the vault as it now stands.
    auto from_file = read_vault_file(t.vault_path(), key_from_password("pw"), system_file_io());
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(*from_file, vault());
}

// New ids come from the largest id present, not from the list's length or order. With 9, 0 and 5,
// the new id is 10.
TEST_F(SectionCommands, NewIdIsHighestPlusOneAndComesBackAfterDeletion) {
    put_vault(std::vector<Section>{section(9, "c"), section(0, "a"), section(5, "b")});
    add_new_section(context, "d1");
    EXPECT_THAT(ids(), ElementsAre(9, 0, 5, 10));

    // Removing 10 and 9 leaves 5 as the highest, so the next add gets 6, not 11.
    delete_section(context, 10);
    delete_section(context, 9);
    add_new_section(context, "d2");
    EXPECT_THAT(ids(), ElementsAre(0, 5, 6));

    // An empty list, like an absent one, reports highest -1 and starts at 0.
    put_vault(std::vector<Section>{});
    // Drops the earlier output so the next check sees only this add.
    t.take_out_lines();
    add_new_section(context, "first");
    EXPECT_THAT(t.take_out_lines(), ::testing::Contains("Highest ID: -1"));
    EXPECT_THAT(ids(), ElementsAre(0));

    // Negative ids are ids like any other.
    put_vault(std::vector<Section>{section(-9, "a"), section(-5, "b")});
    add_new_section(context, "c1");
    EXPECT_THAT(t.take_out_lines(), ::testing::Contains("Highest ID: -5"));
    // Duplicate numbers the same way: c1 took -4, so the copy of -9 gets -3.
    duplicate_section(context, -9, "c2");
    EXPECT_THAT(ids(), ElementsAre(-9, -5, -4, -3));

    // Past the largest id the next one wraps around instead of overflowing.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Here max + 1 would overflow a signed integer, and the command yields the minimum instead.
    put_vault(std::vector<Section>{section(max, "a")});
    add_new_section(context, "b1");
    EXPECT_THAT(ids(), ElementsAre(max, std::numeric_limits<std::int64_t>::min()));
}

// "Bank" and "bank" coexist because the comparison is case-sensitive. "  ab  " is stored untrimmed
// and does not clash with "ab", although the name rule trims before judging.
TEST_F(SectionCommands, TitlesCompareByteForByteAndAreStoredAsPassed) {
    put_vault(std::vector<Section>{section(0, "bank"), section(1, "ab")});
    add_new_section(context, "Bank");
    add_new_section(context, "  ab  ");
    EXPECT_THAT(titles(), ElementsAre("bank", "ab", "Bank", "  ab  "));
    EXPECT_THAT(t.desktop.messages, IsEmpty());

    t.take_out_lines();
    // An exact duplicate is refused after the vault is found but before the highest id is logged
    // or anything is saved.
    EXPECT_FALSE(writes([&] { add_new_section(context, "Bank"); }));
    EXPECT_THAT(t.take_out_lines(),
                ElementsAre("Adding new section: Bank", "DB Guard: ENDE", "Database available"));
    EXPECT_THAT(t.desktop.messages, ElementsAre(error_message("Section with the same name already exists")));
    EXPECT_THAT(titles(), ElementsAre("bank", "ab", "Bank", "  ab  "));
}

// The three commands that take a name refuse a bad one, or a taken one, before anything else.
struct NamedCommand {
    std::string_view label;
    // A plain function pointer; the captureless lambdas below convert to it.
    void (*run)(CommandContext&, std::string_view name);
};

// Rename and duplicate both act on id 1, which is "Mail" in the test below.
const NamedCommand named_commands[] = {
    {"add", [](CommandContext& b, std::string_view name) { add_new_section(b, name); }},
    {"rename", [](CommandContext& b, std::string_view name) { rename_section(b, 1, name); }},
    {"duplicate", [](CommandContext& b, std::string_view name) { duplicate_section(b, 1, name); }},
};

// For each command, a too-short name, a name with a forbidden character and a name already in use
// each give exactly one box. Each leaves the sections and the file unchanged and writes nothing to
// stderr. Renaming id 1 to "Mail" is also refused, because its own title counts as taken.
TEST_F(SectionCommands, BadOrTakenNamesChangeAndWriteNothing) {
    const std::vector<Section> sections{section(1, "Mail"), section(2, "Bank")};
    for (const auto& command : named_commands) {
        for (std::string_view name : {"a", "a#b", "Mail"}) {
            SCOPED_TRACE(std::string(command.label) + " " + std::string(name));
            // Resets the vault and the boxes on each round, so one refusal cannot hide another.
            put_vault(sections);
            t.desktop.messages.clear();
            EXPECT_FALSE(writes([&] { command.run(context, name); }));
            EXPECT_THAT(t.desktop.messages,
                        ElementsAre(error_message(name == "Mail" ? "Section with the same name already exists"
                                                                 : name_rule_text)));
            EXPECT_EQ(*vault().sections, sections);
            EXPECT_THAT(t.take_err_lines(), IsEmpty());
        }
    }
    // A refused name is not even logged.
    t.take_out_lines();
    // The rule is checked before the "Adding new section" line is printed, unlike the taken-name
    // case, which prints it.
    add_new_section(context, "a#b");
    EXPECT_THAT(t.take_out_lines(), IsEmpty());
}

// With the session slot empty, no command shows a box. Add and delete log their header line; add
// reports the missing vault on stderr and delete on stdout, while rename and duplicate report only
// on stderr.
TEST_F(SectionCommands, WithoutVaultOnlyADebugLine) {
    EXPECT_FALSE(writes([&] { add_new_section(context, "Mail"); }));
    EXPECT_THAT(t.take_out_lines(), ElementsAre("Adding new section: Mail", "DB Guard: ENDE"));
    EXPECT_THAT(t.take_err_lines(), ElementsAre("Database not available"));

    EXPECT_FALSE(writes([&] { delete_section(context, -3); }));
    EXPECT_THAT(t.take_out_lines(), ElementsAre("Deleting section: -3", "Database not available"));
    EXPECT_THAT(t.take_err_lines(), IsEmpty());

    EXPECT_FALSE(writes([&] { rename_section(context, 1, "Mail"); }));
    EXPECT_FALSE(writes([&] { duplicate_section(context, 1, "Mail"); }));
    EXPECT_THAT(t.take_out_lines(), IsEmpty());
    EXPECT_THAT(t.take_err_lines(), ElementsAre("Database not available", "Database not available"));

    EXPECT_THAT(t.desktop.messages, IsEmpty());
    // No command creates a vault as a side effect.
    EXPECT_FALSE(context.session.lock_vault()->has_value());
}

// With the section list absent, add creates the list, but delete, rename and duplicate each refuse
// with a box. Delete logs on stdout and the other two on stderr.
TEST_F(SectionCommands, WithoutSectionListDeleteRenameDuplicateRefuse) {
    put_vault(std::nullopt);
    const ShownMessage not_available = error_message("Sections not available");

    EXPECT_FALSE(writes([&] { delete_section(context, 4); }));
    EXPECT_THAT(t.take_out_lines(), ElementsAre("Deleting section: 4", "Sections not available"));
    EXPECT_THAT(t.take_err_lines(), IsEmpty());

    EXPECT_FALSE(writes([&] { rename_section(context, 4, "Mail"); }));
    EXPECT_FALSE(writes([&] { duplicate_section(context, 4, "Mail"); }));
    EXPECT_THAT(t.take_out_lines(), IsEmpty());
    EXPECT_THAT(t.take_err_lines(), ElementsAre("Sections not available", "Sections not available"));

    EXPECT_THAT(t.desktop.messages, ElementsAre(not_available, not_available, not_available));
    // The vault is still present without a section list, equal to a default-built Keldrin.
    EXPECT_EQ(vault(), Keldrin{});
}

// An id that matches no section is not treated as an error: nothing changes and no box appears,
// yet the file is still written, as the save lines show.
TEST_F(SectionCommands, UnknownIdChangesNothingButStillWrites) {
    const std::vector<Section> sections{section(1, "Mail"), section(2, "Bank")};
    put_vault(sections);

    EXPECT_TRUE(writes([&] { delete_section(context, 7); }));
    EXPECT_THAT(t.take_out_lines(), ElementsAre("Deleting section: 7", "Section index not found",
                                                "Saving DB into file - now", "After Mutex"));
    EXPECT_TRUE(writes([&] { rename_section(context, 7, "Other"); }));
    EXPECT_TRUE(writes([&] { duplicate_section(context, 7, "Other"); }));

    EXPECT_EQ(*vault().sections, sections);
    EXPECT_THAT(t.desktop.messages, IsEmpty());
    EXPECT_THAT(t.take_err_lines(), IsEmpty());
}

// Id 8 appears twice; only the first, at index 1, is removed, and the rest keep their order.
TEST_F(SectionCommands, DeleteRemovesTheFirstMatchAndKeepsTheOrder) {
    put_vault(std::vector<Section>{section(3, "a"), section(8, "b"), section(5, "c"), section(8, "d")});
    EXPECT_TRUE(writes([&] { delete_section(context, 8); }));
    EXPECT_THAT(t.take_out_lines(), ElementsAre("Deleting section: 8", "Deleting section at index: 1",
                                                "Saving DB into file - now", "After Mutex"));
    EXPECT_THAT(titles(), ElementsAre("a", "c", "d"));
}

// The data may hold duplicate ids. Rename changes only the first match and stores the title
// untrimmed.
TEST_F(SectionCommands, RenameChangesTheFirstMatchOnly) {
    put_vault(std::vector<Section>{section(3, "ab"), section(4, "cd"), section(4, "ef")});
    EXPECT_TRUE(writes([&] { rename_section(context, 4, " New name "); }));
    EXPECT_THAT(titles(), ElementsAre("ab", " New name ", "ef"));

    // Its own title counts as taken.
    EXPECT_FALSE(writes([&] { rename_section(context, 3, "ab"); }));
    // This one box comes from the refused rename.
    EXPECT_THAT(t.desktop.messages, ElementsAre(error_message("Section with the same name already exists")));
    EXPECT_THAT(t.take_err_lines(), IsEmpty());
}

// Copies are appended with ids from the highest plus one. Since 9 is the highest, the three copies
// get 10, 11 and 12.
TEST_F(SectionCommands, DuplicateCopiesFieldsDeeplyAndAppends) {
    Section source = section(2, "Mail");
    source.fields =
        std::vector<Field>{field(0, "User", "me"), field(4, "Password", "hunter2"), field(1, "PIN", "1234")};
    Section empty = section(7, "Empty");
    empty.fields = std::vector<Field>{};
    put_vault(std::vector<Section>{source, section(9, "Bare"), empty});

    EXPECT_TRUE(writes([&] { duplicate_section(context, 2, "Mail copy"); }));
    // A source with no field list gives a copy with none, equal to a freshly built section.
    duplicate_section(context, 9, "Bare copy");
    duplicate_section(context, 7, "Empty copy");

    Keldrin after = vault();
    ASSERT_EQ(after.sections->size(), 6u);
    const Section& copy = (*after.sections)[3];
    EXPECT_EQ(copy.section_id, 10);
    EXPECT_EQ(copy.section_title, "Mail copy");
    EXPECT_EQ(copy.fields, source.fields);
    EXPECT_EQ((*after.sections)[4], section(11, "Bare copy"));
    EXPECT_EQ((*after.sections)[5].section_id, 12);
    EXPECT_EQ((*after.sections)[5].fields, std::optional{std::vector<Field>{}}); // empty, not absent

    // The copy is independent of its source.
    {
        // Edits the copy in place under the lock. The block releases the lock before the next
        // command takes it.
        auto held = context.session.lock_vault();
        auto& copy_fields = *(**held).sections->at(3).fields;
        copy_fields[1].field_value = std::string_view("changed");
        copy_fields.pop_back();
    }
    // This command saves after the edit. The source at the front must still hold its original
    // fields.
    rename_section(context, 10, "Renamed copy");
    EXPECT_EQ(vault().sections->front(), source);
    EXPECT_THAT(t.desktop.messages, IsEmpty());
}

} // namespace
} // namespace keldrin
