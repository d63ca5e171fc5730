/*
 * Tests the hand-over between one process image of the app and the next. A Handover value is
 * encoded into a text of semicolon-separated fields and decoded back by a strict parser. It is
 * passed in an environment variable that is removed when read. Secret text goes through a memory
 * file that is inherited across exec and is emptied and closed by the single read. Child processes
 * with a WebKit helper name are killed and then reaped, while other children are left running.
 */
#include "platform/linux/fresh_start.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace keldrin::platform {
namespace {

// Each value must decode back to itself. The cases cover an empty reap list, a real clipboard
// descriptor, several reap entries, and the window position and size both present or both absent.
TEST(Handover, SurvivesItsTextAndRefusesAnyOther) {
    const std::vector<Handover> handovers = {
        {3, {}, -1, std::nullopt, std::nullopt},
        {7, {1234}, 9, Point{-20, 15}, Size{850, 600}},
        {4, {10, 11, 12}, -1, Point{0, 0}, Size{1, 1}},
    };
    for (const Handover& handover : handovers) {
        const std::string text = encode_handover(handover);
        EXPECT_EQ(decode_handover(text), handover) << text;
    }
    // The rejected texts cover: missing or repeated fields, a trailing semicolon, a negative lock,
    // an empty or zero reap entry, a clipboard below -1, a window with three numbers, a
    // non-numeric or negative size, an unknown key, and spaces or junk around a number.
    for (const std::string_view bad :
         {"", "lock=3", "lock=3;reap=", "lock=3;reap=;clipboard=-1;", "lock=-1;reap=;clipboard=-1",
          "lock=3;reap=1,;clipboard=-1", "lock=3;reap=0;clipboard=-1", "lock=3;reap=;clipboard=-2",
          "lock=3;reap=;clipboard=-1;window=1,2,3", "lock=3;reap=;clipboard=-1;window=1,2,3,x",
          "lock=3;reap=;clipboard=-1;window=1,2,-3,4", "lock=3;lock=4;reap=;clipboard=-1",
          "lock=3;reap=;clipboard=-1;other=1", "lock= 3;reap=;clipboard=-1", "lock=3x;reap=;clipboard=-1"})
        EXPECT_FALSE(decode_handover(bad)) << bad;
}

// The variable must be gone after the call whether or not its text decodes. That way a value left
// in the environment can never reach a later image.
TEST(Handover, IsTakenOutOfTheEnvironment) {
    ASSERT_EQ(setenv(handover_variable, "lock=5;reap=;clipboard=-1", 1), 0);
    EXPECT_EQ(take_handover_from_environment(), (Handover{5, {}, -1, std::nullopt, std::nullopt}));
    EXPECT_EQ(getenv(handover_variable), nullptr);
    // Removed even when it means nothing.
    ASSERT_EQ(setenv(handover_variable, "junk", 1), 0);
    EXPECT_FALSE(take_handover_from_environment());
    EXPECT_EQ(getenv(handover_variable), nullptr);
}

TEST(Handover, MemoryFileCarriesTheTextOnceAcrossExec) {
    // The text has non-ASCII bytes and a newline and is over ten thousand bytes long, so the read
    // has to handle more than a short single line.
    const std::string text = "copied \xc3\xa9 value\n" + std::string(10000, 'x');
    const int fd = secret_to_memory_file(text);
    ASSERT_GE(fd, 0);
    // The descriptor is opened without close-on-exec so that the next program image inherits it.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0); // inherited by the next image
    // The duplicate keeps a view of the same file after the take closes the original, so the test
    // can check that the contents were wiped.
    const int again = dup(fd);
    EXPECT_EQ(take_secret_from_memory_file(fd), SecretString(text));
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed
    // Emptied: what another descriptor of the same file finds.
    EXPECT_EQ(lseek(again, 0, SEEK_END), 0);
    close(again);
    // -1 means no memory file was handed over, and the take returns nothing.
    EXPECT_EQ(take_secret_from_memory_file(-1), std::nullopt);

    // A number that names anything else (it comes from the environment) is left alone.
    const std::string path = testing::TempDir() + "not-a-memory-file-" + std::to_string(getpid());
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "data", 4), 4);
    const int other_memfd = memfd_create("other", 0);
    ASSERT_GE(other_memfd, 0);
    ASSERT_EQ(write(other_memfd, "data", 4), 4);
    // Both a plain file and a memory file made under another name are refused and keep their 4
    // bytes. So the take checks more than whether the descriptor is a memory file.
    for (const int fd_of_other : {file, other_memfd}) {
        EXPECT_EQ(take_secret_from_memory_file(fd_of_other), std::nullopt);
        EXPECT_EQ(lseek(fd_of_other, 0, SEEK_END), 4); // neither emptied nor closed
        close(fd_of_other);
    }
    unlink(path.c_str());
}

// The helpers are our children of WebKit's names; any other child stays.
TEST(Handover, KillsTheWebHelpersAndLeavesOtherChildren) {
    // Each child runs sleep through a link named for it, which gives the process that short name.
    const std::string folder = testing::TempDir() + "helpers-" + std::to_string(getpid());
    // The process short name comes from the file that is executed, so running sleep through a link
    // named WebKitWebProcess makes it look like a helper.
    ASSERT_EQ(system(("mkdir -p " + folder + " && ln -sf /bin/sleep " + folder + "/WebKitWebProcess && ln -sf " +
                      "/bin/sleep " + folder + "/unrelated")
                         .c_str()),
              0);
    const auto start_named = [&](const std::string& name) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string path = folder + "/" + name;
            execl(path.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
            // Reached only if execl failed, so the child ends instead of going on to run the rest
            // of the test.
            _exit(1);
        }
        return pid;
    };
    const pid_t helper = start_named("WebKitWebProcess");
    const pid_t other = start_named("unrelated");
    // Both have become their programs once their short names read so.
    const auto name_of = [](pid_t pid) {
        std::string name;
        if (FILE* f = fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
            char buffer[64] = {};
            if (fgets(buffer, sizeof buffer, f)) name = buffer;
            fclose(f);
        }
        return name;
    };
    // The short name in /proc is cut to 15 characters, hence "WebKitWebProces". The loop polls
    // every 10 ms, up to 5 seconds, until both children have exec'd.
    for (int i = 0; i < 500 && (name_of(helper) != "WebKitWebProces\n" || name_of(other) != "unrelated\n"); ++i)
        usleep(10'000);

    // Only the child with the helper name is killed, and the pids are returned so the same list
    // can then be reaped.
    const std::vector<pid_t> killed = kill_helper_processes();
    EXPECT_EQ(killed, std::vector<pid_t>{helper});
    reap_children(killed);
    // After reaping, the helper is not even a zombie, so signal 0 fails. The unrelated child still
    // answers.
    EXPECT_EQ(kill(helper, 0), -1); // reaped: gone entirely
    EXPECT_EQ(kill(other, 0), 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    std::system(("rm -rf " + folder).c_str());
}

} // namespace
} // namespace keldrin::platform
