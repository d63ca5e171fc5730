#include "platform/linux/instance_lock.h"
#include "platform/linux/successor.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keldrin::platform {
namespace {

using namespace std::chrono_literals;

// The successor that the first test starts is this program, running only the second test.
constexpr const char* lock_name_variable = "KELDRIN_TEST_SUCCESSOR_LOCK";

bool lock_is_free(const std::string& name) {
    return InstanceLock::acquire(name).has_value();
}

TEST(Successor, TakesTheLockWithNoMomentFreeAndTheClipboard) {
    const std::string name = "keldrin_test_successor_" + std::to_string(getpid());
    ASSERT_EQ(setenv(lock_name_variable, name.c_str(), 1), 0);
    auto lock = InstanceLock::acquire(name);
    ASSERT_TRUE(lock);
    auto started = start_successor({own_program_path(), "--gtest_filter=Successor.ChildWaitsForItsTurn"});
    unsetenv(lock_name_variable);
    ASSERT_TRUE(started) << started.error();
    // The variable went to the child alone.
    EXPECT_EQ(getenv(successor_variable), nullptr);

    Handover handover;
    handover.lock_fd = lock->descriptor();
    handover.clipboard_fd = secret_to_memory_file("copied value");
    handover.window_position = Point{-25, 40};
    handover.window_size = Size{850, 600};
    ASSERT_TRUE(send_handover(started->channel, handover));
    ASSERT_TRUE(wait_for_acknowledgement(started->channel, 60s));
    close(handover.clipboard_fd);

    // Ours is closed, the successor's copy holds the name: no other start can take it meanwhile.
    { auto released = std::move(*lock); }
    EXPECT_FALSE(lock_is_free(name));
    close(started->channel); // the child ends when its channel closes
    int status = 0;
    ASSERT_EQ(waitpid(started->pid, &status, 0), started->pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed: " << status;
    EXPECT_TRUE(lock_is_free(name));
}

TEST(Successor, ChildWaitsForItsTurn) {
    const auto channel = take_successor_channel_from_environment();
    if (!channel) GTEST_SKIP() << "run as the successor of the test above";
    EXPECT_EQ(getenv(successor_variable), nullptr);
    auto handover = receive_handover(*channel);
    ASSERT_TRUE(handover);
    const char* name = getenv(lock_name_variable);
    ASSERT_NE(name, nullptr);
    auto lock = InstanceLock::adopt(handover->lock_fd, name);
    ASSERT_TRUE(lock);
    EXPECT_EQ(take_secret_from_memory_file(handover->clipboard_fd), SecretString("copied value"));
    EXPECT_EQ(handover->window_position, (Point{-25, 40}));
    EXPECT_EQ(handover->window_size, (Size{850, 600}));
    ASSERT_TRUE(acknowledge_handover(*channel));
    char byte;
    EXPECT_EQ(recv(*channel, &byte, 1, 0), 0);
}

TEST(Successor, NothingIsTakenFromAClosedChannelOrAForeignMessage) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    // A handover's text with no descriptor, then a text that is none.
    for (const std::string_view text : {"lock=0;reap=;clipboard=-1", "lock=0;reap=;clipboard=1", "hello"})
        ASSERT_EQ(send(ends[0], text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    EXPECT_FALSE(receive_handover(ends[1]));
    EXPECT_FALSE(receive_handover(ends[1]));
    EXPECT_FALSE(receive_handover(ends[1]));
    // Whatever descriptor comes as the lock, the lock adopts only a socket bound to its name.
    Handover handover;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    handover.lock_fd = pipe_fds[0];
    ASSERT_TRUE(send_handover(ends[0], handover));
    auto received = receive_handover(ends[1]);
    ASSERT_TRUE(received); // the text does not say what the descriptor is: the lock's adoption does
    EXPECT_FALSE(InstanceLock::adopt(received->lock_fd, "keldrin_test_successor_none"));
    close(received->lock_fd);
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    close(ends[0]);
    EXPECT_FALSE(receive_handover(ends[1]));
    EXPECT_FALSE(wait_for_acknowledgement(ends[1], 10ms));
    close(ends[1]);
}

// What the app reads from a waiting successor, and the acknowledgement it waits for at the handover:
// a word of being ready that comes meanwhile is passed over, anything else is no acknowledgement.
TEST(Successor, TheAppTellsReadinessAcknowledgementAndEndApart) {
    struct Case {
        std::string sent;
        bool close_after;
        bool acknowledged;
    };
    for (const Case& c : {Case{"k", false, true}, Case{"rk", false, true}, Case{"r", true, false},
                          Case{"x", false, false}, Case{"", true, false}}) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        for (const char byte : c.sent) ASSERT_EQ(send(ends[1], &byte, 1, 0), 1);
        if (c.close_after) close(ends[1]);
        EXPECT_EQ(wait_for_acknowledgement(ends[0], 100ms), c.acknowledged) << c.sent;
        close(ends[0]);
        if (!c.close_after) close(ends[1]);
    }
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    EXPECT_EQ(read_successor_news(ends[0]), SuccessorNews::Nothing);
    ASSERT_TRUE(tell_ready(ends[1]));
    EXPECT_EQ(read_successor_news(ends[0]), SuccessorNews::Ready);
    close(ends[1]);
    EXPECT_EQ(read_successor_news(ends[0]), SuccessorNews::Ended);
    close(ends[0]);
}

TEST(Successor, OnlyASeqpacketSocketNamedInTheVariableIsItsChannel) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    for (const std::string& value : {std::to_string(pipe_fds[0]), std::string("junk"), std::string("1"),
                                    std::to_string(pipe_fds[0]) + " "}) {
        ASSERT_EQ(setenv(successor_variable, value.c_str(), 1), 0);
        EXPECT_FALSE(take_successor_channel_from_environment()) << value;
        EXPECT_EQ(getenv(successor_variable), nullptr);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

} // namespace
} // namespace keldrin::platform
