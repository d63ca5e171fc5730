// Writes the benchmark vault of the whole-process benchmarks: FIELDS fields, ten to a section, as
// the Google Benchmark programs build them, sealed under bench_password in DOCUMENTS/Keldrin.
// Usage: make_bench_vault DOCUMENTS FIELDS
#include "bench_support.h"
#include "vault/vault_file.h"

#include <charconv>
#include <iostream>
#include <string_view>

using namespace keldrin;

int main(int argc, char** argv) {
    int fields = 0;
    const std::string_view count = argc == 3 ? argv[2] : "";
    if (argc != 3 || std::from_chars(count.data(), count.data() + count.size(), fields).ec != std::errc{} ||
        fields < 1) {
        std::cerr << "usage: make_bench_vault DOCUMENTS FIELDS\n";
        return 2;
    }
    auto path = vault_file_path(argv[1]);
    if (!path) {
        std::cerr << "make_bench_vault: " << path.error().text << '\n';
        return 1;
    }
    const Keldrin vault = bench::make_account_vault(fields, 10, [](int s, int f, SecretString value) {
        return Field{s * 10 + f, SecretString(bench::account_titles[f]), bench::account_types[f],
                     std::move(value), f};
    });
    if (auto written =
            write_vault_file(*path, key_from_password(bench::bench_password), vault, system_file_io());
        !written) {
        std::cerr << "make_bench_vault: " << written.error() << '\n';
        return 1;
    }
    std::cout << path->native() << '\n';
    return 0;
}
