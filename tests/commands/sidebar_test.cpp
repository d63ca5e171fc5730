/*
 * Checks the sidebar listing built from the session's vault. A fixture puts a section list into
 * the vault under its lock and reads back the ids or titles of get_sidebar_data in result order,
 * so each test checks order as well as membership. The tests cover an absent vault or section
 * list, the JSON answer matching the listing written out, sorting by raw title bytes with ties
 * kept in vault order, case-insensitive substring search on titles only, and entries that carry no
 * fields while the vault stays untouched.
 */
#include "commands/sidebar_commands.h"
#include "support/fakes.h"
#include "vault/records_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <span>

namespace keldrin {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds a section whose field list is absent (nullopt), which is not the same as an empty list;
// tests that need fields set them afterwards.
Section section(std::int64_t id, std::string title) {
    return Section{id, SecretString(title), std::nullopt};
}

Field field(std::int64_t id, std::string title, std::string_view value) {
    return Field{id, SecretString(title), FieldType::Text, SecretString(value),
                 static_cast<std::int32_t>(id)};
}

class SidebarTest : public ::testing::Test {
protected:
    // Replaces the whole vault through the session's lock, so each call starts a fresh listing
    // instead of adding to the last one.
    void put_vault(std::vector<Section> sections) {
        *t.context.session.lock_vault() = Keldrin{std::move(sections)};
    }

    std::vector<std::int64_t> ids_for(std::string_view search) {
        std::vector<std::int64_t> ids;
        for (const Section& s : get_sidebar_data(t.context, search))
            ids.push_back(s.section_id);
        return ids;
    }

    std::vector<std::string> titles_for(std::string_view search) {
        std::vector<std::string> titles;
        for (const Section& s : get_sidebar_data(t.context, search))
            titles.emplace_back(s.section_title);
        return titles;
    }

