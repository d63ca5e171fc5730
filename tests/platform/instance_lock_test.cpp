#include "platform/linux/instance_lock.h"

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace keldrin::platform {
namespace {

// A name of this test's own, so that a Keldrin running on the machine is left alone.
std::string test_lock_name() {
    static int count = 0;
    return "keldrin_test_lock_" + std::to_string(getpid()) + "_" + std::to_string(++count);
}

// Exit status of a new process that tries to take the lock: 0 taken, 1 held elsewhere, 2 failed.
int status_of_second_process(const std::string& name) {
    const pid_t child = fork();
    if (child == 0) {
        const auto lock = InstanceLock::acquire(name);
        _exit(lock ? 0 : lock.error() == InstanceLockError::AlreadyRunning ? 1 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, SecondProcessIsRefusedWhileTheFirstHoldsIt) {
    const std::string name = test_lock_name();
    {
        const auto held = InstanceLock::acquire(name);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(status_of_second_process(name), 1);
        EXPECT_EQ(InstanceLock::acquire(name).error(), InstanceLockError::AlreadyRunning);
    }
    // Released with its owner.
    EXPECT_EQ(status_of_second_process(name), 0);
}

TEST(InstanceLock, LockOfAKilledProcessIsTakenOver) {
    const std::string name = test_lock_name();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const auto lock = InstanceLock::acquire(name);
        const char taken = lock ? 'y' : 'n';
        (void)write(ready[1], &taken, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    close(ready[0]);
    ASSERT_EQ(taken, 'y');
    EXPECT_EQ(InstanceLock::acquire(name).error(), InstanceLockError::AlreadyRunning);

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(InstanceLock::acquire(name).has_value());
}

TEST(InstanceLock, NamesThatCannotBeBoundAreCreationFailures) {
    EXPECT_EQ(InstanceLock::acquire("").error(), InstanceLockError::CouldNotCreate);
    EXPECT_EQ(InstanceLock::acquire(std::string(200, 'k')).error(), InstanceLockError::CouldNotCreate);
}

TEST(InstanceLock, MessagesOfAFailedStart) {
    EXPECT_EQ(instance_lock_message(InstanceLockError::CouldNotCreate),
              "Could not create single instance lock");
    EXPECT_EQ(instance_lock_message(InstanceLockError::AlreadyRunning),
              "Another instance of Keldrin is already running");
    EXPECT_EQ(instance_lock_name, "keldrin_start_only_once_lock");
}


// Whether the lock stays held by the image that an exec starts: only when asked to.
TEST(InstanceLock, PassesToTheNextImageOnlyWhenKeptAcrossExec) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        const std::string name = test_lock_name();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            auto lock = InstanceLock::acquire(name);
            if (!lock) _exit(2);
            if (keep) lock->keep_across_exec();
            // Told once the new image runs: the pipe's write end closes at the exec.
            fcntl(ready[1], F_SETFD, FD_CLOEXEC);
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(3);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 0);
        close(ready[0]);
        if (keep) {
            EXPECT_EQ(status_of_second_process(name), 1);
        } else {
            // The exec closes the pipe and the lock one after the other: the lock may lag a moment.
            int status = 1;
            for (int i = 0; i < 500 && status == 1; ++i, usleep(10'000))
                status = status_of_second_process(name);
            EXPECT_EQ(status, 0);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(status_of_second_process(name), 0); // and freed when that image ends
    }
}

TEST(InstanceLock, AdoptsOnlyASocketBoundToItsName) {
    const std::string name = test_lock_name();
    std::optional<InstanceLock> lock;
    lock.emplace(*InstanceLock::acquire(name));
    auto other = InstanceLock::acquire(test_lock_name());
    ASSERT_TRUE(other);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);

    const int other_fd = dup(other->keep_across_exec());
    EXPECT_FALSE(InstanceLock::adopt(other_fd, name));
    close(other_fd);
    EXPECT_FALSE(InstanceLock::adopt(pipe_fds[0], name));
    EXPECT_FALSE(InstanceLock::adopt(-1, name));
    EXPECT_FALSE(InstanceLock::adopt(12345, name)); // not open
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    // The same socket as the new image would find it: adopted, it is closed on exec again, holds the
    // name after the first owner has gone, and releases it when it goes.
    const int fd = dup(lock->keep_across_exec());
    std::optional<InstanceLock> adopted = InstanceLock::adopt(fd, name);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    lock.reset();
    EXPECT_EQ(status_of_second_process(name), 1);
    adopted.reset();
    EXPECT_EQ(status_of_second_process(name), 0);
}

} // namespace
} // namespace keldrin::platform
