/*
 * Tests the session commands: first validation creating the vault file, unlocking with load_db,
 * saving and logging out. It also covers how each behaves with a wrong password, a damaged file, a
 * failing rename, a folder that cannot be made, or an unknown Documents folder. The
 * SessionCommands fixture inspects the session's vault and key slots, and expect_locked needs both
 * empty. UnlockThroughTable goes through handle_call_json to check that the vault
 * validate_password keeps in validated_vault serves only a load_db that follows at once. It also
 * checks that load_db still answers as if it read the file afresh when something happened in
 * between.
 */
#include "commands/command_table.h"
#include "commands/session_commands.h"
#include "support/fakes.h"
#include "support/files.h"
#include "vault/durable_replace.h"
#include "vault/vault_file.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace keldrin {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ShownMessage;
using testing::TestContext;
using testing::write_bytes;

// Load and save failures use the "Error" title with the Info icon, unlike the folder failure
// below.
const ShownMessage unable_to_load{"Error", "Unable to load database", platform::MessageIcon::Info};
const ShownMessage no_database{"Error", "No database found", platform::MessageIcon::Info};
const ShownMessage unable_to_save{"Error", "Unable to save database", platform::MessageIcon::Info};
const ShownMessage no_folder{"Keldrin - PasswordManager", "Unable to create \"Keldrin\" folder",
                             platform::MessageIcon::Error};

// Holds one section with one field, so saved content can be told apart from the empty vault made
// at first start.
Keldrin one_section_vault() {
    Section section{0, "Mail", std::vector<Field>{}};
    section.fields->push_back({0, "Password", FieldType::Password, "hunter2", 0});
    return Keldrin{std::vector<Section>{section}};
}

class SessionCommands : public ::testing::Test {
protected:
    TestContext tb;
    CommandContext& context = tb.context;
    fs::path path = tb.vault_path();
    fs::path documents = tb.desktop.documents;

    // VaultFolderThatCannotBeCreated points documents at a missing path, and this puts the real
    // one back.
    void TearDown() override { tb.desktop.documents = documents; } // so that the folder is removed

    std::optional<Keldrin> unlocked_vault() { return *context.session.lock_vault(); }
    std::optional<VaultKey> unlocked_key() { return *context.session.lock_key(); }
    void expect_locked() {
        EXPECT_FALSE(unlocked_vault());
        EXPECT_FALSE(unlocked_key());
    }
    // validate_password alone fills no slot, so load_db is needed to unlock. A failed ASSERT here
    // ends only this helper, not the calling test.
    void unlock_with(std::string_view password) {
        ASSERT_TRUE(validate_password(context, password));
        load_db(context, password);
        ASSERT_TRUE(unlocked_vault());
    }
};

// With no file present, the first password validated is accepted and creates the file, but the
// session stays locked.
TEST_F(SessionCommands, FirstStartCreatesTheVaultUnderTheFirstPassword) {
    EXPECT_FALSE(db_exists(context));
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
    expect_locked();

    EXPECT_TRUE(validate_password(context, "first"));
    EXPECT_EQ(fs::file_size(path), 45u);
    EXPECT_TRUE(db_exists(context));
    expect_locked(); // validating fills no slot

    load_db(context, "first");
    // The new vault is empty, and the key is the one derived from the first password.
    EXPECT_EQ(unlocked_vault(), Keldrin{});
    EXPECT_EQ(unlocked_key(), key_from_password("first"));

    const std::string before = read_bytes(path);
    tb.take_out_lines();
    // Saving the same vault again keeps the size but changes the bytes.
    save_db(context);
    EXPECT_EQ(tb.take_out_lines(), (std::vector<std::string>{"Saving DB into file - now", "After Mutex"}));
    const std::string after = read_bytes(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);

    // After creation, only the exact first password matches; a trailing space makes a different
    // password.
    EXPECT_FALSE(validate_password(context, "second"));
    EXPECT_FALSE(validate_password(context, "first "));
    EXPECT_TRUE(validate_password(context, "first"));
    EXPECT_TRUE(tb.desktop.messages.empty());
}

TEST_F(SessionCommands, EmptyPasswordIsAPasswordLikeAnyOther) {
    // The empty string creates and opens the vault, and " " does not match it.
    unlock_with("");
    EXPECT_EQ(unlocked_key(), key_from_password(""));
    EXPECT_FALSE(validate_password(context, " "));
    EXPECT_TRUE(validate_password(context, ""));
}

