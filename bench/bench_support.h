// What the benchmark programs share: a quiet desktop, generated vaults saved in a temporary
// Documents folder, the bare safe write a save is measured against, and a reporter that keeps every
// result so that each program can print its ratios once all have run.
#pragma once

#include "commands/command_context.h"
#include "commands/session_commands.h"
#include "vault/vault_file.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace keldrin::bench {

namespace fs = std::filesystem;

// A desktop that counts the message boxes it is asked for and does nothing else. Without a
// Documents folder, asking for one fails.
class BenchDesktop final : public platform::Desktop {
public:
    BenchDesktop() = default;
    explicit BenchDesktop(fs::path documents) : m_documents(std::move(documents)) {}
    int boxes = 0;
    void show_message(std::string_view, std::string_view, platform::MessageIcon) override { ++boxes; }
    std::expected<void, std::string> put_on_clipboard(std::string_view) override { return {}; }
    std::expected<void, std::string> send_key_events(std::span<const platform::KeyEvent>) override {
        return {};
    }
    void open_link(std::string_view) override {}
    std::expected<fs::path, std::string> documents_folder() override {
        if (!m_documents) return std::unexpected(std::string("none"));
        return *m_documents;
    }

private:
    std::optional<fs::path> m_documents;
};

// A fresh folder in the system's temporary folder, named `prefix` and six random letters.
inline fs::path make_temp_folder(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The titles of an everyday account's fields, and the types that go with them.
inline constexpr std::string_view account_titles[] = {"User name",       "Password", "E-mail", "Website",
                                                      "Recovery code",   "PIN",      "Notes",  "Phone",
                                                      "Security answer", "Account"};
inline constexpr FieldType account_types[] = {
    FieldType::Text,   FieldType::Password, FieldType::Email, FieldType::Url,  FieldType::Text,
    FieldType::Number, FieldType::Notes,    FieldType::Phone, FieldType::Text, FieldType::Text};

// `fields` fields, `per_section` to a section "Account <n>" (the last one holds what is left), each
// built by `make_field(section, index in section, value)` around a value of 30 to 48 random letters.
// The same seed gives the same vault on every run.
template <typename MakeField> Keldrin make_account_vault(int fields, int per_section, MakeField make_field) {
    static constexpr std::string_view alphabet =
        "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789-_.@!";
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(30, 48);

    Keldrin vault{std::vector<Section>{}};
    for (int s = 0; s * per_section < fields; ++s) {
        Section section{s, SecretString("Account " + std::to_string(s)), std::vector<Field>{}};
        for (int f = 0; f < per_section && s * per_section + f < fields; ++f) {
            SecretString value;
            for (int i = length(random); i > 0; --i)
                value += alphabet[letter(random)];
            section.fields->push_back(make_field(s, f, std::move(value)));
        }
        vault.sections->push_back(std::move(section));
    }
    return vault;
}

inline constexpr std::string_view bench_password = "correct horse battery staple";

// A temporary Documents folder holding an unlocked vault, saved once; the folder goes with it.
struct SavedVault {
    fs::path documents;
    BenchDesktop desktop;
    std::ostream discard{nullptr};
    CommandContext context;
    fs::path path;

    SavedVault(std::string_view folder_prefix, Keldrin vault)
        : documents(make_temp_folder(folder_prefix)),
          desktop(documents), context{desktop, DebugLog{discard, discard}, {}} {
        path = *vault_file_path(documents);
        *context.session.lock_vault() = std::move(vault);
        *context.session.lock_key() = key_from_password(bench_password);
        save_db(context);
    }
    ~SavedVault() {
        std::error_code ignored;
        fs::remove_all(documents, ignored);
    }
    SavedVault(const SavedVault&) = delete;
    SavedVault& operator=(const SavedVault&) = delete;
};

// What any safe save of `file`'s size costs: a new file beside it written at once, synced, renamed
// over the old one, and the folder synced.
class SafeWrite {
public:
    explicit SafeWrite(const fs::path& file)
        : m_bytes(fs::file_size(file), 'x'), m_folder(file.parent_path()),
          m_target(m_folder + "/baseline.bin") {}

    bool once() const {
        std::string temp = m_folder + "/.baseline.XXXXXX";
        const int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0 || write(fd, m_bytes.data(), m_bytes.size()) != static_cast<ssize_t>(m_bytes.size()) ||
            fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), m_target.c_str()) != 0)
            return false;
        const int dir = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fsync(dir);
        close(dir);
        return true;
    }

private:
    std::string m_bytes;
    std::string m_folder;
    std::string m_target;
};

// The timed loop of SafeWrite.
inline void run_safe_write_baseline(benchmark::State& state, const fs::path& file) {
    const SafeWrite write(file);
    for (auto _ : state)
        if (!write.once()) state.SkipWithError("baseline write failed");
}

// Keeps every result by run name (the median when repeated) for the ratios printed at the end.
class ResultKeeper : public benchmark::ConsoleReporter {
public:
    struct Result {
        double real = 0;
        double cpu = 0;
        benchmark::UserCounters counters;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto& slot = m_results[run.run_name.str()];
            if (run.run_type == Run::RT_Aggregate || slot.real == 0)
                slot = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), run.counters};
        }
        ConsoleReporter::ReportRuns(runs);
    }

protected:
    const Result* find(const std::string& name) const {
        const auto x = m_results.find(name);
        return x == m_results.end() ? nullptr : &x->second;
    }

    // The real (or CPU) time of `a` over that of `b`, as "1.234x"; "-" when either is missing.
    std::string ratio(const std::string& a, const std::string& b, bool cpu = false) const {
        const Result *x = find(a), *y = find(b);
        if (x == nullptr || y == nullptr) return "-";
        const double bottom = cpu ? y->cpu : y->real;
        if (bottom == 0) return "-";
        return std::to_string((cpu ? x->cpu : x->real) / bottom).substr(0, 5) + "x";
    }

private:
    std::map<std::string, Result> m_results;
};

// Runs the benchmarks the command line selects, then prints `Reporter`'s ratios.
template <typename Reporter> int run_and_print_ratios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}

} // namespace keldrin::bench
