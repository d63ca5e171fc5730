// The sidebar listing on large vaults, beside the bare cost of copying the same titles. Prints the
// ratios at the end.
#include "code/sidebar/sidebar.h"
#include "main/backend.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace keldrin;

class BenchDesktop final : public platform::Desktop {
public:
    void show_message(std::string_view, std::string_view, platform::MessageIcon) override {}
    std::expected<void, std::string> put_on_clipboard(std::string_view) override { return {}; }
    std::expected<void, std::string> send_key_events(std::span<const platform::KeyEvent>) override {
        return {};
    }
    void open_link(std::string_view) override {}
    std::expected<std::filesystem::path, std::string> documents_folder() override {
        return std::unexpected(std::string("none"));
    }
};

// Titles of everyday shapes in no particular order, about one in seven with a non-ASCII letter.
Keldrin make_vault(int sections, int per_section) {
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
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
    std::uniform_int_distribution<int> number(1, 99999);

    Keldrin vault{std::vector<Section>{}};
    for (int s = 0; s < sections; ++s) {
        Section section{s,
                        std::string(words[word(random)]) + " " + std::string(words[word(random)]) + " " +
                            std::to_string(number(random)),
                        std::nullopt};
        if (per_section > 0) {
            section.fields.emplace();
            for (int f = 0; f < per_section; ++f)
                section.fields->push_back(Field{f, "Password", FieldType::Password,
                                                SecretString(std::string(40, static_cast<char>('a' + f))),
                                                f});
        }
        vault.sections->push_back(std::move(section));
    }
    return vault;
}

struct Bench {
    BenchDesktop desktop;
    std::ostringstream out, err;
    Backend backend{desktop, DebugLog{out, err}, {}};
};

Bench& bench_for(int sections, int per_section) {
    static std::map<std::pair<int, int>, std::unique_ptr<Bench>> benches;
    auto& slot = benches[{sections, per_section}];
    if (!slot) {
        slot = std::make_unique<Bench>();
        *slot->backend.session.lock_vault() = make_vault(sections, per_section);
    }
    return *slot;
}

constexpr std::string_view searches[] = {"", "bank", "caf\xc3\xa9"};

// The floor: the titles copied out of the vault, nothing else.
void BM_CopyTitles(benchmark::State& state) {
    Bench& bench = bench_for(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        auto vault = bench.backend.session.lock_vault();
        std::vector<std::string> titles;
        titles.reserve((*vault)->sections->size());
        for (const Section& section : *(*vault)->sections)
            titles.push_back(section.section_title);
        benchmark::DoNotOptimize(titles.data());
    }
}

void BM_SidebarData(benchmark::State& state) {
    Bench& bench = bench_for(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string_view search = searches[state.range(2)];
    std::size_t found = 0;
    for (auto _ : state) {
        auto result = get_sidebar_data(bench.backend, search);
        found = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["found"] = static_cast<double>(found);
}

void vaults(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sections", "fields"})->Args({10000, 0})->Args({1000, 10});
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void vaults_and_searches(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sections", "fields", "search"});
    for (auto [sections, fields] : {std::pair{10000, 0}, std::pair{1000, 10}})
        for (int search = 0; search < static_cast<int>(std::size(searches)); ++search)
            b->Args({sections, fields, search});
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_CopyTitles)->Apply(vaults);
BENCHMARK(BM_SidebarData)->Apply(vaults_and_searches);

// Keeps every result (the median when repeated) and prints the ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto& slot = m_times[run.run_name.str()];
            if (run.run_type == Run::RT_Aggregate || slot.first == 0)
                slot = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        // On a shared machine the CPU-time ratio is the steadier of the two.
        std::printf("\n%-26s %-10s %28s\n", "vault", "search", "sidebar / copy titles");
        std::printf("%-26s %-10s %14s %13s\n", "", "", "real time", "CPU time");
        for (const char* vault : {"sections:10000/fields:0", "sections:1000/fields:10"}) {
            const std::string base = "BM_CopyTitles/" + std::string(vault) + "/real_time";
            for (int search = 0; search < static_cast<int>(std::size(searches)); ++search) {
                const std::string name = "BM_SidebarData/" + std::string(vault) +
                                         "/search:" + std::to_string(search) + "/real_time";
                std::printf("%-26s %-10s %14s %13s\n", vault,
                            ("'" + std::string(searches[search]) + "'").c_str(),
                            ratio(name, base, false).c_str(), ratio(name, base, true).c_str());
            }
        }
    }

private:
    std::map<std::string, std::pair<double, double>> m_times; // real, CPU

    std::string ratio(const std::string& a, const std::string& b, bool cpu) const {
        const auto x = m_times.find(a), y = m_times.find(b);
        if (x == m_times.end() || y == m_times.end()) return "-";
        const double top = cpu ? x->second.second : x->second.first;
        const double bottom = cpu ? y->second.second : y->second.first;
        if (bottom == 0) return "-";
        return std::to_string(top / bottom).substr(0, 5) + "x";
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
