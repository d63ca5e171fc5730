#include "platform/linux/instance_lock.h"

#include <csignal>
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

} // namespace
} // namespace keldrin::platform