    testing::TestContext t;
};

// Three empty cases: the context starts with no vault at all, then has a vault whose section list
// is absent, then has an empty list searched for a letter.
TEST_F(SidebarTest, NoVaultOrNoSectionListGivesNothing) {
    EXPECT_THAT(get_sidebar_data(t.context, ""), IsEmpty());
    *t.context.session.lock_vault() = Keldrin{std::nullopt};
    EXPECT_THAT(get_sidebar_data(t.context, ""), IsEmpty());
    put_vault({});
    EXPECT_THAT(get_sidebar_data(t.context, "a"), IsEmpty());
}

// The command's answer is written straight from the vault: the same bytes as get_sidebar_data's
// sections written, field lists absent even where the vault has them.
TEST_F(SidebarTest, JsonAnswerIsTheListingWritten) {
    const auto expect_same_answers = [&] {
        // The searches are empty, ASCII, a two-byte UTF-8 letter and one that matches nothing, so
        // full, partial and empty listings are all compared.
        for (const std::string_view search : {"", "a", "\xc3\x89", "zz"}) {
            SecretString expected;
            write_json(expected, std::span<const Section>{get_sidebar_data(t.context, search)});
            EXPECT_EQ(get_sidebar_data_json(t.context, search).json.view(), expected.view()) << search;
        }
    };
    expect_same_answers(); // no vault
    *t.context.session.lock_vault() = Keldrin{std::nullopt};
    expect_same_answers();
    put_vault({});
    expect_same_answers();
    // The title holds a quote, a backslash, a newline and a control byte, which the JSON writer
    // must escape, and this is the one section with fields.
    Section with_fields = section(-4, "Bank \"main\"\\\n\x01");
    with_fields.fields.emplace({field(0, "PIN", "1234")});
    Section empty_list = section(9, "\xc3\xa9t\xc3\xa9 a");
    empty_list.fields.emplace();
    // Unsorted titles, a duplicate of id 1 titled alpha, a negative id and an id of 2^62 that
    // needs the full 64 bits.
    put_vault({section(3, "zulu"), std::move(with_fields), section(1, "alpha"), std::move(empty_list),
               section(1, "alpha"), section(std::int64_t{1} << 62, "\xc3\x89cole")});
    expect_same_answers();
}

TEST_F(SidebarTest, SortsByStoredTitleBytesUnsigned) {
    // Uppercase comes first because its bytes are lower (A is 0x41, a is 0x61), so sorting does no
    // case folding.
    put_vault({section(0, "b"), section(1, "B"), section(2, "a"), section(3, "A1")});
    EXPECT_THAT(titles_for(""), ElementsAreArray({"A1", "B", "a", "b"}));

    // A proper prefix first; bytes above 0x7f after every ASCII byte.
    put_vault({section(0, "bank"), section(1, "\xc3\xa9t\xc3\xa9"), section(2, "Bank card"),
               section(3, "zulu"), section(4, "Bank"), section(5, "Zeta"), section(6, "alpha")});
    EXPECT_THAT(titles_for(""), ElementsAreArray({"Bank", "Bank card", "Zeta", "alpha", "bank", "zulu",
                                                  "\xc3\xa9t\xc3\xa9"}));

    // Titles that agree beyond their first sixteen bytes, or differ only by a trailing zero byte.
    const std::string nul_a("ab\0", 3), nul_b("ab\0\0", 4);
    // Sixteen bytes ok is exactly sixteen bytes, and its suffixes sort by byte value: unsigned
    // 0xff comes after the space. The titles ab, ab with one zero byte and ab with two sort
    // shortest first, so zero bytes count as bytes.
    put_vault({section(0, "Sixteen bytes ok\xff"), section(1, "Sixteen bytes ok b"), section(2, nul_b),
               section(3, "Sixteen bytes ok"), section(4, "Sixteen bytes ok a"), section(5, nul_a),
               section(6, "ab")});
    EXPECT_THAT(titles_for(""),
                ElementsAreArray({std::string("Sixteen bytes ok"), std::string("Sixteen bytes ok a"),
                                  std::string("Sixteen bytes ok b"), std::string("Sixteen bytes ok\xff"),
                                  std::string("ab"), nul_a, nul_b}));
}

TEST_F(SidebarTest, EqualTitlesKeepVaultOrder) {
    // The three sections titled Same must keep their stored order 5, 3, 9, both unfiltered and
    // when an uppercase search picks only them, which also shows that the search text is
    // lower-cased.
    put_vault({section(5, "Same"), section(3, "Same"), section(1, "Other"), section(9, "Same")});
    EXPECT_THAT(ids_for(""), ElementsAreArray({1, 5, 3, 9}));
    EXPECT_THAT(ids_for("SAME"), ElementsAreArray({5, 3, 9}));

    // Enough sections that no small-input shortcut of the sort keeps the order by chance.
    std::vector<Section> many;
    std::vector<std::int64_t> a_ids, b_ids;
    for (std::int64_t i = 0; i < 64; ++i) {
        // 7 and 64 share no factor, so i * 7 % 64 yields each id from 0 to 63 exactly once, in
        // scattered order.
        const std::int64_t id = i * 7 % 64;
        // (i * 5 + 3) % 3 is zero exactly when i is a multiple of 3, which gives 22 sections
        // titled A and 42 titled B.
        const bool a = (i * 5 + 3) % 3 == 0;
        many.push_back(section(id, a ? "A" : "B"));
        (a ? a_ids : b_ids).push_back(id);
    }
    put_vault(std::move(many));
    // The expected order is every A id in vault order, then every B id in vault order.
    a_ids.insert(a_ids.end(), b_ids.begin(), b_ids.end());
    EXPECT_EQ(ids_for(""), a_ids);
}

struct SearchCase {
    std::string_view search;
    std::vector<std::int64_t> ids; // in result order
};

class SidebarSearch : public SidebarTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SidebarSearch, MatchesLowerCasedTitles) {
    // Its field title and value are used as searches below and must find nothing, because only
    // titles are matched.
    auto with_fields = section(12, "Mail");
    with_fields.fields = std::vector<Field>{field(0, "secretword", "hunter2")};
    put_vault({section(1, "abc"), section(2, "xAbCx"), section(3, "ABC"), section(4, "abc def"),
               section(5, "\xc3\x89"
                          "COLE"),                                                          // ÉCOLE
               section(6, "\xce\x9f\xce\x94\xce\x9f\xce\xa3"),                              // ΟΔΟΣ
               section(8, "bank"), section(9, "Bank card"), section(10, "\xc4\xb0stanbul"), // İstanbul
               section(11, "\xe2\x84\xaa"
                           "ey"), // KELVIN SIGN + "ey"
               std::move(with_fields)});
    EXPECT_EQ(ids_for(GetParam().search), GetParam().ids) << GetParam().search;
}

