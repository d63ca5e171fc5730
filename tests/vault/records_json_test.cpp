/*
 * Tests the vault's JSON layer: the writer, the reader with its canonical and general paths, deep
 * copies of the record types, and wiping of released records. Writer tests compare exact output
 * text. Reader tests are parameterised tables: accepted documents, each paired with its canonical
 * rewrite, and refused documents, each paired with the exact message for its first problem. A
 * varied vault with every field type, extreme integers and all ASCII bytes drives the round-trip
 * and copy tests. The freed-memory tests, compiled only when KELDRIN_SEES_FREED_MEMORY is set,
 * watch freed heap blocks for a marker.
 */
#include "support/freed_memory.h"
#include "vault/records_json.h"
#include "vault/records_json_readers.h"

#include <algorithm>
#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace keldrin {
namespace {

// Builds a field one member at a time, so each test sets all five values in one call.
Field make_field(std::int64_t id, std::string_view title, FieldType type, std::string_view value,
                 std::int32_t order) {
    Field field;
    field.field_id = id;
    field.field_title = title;
    field.field_type = type;
    field.field_value = value;
    field.field_order = order;
    return field;
}

// The title is wrapped in SecretString. fields takes std::nullopt for an absent list or an empty
// vector for an empty one, and the writer keeps the two apart.
Section make_section(std::int64_t id, std::string_view title, FieldList fields) {
    return Section{id, SecretString(title), std::move(fields)};
}

// Copies the serialised text into a std::string so it can be compared with literals.
std::string written(const Keldrin& vault) {
    return std::string(to_json(vault).view());
}

// push_back of a moved field avoids an initializer list, whose const elements could only be copied
// into the vector.
std::vector<Field> one_field(Field field) {
    std::vector<Field> fields;
    fields.push_back(std::move(field));
    return fields;
}

// ---- Writing ----

TEST(RecordsJsonWriter, WritesAbsentAndEmptyListsDifferently) {
    // A default Keldrin has no section list and writes null, while an empty list writes [], and
    // the same holds for each section's fields.
    EXPECT_EQ(written(Keldrin{}), R"({"sections":null})");
    EXPECT_EQ(written(Keldrin{std::vector<Section>{}}), R"({"sections":[]})");

    std::vector<Section> sections;
    sections.push_back(make_section(1, "A", std::nullopt));
    sections.push_back(make_section(2, "B", std::vector<Field>{}));
    EXPECT_EQ(written(Keldrin{std::move(sections)}),
              R"({"sections":[{"section_id":1,"section_title":"A","fields":null},)"
              R"({"section_id":2,"section_title":"B","fields":[]}]})");
}

TEST(RecordsJsonWriter, WritesTheOneSectionExample) {
    std::vector<Section> sections;
    sections.push_back(
        make_section(0, "Mail", one_field(make_field(0, "Login", FieldType::Text, "sample", 0))));
    EXPECT_EQ(
        written(Keldrin{std::move(sections)}),
        R"({"sections":[{"section_id":0,"section_title":"Mail","fields":[{"field_id":0,"field_title":"Login",)"
        R"("field_type":"Text","field_value":"sample","field_order":0}]}]})");
}

// The int64 and int32 minima and maxima, and -1, must each come out as plain decimal digits with
// their sign, as the reader's integer-limit case expects back.
TEST(RecordsJsonWriter, WritesExtremeIntegersPlainly) {
    constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
    constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
    std::vector<Field> fields;
    fields.push_back(make_field(i64_min, "a", FieldType::Text, "", std::numeric_limits<std::int32_t>::min()));
    fields.push_back(make_field(i64_max, "b", FieldType::Text, "", std::numeric_limits<std::int32_t>::max()));
    fields.push_back(make_field(-1, "c", FieldType::Text, "", -1));
    std::vector<Section> sections;
    sections.push_back(make_section(i64_min, "S", std::move(fields)));
    sections.push_back(make_section(i64_max, "T", std::nullopt));
    EXPECT_EQ(written(Keldrin{std::move(sections)}),
              R"({"sections":[{"section_id":-9223372036854775808,"section_title":"S","fields":[)"
              R"({"field_id":-9223372036854775808,"field_title":"a","field_type":"Text","field_value":"",)"
              R"("field_order":-2147483648},)"
              R"({"field_id":9223372036854775807,"field_title":"b","field_type":"Text","field_value":"",)"
              R"("field_order":2147483647},)"
              R"({"field_id":-1,"field_title":"c","field_type":"Text","field_value":"","field_order":-1}]},)"
              R"({"section_id":9223372036854775807,"section_title":"T","fields":null}]})");
}

// Each index is cast to FieldType, so the check is that value i is written as names[i], for all
// eleven types.
TEST(RecordsJsonWriter, NamesEveryFieldTypeInOrder) {
    constexpr std::string_view names[] = {"Text", "Password", "Email",    "Url",   "Phone", "Number",
                                          "Date", "Time",     "DateTime", "Notes", "Split"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SecretString out;
        const auto fields = one_field(make_field(1, "t", static_cast<FieldType>(i), "v", 2));
        // A span of fields writes just the bare array, with no section or vault wrapper around it.
        write_json(out, std::span<const Field>{fields});
        EXPECT_EQ(out.view(), R"([{"field_id":1,"field_title":"t","field_type":")" + std::string(names[i]) +
                                  R"(","field_value":"v","field_order":2}])");
    }
}

