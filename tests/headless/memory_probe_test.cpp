// What the runner's process leaves to others: its memory read from outside while it waits for its
// next line, the way a core dump or a debugger would see it (once the user has logged out, neither
// the key, nor the password, nor any field value may be found in it), and whether a crash dumps it.
#include "support/fakes.h"
#include "support/process.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace keldrin {
namespace {

using testing::RunningProcess;

// AddressSanitizer's shadow memory on x86-64: terabytes of mostly untouched mappings that hold only
// shadow bytes. A runner built with the sanitizer has its low shadow mapped over the first address
// (from the page before it).
constexpr std::uintptr_t asan_shadow_begin = 0x00007fff7000;
constexpr std::uintptr_t asan_shadow_end = 0x10007fff8000;

struct Mapping {
    std::uintptr_t begin;
    std::uintptr_t end;
};

// The writable mappings of the process that can hold its data.
std::vector<Mapping> writable_mappings(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<Mapping> all;
    std::vector<std::string> names;
    bool sanitized = false;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        const auto dash = range.find('-');
        const Mapping mapping{std::stoull(range.substr(0, dash), nullptr, 16),
                              std::stoull(range.substr(dash + 1), nullptr, 16)};
        if (mapping.begin <= asan_shadow_begin + 0x1000 && mapping.end > asan_shadow_begin + 0x1000)
            sanitized = true;
        if (perms.size() < 2 || perms[1] != 'w' || name == "[vvar]" || name == "[vsyscall]") continue;
        all.push_back(mapping);
    }
    std::vector<Mapping> kept;
    for (const Mapping& m : all)
        if (!sanitized || m.end <= asan_shadow_begin || m.begin >= asan_shadow_end) kept.push_back(m);
    return kept;
}

// For each marker, whether its bytes occur in the writable memory of the process.
std::vector<bool> found_in_memory(pid_t pid, const std::vector<std::string>& markers) {
    std::vector<bool> found(markers.size(), false);
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        ADD_FAILURE() << "cannot open the runner's memory: " << std::strerror(errno);
        return found;
    }
    std::size_t longest = 0;
    for (const auto& marker : markers)
        longest = std::max(longest, marker.size());
    constexpr std::size_t chunk = std::size_t{4} << 20;
    constexpr std::size_t page = 4096;
    std::vector<char> buffer(longest + chunk);
    std::size_t bytes_read = 0;
    for (const Mapping& mapping : writable_mappings(pid)) {
        std::size_t carried = 0; // the tail of the previous chunk, for markers that straddle two
        for (std::uintptr_t at = mapping.begin; at < mapping.end;) {
            const std::size_t want = std::min<std::size_t>(chunk, mapping.end - at);
            const ssize_t n = ::pread(mem, buffer.data() + carried, want, static_cast<off_t>(at));
            if (n <= 0) { // a page that cannot be read: go on after it
                carried = 0;
                at += page;
                continue;
            }
            bytes_read += static_cast<std::size_t>(n);
            const std::size_t filled = carried + static_cast<std::size_t>(n);
            for (std::size_t i = 0; i < markers.size(); ++i)
                if (!found[i] && ::memmem(buffer.data(), filled, markers[i].data(), markers[i].size()))
                    found[i] = true;
            carried = std::min(filled, longest - 1);
            std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
            at += static_cast<std::size_t>(n);
        }
    }
    ::close(mem);
    EXPECT_GT(bytes_read, 0u) << "nothing of the runner's memory could be read";
    return found;
}

std::string sha256(std::string_view text) {
    std::string digest(32, '\0');
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
               nullptr);
    return digest;
}

std::string call_json(std::string_view cmd, std::string_view args) {
    return "{\"cmd\":\"" + std::string(cmd) + "\",\"args\":" + std::string(args) + "}";
}

