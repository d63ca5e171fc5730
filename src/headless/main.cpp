// keldrin-headless: the app's command handler on standard input and output, without a window.
#include "commands/command_table.h"
#include "common/json_text.h"
#include "headless/recording_desktop.h"
#include "headless/simulated_window.h"

#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view usage = "usage: keldrin-headless [--documents DIR]";

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

void write_answer(std::ostream& out, bool ok, std::string_view value_json) {
    keldrin::SecretString line = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
    line += value_json;
    line += "}\n";
    out << line.view() << std::flush;
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path documents;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--documents" && i + 1 < argc) {
            documents = argv[++i];
        } else {
            std::cerr << usage << '\n';
            return 2;
        }
    }

    std::ios::sync_with_stdio(false);
    keldrin::headless::RecordingDesktop desktop{std::cout, documents};
    keldrin::headless::SimulatedWindow window;
    keldrin::CommandContext context{desktop, keldrin::DebugLog{std::cerr, std::cerr}, {}};

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!is_blank(line)) {
            auto answer = keldrin::handle_call_json(context, window, line);
            if (window.take_touched()) window.write_state(std::cout);
            if (answer) {
                write_answer(std::cout, answer->ok, answer->json);
            } else {
                keldrin::SecretString error;
                keldrin::write_json_string(error, answer.error());
                write_answer(std::cout, false, error);
            }
        }
        keldrin::wipe_bytes(line.data(), line.capacity());
    }
    return 0;
}