struct EscapeCase {
    std::string_view raw;
    std::string_view json;
};

TEST(RecordsJsonWriter, EscapesOnlyWhatJsonRequires) {
    const EscapeCase cases[] = {
        {"say \"hi\"\nnow", R"("say \"hi\"\nnow")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
        {"nul\0end"sv, R"("nul\u0000end")"},
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"é € 😀", "\"é € 😀\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        SecretString out;
        write_json_string(out, c.raw);
        EXPECT_EQ(out.view(), c.json);
    }
}

TEST(RecordsJsonWriter, AppendsListsToWhatIsAlreadyThere) {
    std::vector<Section> sections;
    sections.push_back(make_section(3, "x", one_field(make_field(4, "y", FieldType::Split, "", 5))));
    SecretString out("prefix:");
    write_json(out, std::span<const Section>{sections});
    out += ';';
    // An empty span of fields still writes [], appended after the separator.
    write_json(out, std::span<const Field>{});
    EXPECT_EQ(out.view(),
              R"(prefix:[{"section_id":3,"section_title":"x","fields":[{"field_id":4,"field_title":"y",)"
              R"("field_type":"Split","field_value":"","field_order":5}]}];[])");
}

TEST(RecordsJsonWriter, ExactEvenWhenEscapesOutgrowTheReservedSize) {
    // Every byte expands sixfold, far past the margin the writer reserves for escapes.
    const std::string controls(5000, '\x01');
    std::vector<Section> sections;
    sections.push_back(
        make_section(0, controls, one_field(make_field(0, controls, FieldType::Notes, controls, 0))));
    const std::string text = written(Keldrin{std::move(sections)});
    std::string escaped;
    for (std::size_t i = 0; i < controls.size(); ++i)
        escaped += "\\u0001";
    EXPECT_EQ(text, R"({"sections":[{"section_id":0,"section_title":")" + escaped +
                        R"(","fields":[{"field_id":0,)" + R"("field_title":")" + escaped +
                        R"(","field_type":"Notes","field_value":")" + escaped + R"(","field_order":0}]}]})");
}

// ---- Reading ----

struct AcceptCase {
    std::string_view input;
    std::string_view written_back;
};

class RecordsJsonReaderAccepts : public ::testing::TestWithParam<AcceptCase> {};

// Each accepted document is read and then written again. The text must match written_back byte for
// byte, which checks both the values kept and the canonical form chosen for defaults.
TEST_P(RecordsJsonReaderAccepts, AndWritesBackCanonically) {
    const auto& c = GetParam();
    const auto vault = read_vault_json(c.input);
    ASSERT_TRUE(vault.has_value()) << c.input << "\n" << vault.error();
    EXPECT_EQ(written(*vault), c.written_back) << c.input;
}

