/*
 * Tests the vault file layer: the key rule for a password, the private vault folder, and reading,
 * creating and saving the encrypted vault file through a FileIo. Helpers seal and open files with
 * AES-256-GCM directly through OpenSSL, as a 12-byte nonce, then the ciphertext, then a 16-byte
 * tag, so the layout is checked without the code under test. The VaultFile fixture gives each test
 * its own context, a key and the vault path, and can check that nothing but the vault file is left
 * in its folder. Later tests put writer leftovers, links and umasks in the folder's way. A
 * FailingIo subclass fails one chosen system step, so a failed save must leave the old vault
 * whole.
 */
#include "commands/session_commands.h"
#include "support/fakes.h"
#include "support/files.h"
#include "vault/durable_replace.h"
#include "vault/records_json.h"
#include "vault/vault_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keldrin {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TestContext;
using testing::write_bytes;

// Renders each key byte as two lowercase hex digits, high nibble first, so a key can be compared
// with a digest written out as text.
std::string hex(const VaultKey& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : key.bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

// Keeps the permission, setuid, setgid and sticky bits (mask 07777) and drops the file-type bits.
// Returns 0 when stat fails, so a missing path never matches an expected 0600 or 0700.
unsigned file_mode(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

// The layout, spelled out independently of the code under test: nonce, ciphertext, tag.
std::string seal_by_hand(const VaultKey& key, std::string_view plaintext, std::string_view nonce) {
    // The buffer starts as the nonce and is resized to 12 + plaintext + 16, which leaves room for
    // ciphertext as long as the plaintext and then the tag. Example: the 17-byte {"sections":null}
    // gives 12 + 17 + 16 = 45 bytes.
    std::string file(nonce);
    file.resize(12 + plaintext.size() + 16);
    auto* out = reinterpret_cast<unsigned char*>(file.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // The IV is read from the start of the buffer, so callers must pass a nonce of exactly 12
    // bytes, the GCM default IV length.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), out);
    EVP_EncryptUpdate(ctx, out + 12, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                      static_cast<int>(plaintext.size()));
    // GCM adds no bytes at the end here; n is only reused as Final's output count.
    EVP_EncryptFinal_ex(ctx, out + 12 + n, &n);
    // The 16-byte tag is written after the ciphertext, which is as long as the plaintext.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + 12 + plaintext.size());
    EVP_CIPHER_CTX_free(ctx);
    return file;
}

std::optional<std::string> open_by_hand(const VaultKey& key, std::string file) {
    // Anything shorter than the nonce plus the tag (12 + 16 = 28 bytes) cannot be a sealed file.
    if (file.size() < 28) return std::nullopt;
    auto* in = reinterpret_cast<unsigned char*>(file.data());
    const int size = static_cast<int>(file.size() - 28);
    std::string plain(static_cast<std::size_t>(size), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), in);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n, in + 12, size);
    // The expected tag must be set before DecryptFinal, which checks it. On a mismatch, Final does
    // not return 1 and the decrypted bytes are thrown away.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, in + 12 + size);
    const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return plain;
}

// Covers the document's awkward cases: a quote in a title, a value with a backslash, a newline,
// non-ASCII letters and a four-byte emoji, and a section whose fields are null rather than an
// empty list.
Keldrin sample_vault() {
    Section mail{0, "Mail", std::vector<Field>{}};
    mail.fields->push_back({0, "User", FieldType::Text, "anna@example.org", 0});
    mail.fields->push_back({1, "Passwort \"alt\"", FieldType::Password, "pä\\ss\nwörd 🔑", 1});
    Section empty{1, "Bank", std::nullopt};
    return Keldrin{std::vector<Section>{mail, empty}};
}

class VaultFile : public ::testing::Test {
protected:
    TestContext tb;
    // Derived once per fixture; tests that need a different key derive their own.
    VaultKey key = key_from_password("correct horse");
    fs::path path = tb.vault_path();
    FileIo* file_io = &system_file_io();

    // Makes the vault folder exist before any test writes into it.
    void SetUp() override { ASSERT_TRUE(vault_file_path(tb.desktop.documents)); }

    // The folder must hold only keldrin.crypt.bin, so any temporary file left behind by a write,
    // whether it failed or not, makes this check fail.
    void expect_only_the_vault_file_in_folder() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path.parent_path()))
            names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"keldrin.crypt.bin"});
    }
};

