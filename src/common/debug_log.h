#pragma once

#include <ostream>
#include <string_view>

namespace keldrin {

// The commands' debug lines: one line each, ending with a line feed, flushed at once. The app writes
// them to standard output and standard error; the headless runner sends both to standard error.
class DebugLog {
public:
    DebugLog(std::ostream& out, std::ostream& err) : m_out(&out), m_err(&err) {}

    void out(std::string_view line) const { *m_out << line << '\n' << std::flush; }
    void err(std::string_view line) const { *m_err << line << '\n' << std::flush; }

private:
    std::ostream* m_out;
    std::ostream* m_err;
};

} // namespace keldrin
