#pragma once
// Taking over the terminal and giving it back, and the full-screen terminal object that draws frames.
//
// TerminalGuard switches raw mode on (no echo, no line editing, no signal characters, so Control-c
// arrives as a key), enters the alternate screen and switches mouse reporting on. It gives the terminal
// back on every way out: restore() or its destructor; SIGTERM, SIGHUP, SIGINT and SIGQUIT (restored,
// then the signal is raised again with its previous disposition, so by default the process ends with
// status 128 + the signal number); SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL and SIGSYS (restored, then
// the previous handler or the default action runs); std::exit (an atexit hook). A SIGTSTP from
// outside gives the terminal back before the process stops; SIGCONT takes it over again and the next
// frame is drawn whole. Signals that arrive while a frame is written wait until the frame is complete,
// so a frame never mixes with the restore bytes; a terminal that stops reading holds them back only
// briefly (see term/signals.hpp). A crash, a stack overflow included, gives the terminal back too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "term/buffer.hpp"
#include "term/render.hpp"

namespace term {

// Alternate screen, then mouse reporting: press and release, motion with a button held, all motion,
// decimal coordinates, SGR coordinates.
inline constexpr std::string_view ENTER_SEQUENCE = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
// Leave the alternate screen, then mouse reporting off in the reverse order.
inline constexpr std::string_view LEAVE_SEQUENCE = "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

struct Size {
    std::uint16_t width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// The size of the terminal behind `fd`; std::nullopt when it cannot be read (errno tells why).
std::optional<Size> terminal_size(int fd);

class TerminalGuard {
public:
    // Raw mode on `tty_fd`, then ENTER_SEQUENCE written to `out_fd`; installs the signal handlers.
    // Throws std::system_error when the terminal cannot be taken over (nothing is left changed), and
    // std::logic_error when another guard is active.
    explicit TerminalGuard(int tty_fd = 0, int out_fd = 1);
    ~TerminalGuard();  // restore(), with errors dropped
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;

    // Gives the terminal back: raw mode off (the saved settings), LEAVE_SEQUENCE, flush; then removes
    // the signal handlers. Showing the cursor is the Terminal's part. Idempotent; throws
    // std::system_error when the terminal cannot be written or set.
    void restore();
    bool active() const;
};

// A full-screen terminal over a file descriptor (standard output by default). It reads the size when
// created and writes nothing then; draw() fills a frame of the terminal's current size and writes only
// the cells that changed since the previous frame, nothing at all when none did (the whole frame after a size change,
// the first time and after the process was continued from a stop).
class Terminal {
public:
    explicit Terminal(int fd = 1);  // throws std::system_error when the size cannot be read
    ~Terminal();                    // shows the cursor if a frame hid it
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::optional<Size> size() const { return terminal_size(fd_); }

    // Calls frame_fn(Buffer&) with a blank frame whose area is the terminal size, then writes the
    // difference. Throws std::system_error when the size cannot be read or the terminal written.
    template <class FrameFn>
    void draw(FrameFn&& frame_fn) {
        Buffer& frame = begin_frame();
        std::forward<FrameFn>(frame_fn)(frame);
        end_frame();
    }

    void show_cursor();  // writes CSI ?25h now; throws std::system_error when it cannot
    // Writes bytes that are no part of a frame (a bell, a notification) between two frames, by the
    // frame's own writer, so that a signal's bytes never interleave with them. Changes nothing the
    // renderer knows of the screen: the bytes must not move the cursor or draw. Throws
    // std::system_error when the terminal cannot be written.
    void send(std::string_view bytes);
    bool cursor_hidden() const { return state_.cursor_hidden; }
    const Buffer& last_frame() const { return previous_; }  // what the terminal now shows
    std::size_t last_frame_bytes() const { return last_bytes_; }

private:
    Buffer& begin_frame();
    void end_frame();

    int fd_;
    Buffer previous_;
    Buffer current_;
    RenderState state_;
    bool whole_ = true;  // the screen's content is unknown: clear and draw everything
    std::string out_;
    std::size_t last_bytes_ = 0;
};

}  // namespace term