// Checked against the standard SHA-256 test digests for the empty string and "abc". A single
// trailing space must give a different key.
TEST(KeyRule, IsSha256OfTheExactBytes) {
    EXPECT_EQ(hex(key_from_password("")), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
    EXPECT_EQ(hex(key_from_password("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(key_from_password("pw"), key_from_password("pw "));
    // No normalisation: composed and decomposed forms are different passwords.
    EXPECT_NE(key_from_password("\xc3\xa9"), key_from_password("e\xcc\x81"));
}

TEST(VaultPath, CreatesOnlyThePrivateVaultFolder) {
    TestContext tb;
    const auto path = vault_file_path(tb.desktop.documents);
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, tb.desktop.documents / "Keldrin" / "keldrin.crypt.bin");
    EXPECT_TRUE(fs::is_directory(tb.desktop.documents / "Keldrin"));
    // Exactly 0700: only the owner may list or enter the folder.
    EXPECT_EQ(file_mode(tb.desktop.documents / "Keldrin"), 0700u);
    EXPECT_FALSE(fs::exists(*path));
    // A second call finds the folder and says nothing.
    EXPECT_EQ(vault_file_path(tb.desktop.documents).value(), *path);
    EXPECT_TRUE(tb.desktop.messages.empty());
    EXPECT_TRUE(tb.take_err_lines().empty());
}

// The Documents folder is missing (its parents are not created) or is not a folder. The path rule
// only says why; the command that asked tells the user.
TEST(VaultPath, FolderThatCannotBeCreatedIsReportedAndFails) {
    // Runs once with Documents missing inside an existing folder and once with Documents being a
    // plain file.
    for (const bool documents_is_a_file : {false, true}) {
        TestContext tb;
        const fs::path documents = tb.desktop.documents / "Documents";
        if (documents_is_a_file) write_bytes(documents, "x");
        tb.desktop.documents = documents;

        const auto path = vault_file_path(documents);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().kind, VaultPathError::Kind::FolderNotCreated);
        EXPECT_TRUE(path.error().text.starts_with("Failed to create directory: ")) << path.error().text;
        EXPECT_TRUE(tb.desktop.messages.empty());

        // db_exists goes through the same path rule and is the caller that reports. It writes one
        // stderr line equal to the error text and shows one error message box.
        EXPECT_FALSE(db_exists(tb.context));
        const auto err = tb.take_err_lines();
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0], path.error().text);
        EXPECT_EQ(tb.desktop.messages,
                  (std::vector<testing::ShownMessage>{{"Keldrin - PasswordManager",
                                                       "Unable to create \"Keldrin\" folder",
                                                       platform::MessageIcon::Error}}));
        EXPECT_FALSE(fs::exists(documents / "Keldrin"));
    }
}

TEST(VaultPath, UnknownDocumentsFolderFailsQuietly) {
    TestContext tb;
    tb.desktop.documents_error = "no such folder";
    // When the Documents folder itself cannot be found, db_exists returns false without showing
    // any message.
    EXPECT_FALSE(db_exists(tb.context));
    EXPECT_TRUE(tb.desktop.messages.empty());
}

TEST_F(VaultFile, FirstReadCreatesThe45ByteEmptyVault) {
    const auto vault = read_vault_file(path, key, *file_io);
    ASSERT_TRUE(vault) << vault.error();
    EXPECT_EQ(*vault, Keldrin{});
    const std::string file = read_bytes(path);
    // A read of a missing file first creates an empty vault: a 12-byte nonce, the 17-byte
    // {"sections":null} and a 16-byte tag make 45 bytes.
    EXPECT_EQ(file.size(), 45u);
    EXPECT_EQ(open_by_hand(key, file), R"({"sections":null})");
    EXPECT_EQ(file_mode(path), 0600u);
    expect_only_the_vault_file_in_folder();
}