// In every pair the output is the writer's rewrite: a missing fields member becomes null, -0
// becomes 0, unknown members disappear, array forms and one-key type objects come back as plain
// objects and strings, and keys return to declaration order.
INSTANTIATE_TEST_SUITE_P(
    Documents, RecordsJsonReaderAccepts,
    ::testing::Values(
        AcceptCase{R"({"sections":null})", R"({"sections":null})"}, AcceptCase{"{}", R"({"sections":null})"},
        AcceptCase{R"({"sections":[]})", R"({"sections":[]})"},
        AcceptCase{R"({"sections":[{"section_id":1,"section_title":"A"}]})",
                   R"({"sections":[{"section_id":1,"section_title":"A","fields":null}]})"},
        AcceptCase{R"({"sections":[{"section_id":1,"section_title":"A","fields":[]}]})",
                   R"({"sections":[{"section_id":1,"section_title":"A","fields":[]}]})"},
        // White space between any two tokens and around the root.
        AcceptCase{
            " \t\r\n{ \"sections\" :\n[ { \"section_title\" : \"A\" ,\t\"section_id\" : 7 } ] } \n\t\r ",
            R"({"sections":[{"section_id":7,"section_title":"A","fields":null}]})"},
        // Keys in any order; unknown keys (with any well-formed value) dropped.
        AcceptCase{
            R"({"version":[1,{"a":null}],"sections":[{"fields":[{"field_order":3,"colour":"red",)"
            R"("field_value":"v","field_type":"Url","field_title":"t","field_id":2}],"extra":{},)"
            R"("section_title":"A","section_id":1}],"z":true})",
            R"({"sections":[{"section_id":1,"section_title":"A","fields":[{"field_id":2,"field_title":"t",)"
            R"("field_type":"Url","field_value":"v","field_order":3}]}]})"},
        // Integer limits.
        AcceptCase{
            R"({"sections":[{"section_id":9223372036854775807,"section_title":"A","fields":[)"
            R"({"field_id":-9223372036854775808,"field_title":"","field_type":"Text","field_value":"",)"
            R"("field_order":-1},{"field_id":-0,"field_title":"","field_type":"Text","field_value":"",)"
            R"("field_order":2147483647},{"field_id":0,"field_title":"","field_type":"Text",)"
            R"("field_value":"","field_order":-2147483648}]},)"
            R"({"section_id":-9223372036854775808,"section_title":"B"}]})",
            R"({"sections":[{"section_id":9223372036854775807,"section_title":"A","fields":[)"
            R"({"field_id":-9223372036854775808,"field_title":"","field_type":"Text","field_value":"",)"
            R"("field_order":-1},{"field_id":0,"field_title":"","field_type":"Text","field_value":"",)"
            R"("field_order":2147483647},{"field_id":0,"field_title":"","field_type":"Text",)"
            R"("field_value":"","field_order":-2147483648}]},)"
            R"({"section_id":-9223372036854775808,"section_title":"B","fields":null}]})"},
        // The one-key object form of a field type.
        AcceptCase{
            R"({"sections":[{"section_id":1,"section_title":"A","fields":[{"field_id":1,"field_title":"t",)"
            R"("field_type":{ "DateTime" : null },"field_value":"v","field_order":0}]}]})",
            R"({"sections":[{"section_id":1,"section_title":"A","fields":[{"field_id":1,"field_title":"t",)"
            R"("field_type":"DateTime","field_value":"v","field_order":0}]}]})"},
        // The array form of every record, mixed with the object form.
        AcceptCase{
            R"([[[5,"A",[[1,"t",{"Notes":null},"v",0],{"field_id":2,"field_title":"u",)"
            R"("field_type":"Password","field_value":"w","field_order":1}]],[6,"B",null]]])",
            R"({"sections":[{"section_id":5,"section_title":"A","fields":[{"field_id":1,"field_title":"t",)"
            R"("field_type":"Notes","field_value":"v","field_order":0},{"field_id":2,"field_title":"u",)"
            R"("field_type":"Password","field_value":"w","field_order":1}]},)"
            R"({"section_id":6,"section_title":"B","fields":null}]})"},
        AcceptCase{"[null]", R"({"sections":null})"}, AcceptCase{"[[]]", R"({"sections":[]})"},
        // Escapes decode to UTF-8, surrogate pairs included; the writer escapes only what it must.
        AcceptCase{
            R"({"sections":[{"section_id":1,"section_title":"\u00e9\/\ud83d\ude00\u20AC\"\\\b\f\n\r\t\u0000\u001F"}]})",
            "{\"sections\":[{\"section_id\":1,\"section_title\":\"é/"
            "😀€\\\"\\\\\\b\\f\\n\\r\\t\\u0000\\u001f\","
            "\"fields\":null}]}"},
        // Uniqueness of ids is the commands' concern, not the reader's.
        AcceptCase{
            R"({"sections":[{"section_id":1,"section_title":"A","fields":[[1,"a","Text","",0],)"
            R"([1,"b","Text","",1]]},[1,"A",null]]})",
            R"({"sections":[{"section_id":1,"section_title":"A","fields":[{"field_id":1,"field_title":"a",)"
            R"("field_type":"Text","field_value":"","field_order":0},{"field_id":1,"field_title":"b",)"
            R"("field_type":"Text","field_value":"","field_order":1}]},)"
            R"({"section_id":1,"section_title":"A","fields":null}]})"}));

struct RefuseCase {
    std::string_view input;
    std::string_view error;
};