// Marker values: long enough and odd enough that nothing else in the process holds them by chance,
// of lengths that land in a string's inline buffer (under 16 bytes), on the heap, and across pages.
const std::string password = "Probe-Password-q7Wz3Kx9Lm2Vr8";
const std::string short_value = "Sv7#Qz1!tB";
const std::string medium_value = "Medium-Value-J8f3Hq2Lp9Xc4Rt6Yn";
const std::string long_value = [] {
    std::string text = "Long-Value-";
    for (int i = 0; text.size() < 5000; ++i)
        text += "Kp" + std::to_string(i * 7919 % 10007) + "-";
    return text;
}();
const std::string sent_value = "Sent-Value-Mv5Nb8Cx2Zq4Wl7";
// Titles say what the values are: they go the same way. Section names take letters and digits only.
const std::string section_title = "ProbeSectionKq7Wx3Jd5";
const std::string field_title = "Field-Title-Lm4Zr8Vn2Tb";

struct Marker {
    std::string name;
    std::string bytes;
};

std::vector<std::string> names_found(const std::vector<Marker>& markers, const std::vector<bool>& found) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < markers.size(); ++i)
        if (found[i]) names.push_back(markers[i].name);
    return names;
}

std::vector<std::string> bytes_of(const std::vector<Marker>& markers) {
    std::vector<std::string> bytes;
    for (const auto& marker : markers)
        bytes.push_back(marker.bytes);
    return bytes;
}

// The runners probed: the one this build made and, where this build uses the sanitizers, one built as
// users get it.
struct Runner {
    std::string name;
    std::filesystem::path binary;
};

void PrintTo(const Runner& runner, std::ostream* out) {
    *out << runner.name;
}

std::vector<Runner> runners() {
    std::vector<Runner> all{{"ThisBuild", KELDRIN_HEADLESS_BINARY}};
    if (std::string_view(KELDRIN_RELEASE_HEADLESS_BINARY) != KELDRIN_HEADLESS_BINARY)
        all.push_back({"Release", KELDRIN_RELEASE_HEADLESS_BINARY});
    return all;
}

std::vector<std::string> probe_args(const std::filesystem::path& documents) {
    std::vector<std::string> args{"--documents", documents.string()};
    // A test build keeps the runner readable for a parent without root's rights.
    if (::geteuid() != 0) args.push_back("--allow-memory-probe");
    return args;
}

class RunnerMemory : public ::testing::Test {
protected:
    testing::TestContext t;

    // A vault with two sections holding the marker values, written by a runner of its own.
    void SetUp() override {
        RunningProcess writer(KELDRIN_HEADLESS_BINARY, {"--documents", t.desktop.documents.string()});
        ASSERT_EQ(writer.call(call_json("validate_password", "{\"password\":\"" + password + "\"}")),
                  R"({"ok":true,"value":true})");
        ASSERT_TRUE(writer.call(call_json("load_db", "{\"key\":\"" + password + "\"}")));
        ASSERT_TRUE(writer.call(call_json("add_new_section", R"({"sectionName":")" + section_title + "\"}")));
        ASSERT_TRUE(writer.call(call_json("add_new_section", R"({"sectionName":"Pin"})")));
        const std::string old_value = "to be replaced";
        for (const auto* value : {&medium_value, &long_value, &old_value})
            ASSERT_TRUE(writer.call(add_field(0, *value)));
        ASSERT_TRUE(writer.call(add_field(1, short_value)));
        ASSERT_EQ(writer.finish(), 0);
    }

    static std::string add_field(int section, std::string_view value) {
        return call_json("add_field", "{\"sectionId\":" + std::to_string(section) +
                                          R"(,"fieldTitle":")" + field_title + R"(","fieldValue":")" + std::string(value) +
                                          R"(","fieldType":"Password"})");
    }
};

// What the user did between unlocking and leaving: each path leaves other traces behind (the last
// line read, the last answer written, what was on the stack).
struct Session {
    std::string name;
    bool edits; // sends a value, then asks for a short answer that holds one
};

void PrintTo(const Session& session, std::ostream* out) {
    *out << session.name;
}

class RunnerMemoryAfter : public RunnerMemory,
                          public ::testing::WithParamInterface<std::tuple<Runner, Session>> {};