TEST_F(SessionCommands, SaveWritesWhatTheSlotHolds) {
    unlock_with("pw");
    *context.session.lock_vault() = one_section_vault();
    // save_db writes whatever vault the slot holds, under the slot's key.
    save_db(context);
    EXPECT_EQ(read_vault_file(path, key_from_password("pw"), system_file_io()), one_section_vault());

    // A second load replaces the unlocked vault with the file's content, which is the same.
    load_db(context, "pw");
    EXPECT_EQ(unlocked_vault(), one_section_vault());
    EXPECT_TRUE(tb.desktop.messages.empty());
}

TEST_F(SessionCommands, WrongPasswordChangesNothing) {
    unlock_with("pw");
    *context.session.lock_vault() = one_section_vault();
    save_db(context);
    const std::string file = read_bytes(path);

    EXPECT_FALSE(validate_password(context, "wrong"));
    EXPECT_TRUE(tb.desktop.messages.empty());
    // A wrong password makes load_db show a box, while validate_password only answers false.
    load_db(context, "wrong");
    EXPECT_EQ(tb.desktop.messages, std::vector<ShownMessage>{unable_to_load});
    // Unlocked stays unlocked with its own vault and key.
    EXPECT_EQ(unlocked_vault(), one_section_vault());
    EXPECT_EQ(unlocked_key(), key_from_password("pw"));
    EXPECT_EQ(read_bytes(path), file);

    // Locked stays locked.
    logout(context);
    // After logout, a failed load leaves both slots empty and the file untouched.
    load_db(context, "wrong");
    expect_locked();
    EXPECT_EQ(read_bytes(path), file);
}

TEST_F(SessionCommands, SaveWhileLockedWritesNothing) {
    // Even with nothing to save, save_db prints its trail and shows a box, and it creates no file.
    save_db(context);
    EXPECT_EQ(tb.take_out_lines(), (std::vector<std::string>{"Saving DB into file - now", "After Mutex"}));
    EXPECT_EQ(tb.desktop.messages, std::vector<ShownMessage>{no_database});
    EXPECT_FALSE(fs::exists(path));

    // After a logout too, and the file keeps what the last save wrote.
    unlock_with("pw");
    *context.session.lock_vault() = one_section_vault();
    save_db(context);
    logout(context);
    expect_locked();
    const std::string file = read_bytes(path);
    save_db(context);
    EXPECT_EQ(tb.desktop.messages, (std::vector<ShownMessage>{no_database, no_database}));
    EXPECT_EQ(read_bytes(path), file);
}

// The vault and key are cleared and the primary selection is cleared once, and only then is
// after_logout called, once.
TEST_F(SessionCommands, LogoutGivesUpThePrimarySelectionThenTellsTheApp) {
    unlock_with("pw");
    int told = 0;
    context.after_logout = [&] {
        ++told;
        expect_locked(); // only once the vault and the key are gone
        EXPECT_EQ(tb.desktop.primary_selection_clears, 1);
    };
    EXPECT_EQ(tb.desktop.primary_selection_clears, 0);
    logout(context);
    EXPECT_EQ(told, 1);
}

TEST_F(SessionCommands, DamagedVaultOpensForNoPassword) {
    unlock_with("pw");
    logout(context);
    std::string file = read_bytes(path);
    // One flipped bit makes the file unreadable for every password, including the one that made
    // it. The file is not replaced and still counts as existing.
    file[20] = static_cast<char>(file[20] ^ 0x40);
    write_bytes(path, file);

    for (std::string_view password : {"pw", "", "other"})
        EXPECT_FALSE(validate_password(context, password));
    load_db(context, "pw");
    EXPECT_EQ(tb.desktop.messages, std::vector<ShownMessage>{unable_to_load});
    expect_locked();
    EXPECT_TRUE(db_exists(context));
    EXPECT_EQ(read_bytes(path), file);
}

// Fails every rename, so every save fails after writing its temporary file.
class RefusingRename : public FileIo {
public:
    // Fails as a system call would, returning -1 with errno set.
    int rename(const char*, const char*) override {
        errno = EACCES;
        return -1;
    }
};