TEST_F(VaultFile, WritesTheCompactDocumentUnderAFreshNonce) {
    const Keldrin vault = sample_vault();
    const SecretString json = to_json(vault);
    ASSERT_TRUE(write_vault_file(path, key, vault, *file_io));
    const std::string first = read_bytes(path);
    ASSERT_TRUE(write_vault_file(path, key, vault, *file_io));
    const std::string second = read_bytes(path);

    // The size is 28 bytes of nonce and tag plus the compact JSON, so the writer adds no padding
    // or whitespace.
    EXPECT_EQ(first.size(), 28 + json.size());
    EXPECT_EQ(second.size(), first.size());
    // Two saves of the same vault differ in their first 12 bytes, the nonce, so no nonce is used
    // twice with the key.
    EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
    EXPECT_EQ(open_by_hand(key, first), json.view());
    EXPECT_EQ(open_by_hand(key, second), json.view());
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(read_vault_file(path, key, *file_io), vault);
    expect_only_the_vault_file_in_folder();
}

TEST_F(VaultFile, ReadsAFileSealedElsewhere) {
    const std::string json =
        R"({"sections":[{"section_id":3,"section_title":"Wi-Fi","fields":[{"field_id":7,"field_title":"Key","field_type":"Password","field_value":"s\u00e9cret","field_order":0}]}]})";
    write_bytes(path, seal_by_hand(key, json, "0123456789ab"));
    const auto vault = read_vault_file(path, key, *file_io);
    ASSERT_TRUE(vault) << vault.error();
    ASSERT_TRUE(vault->sections);
    ASSERT_EQ(vault->sections->size(), 1u);
    EXPECT_EQ((*vault->sections)[0].section_title, "Wi-Fi");
    EXPECT_EQ((*(*vault->sections)[0].fields)[0].field_value.view(), "s\xc3\xa9"
                                                                     "cret");
}

// Whatever a file holds, a failed read tells why and leaves the file exactly as it was.
struct DamagedCase {
    std::string name;
    // The whole file content written before the read.
    std::string bytes;
    // The start of the expected error; the test also requires text after it, which is the cause.
    std::string error_prefix;
};

TEST_F(VaultFile, DamagedFilesAreRefusedAndLeftAlone) {
    const std::string good = seal_by_hand(key, R"({"sections":null})", "nonce-nonce!");
    const std::string quoted_path = "'" + path.string() + "': ";
    std::vector<DamagedCase> cases;
    // Files shorter than a nonce fail before any decryption is tried, with an error that names the
    // file.
    for (std::size_t size = 0; size < 12; ++size)
        cases.push_back({"size " + std::to_string(size), good.substr(0, size),
                         "Failed to read nonce from file " + quoted_path});
    // Files of 12 to 27 bytes hold a nonce but not a full tag, and fail as decryption errors.
    for (std::size_t size = 12; size < 28; ++size)
        cases.push_back({"size " + std::to_string(size), good.substr(0, size), "Decryption failed: "});
    // Flips the lowest bit of each byte in turn, covering the nonce, the ciphertext and the tag;
    // GCM must reject every one of them.
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string flipped = good;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        cases.push_back({"bit flipped at " + std::to_string(at), flipped, "Decryption failed: "});
    }
    cases.push_back({"one byte cut off", good.substr(0, good.size() - 1), "Decryption failed: "});
    cases.push_back({"one byte added", good + "x", "Decryption failed: "});
    cases.push_back({"foreign file", std::string(200, '\x5a'), "Decryption failed: "});
    cases.push_back(
        {"wrong key",
         seal_by_hand(key_from_password("correct horse "), R"({"sections":null})", "nonce-nonce!"),
         "Decryption failed: "});
    // These files decrypt correctly, but the plaintext itself is bad, so the failure moves on to
    // the UTF-8 and JSON checks.
    cases.push_back({"not UTF-8", seal_by_hand(key, "{\"sections\":\"\xff\"}", "nonce-nonce!"),
                     "Failed to convert bytes to UTF-8: "});
    cases.push_back(
        {"not UTF-8 in the writer's own layout",
         seal_by_hand(key, "{\"sections\":[{\"section_id\":1,\"section_title\":\"\xff\",\"fields\":null}]}",
                      "nonce-nonce!"),
         "Failed to convert bytes to UTF-8: "});
    cases.push_back({"cut-off UTF-8", seal_by_hand(key, "{\"sections\":null}\xe2\x82", "nonce-nonce!"),
                     "Failed to convert bytes to UTF-8: "});
    cases.push_back({"not JSON", seal_by_hand(key, R"({"sections":)", "nonce-nonce!"),
                     "JSON deserialization failed: Deserialization failed: "});
    cases.push_back({"wrong shape", seal_by_hand(key, R"({"sections":[1]})", "nonce-nonce!"),
                     "JSON deserialization failed: Deserialization failed: "});
    // An empty plaintext still gives a valid 28-byte file, but an empty document is not JSON.
    cases.push_back({"empty plaintext", seal_by_hand(key, "", "nonce-nonce!"),
                     "JSON deserialization failed: Deserialization failed: "});

    for (const auto& c : cases) {
        write_bytes(path, c.bytes);
        const auto vault = read_vault_file(path, key, *file_io);
        ASSERT_FALSE(vault) << c.name;
        EXPECT_TRUE(vault.error().starts_with(c.error_prefix)) << c.name << ": " << vault.error();
        EXPECT_GT(vault.error().size(), c.error_prefix.size()) << c.name << ": the cause is missing";
        // A failed read must neither rewrite nor remove the file.
        EXPECT_EQ(read_bytes(path), c.bytes) << c.name;
        // Creating the file must not replace a damaged one either.
        EXPECT_TRUE(ensure_vault_file(path, key, *file_io)) << c.name;
        // ensure_vault_file succeeds on a file that exists without judging its contents, and the
        // bytes stay the same.
        EXPECT_EQ(read_bytes(path), c.bytes) << c.name;
    }
    expect_only_the_vault_file_in_folder();
}

