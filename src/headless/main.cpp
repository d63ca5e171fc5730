// keldrin-headless: the app's command handler on standard input and output, without a window.
#include "commands/command_table.h"
#include "commands/session_commands.h"
#include "common/json_text.h"
#include "headless/recording_desktop.h"
#include "headless/simulated_window.h"
#include "headless/wiped_io.h"
#include "platform/linux/process_guard.h"

#include <iostream>
#include <malloc.h>
#include <string>
#include <string_view>
#include <unistd.h>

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
    bool refuse_attach = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--documents" && i + 1 < argc) {
            documents = argv[++i];
#ifdef KELDRIN_AUTOMATION
        } else if (arg == "--allow-memory-probe") {
            refuse_attach = false; // the tests read this process's memory to prove that logout wipes it
#endif
        } else {
            std::cerr << usage << '\n';
            return 2;
        }
    }

    if (auto guarded = keldrin::platform::keep_out_of_core_dumps(refuse_attach); !guarded) {
        std::cerr << "keldrin-headless: " << guarded.error() << '\n';
        return 1;
    }

    // The large buffers of a vault's read and save (the file image, the parser's, the sealed copy)
    // come from the heap and go back to it rather than to the system, so each one after the first
    // reuses pages already mapped instead of faulting in fresh zeroed ones. Every buffer that held a
    // secret is wiped before it is freed either way.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    // One heap for both threads: the writer thread would otherwise get an arena of its own, where the
    // sealed copy of the vault lands on fresh pages (faulted in anew, on top of the main heap's) instead
    // of reusing those that the read left free. Only one thread works on the vault at a time, so the
    // shared heap costs no waiting.
    mallopt(M_ARENA_MAX, 1);

    std::ios::sync_with_stdio(false);
    {
        // Calls come in and answers go out through buffers that are wiped as they are used.
        keldrin::headless::LineReader in{STDIN_FILENO};
        keldrin::headless::WipedOutputBuffer out_buffer{STDOUT_FILENO};
        std::ostream out{&out_buffer};
        keldrin::headless::RecordingDesktop desktop{out, documents};
        keldrin::headless::SimulatedWindow window;
        keldrin::CommandContext context{desktop, keldrin::DebugLog{std::cerr, std::cerr}, {}};
        // Saves take the app's road, on a thread of their own; each line still waits for its answer.
        keldrin::save_on_own_thread(context, {});

        while (const auto line = in.next()) {
            if (is_blank(*line)) continue;
            auto answer = keldrin::handle_call_json(context, window, *line);
            if (window.take_touched()) window.write_state(out);
            if (answer) {
                write_answer(out, answer->ok, answer->json);
            } else {
                keldrin::SecretString error;
                keldrin::write_json_string(error, answer.error());
                write_answer(out, false, error);
            }
        }
    }
#if defined(__SANITIZE_ADDRESS__)
    keldrin::platform::allow_attach_at_exit(); // the session is wiped by now
#endif
    return 0;
}
