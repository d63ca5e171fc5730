// Saves on the writer's own thread: changes that come while a write is under way are carried
// together by the next write, and every call that saved is answered only once a write holding its
// change has ended, in the order of the calls. The disk here holds every sync until the test lets it
// go, so the test decides when each write ends and whether it fails.
#include "commands/command_table.h"
#include "commands/session_commands.h"
#include "support/fakes.h"
#include "vault/vault_file.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace keldrin {
namespace {

using namespace std::chrono_literals;
using testing::TestContext;

constexpr auto patience = 30s; // only a broken writer waits this long

// File I/O whose every sync waits until the test releases it; a released sync may be told to fail.
class HeldSyncs : public FileIo {
public:
    int fsync(int fd) override {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_releases.empty() || m_open; });
        const bool fail = !m_releases.empty() && m_releases.front();
        if (!m_releases.empty()) m_releases.erase(m_releases.begin());
        --m_held;
        lock.unlock();
        if (fail) {
            errno = EIO;
            return -1;
        }
        return FileIo::fsync(fd);
    }

    // Waits until a sync is held, then lets one write's syncs go: the file's and the folder's, or
    // only the file's, failed (a failed file sync ends the write).
    void end_write(bool fail = false) {
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, patience, [&] { return m_held > 0; })) << "no write under way";
        if (fail) {
            m_releases.push_back(true);
        } else {
            m_releases.insert(m_releases.end(), {false, false});
        }
        m_changed.notify_all();
    }

    // Waits until a write is held at its first sync.
    void wait_for_write() {
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, patience, [&] { return m_held > 0; })) << "no write under way";
    }

    // From now on no sync waits.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    std::vector<bool> m_releases; // for the syncs to come: whether each one fails
    bool m_open = false;
};

Field text_field(std::int64_t id) {
    return {id, SecretString("field " + std::to_string(id)), FieldType::Text, "", static_cast<std::int32_t>(id)};
}

Keldrin four_fields() {
    return Keldrin{std::vector<Section>{
        {0, "Mail", std::vector<Field>{text_field(0), text_field(1), text_field(2), text_field(3)}}}};
}

class Saving : public ::testing::Test {
protected:
    HeldSyncs disk; // outlives the context, whose writer's thread uses it to the end
    TestContext t;
    CommandContext& context = t.context;
    testing::FakeWindow window;
    std::vector<std::string> events; // answers ("answer <n>") and boxes ("box <text>"), in order

    void SetUp() override {
        ASSERT_EQ(vault_file_path(t.desktop.documents), t.vault_path());
        ASSERT_TRUE(
            write_vault_file(t.vault_path(), key_from_password("pw"), four_fields(), system_file_io()));
        t.desktop.on_message = [this] {
            t.lock_probe();
            events.push_back("box");
            if (during_box) during_box();
        };
        context.file_io = &disk;
        save_on_own_thread(context, {});
        call(R"({"cmd":"validate_password","args":{"password":"pw"}})", "validate");
        call(R"({"cmd":"load_db","args":{"key":"pw"}})", "load");
        events.clear();
    }

    void TearDown() override {
        // Whatever is still under way ends, so that the writer's thread can finish.
        disk.open();
        while (wait_for_saves(context)) {
        }
    }

    std::vector<std::string> boxes() const {
        std::vector<std::string> texts;
        for (const auto& m : t.desktop.messages) {
            EXPECT_EQ(m.title, "Error");
            texts.push_back(m.text);
        }
        return texts;
    }

    // Sends a call; its answer is logged when it comes.
    void call(const std::string& json, std::string name) {
        handle_call(context, window, json, [this, name](platform::CallResult answer) {
            EXPECT_TRUE(answer && answer->ok) << name;
            events.push_back("answer " + name);
        });
    }
    void type(std::int64_t field, std::string_view value, std::string name) {
        call(R"({"cmd":"update_field_value","args":{"sectionId":0,"fieldId":)" + std::to_string(field) +
                 R"(,"newValue":")" + std::string(value) + R"("}})",
             std::move(name));
    }
    // What the main loop does once a write has ended.
    void deliver_next() {
        context.writer->wait_for_outcome();
        deliver_saves(context);
    }

    std::vector<std::string> file_values() {
        auto stored = read_vault_file(t.vault_path(), key_from_password("pw"), system_file_io());
        EXPECT_TRUE(stored) << stored.error();
        std::vector<std::string> values;
        if (stored)
            for (const Field& f : *stored->sections->front().fields)
                values.emplace_back(f.field_value.view());
        return values;
    }

    std::function<void()> during_box;
};