TEST_F(VaultFile, ErrorNamesTheFileThatCannotBeOpened) {
    // The vault folder is a plain file, so nothing inside it can be created or opened.
    const fs::path blocked = path.parent_path() / "blocked";
    write_bytes(blocked, "x");
    const fs::path inside = blocked / "keldrin.crypt.bin";
    const std::string prefix = "Failed to open file '" + inside.string() + "': ";
    const auto created = ensure_vault_file(inside, key, *file_io);
    const auto written = write_vault_file(inside, key, sample_vault(), *file_io);
    const auto read = read_vault_file(inside, key, *file_io);
    ASSERT_FALSE(created);
    ASSERT_FALSE(written);
    ASSERT_FALSE(read);
    // All three entry points report the same open failure, with the path in quotes and the
    // system's cause after the prefix.
    for (const std::string& error : {created.error(), written.error(), read.error()}) {
        EXPECT_TRUE(error.starts_with(prefix)) << error;
        EXPECT_GT(error.size(), prefix.size());
    }
}

// ---- what a save meets in the vault folder -------------------------------------------------------

// A writer's new file beside the vault: held locked while `live`, as its writer does until the file
// is in place; a writer that was killed left it unlocked.
class WriterFile {
public:
    // Opens the file read-only just to hold a flock on it; flock takes an exclusive lock whatever
    // the open mode. The lock is what tells a live writer's file from one a killed writer left.
    WriterFile(const fs::path& path, bool live) : m_path(path) {
        write_bytes(path, "half a vault");
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (live) ::flock(m_fd, LOCK_EX);
    }
    // Closing the only descriptor also drops any flock held through it.
    ~WriterFile() { ::close(m_fd); }
    WriterFile(const WriterFile&) = delete;
    WriterFile& operator=(const WriterFile&) = delete;

    // Releasing the lock makes the file look like a killed writer's leftover while it still
    // exists.
    void die() { ::flock(m_fd, LOCK_UN); }
    bool exists() const { return fs::exists(m_path); }

private:
    fs::path m_path;
    int m_fd = -1;
};

