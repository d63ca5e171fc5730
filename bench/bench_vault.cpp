// Saving and unlocking the vault against the bare file and cipher work they cannot avoid, and the
// memory an unlock needs against the size of the plaintext. Prints the ratios at the end.
#include "bench_support.h"
#include "commands/command_context.h"
#include "commands/session_commands.h"
#include "vault/records_json.h"
#include "vault/records_json_readers.h"
#include "vault/vault_file.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <new>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// ---- a counting allocator: every byte the process holds, C++ and OpenSSL alike ----------------------
// Counting is on only in the child process that measures an unlock, so it costs the timed runs nothing.

namespace {

bool counting = false;
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void count(std::int64_t delta) {
    const std::int64_t now = live_bytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    std::int64_t peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* counted(void* p) {
    if (counting && p != nullptr) count(static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
}

void* counted_malloc(std::size_t size) {
    return counted(std::malloc(size == 0 ? 1 : size));
}

void* counted_aligned(std::size_t size, std::size_t alignment) {
    return counted(std::aligned_alloc(alignment, (std::max<std::size_t>(size, 1) + alignment - 1) /
                                                     alignment * alignment));
}

void counted_free(void* p) {
    if (counting && p != nullptr) count(-static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}

void* crypto_malloc(std::size_t size, const char*, int) {
    return counted_malloc(size);
}
void* crypto_realloc(void* p, std::size_t size, const char*, int) {
    const auto old_size = p != nullptr ? static_cast<std::int64_t>(malloc_usable_size(p)) : 0;
    void* q = std::realloc(p, size);
    if (counting && q != nullptr) count(static_cast<std::int64_t>(malloc_usable_size(q)) - old_size);
    return q;
}
void crypto_free(void* p, const char*, int) {
    counted_free(p);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = counted_malloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_malloc(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = counted_aligned(size, static_cast<std::size_t>(alignment))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    counted_free(p);
}

namespace {

namespace fs = std::filesystem;
using namespace keldrin;
using namespace keldrin::bench;

// ---- fixture --------------------------------------------------------------------------------------

// A vault of `fields` fields, ten to a section, with titles and values of everyday lengths
// (about 135 bytes of JSON per field).
Keldrin make_vault(int fields) {
    return make_account_vault(fields, 10, [](int s, int f, SecretString value) {
        return Field{s * 10 + f, SecretString(account_titles[f]), account_types[f], std::move(value), f};
    });
}

// A temporary Documents folder holding an unlocked vault of `fields` fields, saved once.
struct VaultFixture : SavedVault {
    std::size_t plaintext_size = 0;

    explicit VaultFixture(int fields) : SavedVault("keldrin-bench-", make_vault(fields)) {
        plaintext_size = to_json(**context.session.lock_vault()).size();
    }
};

void set_counters(benchmark::State& state, const VaultFixture& fixture) {
    state.counters["plaintext_bytes"] = static_cast<double>(fixture.plaintext_size);
    state.counters["bytes_per_field"] =
        static_cast<double>(fixture.plaintext_size) / static_cast<double>(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.plaintext_size));
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// ---- save ---------------------------------------------------------------------------------------

void BM_SaveDb(benchmark::State& state) {
    VaultFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state)
        save_db(fixture.context);
    if (fixture.desktop.boxes != 0) state.SkipWithError("save_db failed");
    set_counters(state, fixture);
}

// What any safe save of the same bytes costs.
void BM_SaveBaseline(benchmark::State& state) {
    VaultFixture fixture(static_cast<int>(state.range(0)));
    run_safe_write_baseline(state, fixture.path);
    set_counters(state, fixture);
}

// save_db and the bare write of the same size in turn, A B B A ..., each timed on its own, so that a
// drift of the disk's or the machine's speed moves both sides of a pair alike; the medians of the
// pairs' ratios are the counters. With the second argument 1 the writes run on a thread of their own,
// as in the app and the runner, and a save counts until its write has ended.
void BM_SavePaired(benchmark::State& state) {
    VaultFixture fixture(static_cast<int>(state.range(0)));
    const bool own_thread = state.range(1) != 0;
    if (own_thread) save_on_own_thread(fixture.context, {});
    const SafeWrite baseline(fixture.path);
    struct Clock {
        std::chrono::steady_clock::time_point real = std::chrono::steady_clock::now();
        std::clock_t cpu = std::clock(); // the process's, so the writer thread's time counts too
    };
    const auto seconds_since = [](const Clock& start, double& cpu) {
        cpu = static_cast<double>(std::clock() - start.cpu) / CLOCKS_PER_SEC;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start.real).count();
    };
    const auto time_save = [&](double& cpu) {
        const Clock start;
        save_db(fixture.context);
        if (own_thread) fixture.context.writer->wait_until_idle();
        return seconds_since(start, cpu);
    };
    const auto time_baseline = [&](double& cpu) {
        const Clock start;
        if (!baseline.once()) state.SkipWithError("baseline write failed");
        return seconds_since(start, cpu);
    };
    std::vector<double> real_ratios, cpu_ratios;
    bool save_first = true;
    for (auto _ : state) {
        // Each side goes first in every other pair, so that neither always follows the other's write.
        double a_cpu = 0, b_cpu = 0, a_real = 0, b_real = 0;
        if (save_first) {
            a_real = time_save(a_cpu);
            b_real = time_baseline(b_cpu);
        } else {
            b_real = time_baseline(b_cpu);
            a_real = time_save(a_cpu);
        }
        save_first = !save_first;
        real_ratios.push_back(a_real / b_real);
        if (b_cpu > 0) cpu_ratios.push_back(a_cpu / b_cpu);
        state.SetIterationTime(a_real);
    }
    if (fixture.desktop.boxes != 0) state.SkipWithError("save_db failed");
    const auto median = [](std::vector<double> values) {
        if (values.empty()) return 0.0;
        std::ranges::nth_element(values, values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2));
        return values[values.size() / 2];
    };
    state.counters["real_ratio"] = median(real_ratios);
    state.counters["cpu_ratio"] = median(cpu_ratios);
    set_counters(state, fixture);
}
BENCHMARK(BM_SavePaired)
    ->ArgNames({"fields", "thread"})
    ->ArgsProduct({{10, 1000, 10000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- the document alone -------------------------------------------------------------------------

// The vault's text read into records, by the reader an unlock uses and by the general reader alone.
template <bool General> void BM_ReadJson(benchmark::State& state) {
    const SecretString text = to_json(make_vault(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto vault = General ? read_general_vault_json(text) : read_vault_json(text);
        if (!vault) state.SkipWithError("the document did not read");
        benchmark::DoNotOptimize(vault);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJson<false>)->Apply(sizes);
BENCHMARK(BM_ReadJson<true>)->Apply(sizes);

void BM_WriteJson(benchmark::State& state) {
    const Keldrin vault = make_vault(static_cast<int>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        const SecretString text = to_json(vault);
        size = text.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteJson)->Apply(sizes);

// ---- unlock -------------------------------------------------------------------------------------

// An unlock from the locked state, as at login.
void BM_LoadDb(benchmark::State& state) {
    VaultFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        logout(fixture.context);
        state.ResumeTiming();
        load_db(fixture.context, bench_password);
    }
    if (fixture.desktop.boxes != 0) state.SkipWithError("load_db failed");
    set_counters(state, fixture);
}

// What any unlock of the same file costs: read it whole and decrypt it with the tag checked.
void BM_LoadBaseline(benchmark::State& state) {
    VaultFixture fixture(static_cast<int>(state.range(0)));
    const VaultKey key = key_from_password(bench_password);
    std::vector<unsigned char> file(fs::file_size(fixture.path));
    std::vector<unsigned char> plain(file.size());
    for (auto _ : state) {
        const int fd = open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read_ok = read(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
        close(fd);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const int body = static_cast<int>(file.size() - 28);
        int n = 0;
        const bool ok = read_ok &&
                        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), file.data()) &&
                        EVP_DecryptUpdate(ctx, plain.data(), &n, file.data() + 12, body) &&
                        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, file.data() + 12 + body) &&
                        EVP_DecryptFinal_ex(ctx, plain.data() + n, &n);
        EVP_CIPHER_CTX_free(ctx);
        if (!ok) state.SkipWithError("baseline decryption failed");
        benchmark::DoNotOptimize(plain.data());
    }
    set_counters(state, fixture);
}

// ---- memory of an unlock ---------------------------------------------------------------------------

struct UnlockMemory {
    double heap_peak = -1;  // most bytes allocated at once during the unlock, beyond those before it
    double heap_kept = -1;  // bytes still held afterwards: the unlocked vault
    double rss_growth = -1; // growth of the peak resident set: the allocations actually touched
};

long peak_rss_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs in a fresh process, with counting on: unlocks the vault in `documents` once and prints what
// that took.
int measure_unlock_in_this_process(const fs::path& documents) {
    std::ostream discard{nullptr};
    // A first unlock of a tiny vault elsewhere maps in the code and the libraries' own state, so
    // that only what the real unlock needs is measured.
    {
        const fs::path warm_up = make_temp_folder("keldrin-bench-");
        BenchDesktop warm_desktop(warm_up);
        CommandContext warm_context{warm_desktop, DebugLog{discard, discard}, {}};
        load_db(warm_context, bench_password);
        logout(warm_context);
        std::error_code ignored;
        fs::remove_all(warm_up, ignored);
    }
    BenchDesktop desktop(documents);
    CommandContext context{desktop, DebugLog{discard, discard}, {}};
    const std::int64_t heap_before = live_bytes.load();
    peak_bytes.store(heap_before);
    const long rss_before = peak_rss_kib();
    load_db(context, bench_password);
    const long rss_after = peak_rss_kib();
    if (desktop.boxes != 0) return 1;
    std::printf("%lld %lld %lld\n", static_cast<long long>(peak_bytes.load() - heap_before),
                static_cast<long long>(live_bytes.load() - heap_before),
                static_cast<long long>(rss_after - rss_before) * 1024);
    return 0;
}

UnlockMemory measure_unlock_in_fresh_process(const fs::path& documents) {
    const std::string command =
        fs::read_symlink("/proc/self/exe").string() + " --measure-unlock '" + documents.string() + "'";
    UnlockMemory memory;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return memory;
    long long peak = 0, kept = 0, rss = 0;
    if (std::fscanf(child, "%lld %lld %lld", &peak, &kept, &rss) == 3)
        memory = {static_cast<double>(peak), static_cast<double>(kept), static_cast<double>(rss)};
    if (pclose(child) != 0) return {};
    return memory;
}

// Memory, not time: a locked session unlocks in a fresh process; figures against the plaintext's size.
void BM_UnlockMemory(benchmark::State& state) {
    VaultFixture fixture(static_cast<int>(state.range(0)));
    UnlockMemory memory;
    for (auto _ : state)
        memory = measure_unlock_in_fresh_process(fixture.documents);
    if (memory.heap_peak < 0) state.SkipWithError("the measuring process failed");
    const auto plaintext = static_cast<double>(fixture.plaintext_size);
    state.counters["heap_peak_over_plaintext"] = memory.heap_peak / plaintext;
    state.counters["vault_over_plaintext"] = memory.heap_kept / plaintext;
    state.counters["rss_growth_over_plaintext"] = memory.rss_growth / plaintext;
    set_counters(state, fixture);
}

BENCHMARK(BM_SaveDb)->Apply(sizes);
BENCHMARK(BM_SaveBaseline)->Apply(sizes);
BENCHMARK(BM_LoadDb)->Apply(sizes);
BENCHMARK(BM_LoadBaseline)->Apply(sizes);
BENCHMARK(BM_UnlockMemory)->Apply(sizes)->Iterations(1);

// Prints the ratios once all have run: in real time, and in CPU time, which the other work on a shared
// machine disturbs less (but which leaves out the time a save waits for the disk).
class RatioReporter : public ResultKeeper {
public:
    void print_ratios() const {
        std::printf("\n%-7s %-24s %-24s %-18s %-18s\n", "fields", "save_db/baseline real,cpu",
                    "load_db/baseline real,cpu", "unlock heap peak", "unlock RSS growth");
        for (const char* n : {"10", "1000", "10000"}) {
            const std::string size = std::string("/") + n + "/real_time";
            const std::string memory = "BM_UnlockMemory/" + std::string(n) + "/iterations:1/real_time";
            std::printf("%-7s %-24s %-24s %-18s %-18s\n", n,
                        ratios("BM_SaveDb" + size, "BM_SaveBaseline" + size).c_str(),
                        ratios("BM_LoadDb" + size, "BM_LoadBaseline" + size).c_str(),
                        counter(memory, "heap_peak_over_plaintext").c_str(),
                        counter(memory, "rss_growth_over_plaintext").c_str());
        }
        std::printf(
            "(memory as multiples of the plaintext; the RSS growth of a tiny vault is below one page)\n");
        std::printf("\n%-7s %-34s %-34s\n", "fields", "paired save_db/baseline real,cpu",
                    "the same, writes on their own thread");
        for (const char* n : {"10", "1000", "10000"}) {
            const auto paired = [&](const char* thread) {
                const std::string name =
                    std::string("BM_SavePaired/fields:") + n + "/thread:" + thread + "/manual_time";
                return counter(name, "real_ratio") + ", " + counter(name, "cpu_ratio");
            };
            std::printf("%-7s %-34s %-34s\n", n, paired("0").c_str(), paired("1").c_str());
        }
        std::printf("(medians of the ratios taken pair by pair)\n");
    }

private:
    static std::string times(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", value);
        return text;
    }
    std::string ratios(const std::string& a, const std::string& b) const {
        const Result *x = find(a), *y = find(b);
        if (x == nullptr || y == nullptr || y->real == 0 || y->cpu == 0) return "-";
        return times(x->real / y->real) + ", " + times(x->cpu / y->cpu);
    }
    std::string counter(const std::string& name, const std::string& key) const {
        const Result* x = find(name);
        if (x == nullptr) return "-";
        const auto c = x->counters.find(key);
        return c == x->counters.end() ? "-" : times(c->second.value);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--measure-unlock") {
        counting = true;
        // Before OpenSSL allocates anything, so that its memory is counted too.
        CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free);
        return measure_unlock_in_this_process(argv[2]);
    }
    return run_and_print_ratios<RatioReporter>(argc, argv);
}