TEST_F(Saving, ChangesThatComeDuringAWriteAreCarriedByTheNextAndAnsweredOnceItEnds) {
    type(0, "a", "a");
    disk.wait_for_write();
    type(0, "ab", "ab");
    type(1, "x", "x");
    type(0, "abc", "abc");
    // A call that saves nothing is answered at once.
    call(R"({"cmd":"get_fields","args":{"sectionId":0}})", "get_fields");
    EXPECT_EQ(events, std::vector<std::string>{"answer get_fields"});

    disk.end_write();
    deliver_next();
    EXPECT_EQ(events, (std::vector<std::string>{"answer get_fields", "answer a"}));
    // The next write took everything that had come meanwhile, and nothing is answered before it ends.
    disk.wait_for_write();
    deliver_saves(context);
    EXPECT_EQ(events.size(), 2u);
    disk.end_write();
    deliver_next();
    EXPECT_EQ(events, (std::vector<std::string>{"answer get_fields", "answer a", "answer ab", "answer x",
                                                "answer abc"}));
    EXPECT_EQ(file_values(), (std::vector<std::string>{"abc", "x", "", ""}));
    // Two writes, and none waiting.
    context.writer->wait_until_idle();
    EXPECT_TRUE(context.writer->take_outcomes().empty());
    EXPECT_TRUE(t.take_err_lines().empty());
}

TEST_F(Saving, AFailedWriteIsToldOnceThenEveryCallItCarriedIsAnswered) {
    type(0, "a", "a");
    disk.end_write();
    deliver_next();
    type(1, "b", "b");
    disk.wait_for_write();
    type(2, "c", "c");
    type(3, "d", "d");
    disk.end_write(); // carried b
    deliver_next();
    disk.end_write(/*fail=*/true); // carried c and d
    deliver_next();
    EXPECT_EQ(events, (std::vector<std::string>{"answer a", "answer b", "box", "answer c", "answer d"}));
    EXPECT_EQ(boxes(), std::vector<std::string>{"Unable to save database"});
    EXPECT_EQ(file_values(), (std::vector<std::string>{"a", "b", "", ""}));

    // The changes of the failed write are still in memory: the next write carries them too.
    type(0, "e", "e");
    disk.end_write();
    deliver_next();
    EXPECT_EQ(events.back(), "answer e");
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(file_values(), (std::vector<std::string>{"e", "b", "c", "d"}));
}

TEST_F(Saving, AnswersWaitForTheFailureBoxEvenWhenALaterWriteEndsInsideIt) {
    type(0, "a", "a");
    disk.wait_for_write();
    type(1, "b", "b");
    // While the box is open its loop runs: the next write ends and is delivered there, yet b must not
    // be answered before a, which waits for the box.
    during_box = [this] {
        during_box = nullptr;
        disk.end_write();
        deliver_next();
        events.push_back("box closes");
    };
    disk.end_write(/*fail=*/true);
    deliver_next();
    EXPECT_EQ(events, (std::vector<std::string>{"box", "box closes", "answer a", "answer b"}));
    EXPECT_EQ(file_values(), (std::vector<std::string>{"a", "b", "", ""}));
}

TEST_F(Saving, LogoutKeepsTheChangesThatWaitForAWriteAndLoadReadsThemBack) {
    type(0, "a", "a");
    disk.wait_for_write();
    type(1, "b", "b");
    call(R"({"cmd":"logout"})", "logout");
    EXPECT_EQ(events, std::vector<std::string>{"answer logout"});
    EXPECT_FALSE(context.session.lock_vault()->has_value());

    disk.end_write();
    disk.end_write(); // the vault as it stood at the logout
    deliver_next();
    if (events.size() < 3) deliver_next();
    EXPECT_EQ(events, (std::vector<std::string>{"answer logout", "answer a", "answer b"}));
    call(R"({"cmd":"load_db","args":{"key":"pw"}})", "load");
    auto vault = context.session.lock_vault();
    ASSERT_TRUE(vault->has_value());
    EXPECT_EQ((*vault)->sections->front().fields->at(1).field_value.view(), "b");
}

// A caller that waits for each answer (the runner) gets it once its change is on disk.
TEST_F(Saving, WaitingCallerGetsItsAnswerAfterTheWrite) {
    std::thread disk_user([this] { disk.end_write(); });
    const auto answer =
        handle_call_json(context, window, R"({"cmd":"add_new_section","args":{"sectionName":"Bank"}})");
    disk_user.join();
    ASSERT_TRUE(answer && answer->ok);
    auto stored = read_vault_file(t.vault_path(), key_from_password("pw"), system_file_io());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sections->back().section_title, "Bank");
}

} // namespace
} // namespace keldrin