// Sorted, because directory_iterator returns entries in no set order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(VaultFile, OpenAndSaveRemoveWhatKilledWritersLeftButNotWhatLiveOnesWrite) {
    const fs::path folder = path.parent_path();
    // Names that are not ours: another file's new file, suffixes mkostemp never makes, the user's own.
    const std::vector<std::string> others = {".keldrin.crypt.bin.backups", ".keldrin.crypt.bin.k1-led",
                                             ".other.bin.k1LLed", "keldrin.crypt.bin.k1LLed"};
    ASSERT_TRUE(write_vault_file(path, key, sample_vault(), *file_io));
    // Checks the cleanup once through a read and once through a save.
    for (const bool save : {false, true}) {
        // Unlocked, so it counts as left by a killed writer and must be removed.
        WriterFile killed(folder / ".keldrin.crypt.bin.k1LLed", false);
        // Held locked, so it belongs to a running writer and must survive.
        WriterFile live(folder / ".keldrin.crypt.bin.L1veW8", true);
        for (const auto& other : others)
            write_bytes(folder / other, "mine");

        if (save) {
            ASSERT_TRUE(write_vault_file(path, key, sample_vault(), *file_io));
        } else {
            ASSERT_EQ(read_vault_file(path, key, *file_io), sample_vault());
        }
        EXPECT_FALSE(killed.exists()) << (save ? "save" : "open");
        EXPECT_TRUE(live.exists()) << (save ? "save" : "open");
        // Once the lock is released, the next read must remove this file too; the listing below
        // leaves it out.
        live.die();
        ASSERT_TRUE(read_vault_file(path, key, *file_io));
        auto expected = others;
        expected.push_back("keldrin.crypt.bin");
        std::sort(expected.begin(), expected.end());
        // Only the vault and the foreign names remain, so both writer files are gone.
        EXPECT_EQ(names_in(folder), expected);
        // Removed so that the second pass starts from the same folder contents.
        for (const auto& other : others)
            fs::remove(folder / other);
    }
}

// People link the vault file into a synced folder: a save must reach the file the link leads to.
TEST_F(VaultFile, SavingThroughASymbolicLinkReplacesItsTarget) {
    const fs::path synced = tb.desktop.documents / "Synced";
    fs::create_directory(synced);
    // Tried with an absolute and a relative link. The relative one resolves against the link's own
    // folder, not the working directory.
    for (const bool relative : {false, true}) {
        const fs::path target = synced / "vault.bin";
        ASSERT_TRUE(write_vault_file(target, key, Keldrin{}, *file_io));
        fs::remove(path);
        fs::create_symlink(relative ? fs::path("../Synced/vault.bin") : target, path);

        ASSERT_TRUE(write_vault_file(path, key, sample_vault(), *file_io));
        // The path is still a link after the save, so the new file went to the target rather than
        // over the link.
        ASSERT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fs::read_symlink(path), relative ? fs::path("../Synced/vault.bin") : target);
        EXPECT_EQ(open_by_hand(key, read_bytes(target)), to_json(sample_vault()).view());
        EXPECT_EQ(read_vault_file(path, key, *file_io), sample_vault());
        EXPECT_EQ(file_mode(target), 0600u);
        // Nothing else is left in the target's folder either.
        EXPECT_EQ(names_in(synced), std::vector<std::string>{"vault.bin"});
        fs::remove(target);
    }
    // A link whose file is gone gets a new vault there; the link stays.
    fs::remove(path);
    fs::create_symlink(synced / "new.bin", path);
    // A read through the dangling link creates the empty vault at the link's target.
    ASSERT_EQ(read_vault_file(path, key, *file_io), Keldrin{});
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(open_by_hand(key, read_bytes(synced / "new.bin")), R"({"sections":null})");
}

// A hard link is not followed: replacing the file whole is what keeps the vault undamaged through a
// crash, so the vault path gets the new file, and the other name keeps the complete vault as it was.
TEST_F(VaultFile, SavingAHardLinkedVaultLeavesTheOtherNameWithThePreviousVault) {
    ASSERT_TRUE(write_vault_file(path, key, Keldrin{}, *file_io));
    const fs::path other = tb.desktop.documents / "other-name.bin";
    fs::create_hard_link(path, other);

    ASSERT_TRUE(write_vault_file(path, key, sample_vault(), *file_io));
    EXPECT_EQ(read_vault_file(path, key, *file_io), sample_vault());
    // The vault path now names a new file, so its link count is back to 1, while the other name
    // keeps the old inode.
    EXPECT_EQ(fs::hard_link_count(path), 1u);
    EXPECT_EQ(open_by_hand(key, read_bytes(other)), R"({"sections":null})");
}

