/*
 * Takes the terminal over and gives it back through the signal layer, and draws frames as
 * differences between two buffers. A frame goes from begin_frame() through the caller's drawing
 * into current_ to end_frame(), which renders it against previous_ into out_ and hands the bytes
 * to detail::write_frame. While whole_ is set, previous_ is not relied on and the screen is
 * cleared and redrawn.
 */
#include "term/terminal.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <sys/ioctl.h>
#include <termios.h>

#include "term/signals.hpp"

namespace term {

std::optional<Size> terminal_size(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    // A terminal that reports no size gives Size{0, 0}, not std::nullopt.
    return Size{ws.ws_col, ws.ws_row};
}

TerminalGuard::TerminalGuard(int tty_fd, int out_fd) {
    if (detail::taken_over()) throw std::logic_error("the terminal is already taken over");
    termios saved{};
    if (tcgetattr(tty_fd, &saved) != 0) throw std::system_error(errno, std::generic_category());
    termios raw = saved;
    cfmakeraw(&raw);
    // A blocking read returns as soon as one byte is there, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    const int error = detail::take_over(tty_fd, out_fd, saved, raw, ENTER_SEQUENCE);
    if (error != 0) throw std::system_error(error, std::generic_category());
}

TerminalGuard::~TerminalGuard() {
    try {
        restore();
    } catch (const std::system_error&) {
        // The program is ending anyway; there is nobody left to tell.
    }
}

bool TerminalGuard::active() const { return detail::taken_over(); }

void TerminalGuard::restore() {
    const int error = detail::give_back(LEAVE_SEQUENCE);
    if (error != 0) throw std::system_error(error, std::generic_category());
}

Terminal::Terminal(int fd) : fd_(fd), previous_(Rect{}), current_(Rect{}) {
    const std::optional<Size> s = terminal_size(fd);
    if (!s) throw std::system_error(errno, std::generic_category());
    previous_ = Buffer(Rect{0, 0, s->width, s->height});
    current_ = previous_;
}

Terminal::~Terminal() {
    if (state_.cursor_hidden) detail::write_frame(fd_, SHOW_CURSOR);
}

Buffer& Terminal::begin_frame() {
    const std::optional<Size> s = terminal_size(fd_);
    if (!s) throw std::system_error(errno, std::generic_category());
    const Rect area{0, 0, s->width, s->height};
    if (area != current_.area()) {
        previous_ = Buffer(area);
        current_ = Buffer(area);
        whole_ = true;
    }
    // Asking clears the request, so whole_ has to carry it until a frame is written, even if the
    // drawing throws.
    if (detail::take_redraw_request()) {
        // The terminal was given back and taken over again: it shows something else, cursor included.
        state_ = RenderState{};
        whole_ = true;
    }
    // After the swap in end_frame() this buffer holds an older frame, whose cells must not show
    // through.
    current_.reset();
    return current_;
}

void Terminal::end_frame() {
    out_.clear();
    if (!whole_ && current_.looks_like(previous_)) {
        // The terminal already shows this frame: not even the synchronized-output markers are sent.
        last_bytes_ = 0;
        return;
    }
    if (whole_)
        render_full_into(out_, current_, state_);
    else
        render_diff_into(out_, previous_, current_, state_);
    last_bytes_ = out_.size();
    // Until the write succeeds the screen's content is unknown.
    whole_ = true;
    // A frame abandoned for a stop also returns 0, but leaves a redraw request, so the next
    // begin_frame() sets whole_ again.
    const int error = detail::write_frame(fd_, out_);
    if (error != 0) {
        state_ = RenderState{};
        throw std::system_error(error, std::generic_category());
    }
    whole_ = false;
    // Swapping keeps both buffers' storage in use, with no cell copied.
    std::swap(previous_, current_);
}

void Terminal::send(std::string_view bytes) {
    if (bytes.empty()) return;
    const int error = detail::write_frame(fd_, bytes);
    if (error != 0) throw std::system_error(error, std::generic_category());
}

void Terminal::show_cursor() {
    const int error = detail::write_frame(fd_, SHOW_CURSOR);
    if (error != 0) throw std::system_error(error, std::generic_category());
    // Cleared only after the write succeeded; otherwise the destructor still tries to show the
    // cursor.
    state_.cursor_hidden = false;
}

}  // namespace term
