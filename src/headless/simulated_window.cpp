/*
 * Keeps a pretend window's position, size, resizability and visibility in fields, so commands that
 * drive a window succeed without one. Every method, getters included, sets m_touched, which
 * take_touched reads and clears so the caller prints the state after a command that used the
 * window.
 */
#include "headless/simulated_window.h"

namespace keldrin::headless {

std::expected<platform::Point, std::string> SimulatedWindow::inner_position() {
    m_touched = true;
    return m_position;
}

std::expected<platform::Size, std::string> SimulatedWindow::inner_size() {
    m_touched = true;
    return m_size;
}

std::expected<void, std::string> SimulatedWindow::set_resizable(bool resizable) {
    m_touched = true;
    m_resizable = resizable;
    return {};
}

std::expected<void, std::string> SimulatedWindow::set_position(platform::Point outer_position) {
    m_touched = true;
    m_position = outer_position; // no frame: the client area sits at the outer corner
    return {};
}

std::expected<void, std::string> SimulatedWindow::set_inner_size(platform::Size size) {
    m_touched = true;
    m_size = size;
    return {};
}

std::expected<void, std::string> SimulatedWindow::show() {
    m_touched = true;
    m_visible = true;
    return {};
}

std::expected<void, std::string> SimulatedWindow::hide() {
    m_touched = true;
    m_visible = false;
    return {};
}

void SimulatedWindow::write_state(std::ostream& out) const {
    // Writes one JSON line, with the numbers as the stream formats them and the flags as true or
    // false.
    out << "{\"window\":{\"x\":" << m_position.x << ",\"y\":" << m_position.y << ",\"width\":" << m_size.width
        << ",\"height\":" << m_size.height << ",\"resizable\":" << (m_resizable ? "true" : "false")
        << ",\"visible\":" << (m_visible ? "true" : "false") << "}}\n";
}

} // namespace keldrin::headless