// With a umask that takes the owner's rights, a folder made with mode 0700 would be 0500, and no
// vault could ever be written into it.
TEST(VaultModes, AreExactWhateverTheUmask) {
    // 0277 takes away the owner's write bit and every group and other bit, and 0 takes nothing;
    // each must still end with 0700 and 0600.
    for (const mode_t mask : {0277, 0077, 0022, 0}) {
        TestContext tb;
        // The umask belongs to the whole process, so it is restored before any ASSERT can leave
        // the test early.
        const mode_t previous = ::umask(mask);
        const auto path = vault_file_path(tb.desktop.documents);
        // When no path was made, written is a default success, so only the assertion on path
        // fails.
        const auto written =
            path ? write_vault_file(*path, key_from_password("pw"), sample_vault(), system_file_io())
                 : std::expected<void, std::string>{};
        ::umask(previous);
        ASSERT_TRUE(path) << path.error().text;
        ASSERT_TRUE(written) << "umask " << std::oct << mask << ": " << written.error();
        EXPECT_EQ(file_mode(path->parent_path()), 0700u) << "umask " << std::oct << mask;
        EXPECT_EQ(file_mode(*path), 0600u) << "umask " << std::oct << mask;
    }
    // A folder that is there keeps the mode its user gave it.
    TestContext tb;
    fs::create_directory(tb.desktop.documents / "Keldrin");
    fs::permissions(tb.desktop.documents / "Keldrin", fs::perms(0750));
    ASSERT_TRUE(vault_file_path(tb.desktop.documents));
    EXPECT_EQ(file_mode(tb.desktop.documents / "Keldrin"), 0750u);
}

// ---- failures part-way through a write ----------------------------------------------------------

// Fails one chosen step of the write; everything else goes to the system.
class FailingIo : public FileIo {
public:
    // Names the single step to fail; None passes everything through to the system.
    enum class Step { None, Write, FileSync, Rename, FolderSync, RenameNoReplace };
    Step fail_at = Step::None;
    std::size_t write_budget = 0; // bytes that succeed before a failing write fails
    std::size_t chunk = 0;        // at most this many bytes per write call, 0 for no limit

    // First caps each call at chunk bytes. When writes are to fail, it then lets write_budget
    // bytes through over any number of calls and fails the next call with ENOSPC. Example: with
    // budget 11 and no chunk, a 45-byte request writes 11 bytes, and the following call fails.
    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (chunk != 0) size = std::min(size, chunk);
        if (fail_at == Step::Write) {
            if (write_budget == 0) return fail(ENOSPC);
            size = std::min(size, write_budget);
            write_budget -= size;
        }
        return FileIo::write(fd, data, size);
    }
    int fsync(int fd) override {
        struct stat status {};
        // Tells a folder sync from a file sync by fstat, so a test can fail only the sync of the
        // vault folder that follows the rename.
        const bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
        if (fail_at == (folder ? Step::FolderSync : Step::FileSync)) return fail(EIO);
        return FileIo::fsync(fd);
    }
    int rename(const char* from, const char* to) override {
        if (fail_at == Step::Rename) return fail(EXDEV);
        return FileIo::rename(from, to);
    }
    // Puts a file at the destination just before the rename, so the no-replace rename finds the
    // name taken, as if another writer had got there first.
    int rename_no_replace(const char* from, const char* to) override {
        if (fail_at == Step::RenameNoReplace) write_bytes(to, "there first"); // another writer wins the race
        return FileIo::rename_no_replace(from, to);
    }

private:
    // Sets errno the way a failing system call would and returns -1.
    static int fail(int error) {
        errno = error;
        return -1;
    }
};