// The failed save leaves the empty vault written at unlock in the file, while the slot keeps its
// content. The next save, with system file IO back, then writes it.
TEST_F(SessionCommands, FailedSaveKeepsTheVaultForTheNextTry) {
    unlock_with("pw");
    *context.session.lock_vault() = one_section_vault();
    RefusingRename refusing;
    context.file_io = &refusing;
    save_db(context);
    // Later saves use context.file_io, so it must point back at working IO before the retry.
    context.file_io = &system_file_io();
    EXPECT_EQ(tb.desktop.messages, std::vector<ShownMessage>{unable_to_save});
    EXPECT_EQ(unlocked_vault(), one_section_vault());
    EXPECT_EQ(read_vault_file(path, key_from_password("pw"), system_file_io()), Keldrin{});

    save_db(context);
    EXPECT_EQ(read_vault_file(path, key_from_password("pw"), system_file_io()), one_section_vault());
}

// Each call that needs the folder tries to make it, then shows its own box and writes one stderr
// line. That gives one for save, and three across validate_password, db_exists and load_db.
TEST_F(SessionCommands, VaultFolderThatCannotBeCreated) {
    unlock_with("pw");
    tb.take_err_lines();
    // From now on the Documents folder is gone, so the Keldrin folder cannot be made again.
    tb.desktop.documents = documents / "gone";

    save_db(context);
    EXPECT_EQ(tb.desktop.messages, (std::vector<ShownMessage>{no_folder, unable_to_save}));
    ASSERT_EQ(tb.take_err_lines().size(), 1u);
    EXPECT_TRUE(unlocked_vault());

    tb.desktop.messages.clear();
    EXPECT_FALSE(validate_password(context, "pw"));
    EXPECT_FALSE(db_exists(context));
    load_db(context, "pw");
    EXPECT_EQ(tb.desktop.messages,
              (std::vector<ShownMessage>{no_folder, no_folder, no_folder, unable_to_load}));
    EXPECT_EQ(tb.take_err_lines().size(), 3u);
}

// With the Documents folder unknown, no vault exists and no password validates. load_db shows only
// the load failure box, with no folder box.
TEST_F(SessionCommands, UnknownDocumentsFolder) {
    tb.desktop.documents_error = "not configured";
    EXPECT_FALSE(db_exists(context));
    EXPECT_FALSE(validate_password(context, "pw"));
    load_db(context, "pw");
    EXPECT_EQ(tb.desktop.messages, std::vector<ShownMessage>{unable_to_load});
    expect_locked();
}

// ---- An unlock through the call table: validate_password, then load_db ----

// load_db takes over the vault that validate_password has just read when the file still holds the
// same bytes and the password is the same; whatever else happens, it must answer as if it read the
// file afresh.
class UnlockThroughTable : public SessionCommands {
public:
    // For the cases' steps.
    using SessionCommands::context;
    using SessionCommands::path;
    using SessionCommands::tb;

    testing::FakeWindow window;

    // Writes a one-section vault under "pw" before each case, so validation reads an existing file
    // instead of creating one.
    void SetUp() override {
        // Confirms that the path the commands use is the one the fixture watches.
        ASSERT_EQ(vault_file_path(documents), path);
        ASSERT_TRUE(write_vault_file(path, key_from_password("pw"), one_section_vault(), system_file_io()));
    }

    // Returns "not a call" when the text is not taken as a call at all. Otherwise it returns "ok"
    // or "failed" plus the answer's JSON, for example "ok true" for a matching password.
    std::string call(std::string_view call_json) {
        auto answer = handle_call_json(context, window, call_json);
        if (!answer) return "not a call";
        return std::string(answer->ok ? "ok " : "failed ") + std::string(answer->json.view());
    }
    // The password goes into the JSON unescaped, so it must hold no quote or backslash.
    void validate(std::string_view password) {
        EXPECT_EQ(
            call(R"({"cmd":"validate_password","args":{"password":")" + std::string(password) + R"("}})"),
            "ok true");
    }
    void load(std::string_view password) {
        EXPECT_EQ(call(R"({"cmd":"load_db","args":{"key":")" + std::string(password) + R"("}})"), "ok null");
    }
};

struct BetweenCase {
    std::string_view name;
    std::function<void(UnlockThroughTable&)> between; // what happens after validate_password
    // May differ from the "pw" that was validated.
    std::string_view load_password;
    std::optional<Keldrin> unlocked; // nothing: load_db fails and the session stays locked
    friend void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.name; }
};

