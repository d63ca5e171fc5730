#pragma once

#include "platform/desktop.h"

#include <filesystem>
#include <ostream>
#include <utility>

namespace keldrin::headless {

// Stands in for the desktop: every effect becomes one JSON line on `out`, and message boxes are
// dismissed at once.
class RecordingDesktop final : public platform::Desktop {
public:
    RecordingDesktop(std::ostream& out, std::filesystem::path documents)
        : m_out(out), m_documents(std::move(documents)) {}

    void show_message(std::string_view title, std::string_view text, platform::MessageIcon icon) override;
    [[nodiscard]] std::expected<void, std::string> put_on_clipboard(std::string_view text) override;
    [[nodiscard]] std::expected<void, std::string>
    send_key_events(std::span<const platform::KeyEvent> events) override;
    void open_link(std::string_view link) override;
    [[nodiscard]] std::expected<std::filesystem::path, std::string> documents_folder() override;

private:
    std::ostream& m_out;
    std::filesystem::path m_documents;
};

} // namespace keldrin::headless