class VaultFileWithFailingIo : public VaultFile {
protected:
    FailingIo io;
    // Swaps in this FileIo only after the base SetUp has made the folder through the real system.
    void SetUp() override {
        VaultFile::SetUp();
        file_io = &io;
    }
};

TEST_F(VaultFileWithFailingIo, FailedReplaceKeepsTheOldVault) {
    Keldrin old_vault = sample_vault();
    ASSERT_TRUE(write_vault_file(path, key, old_vault, *file_io));
    const std::string old_bytes = read_bytes(path);
    Keldrin new_vault = old_vault;
    (*new_vault.sections)[0].section_title = "Mail (new)";

    using Step = FailingIo::Step;
    const std::string write_prefix = "Failed to write to file '" + path.string() + "': ";
    struct Case {
        Step step;
        std::size_t budget;
    };
    // Fails at the first write, after 11 bytes, halfway through the file, at the file sync and at
    // the rename. Each case must leave the old bytes and no temporary file.
    for (const Case c : {Case{Step::Write, 0}, Case{Step::Write, 11}, Case{Step::Write, old_bytes.size() / 2},
                         Case{Step::FileSync, 0}, Case{Step::Rename, 0}}) {
        // A fresh FailingIo each round, so a spent budget or an earlier step does not carry over.
        io = FailingIo{};
        io.fail_at = c.step;
        io.write_budget = c.budget;
        const auto written = write_vault_file(path, key, new_vault, *file_io);
        ASSERT_FALSE(written);
        // Each of these steps is reported with the same write-error prefix naming the vault path.
        EXPECT_TRUE(written.error().starts_with(write_prefix)) << written.error();
        EXPECT_EQ(read_bytes(path), old_bytes);
        EXPECT_EQ(read_vault_file(path, key, *file_io), old_vault);
        expect_only_the_vault_file_in_folder();
    }
}

TEST_F(VaultFileWithFailingIo, FolderSyncFailureIsReportedAfterTheNewVaultIsInPlace) {
    ASSERT_TRUE(write_vault_file(path, key, Keldrin{}, *file_io));
    io.fail_at = FailingIo::Step::FolderSync;
    // The rename has already happened when the folder sync fails, so the save reports an error,
    // yet the new vault is the one read back.
    const auto written = write_vault_file(path, key, sample_vault(), *file_io);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Failed to write to file '" + path.string() + "': "))
        << written.error();
    EXPECT_EQ(read_vault_file(path, key, *file_io), sample_vault());
    expect_only_the_vault_file_in_folder();
}

TEST_F(VaultFileWithFailingIo, ShortWritesStillWriteTheWholeFile) {
    // Seven-byte writes force many short writes, and the writer must keep looping until every byte
    // is out.
    io.chunk = 7;
    ASSERT_TRUE(write_vault_file(path, key, sample_vault(), *file_io));
    EXPECT_EQ(read_vault_file(path, key, *file_io), sample_vault());
}

TEST_F(VaultFileWithFailingIo, FailedCreationLeavesNoFile) {
    io.fail_at = FailingIo::Step::Write;
    const auto created = ensure_vault_file(path, key, *file_io);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().starts_with("Failed to write to file '" + path.string() + "': "))
        << created.error();
    // Neither a partial vault nor a temporary file remains.
    EXPECT_TRUE(fs::is_empty(path.parent_path()));
    // A read creates through the same step, and fails the same way.
    EXPECT_FALSE(read_vault_file(path, key, *file_io));
    EXPECT_TRUE(fs::is_empty(path.parent_path()));
}

TEST_F(VaultFileWithFailingIo, CreationNeverReplacesAFileThatAppearedMeanwhile) {
    io.fail_at = FailingIo::Step::RenameNoReplace;
    const auto created = ensure_vault_file(path, key, *file_io);
    ASSERT_FALSE(created);
    // Losing the race is reported as an open failure, and the other writer's file is kept
    // untouched.
    EXPECT_TRUE(created.error().starts_with("Failed to open file '" + path.string() + "': "))
        << created.error();
    EXPECT_EQ(read_bytes(path), "there first");
    expect_only_the_vault_file_in_folder();
}

} // namespace
} // namespace keldrin