class RecordsJsonReaderRefuses : public ::testing::TestWithParam<RefuseCase> {};

// The whole message must match, not just its kind, so these cases pin down the wording of every
// error.
TEST_P(RecordsJsonReaderRefuses, WithTheFirstProblem) {
    const auto& c = GetParam();
    const auto vault = read_vault_json(c.input);
    ASSERT_FALSE(vault.has_value()) << c.input;
    EXPECT_EQ(vault.error(), c.error) << c.input;
}

// A section "A" (id 1) holding one field whose members are given.
#define FIELD_DOC(members)                                                                                   \
    R"({"sections":[{"section_id":1,"section_title":"A","fields":[{)" members R"(}]}]})"
// Only the field_type value is spliced in, and every other member stays valid, so the type is the
// only problem in the document.
#define FIELD_WITH_TYPE(type)                                                                                \
    FIELD_DOC(R"("field_id":1,"field_title":"t","field_type":)" type R"(,"field_value":"v","field_order":0)")

// The message quotes the rejected name and lists all eleven accepted names in FieldType order.
constexpr std::string_view unknown_text =
    "unknown variant `TEXT`, expected one of `Text`, `Password`, `Email`, `Url`, `Phone`, `Number`, `Date`, "
    "`Time`, `DateTime`, `Notes`, `Split`";
// One shared message for every document whose text structure is broken, whatever the exact break.
constexpr std::string_view improper = "The JSON document has an improper structure: missing or superfluous "
                                      "commas, braces, missing keys, etc.";

// Record-level refusals. 9223372036854775808 gets a range message while -9223372036854775809 gets
// a number-parsing message, so the two ends of the range fail differently, and 1e2 is reported as
// the floating point 100.0.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordsJsonReaderRefuses,
    ::testing::Values(
        RefuseCase{FIELD_DOC(R"("field_id":1,"field_title":"t","field_type":"Text","field_value":"v")"),
                   "missing field `field_order`"},
        RefuseCase{R"({"sections":[{"section_id":1}]})", "missing field `section_title`"},
        RefuseCase{R"({"sections":[{"section_title":"A"}]})", "missing field `section_id`"},
        RefuseCase{FIELD_WITH_TYPE(R"("TEXT")"), unknown_text},
        RefuseCase{FIELD_WITH_TYPE(R"({"TEXT":null})"), unknown_text},
        RefuseCase{FIELD_WITH_TYPE(R"("text")"),
                   "unknown variant `text`, expected one of `Text`, `Password`, `Email`, `Url`, `Phone`, "
                   "`Number`, `Date`, `Time`, `DateTime`, `Notes`, `Split`"},
        RefuseCase{FIELD_WITH_TYPE(R"({"Text":1})"), "invalid type: integer `1`, expected unit variant"},
        RefuseCase{FIELD_WITH_TYPE(R"({"Text":null,"Url":null})"),
                   "invalid length 2, expected map with a single key"},
        RefuseCase{FIELD_WITH_TYPE("{}"), "invalid length 0, expected map with a single key"},
        RefuseCase{FIELD_WITH_TYPE("0"), "invalid type: integer `0`, expected enum FieldType"},
        RefuseCase{FIELD_WITH_TYPE(R"(["Text"])"), "invalid type: sequence, expected enum FieldType"},
        // Integers: type and range.
        RefuseCase{R"({"sections":[{"section_id":9223372036854775808,"section_title":"A"}]})",
                   "invalid value: integer `9223372036854775808`, expected i64"},
        RefuseCase{R"({"sections":[{"section_id":-9223372036854775809,"section_title":"A"}]})",
                   "Problem while parsing a number"},
        RefuseCase{R"({"sections":[{"section_id":1.0,"section_title":"A"}]})",
                   "invalid type: floating point `1.0`, expected i64"},
        RefuseCase{R"({"sections":[{"section_id":1e2,"section_title":"A"}]})",
                   "invalid type: floating point `100.0`, expected i64"},
        RefuseCase{R"({"sections":[{"section_id":"1","section_title":"A"}]})",
                   "invalid type: string, expected i64"},
        RefuseCase{R"({"sections":[{"section_id":null,"section_title":"A"}]})",
                   "invalid type: null, expected i64"},
        RefuseCase{FIELD_DOC(R"("field_id":1,"field_title":"t","field_type":"Text","field_value":"v",)"
                             R"("field_order":2147483648)"),
                   "invalid value: integer `2147483648`, expected i32"},
        RefuseCase{FIELD_DOC(R"("field_id":1,"field_title":"t","field_type":"Text","field_value":"v",)"
                             R"("field_order":-2147483649)"),
                   "invalid value: integer `-2147483649`, expected i32"},
        RefuseCase{FIELD_DOC(R"("field_id":1,"field_title":"t","field_type":"Text","field_value":"v",)"
                             R"("field_order":0.5)"),
                   "invalid type: floating point `0.5`, expected i32"},
        // Strings and lists of the wrong kind.
        RefuseCase{FIELD_DOC(R"("field_id":1,"field_title":"t","field_type":"Text","field_value":5,)"
                             R"("field_order":0)"),
                   "invalid type: integer `5`, expected a string"},
        RefuseCase{R"({"sections":[{"section_id":1,"section_title":false}]})",
                   "invalid type: boolean `false`, expected a string"},
        RefuseCase{R"({"sections":{}})", "invalid type: map, expected a sequence"},
        RefuseCase{R"({"sections":[{"section_id":1,"section_title":"A","fields":true}]})",
                   "invalid type: boolean `true`, expected a sequence"},
        RefuseCase{R"({"sections":[null]})", "invalid type: null, expected struct Section"},
        RefuseCase{"5", "invalid type: integer `5`, expected struct Keldrin"},
        RefuseCase{"null", "invalid type: null, expected struct Keldrin"},
        // Duplicate keys, known or not, at any depth.
        RefuseCase{R"({"sections":[{"section_id":1,"section_title":"A","section_id":2}]})",
                   "duplicate field `section_id`"},
        RefuseCase{R"({"sections":null,"sections":null})", "duplicate field `sections`"},
        RefuseCase{R"({"sections":[{"section_id":1,"colour":1,"section_title":"A","colour":2}]})",
                   "duplicate field `colour`"},
        RefuseCase{R"({"sections":null,"extra":[{"a":1,"b":2,"a":3}]})", "duplicate field `a`"},
        // Array forms must hold exactly the record's members.
        RefuseCase{"[]", "invalid length 0, expected struct Keldrin with 1 element"},
        RefuseCase{"[null,null]", "invalid length 2, expected struct Keldrin with 1 element"},
        RefuseCase{R"([[[1,"A"]]])", "invalid length 2, expected struct Section with 3 elements"},
        RefuseCase{R"([[[1,"A",null,null]]])", "invalid length 4, expected struct Section with 3 elements"},
        RefuseCase{R"([[[1,"A",[[1,"t","Text","v",0,0]]]]])",
                   "invalid length 6, expected struct Field with 5 elements"},
        RefuseCase{R"([[[1,"A",[[1,"t","Text","v"]]]]])",
                   "invalid length 4, expected struct Field with 5 elements"},
        // The first problem in document order wins.
        RefuseCase{R"({"sections":[{"section_id":1.5,"section_title":"A"},{"section_id":"x"}]})",
                   "invalid type: floating point `1.5`, expected i64"}));

