#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace keldrin::platform {

enum class MessageIcon { Error, Warning, Info };

// One simulated key event. A character key carries the code point it types.
struct KeyEvent {
    enum class Key { Character, Return, Tab };
    Key key = Key::Character;
    char32_t character = 0;
    bool press = true; // false: release
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Everything the commands need from the desktop besides the window.
class Desktop {
public:
    virtual ~Desktop() = default;

    // A modal message box with one OK button and no owner; returns once it is dismissed.
    virtual void show_message(std::string_view title, std::string_view text, MessageIcon icon) = 0;

    // Replaces the clipboard's content with the text, marked as a secret for clipboard managers.
    [[nodiscard]] virtual std::expected<void, std::string> put_on_clipboard(std::string_view text) = 0;

    // Sends the events to whatever window has the keyboard focus. Delivering fewer events than
    // given is a failure.
    [[nodiscard]] virtual std::expected<void, std::string>
    send_key_events(std::span<const KeyEvent> events) = 0;

    // Gives up the primary selection (the text last selected, which a middle click pastes) if this
    // process holds it. The clipboard is left as it is.
    virtual void clear_primary_selection() {}

    // Hands the link, whole, to the desktop's default handler; never through a shell.
    virtual void open_link(std::string_view link) = 0;

    // The user's Documents folder, made first where it is missing.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> documents_folder() = 0;
};

} // namespace keldrin::platform
