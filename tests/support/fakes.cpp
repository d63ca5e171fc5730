/*
 * Gives each TestContext its own temporary Documents folder, removed with everything in it on
 * destruction, runs the lock probe at every message box, and returns captured debug text as lines.
 */
#include "support/fakes.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace keldrin::testing {
namespace {

std::vector<std::string> take_lines(std::ostringstream& stream) {
    std::vector<std::string> lines;
    std::istringstream in(stream.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Emptying the stream means each call returns only the lines written since the previous call.
    stream.str("");
    return lines;
}

} // namespace

TestContext::TestContext() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keldrin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    desktop.documents = pattern;
    desktop.on_message = [this] { lock_probe(); };
}

TestContext::~TestContext() {
    std::error_code ignored;
    std::filesystem::remove_all(desktop.documents, ignored);
}

std::vector<std::string> TestContext::take_out_lines() {
    return take_lines(out);
}
std::vector<std::string> TestContext::take_err_lines() {
    return take_lines(err);
}

} // namespace keldrin::testing