// Text-level refusals: empty or blank input, anything after the root value (a single NUL byte
// included), invalid UTF-8, bad escapes, leading zeros and broken atoms, each with the exact
// message expected.
INSTANTIATE_TEST_SUITE_P(
    Text, RecordsJsonReaderRefuses,
    ::testing::Values(
        RefuseCase{"", "Empty: no JSON found"}, RefuseCase{" \n\t", "Empty: no JSON found"},
        RefuseCase{R"({"sections":null} x)", improper}, RefuseCase{R"({"sections":null}{})", improper},
        RefuseCase{"{\"sections\":null}\0"sv, improper}, RefuseCase{R"({"sections":null)", improper},
        RefuseCase{R"({"sections":[],})", improper}, RefuseCase{"{'sections':null}", improper},
        RefuseCase{"\xef\xbb\xbf{}", improper},
        // Invalid UTF-8: a stray byte, an overlong form, an encoded surrogate; in the
        // writer's own layout too.
        RefuseCase{"{\"sections\":[{\"section_id\":1,\"section_title\":\"\xff\"}]}",
                   "The input is not valid UTF-8"},
        RefuseCase{"{\"sections\":[{\"section_id\":1,\"section_title\":\"\xc0\xaf\"}]}",
                   "The input is not valid UTF-8"},
        RefuseCase{"{\"sections\":[{\"section_id\":1,\"section_title\":\"\xed\xa0\x80\"}]}",
                   "The input is not valid UTF-8"},
        RefuseCase{"{\"sections\":[{\"section_id\":1,\"section_title\":\"\xff\",\"fields\":null}]}",
                   "The input is not valid UTF-8"},
        // Escapes that do not decode to Unicode: lone or reversed surrogates, unknown escapes.
        RefuseCase{R"({"sections":[{"section_id":1,"section_title":"\ud800"}]})",
                   "Problem while parsing a string"},
        RefuseCase{R"({"sections":[{"section_id":1,"section_title":"\udc00"}]})",
                   "Problem while parsing a string"},
        RefuseCase{R"({"sections":[{"section_id":1,"section_title":"\ude00\ud83d"}]})",
                   "Problem while parsing a string"},
        RefuseCase{R"({"sections":[{"section_id":1,"section_title":"\ud800\u0041"}]})",
                   "Problem while parsing a string"},
        RefuseCase{R"({"sections":[{"section_id":1,"section_title":"\x41"}]})",
                   "Problem while parsing a string"},
        RefuseCase{"{\"sections\":[{\"section_id\":1,\"section_title\":\"a\nb\"}]}",
                   "Within strings, some characters must be escaped, we found unescaped characters"},
        RefuseCase{R"({"sections":[{"section_id":01,"section_title":"A"}]})",
                   "Problem while parsing a number"},
        RefuseCase{R"({"sections":[{"section_id":1,"section_title":"A","x":tru}]})",
                   "Problem while parsing an atom starting with the letter 't'"}));