TEST_P(RunnerMemoryAfter, HoldsNoSecretOnceLoggedOut) {
    const auto& [which, session] = GetParam();
    RunningProcess runner(which.binary, probe_args(t.desktop.documents));
    ASSERT_EQ(runner.call(call_json("validate_password", "{\"password\":\"" + password + "\"}")),
              R"({"ok":true,"value":true})");
    ASSERT_EQ(runner.call(call_json("load_db", "{\"key\":\"" + password + "\"}")),
              R"({"ok":true,"value":null})");
    std::vector<Marker> held = {{"key", sha256(password)},
                                {"short value", short_value},
                                {"medium value", medium_value},
                                {"long value", long_value},
                                {"section title", section_title},
                                {"field title", field_title}};
    if (session.edits) {
        ASSERT_EQ(runner.call(call_json("update_field_value",
                                        R"({"sectionId":0,"fieldId":2,"newValue":")" + sent_value + "\"}")),
                  R"({"ok":true,"value":null})");
        const auto fields = runner.call(call_json("get_fields", R"({"sectionId":1})"));
        ASSERT_TRUE(fields && fields->find(short_value) != std::string::npos) << fields.value_or("");
        held.push_back({"sent value", sent_value});
    }
    // While unlocked, the probe finds what the session holds (so it can see them at all).
    std::vector<std::string> held_names;
    for (const auto& marker : held)
        held_names.push_back(marker.name);
    EXPECT_EQ(names_found(held, found_in_memory(runner.pid(), bytes_of(held))), held_names);

    ASSERT_EQ(runner.call(R"({"cmd":"logout"})"), R"({"ok":true,"value":null})");
    std::vector<Marker> secrets = held;
    secrets.push_back({"password", password});
    EXPECT_EQ(names_found(secrets, found_in_memory(runner.pid(), bytes_of(secrets))),
              std::vector<std::string>{});
    EXPECT_EQ(runner.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, RunnerMemoryAfter,
    ::testing::Combine(::testing::ValuesIn(runners()),
                       ::testing::Values(Session{"UnlockOnly", false}, Session{"EditAndRead", true})),
    [](const auto& info) { return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name; });

// The line of /proc/PID/limits for core files: "Max core file size  SOFT  HARD  bytes".
std::string core_limit_line(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);)
        if (line.starts_with("Max core file size")) return line;
    return "";
}

// A crash must not hand the process's memory to the system's core-dump handler, and no other process
// of the same user may attach to it or read its memory.
class RunnerProcess : public ::testing::TestWithParam<Runner> {};

TEST_P(RunnerProcess, CanNeitherDumpCoreNorBeAttachedTo) {
    testing::TestContext t;
    std::filesystem::permissions(t.desktop.documents, std::filesystem::perms::all);
    // As root, the runner runs as an ordinary user, whose dumpable process would own its /proc files;
    // from a copy that this user may run wherever the build lies.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    const std::string folder = t.desktop.documents.string();
    std::filesystem::path binary = GetParam().binary;
    if (user != ::geteuid()) {
        std::filesystem::copy_file(binary, t.desktop.documents / "runner");
        binary = t.desktop.documents / "runner";
    }
    RunningProcess runner(binary, {"--documents", folder}, [&] {
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max; // as large as allowed: a core file would be written if dumpable
        ::setrlimit(RLIMIT_CORE, &core);
        if (::chdir(folder.c_str()) != 0) _exit(126);
        if (user != ::geteuid() && (::setgid(user) != 0 || ::setuid(user) != 0)) _exit(126);
    });
    ASSERT_EQ(runner.call(R"({"cmd":"db_exists"})"), R"({"ok":true,"value":false})");

    struct stat owner {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(runner.pid()) + "/mem").c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, 0u) << "a dumpable process's /proc files belong to its own user, " << user;
    std::istringstream limit(
        core_limit_line(runner.pid()).substr(std::string_view("Max core file size").size()));
    std::string soft, hard;
    limit >> soft >> hard;
    EXPECT_EQ(soft, "1");
    EXPECT_EQ(hard, "1");

    const int status = runner.kill_and_reap(SIGQUIT); // whose default action dumps core
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_FALSE(std::filesystem::exists(t.desktop.documents / "core"));
}

INSTANTIATE_TEST_SUITE_P(Runners, RunnerProcess, ::testing::ValuesIn(runners()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace keldrin
