#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace keldrin::testing {

struct ProcessResult {
    int exit_status = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with the arguments, feeds `input` to its standard input and collects both outputs.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::string& input);

// Runs keldrin-headless over the Documents folder `documents`.
ProcessResult run_headless(const std::filesystem::path& documents, const std::string& input);

// Splits text into its lines, without the line feeds.
std::vector<std::string> lines_of(const std::string& text);

} // namespace keldrin::testing
