// Times two whole processes in turn, A B A B ..., and prints the medians of their CPU time (user +
// system, as the kernel accounts the finished child) and wall time, and the medians of the A/B ratios
// taken pair by pair, so that a drift of the machine's speed moves both sides of a ratio alike.
// Usage: pair_timer [--runs N] [--warmup N] [--stdin FILE] A [ARG ...] --vs B [ARG ...]
// A reads FILE (opened anew for every run) on standard input, B reads nothing; what either writes is
// thrown away. A run that fails ends the timing with its exit status.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Times {
    double cpu_ms = 0;
    double wall_ms = 0;
};

double ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Runs `argv` with `input` (or /dev/null) on standard input; exits the timer if it fails.
Times run(const std::vector<char*>& argv, const char* input) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("pair_timer: fork");
        std::exit(1);
    }
    if (child == 0) {
        const int in = ::open(input != nullptr ? input : "/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        std::perror("pair_timer: wait4");
        std::exit(1);
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "pair_timer: %s failed (status %d)\n", argv[0], status);
        std::exit(1);
    }
    return {ms(usage.ru_utime) + ms(usage.ru_stime),
            std::chrono::duration<double, std::milli>(end - start).count()};
}

void print_row(const char* label, std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("%-12s %10.3f %10.3f %10.3f\n", label, median, values.front(), values.back());
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: pair_timer [--runs N] [--warmup N] [--stdin FILE] A [ARG ...] --vs B [ARG ...]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 20;
    int warmup = 2;
    const char* input = nullptr;
    int i = 1;
    for (; i + 1 < argc && std::string_view(argv[i]).starts_with("--"); i += 2) {
        const std::string_view option = argv[i];
        if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (option == "--warmup")
            warmup = std::atoi(argv[i + 1]);
        else if (option == "--stdin")
            input = argv[i + 1];
        else
            usage();
    }
    std::vector<char*> a, b;
    for (; i < argc && std::string_view(argv[i]) != "--vs"; ++i)
        a.push_back(argv[i]);
    for (++i; i < argc; ++i)
        b.push_back(argv[i]);
    if (a.empty() || b.empty() || runs < 1 || warmup < 0) usage();
    a.push_back(nullptr);
    b.push_back(nullptr);

    for (int w = 0; w < warmup; ++w) {
        run(a, input);
        run(b, nullptr);
    }
    std::vector<double> a_cpu, a_wall, b_cpu, b_wall, cpu_ratio, wall_ratio;
    for (int r = 0; r < runs; ++r) {
        const Times x = run(a, input);
        const Times y = run(b, nullptr);
        a_cpu.push_back(x.cpu_ms);
        a_wall.push_back(x.wall_ms);
        b_cpu.push_back(y.cpu_ms);
        b_wall.push_back(y.wall_ms);
        if (y.cpu_ms > 0) cpu_ratio.push_back(x.cpu_ms / y.cpu_ms);
        wall_ratio.push_back(x.wall_ms / y.wall_ms);
    }
    std::printf("%-12s %10s %10s %10s   (%d pairs)\n", "", "median", "min", "max", runs);
    print_row("A cpu ms", a_cpu);
    print_row("A wall ms", a_wall);
    print_row("B cpu ms", b_cpu);
    print_row("B wall ms", b_wall);
    if (!cpu_ratio.empty()) print_row("A/B cpu", cpu_ratio);
    print_row("A/B wall", wall_ratio);
    return 0;
}
