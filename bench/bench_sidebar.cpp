// The sidebar listing on large vaults, beside the bare cost of copying the same titles. Prints the
// ratios at the end.
#include "bench_support.h"
#include "commands/command_context.h"
#include "commands/sidebar_commands.h"
#include "vault/records_json.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace keldrin;
using namespace keldrin::bench;

// Titles of everyday shapes in no particular order, about one in seven with a non-ASCII letter.
Keldrin make_vault(int sections, int per_section) {
    // Each title is two of these words and a number. The last four words hold multi-byte UTF-8
    // letters, so matching meets non-ASCII text. The street word is split into two literals
    // because a hex escape runs on through every hex digit after it, and a following "e" would
    // join the escape.
    static constexpr std::string_view words[] = {"Mail",
                                                 "bank",
                                                 "Bank card",
                                                 "Router",
                                                 "Wi-Fi",
                                                 "Server",
                                                 "github",
                                                 "Steam",
                                                 "Doctor",
                                                 "Insurance",
                                                 "VPN",
                                                 "printer",
                                                 "Netflix",
                                                 "Office",
                                                 "school",
                                                 "Car",
                                                 "Caf\xc3\xa9",
                                                 "Stra\xc3\x9f"
                                                 "e",
                                                 "\xce\xa9mega",
                                                 "\xd0\x9f\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0"};
    // A fixed seed builds the same titles on every run, so the timings of different runs compare
    // like for like.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
    // The number at the end keeps most titles from repeating.
    std::uniform_int_distribution<int> number(1, 99999);

    Keldrin vault{std::vector<Section>{}};
    for (int s = 0; s < sections; ++s) {
        // The field list starts out absent (nullopt), so with `per_section` 0 a section has no
        // field list at all, not an empty one.
        Section section{s,
                        SecretString(std::string(words[word(random)]) + " " +
                                     std::string(words[word(random)]) + " " + std::to_string(number(random))),
                        std::nullopt};
        if (per_section > 0) {
            // Only a section that gets fields is given a list, and that list starts empty.
            section.fields.emplace();
            // Each value is 40 copies of one letter, 'a' for the first field, 'b' for the second
            // and so on; ten fields reach 'j'.
            for (int f = 0; f < per_section; ++f)
                section.fields->push_back(Field{f, "Password", FieldType::Password,
                                                SecretString(std::string(40, static_cast<char>('a' + f))),
                                                f});
        }
        vault.sections->push_back(std::move(section));
    }
    return vault;
}

// Unlike SavedVault, nothing is written to disk and the desktop has no Documents folder, so these
// benchmarks read only the vault in memory. `out` and `err` are declared before `context` because
// members are built in declaration order and the context's log is made from them.
struct Bench {
    BenchDesktop desktop;
    std::ostringstream out, err;
    CommandContext context{desktop, DebugLog{out, err}, {}};
};

// Each size is built on its first request and kept for the life of the process, so all four
// benchmarks of that size share one vault. Building it happens before any timed loop starts.
Bench& bench_for(int sections, int per_section) {
    static std::map<std::pair<int, int>, std::unique_ptr<Bench>> benches;
    auto& slot = benches[{sections, per_section}];
    if (!slot) {
        slot = std::make_unique<Bench>();
        *slot->context.session.lock_vault() = make_vault(sections, per_section);
    }
    return *slot;
}

// The third benchmark argument is an index into this array, so run names carry "search:0" to
// "search:2" and not the text. Index 0 is the empty search.
constexpr std::string_view searches[] = {"", "bank", "caf\xc3\xa9"};

// The floor: the titles copied out of the vault, nothing else.
void BM_CopyTitles(benchmark::State& state) {
    Bench& bench = bench_for(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // The vault lock is taken on every iteration, so its cost is part of the floor as well.
        auto vault = bench.context.session.lock_vault();
        std::vector<SecretString> titles;
        // Reserving first means the loop times the title copies and not the vector's growth.
        titles.reserve((*vault)->sections->size());
        for (const Section& section : *(*vault)->sections)
            titles.push_back(section.section_title);
        benchmark::DoNotOptimize(titles.data());
    }
}

