#include "platform/linux/documents_folder.h"
#include "support/files.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace keldrin::platform {
namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME at a temporary folder for one test, and puts them back after.
class DocumentsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "keldrin-home-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        save("HOME", saved_home);
        save("XDG_CONFIG_HOME", saved_config);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        restore("HOME", saved_home);
        restore("XDG_CONFIG_HOME", saved_config);
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }

    void user_dirs(const fs::path& config, const std::string& text) {
        fs::create_directories(config);
        testing::write_bytes(config / "user-dirs.dirs", text);
    }

    fs::path home;

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name)) slot = value;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> saved_home, saved_config;
};

TEST_F(DocumentsFolder, FollowsTheUserDirsFileElseHomeDocuments) {
    EXPECT_EQ(documents_folder_path(), home / "Documents");

    user_dirs(home / ".config", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(documents_folder_path(), home / "Dokumente");

    user_dirs(home / ".config", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
    EXPECT_EQ(documents_folder_path(), fs::path("/srv/papers"));

    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    user_dirs(home / "cfg", "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n");
    setenv("XDG_CONFIG_HOME", "cfg", 1);
    EXPECT_EQ(documents_folder_path(), fs::path("/srv/papers"));
    setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
    EXPECT_EQ(documents_folder_path(), home / "Elsewhere");
}

TEST_F(DocumentsFolder, IsMadeWhereMissingButNeverTheHomeFolder) {
    // A fresh account: nothing but the home folder.
    EXPECT_EQ(documents_folder(), home / "Documents");
    EXPECT_TRUE(fs::is_directory(home / "Documents"));
    EXPECT_EQ(fs::status(home / "Documents").permissions() & fs::perms::group_write, fs::perms::none);

    // Named by the user-dirs file, with parents of its own below the home folder.
    user_dirs(home / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/work/papers/\"\n");
    EXPECT_EQ(documents_folder(), home / "work/papers/");
    EXPECT_TRUE(fs::is_directory(home / "work" / "papers"));

    // A file in its place stays a file, and a missing home stays missing: the vault's own folder
    // cannot be made in either, which is reported there.
    user_dirs(home / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/notes\"\n");
    testing::write_bytes(home / "notes", "text");
    EXPECT_EQ(documents_folder(), home / "notes");
    EXPECT_TRUE(fs::is_regular_file(home / "notes"));

    const fs::path gone = home / "gone";
    setenv("HOME", gone.c_str(), 1);
    EXPECT_EQ(documents_folder(), gone / "Documents");
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(DocumentsFolder, NoHomeIsAnError) {
    unsetenv("HOME");
    EXPECT_FALSE(documents_folder_path().has_value());
    EXPECT_FALSE(documents_folder().has_value());
}

} // namespace
} // namespace keldrin::platform
