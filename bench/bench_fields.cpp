// The field commands on large vaults, a keystroke against the bare cost of writing its file safely,
// and the password generator. Prints the keystroke ratios at the end.
#include "code/fields/field_commands.h"
#include "code/fields/password_generator.h"
#include "database/db_file/vault_file.h"
#include "database/keldrin/session_commands.h"
#include "main/backend.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace keldrin;

class BenchDesktop final : public platform::Desktop {
public:
    explicit BenchDesktop(fs::path documents) : m_documents(std::move(documents)) {}
    int boxes = 0;
    void show_message(std::string_view, std::string_view, platform::MessageIcon) override { ++boxes; }
    std::expected<void, std::string> put_on_clipboard(std::string_view) override { return {}; }
    std::expected<void, std::string> send_key_events(std::span<const platform::KeyEvent>) override {
        return {};
    }
    void open_link(std::string_view) override {}
    std::expected<fs::path, std::string> documents_folder() override { return m_documents; }

private:
    fs::path m_documents;
};

// `sections` sections of `per_section` fields each, with values of everyday lengths.
Keldrin make_vault(int sections, int per_section) {
    static constexpr std::string_view titles[] = {"User name",       "Password", "E-mail", "Website",
                                                  "Recovery code",   "PIN",      "Notes",  "Phone",
                                                  "Security answer", "Account"};
    static constexpr std::string_view alphabet =
        "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789-_.@!";
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(30, 48);

    Keldrin vault{std::vector<Section>{}};
    for (int s = 0; s < sections; ++s) {
        Section section{s, "Account " + std::to_string(s), std::vector<Field>{}};
        for (int f = 0; f < per_section; ++f) {
            SecretString value;
            for (int i = length(random); i > 0; --i)
                value += alphabet[letter(random)];
            section.fields->push_back({f, std::string(titles[f % 10]), FieldType::Text, std::move(value), f});
        }
        vault.sections->push_back(std::move(section));
    }
    return vault;
}

// A temporary Documents folder with an unlocked vault, saved once. Built once per size and shared by
// the benchmarks of that size.
struct VaultFixture {
    fs::path documents;
    BenchDesktop desktop;
    std::ostream discard{nullptr};
    Backend backend;
    fs::path path;
    std::int64_t last_section = 0;
    std::int64_t middle_field = 0;

    VaultFixture(int sections, int per_section)
        : documents(make_temp_folder()),
          desktop(documents), backend{desktop, DebugLog{discard, discard}, {}} {
        path = *vault_file_path(backend);
        *backend.session.lock_vault() = make_vault(sections, per_section);
        *backend.session.lock_key() = key_from_password("correct horse battery staple");
        save_db(backend);
        // The section found last is the one a linear lookup pays most for.
        last_section = sections - 1;
        middle_field = per_section / 2;
    }
    ~VaultFixture() {
        std::error_code ignored;
        fs::remove_all(documents, ignored);
    }
    VaultFixture(const VaultFixture&) = delete;
    VaultFixture& operator=(const VaultFixture&) = delete;

    static fs::path make_temp_folder() {
        std::string pattern = (fs::temp_directory_path() / "keldrin-bench-fields-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }
};

VaultFixture& fixture_for(const benchmark::State& state) {
    static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<VaultFixture>> fixtures;
    auto& slot = fixtures[{state.range(0), state.range(1)}];
    if (!slot)
        slot = std::make_unique<VaultFixture>(static_cast<int>(state.range(0)),
                                              static_cast<int>(state.range(1)));
    return *slot;
}

void set_counters(benchmark::State& state, const VaultFixture& fixture) {
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(fixture.path));
    state.counters["fields"] = static_cast<double>(state.range(0) * state.range(1));
}

void BM_GetFields(benchmark::State& state) {
    VaultFixture& fixture = fixture_for(state);
    for (auto _ : state) {
        auto fields = get_fields(fixture.backend, fixture.last_section);
        benchmark::DoNotOptimize(fields.data());
    }
    set_counters(state, fixture);
}

// One keystroke in a value input: the command with its save. The two values have the same length, so
// the file keeps its size.
void BM_Keystroke(benchmark::State& state) {
    VaultFixture& fixture = fixture_for(state);
    bool flip = false;
    for (auto _ : state) {
        update_field_value(fixture.backend, fixture.last_section, fixture.middle_field,
                           (flip = !flip) ? "typed value A" : "typed value B");
    }
    if (fixture.desktop.boxes != 0) state.SkipWithError("the keystroke failed");
    set_counters(state, fixture);
}

void BM_SaveDb(benchmark::State& state) {
    VaultFixture& fixture = fixture_for(state);
    for (auto _ : state)
        save_db(fixture.backend);
    if (fixture.desktop.boxes != 0) state.SkipWithError("save_db failed");
    set_counters(state, fixture);
}

// What any safe save of the same number of bytes costs: a new file written at once, synced, renamed
// over the old one, and the folder synced.
void BM_SaveBaseline(benchmark::State& state) {
    VaultFixture& fixture = fixture_for(state);
    const std::string bytes(fs::file_size(fixture.path), 'x');
    const std::string folder = fixture.path.parent_path();
    const std::string target = folder + "/baseline.bin";
    for (auto _ : state) {
        std::string temp = folder + "/.baseline.XXXXXX";
        const int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), target.c_str()) != 0)
            state.SkipWithError("baseline write failed");
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fsync(dir);
        close(dir);
    }
    set_counters(state, fixture);
}

void BM_SecurePasswordGenerator(benchmark::State& state) {
    for (auto _ : state) {
        SecretString password = secure_password_generator();
        benchmark::DoNotOptimize(password.data());
    }
}

// 1,000 sections of ten fields; 10,000 sections of one field (the same number of fields, ten times
// the sections to search); 10,000 sections of ten fields.
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sections", "fields"})
        ->Args({1000, 10})
        ->Args({10000, 1})
        ->Args({10000, 10})
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_GetFields)->Apply(sizes);
BENCHMARK(BM_Keystroke)->Apply(sizes);
BENCHMARK(BM_SaveDb)->Apply(sizes);
BENCHMARK(BM_SaveBaseline)->Apply(sizes);
BENCHMARK(BM_SecurePasswordGenerator)->Unit(benchmark::kMicrosecond);

// Keeps every result (the median when repeated) and prints the keystroke ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto& slot = m_times[run.run_name.str()];
            if (run.run_type == Run::RT_Aggregate || slot == 0) slot = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        std::printf("\n%-22s %22s %22s %18s\n", "vault", "keystroke / baseline", "save_db / baseline",
                    "get_fields (us)");
        for (const char* size :
             {"sections:1000/fields:10", "sections:10000/fields:1", "sections:10000/fields:10"}) {
            const std::string suffix = std::string("/") + size + "/real_time";
            std::printf("%-22s %22s %22s %18s\n", size,
                        ratio("BM_Keystroke" + suffix, "BM_SaveBaseline" + suffix).c_str(),
                        ratio("BM_SaveDb" + suffix, "BM_SaveBaseline" + suffix).c_str(),
                        time("BM_GetFields" + suffix).c_str());
        }
    }

private:
    std::map<std::string, double> m_times;

    std::string ratio(const std::string& a, const std::string& b) const {
        const auto x = m_times.find(a), y = m_times.find(b);
        if (x == m_times.end() || y == m_times.end() || y->second == 0) return "-";
        return std::to_string(x->second / y->second).substr(0, 5) + "x";
    }
    std::string time(const std::string& name) const {
        const auto x = m_times.find(name);
        return x == m_times.end() ? "-" : std::to_string(x->second).substr(0, 6);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
