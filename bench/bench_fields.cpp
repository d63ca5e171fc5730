// The field commands on large vaults, a keystroke against the bare cost of writing its file safely,
// and the password generator. Prints the keystroke ratios at the end.
#include "bench_support.h"
#include "commands/command_context.h"
#include "commands/field_commands.h"
#include "commands/password_generator.h"
#include "commands/session_commands.h"
#include "vault/records_json.h"
#include "vault/vault_file.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace keldrin;
using namespace keldrin::bench;

// `sections` sections of `per_section` fields each, with values of everyday lengths.
Keldrin make_vault(int sections, int per_section) {
    return make_account_vault(sections * per_section, per_section, [](int, int f, SecretString value) {
        return Field{f, SecretString(account_titles[f % 10]), FieldType::Text, std::move(value), f};
    });
}

// A temporary Documents folder with an unlocked vault, saved once. Built once per size and shared by
// the benchmarks of that size.
struct VaultFixture : SavedVault {
    std::int64_t last_section = 0;
    std::int64_t middle_field = 0;

    VaultFixture(int sections, int per_section)
        : SavedVault("keldrin-bench-fields-", make_vault(sections, per_section)),
          // The section found last is the one a linear lookup pays most for.
          last_section(sections - 1), middle_field(per_section / 2) {}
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
        auto fields = get_fields(fixture.context, fixture.last_section);
        benchmark::DoNotOptimize(fields.data());
    }
    set_counters(state, fixture);
}

// The command's answer as the table gives it: the JSON written straight from the vault.
void BM_GetFieldsAnswer(benchmark::State& state) {
    VaultFixture& fixture = fixture_for(state);
    for (auto _ : state) {
        const JsonArrayAnswer answer = get_fields_json(fixture.context, fixture.last_section);
        benchmark::DoNotOptimize(answer.json.data());
    }
    set_counters(state, fixture);
}

// The same answer the long way, as the table made it before: the fields copied out, then written.
void BM_GetFieldsAnswerFromCopies(benchmark::State& state) {
    VaultFixture& fixture = fixture_for(state);
    for (auto _ : state) {
        const std::vector<Field> fields = get_fields(fixture.context, fixture.last_section);
        SecretString json;
        write_json(json, std::span{fields});
        benchmark::DoNotOptimize(json.data());
    }
    set_counters(state, fixture);
}

// One keystroke in a value input: the command with its save. The two values have the same length, so
// the file keeps its size.
void BM_Keystroke(benchmark::State& state) {
    VaultFixture& fixture = fixture_for(state);
    bool flip = false;
    for (auto _ : state) {
        update_field_value(fixture.context, fixture.last_section, fixture.middle_field,
                           (flip = !flip) ? "typed value A" : "typed value B");
    }
    if (fixture.desktop.boxes != 0) state.SkipWithError("the keystroke failed");
    set_counters(state, fixture);
}

void BM_SaveDb(benchmark::State& state) {
    VaultFixture& fixture = fixture_for(state);
    for (auto _ : state)
        save_db(fixture.context);
    if (fixture.desktop.boxes != 0) state.SkipWithError("save_db failed");
    set_counters(state, fixture);
}

// What any safe save of the same number of bytes costs.
void BM_SaveBaseline(benchmark::State& state) {
    VaultFixture& fixture = fixture_for(state);
    run_safe_write_baseline(state, fixture.path);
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
BENCHMARK(BM_GetFieldsAnswer)->Apply(sizes);
BENCHMARK(BM_GetFieldsAnswerFromCopies)->Apply(sizes);
BENCHMARK(BM_Keystroke)->Apply(sizes);
BENCHMARK(BM_SaveDb)->Apply(sizes);
BENCHMARK(BM_SaveBaseline)->Apply(sizes);
BENCHMARK(BM_SecurePasswordGenerator)->Unit(benchmark::kMicrosecond);

// Prints the keystroke ratios once all have run.
class RatioReporter : public ResultKeeper {
public:
    void print_ratios() const {
        std::printf("\n%-22s %22s %22s %18s %22s\n", "vault", "keystroke / baseline", "save_db / baseline",
                    "get_fields (us)", "answer (us), copies");
        for (const char* size :
             {"sections:1000/fields:10", "sections:10000/fields:1", "sections:10000/fields:10"}) {
            const std::string suffix = std::string("/") + size + "/real_time";
            std::printf(
                "%-22s %22s %22s %18s %22s\n", size,
                ratio("BM_Keystroke" + suffix, "BM_SaveBaseline" + suffix).c_str(),
                ratio("BM_SaveDb" + suffix, "BM_SaveBaseline" + suffix).c_str(),
                time("BM_GetFields" + suffix).c_str(),
                (time("BM_GetFieldsAnswer" + suffix) + ", " + time("BM_GetFieldsAnswerFromCopies" + suffix))
                    .c_str());
        }
    }

private:
    std::string time(const std::string& name) const {
        const Result* x = find(name);
        return x == nullptr ? "-" : std::to_string(x->real).substr(0, 6);
    }
};

} // namespace

int main(int argc, char** argv) {
    return run_and_print_ratios<RatioReporter>(argc, argv);
}