// A hundred fields are written, and then only the last one's type is spoiled; the read must give
// an error alone, with no partly filled vault.
TEST(RecordsJsonReader, GivesNothingWhenOnlyTheLastFieldIsBad) {
    std::vector<Field> fields;
    for (int i = 0; i < 100; ++i)
        fields.push_back(make_field(i, "t", FieldType::Text, "v", i));
    std::vector<Section> sections;
    sections.push_back(make_section(0, "A", std::move(fields)));
    std::string text = written(Keldrin{std::move(sections)});
    // rfind picks the type of the hundredth field, the last one written, and the replacement keeps
    // the same six characters.
    text.replace(text.rfind("\"Text\""), 6, "\"text\"");
    const auto vault = read_vault_json(text);
    ASSERT_FALSE(vault.has_value());
    EXPECT_THAT(vault.error(), ::testing::StartsWith("unknown variant `text`"));
}

// ---- Round trip and copies ----

Keldrin varied_vault() {
    // every_byte holds all 128 ASCII bytes, NUL and control bytes included, followed by multi-byte
    // UTF-8 text.
    std::string every_byte;
    for (int c = 0; c < 0x80; ++c)
        every_byte += static_cast<char>(c);
    every_byte += "é€😀\xf4\x8f\xbf\xbf";

    std::vector<Field> fields;
    // One field per type name. Ids run from -5000 in steps of 1000 and orders from -3, so for i =
    // 2 the id is -3000 and the order -1; odd i carry every_byte as the value.
    for (std::size_t i = 0; i < field_type_names.size(); ++i)
        fields.push_back(make_field(static_cast<std::int64_t>(i) * 1000 - 5000, "title " + std::to_string(i),
                                    static_cast<FieldType>(i), i % 2 ? every_byte : std::string("v"),
                                    static_cast<std::int32_t>(i) - 3));
    // A final field pairs the int64 maximum with the int32 minimum and uses every_byte as its
    // title.
    fields.push_back(make_field(std::numeric_limits<std::int64_t>::max(), every_byte, FieldType::Split, "",
                                std::numeric_limits<std::int32_t>::min()));

    std::vector<Section> sections;
    sections.push_back(make_section(std::numeric_limits<std::int64_t>::min(), every_byte, std::move(fields)));
    // These two sections differ only in an absent versus an empty fields list; the repeated id 1
    // in the next one is kept as it is.
    sections.push_back(make_section(0, "absent", std::nullopt));
    sections.push_back(make_section(1, "empty", std::vector<Field>{}));
    sections.push_back(make_section(1, "", one_field(make_field(0, "", FieldType::Password, "pw", 0))));
    return Keldrin{std::move(sections)};
}

// Each shape must read back equal to the original and then write exactly the same text again.
TEST(RecordsJson, RoundTripKeepsEveryValueAndListState) {
    const Keldrin shapes[] = {Keldrin{}, Keldrin{std::vector<Section>{}}, varied_vault()};
    for (const Keldrin& vault : shapes) {
        const SecretString text = to_json(vault);
        const auto back = read_vault_json(text);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_TRUE(*back == vault) << text.view();
        EXPECT_EQ(to_json(*back).view(), text.view());
    }
}