// ABC matches abc, xAbCx, ABC and abc def as substrings, and the stored bytes order them ABC, abc,
// abc def, xAbCx, hence 3, 1, 4, 2. For the same reason, BANK gives Bank card before bank.
INSTANTIATE_TEST_SUITE_P(
    Searches, SidebarSearch,
    ::testing::Values(SearchCase{"ABC", {3, 1, 4, 2}}, SearchCase{"bc d", {4}}, SearchCase{"BANK", {9, 8}},
                      SearchCase{"\xc3\xa9", {5}},                         // é finds É
                      SearchCase{"\xc3\x89", {5}},                         // É finds É
                      SearchCase{"\xce\xbf\xce\xb4\xce\xbf\xcf\x82", {6}}, // οδος with final ς
                      SearchCase{"\xce\x9f\xce\x94\xce\x9f\xce\xa3", {6}}, // ΟΔΟΣ, lower-cased the same way
                      SearchCase{"\xce\xbf\xce\xb4\xce\xbf\xcf\x83", {}}, // οδοσ: the final sigma is not σ
                      SearchCase{"\xc4\xb0ST", {10}}, // İ lower-cases to "i" + U+0307 ...
                      SearchCase{"ist", {}},          // ... so a plain "i" does not follow it
                      SearchCase{"KEY", {11}},        // KELVIN SIGN lower-cases to "k"
                      SearchCase{"abc def and more than any title holds", {}}, SearchCase{"hunter2", {}},
                      SearchCase{"secretword", {}}));

TEST_F(SidebarTest, EntriesNeverCarryFieldsAndTheVaultStaysAsItWas) {
    auto full = section(1, "Mail");
    full.fields = std::vector<Field>{field(0, "user", "me"), field(1, "pass", "hunter2")};
    auto empty = section(2, "Empty");
    empty.fields = std::vector<Field>{};
    put_vault({full, empty, section(3, "None")});
    // A copy taken before listing and compared afterwards, to show that building the listing
    // changes nothing in the vault.
    const Keldrin before = **t.context.session.lock_vault();

    for (std::string_view search : {"", "m"})
        for (const Section& s : get_sidebar_data(t.context, search))
            EXPECT_EQ(s.fields, std::nullopt) << s.section_title;
    EXPECT_EQ(**t.context.session.lock_vault(), before);
}

// ASCII titles skip ICU; a title with a non-ASCII character goes through it. Both must lower-case
// every ASCII character alike.
TEST_F(SidebarTest, AsciiShortcutAgreesWithFullLowerCasing) {
    std::vector<Section> sections;
    for (int c = 0; c < 128; ++c) {
        // Section c is titled by the single byte c, and section 1000 + c by that byte followed by
        // é, which sends it down the non-ASCII path.
        sections.push_back(section(c, std::string(1, static_cast<char>(c))));
        sections.push_back(section(1000 + c, std::string(1, static_cast<char>(c)) + "\xc3\xa9"));
    }
    put_vault(std::move(sections));

    for (int c = 1; c < 128; ++c) {
        std::vector<std::int64_t> ascii, unicode;
        for (std::int64_t id : ids_for(std::string(1, static_cast<char>(c))))
            (id >= 1000 ? unicode : ascii).push_back(id % 1000);
        std::ranges::sort(ascii);
        std::ranges::sort(unicode);
        EXPECT_EQ(ascii, unicode) << "character " << c;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // A letter finds both its cases, for example A finds the titles A and a; any other
        // character finds only itself.
        EXPECT_EQ(ascii.size(), letter ? 2u : 1u) << "character " << c;
    }
}

} // namespace
} // namespace keldrin