void BM_SidebarData(benchmark::State& state) {
    Bench& bench = bench_for(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string_view search = searches[state.range(2)];
    // Only the last iteration's count is kept, and it is reported so each run shows how many
    // sections its search matched.
    std::size_t found = 0;
    for (auto _ : state) {
        auto result = get_sidebar_data(bench.context, search);
        found = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["found"] = static_cast<double>(found);
}

// The command's answer as the table gives it: the JSON written straight from the vault.
void BM_SidebarAnswer(benchmark::State& state) {
    Bench& bench = bench_for(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string_view search = searches[state.range(2)];
    // As with `found`, the size of the last answer is reported beside the time.
    std::size_t bytes = 0;
    for (auto _ : state) {
        const JsonArrayAnswer answer = get_sidebar_data_json(bench.context, search);
        bytes = answer.json.size();
        benchmark::DoNotOptimize(answer.json.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// The same answer the long way, as the table made it before: the sections copied out, then written.
void BM_SidebarAnswerFromCopies(benchmark::State& state) {
    Bench& bench = bench_for(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string_view search = searches[state.range(2)];
    for (auto _ : state) {
        // The sections are copied out whole, then written to JSON, so this run pays for both
        // steps.
        const std::vector<Section> sections = get_sidebar_data(bench.context, search);
        SecretString json;
        write_json(json, std::span{sections});
        benchmark::DoNotOptimize(json.data());
    }
}

// Two vaults: 10,000 sections without fields, and 1,000 sections of ten fields each. The arguments
// give run names such as "sections:10000/fields:0/real_time", which print_ratios rebuilds.
void vaults(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sections", "fields"})->Args({10000, 0})->Args({1000, 10});
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// Six runs in all: each of the two vaults with each of the three searches.
void vaults_and_searches(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sections", "fields", "search"});
    for (auto [sections, fields] : {std::pair{10000, 0}, std::pair{1000, 10}})
        for (int search = 0; search < static_cast<int>(std::size(searches)); ++search)
            b->Args({sections, fields, search});
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// BM_CopyTitles takes no search argument, so it runs once per vault, and that one run is the base
// for all three searches of that vault.
BENCHMARK(BM_CopyTitles)->Apply(vaults);
BENCHMARK(BM_SidebarData)->Apply(vaults_and_searches);
BENCHMARK(BM_SidebarAnswer)->Apply(vaults_and_searches);
BENCHMARK(BM_SidebarAnswerFromCopies)->Apply(vaults_and_searches);

// Prints the ratios once all have run.
class RatioReporter : public ResultKeeper {
public:
    // The names built here must match the runs' names exactly, or ratio() finds no result and
    // prints "-".
    void print_ratios() const {
        // On a shared machine the CPU-time ratio is the steadier of the two.
        std::printf("\n%-26s %-10s %28s %28s\n", "vault", "search", "sidebar / copy titles",
                    "answer / answer from copies");
        std::printf("%-26s %-10s %14s %13s %14s %13s\n", "", "", "real time", "CPU time", "real time",
                    "CPU time");
        for (const char* vault : {"sections:10000/fields:0", "sections:1000/fields:10"}) {
            // The base name has no search part, because BM_CopyTitles runs without one.
            const std::string base = "BM_CopyTitles/" + std::string(vault) + "/real_time";
            for (int search = 0; search < static_cast<int>(std::size(searches)); ++search) {
                const std::string name = "BM_SidebarData/" + std::string(vault) +
                                         "/search:" + std::to_string(search) + "/real_time";
                // `tail` is the same run suffix for both answer benchmarks, so each answer is
                // compared with the copies run of the same vault and search.
                const std::string tail =
                    std::string(vault) + "/search:" + std::to_string(search) + "/real_time";
                const std::string answer = "BM_SidebarAnswer/" + tail,
                                  copies = "BM_SidebarAnswerFromCopies/" + tail;
                // The search is printed in quotes, so the empty search shows as ''.
                std::printf("%-26s %-10s %14s %13s %14s %13s\n", vault,
                            ("'" + std::string(searches[search]) + "'").c_str(),
                            ratio(name, base, false).c_str(), ratio(name, base, true).c_str(),
                            ratio(answer, copies, false).c_str(), ratio(answer, copies, true).c_str());
            }
        }
    }
};

} // namespace

// RatioReporter prints the tables only after every selected benchmark has run.
int main(int argc, char** argv) {
    return run_and_print_ratios<RatioReporter>(argc, argv);
}