// A copy whose strings, list states and section count are all changed must leave the original
// equal to a fresh varied_vault(); the distinct data pointers show the value was copied, not
// shared.
TEST(RecordsJson, CopiesAreDeepAndIndependent) {
    const Keldrin original = varied_vault();
    Keldrin copy = original;
    ASSERT_TRUE(copy == original);

    const Field& original_field = original.sections->front().fields->at(1);
    Field& copied_field = copy.sections->front().fields->at(1);
    EXPECT_NE(copied_field.field_value.data(), original_field.field_value.data());

    copied_field.field_value = "changed"sv;
    copied_field.field_title = "changed"sv;
    // emplace turns an absent list into an empty one, and reset turns an empty one into an absent
    // one.
    copy.sections->at(1).fields.emplace();
    copy.sections->at(2).fields.reset();
    copy.sections->push_back(make_section(9, "new", std::nullopt));

    EXPECT_TRUE(original == varied_vault());
    EXPECT_FALSE(copy == original);

    std::vector<Section> sections_copy = *original.sections;
    sections_copy.front().fields->clear();
    // The original still holds one field per type name plus the final one.
    EXPECT_EQ(original.sections->front().fields->size(), field_type_names.size() + 1);
}

// ---- The writer's own layout, read in one pass ----

// A section "A" (id 1) holding one field written as the writer would, but for what is spliced in.
std::string one_field_doc(std::string_view id, std::string_view type, std::string_view value,
                          std::string_view order) {
    // Only id, type, value and order are spliced in raw, so a test can put text the writer does
    // not produce into an otherwise canonical layout.
    return std::string(R"({"sections":[{"section_id":1,"section_title":"A","fields":[{"field_id":)") +
           std::string(id) + R"(,"field_title":"t","field_type":")" + std::string(type) +
           R"(","field_value":")" + std::string(value) + R"(","field_order":)" + std::string(order) + "}]}]}";
}

// Texts in the writer's layout: what it wrote, then extreme numbers, every escape and multi-byte text.
TEST(RecordsJsonCanonicalReader, ReadsTheWritersLayoutAsTheGeneralReaderDoes) {
    // Each text goes to the canonical reader and to the general reader separately; both must
    // succeed and give equal vaults.
    std::vector<std::string> texts{
        written(Keldrin{}),
        written(Keldrin{std::vector<Section>{}}),
        written(varied_vault()),
        one_field_doc("-9223372036854775808", "DateTime", "v", "-2147483648"),
        one_field_doc("9223372036854775807", "Date", "", "2147483647"),
        one_field_doc("0", "Split", R"(\"\\\/\b\f\n\r\t\u0000\u001f\u001F\u007f\u0041)", "0"),
        one_field_doc("12", "Notes", "é€😀 and a long plain run after the multi-byte characters\\n", "-7")};
    for (const std::string& text : texts) {
        const auto fast = read_canonical_vault_json(text);
        const auto general = read_general_vault_json(text);
        ASSERT_TRUE(fast.has_value()) << text;
        ASSERT_TRUE(general.has_value()) << text;
        EXPECT_TRUE(*fast == *general) << text;
    }
}

TEST(RecordsJsonCanonicalReader, LeavesEveryOtherTextToTheGeneralReader) {
    const std::string written_doc = one_field_doc("1", "Text", "v", "0");
    ASSERT_TRUE(read_canonical_vault_json(written_doc).has_value());
    const std::string cases[] = {
        // Well-formed, but not the writer's layout.
        "{}", "[null]", R"({ "sections":null})", written_doc + " ",
        R"({"sections":[{"section_title":"A","section_id":1,"fields":null}]})",
        R"({"sections":[{"section_id":1,"section_title":"A"}]})", one_field_doc("-0", "Text", "v", "0"),
        one_field_doc("1", "Text", R"(\u00e9)", "0"), one_field_doc("1", "Text", R"(\ud83d\ude00)", "0"),
        // Out of range or broken: the general reader has the words for these.
        one_field_doc("9223372036854775808", "Text", "v", "0"),
        one_field_doc("-9223372036854775809", "Text", "v", "0"),
        one_field_doc("18446744073709551616", "Text", "v", "0"),
        one_field_doc("1", "Text", "v", "2147483648"), one_field_doc("1", "Text", "v", "-2147483649"),
        one_field_doc("1.5", "Text", "v", "0"), one_field_doc("1e3", "Text", "v", "0"),
        one_field_doc("01", "Text", "v", "0"), one_field_doc("1", "Textual", "v", "0"),
        one_field_doc("1", R"(Date\u0054ime)", "v", "0"), one_field_doc("1", "Text", R"(a\qb)", "0"),
        one_field_doc("1", "Text", "a\nb", "0"), one_field_doc("1", "Text", R"(\u00zz)", "0"),
        one_field_doc("1", "Text", R"(\u00)", "0"), written_doc.substr(0, written_doc.size() - 1),
        written_doc.substr(0, written_doc.find("\"v\"") + 2)};
    for (const std::string& text : cases)
        EXPECT_FALSE(read_canonical_vault_json(text).has_value()) << text;
}