class UnlockSeesChanges : public UnlockThroughTable, public ::testing::WithParamInterface<BetweenCase> {};

// Every case ends with no output and with validated_vault empty, whether or not load_db used it.
TEST_P(UnlockSeesChanges, LoadAnswersAsIfItReadTheFileAfresh) {
    const BetweenCase& c = GetParam();
    validate("pw");
    c.between(*this);
    load(c.load_password);
    EXPECT_EQ(unlocked_vault(), c.unlocked);
    if (c.unlocked) {
        EXPECT_EQ(unlocked_key(), key_from_password(c.load_password));
        EXPECT_TRUE(tb.desktop.messages.empty());
    } else {
        expect_locked();
        EXPECT_EQ(tb.desktop.messages, std::vector<ShownMessage>{unable_to_load});
    }
    EXPECT_TRUE(tb.take_out_lines().empty());
    EXPECT_TRUE(tb.take_err_lines().empty());
    EXPECT_FALSE(context.validated_vault);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnlockSeesChanges,
    ::testing::Values(
        BetweenCase{"Nothing", [](auto&) {}, "pw", one_section_vault()},
        BetweenCase{"OtherPasswordAtLoad", [](auto&) {}, "other", std::nullopt},
        BetweenCase{"FileReplacedByAnotherVault",
                    [](UnlockThroughTable& t) {
                        // Writes a different valid vault under the same password; load_db must
                        // return it, not the kept one.
                        ASSERT_TRUE(
                            write_vault_file(t.path, key_from_password("pw"), Keldrin{}, system_file_io()));
                    },
                    "pw", Keldrin{}},
        // The same file, the same size, at once: only its bytes tell that it changed.
        BetweenCase{"FileDamagedInPlace",
                    [](UnlockThroughTable& t) {
                        std::string file = read_bytes(t.path);
                        file[20] = static_cast<char>(file[20] ^ 1);
                        write_bytes(t.path, file);
                    },
                    "pw", std::nullopt},
        BetweenCase{"FileRemovedSoLoadCreatesItUnderItsPassword",
                    [](UnlockThroughTable& t) { fs::remove(t.path); }, "other", Keldrin{}},
        BetweenCase{"ValidatedUnderTheOtherPassword",
                    [](UnlockThroughTable& t) {
                        // The failed validation drops the kept vault, so load under "pw" reads the
                        // file again and still gets the one section.
                        EXPECT_EQ(t.call(R"({"cmd":"validate_password","args":{"password":"other"}})"),
                                  "ok false");
                    },
                    "pw", one_section_vault()},
        BetweenCase{"AnotherCommandThatSaves",
                    [](UnlockThroughTable& t) {
                        // Unlocked under another vault meanwhile, whose save rewrites the file.
                        *t.context.session.lock_vault() = Keldrin{std::vector<Section>{}};
                        *t.context.session.lock_key() = key_from_password("pw");
                        // The add saves a vault holding only Bank, which load must then return.
                        EXPECT_EQ(t.call(R"({"cmd":"add_new_section","args":{"sectionName":"Bank"}})"),
                                  "ok null");
                        t.tb.take_out_lines();
                    },
                    "pw", Keldrin{std::vector<Section>{Section{0, "Bank", std::nullopt}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The vault that validate_password read is secret: it is kept for the very next call only, and only
// if that call is load_db.
TEST_F(UnlockThroughTable, KeptVaultIsDroppedByAnyOtherCall) {
    // Every kind of other call empties validated_vault, including an unknown command, a load_db
    // without arguments and text that is not JSON.
    for (std::string_view other :
         {R"({"cmd":"db_exists"})", R"({"cmd":"logout"})",
          R"({"cmd":"get_sidebar_data","args":{"search":""}})", R"({"cmd":"nope"})", R"({"cmd":"load_db"})",
          "not json", R"({"cmd":"validate_password","args":{"password":"x"}})"}) {
        validate("pw");
        EXPECT_TRUE(context.validated_vault) << other;
        call(other);
        EXPECT_FALSE(context.validated_vault) << other;
    }
    validate("pw");
    // Only a load_db that follows directly uses the kept vault, and it clears it afterwards.
    load("pw");
    EXPECT_FALSE(context.validated_vault);
    EXPECT_EQ(unlocked_vault(), one_section_vault());
}

} // namespace
} // namespace keldrin