// ---- Wiping released values ----

// Destroys a record built in storage that stays ours afterwards, so its bytes can be inspected.
template <typename Record, typename Prepare> std::vector<unsigned char> bytes_after_release(Prepare prepare) {
    // The storage array outlives the record, so after the destructor runs its bytes are still ours
    // to read.
    alignas(Record) unsigned char storage[sizeof(Record)];
    Record* record = new (storage) Record;
    prepare(*record);
    record->~Record();
    // The whole object footprint is returned, which is where any short text kept inside the record
    // would lie.
    return {storage, storage + sizeof storage};
}

bool contains(const std::vector<unsigned char>& bytes, std::string_view text) {
    // std::search finds text as one contiguous run anywhere in the bytes.
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Short texts live inside the record itself, where no allocator wipes them (the string type's own
// wiping is tested with it).
TEST(RecordsJsonWipe, ReleasedRecordsKeepNoShortTitleOrValue) {
    // Only the digit runs are searched, so any surviving copy of them fails the test, however much
    // else was wiped.
    const auto field = bytes_after_release<Field>([](Field& f) {
        f.field_title = "Title:1379"sv;
        f.field_value = "PIN:8462"sv;
    });
    EXPECT_FALSE(contains(field, "8462"));
    EXPECT_FALSE(contains(field, "1379"));
    const auto section = bytes_after_release<Section>([](Section& s) { s.section_title = "Bank:5520"sv; });
    EXPECT_FALSE(contains(section, "5520"));
}

#if KELDRIN_SEES_FREED_MEMORY
// The watch looks for freed blocks holding the marker. The marker appears in a long password, a
// short value and an unknown member's value, and the bad copy fails only after both field values
// were read.
TEST(RecordsJsonFreedMemory, ReadingLeavesNoCopyOfAValueInFreedMemory) {
    // Held in SecretStrings so that the test's own copies are wiped too.
    const SecretString good(
        R"({"sections":[{"section_id":1,"section_title":"A","fields":[{"field_id":1,"field_title":"t",)"
        R"("field_type":"Password","field_value":"Zq7-secret-Xv2 and some more text to fill a block",)"
        R"("field_order":0},{"field_id":2,"field_title":"u","field_type":"Text","field_value":"Zq7-short",)"
        R"("field_order":1}]}],"memo":[{"x":"an unknown value, long enough to reach )"
        R"(well past the end of the strings before it: Zq7-"}]})");
    SecretString bad(good.view());
    // 11 is the length of field_order; renaming the last one leaves that field without a required
    // member.
    bad.replace(bad.view().rfind("field_order"), 11, "field_ordex");
    testing::FreedBlockWatch watch("Zq7-");
    {
        auto vault = read_vault_json(good);
        ASSERT_TRUE(vault.has_value());
        // The vault is dropped at the end of this block, so its wiping happens while the watch is
        // still running.
        EXPECT_EQ(vault->sections->front().fields->front().field_value.view().substr(0, 10), "Zq7-secret");
    }
    EXPECT_FALSE(read_vault_json(bad).has_value());
    watch.stop();
    EXPECT_EQ(watch.blocks_with_secret(), 0u);
}

TEST(RecordsJsonFreedMemory, WritingLeavesNoCopyOfAValueInFreedMemory) {
    std::vector<Field> fields;
    // Two hundred Notes values, each with a line feed and quotes to escape, so the whole output
    // goes through the escaping path.
    for (int i = 0; i < 200; ++i)
        fields.push_back(
            make_field(i, "t", FieldType::Notes, "Zq7-\n\"escaped\" value number " + std::to_string(i), i));
    std::vector<Section> sections;
    sections.push_back(make_section(1, "A", std::move(fields)));
    const Keldrin vault{std::move(sections)};
    testing::FreedBlockWatch watch("Zq7-");
    { const SecretString text = to_json(vault); }
    watch.stop();
    EXPECT_EQ(watch.blocks_with_secret(), 0u);
}
#endif

} // namespace
} // namespace keldrin
