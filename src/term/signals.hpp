#pragma once
// The signal machinery behind TerminalGuard and Terminal: the handlers that give the terminal back
// (and take it over again after a stop), and the hold that keeps them from running while a frame is
// written.
//
// One owner of the terminal's output at a time: nobody, the frame writer, or a signal being handled.
// A terminate or job signal that arrives while a frame is written is held back (on the writing thread
// by the signal mask, on any other thread by a pending bit) and handled as soon as the frame is
// complete, so the restore bytes never cut a frame. A frame write never holds signals back without
// bound: once a terminate signal waits, a terminal that takes no more bytes gets a short grace period,
// then the frame is abandoned; a stop signal (Ctrl-Z) gets a shorter one and the frame is drawn whole
// once the program is continued. The give-back bytes themselves are written with a bounded wait and left
// out when the terminal does not take them. The bytes go through a descriptor of our own, the terminal
// opened again with O_NONBLOCK: that flag belongs to the open file description, and the one behind
// standard output is shared with the shell, which a kill -9 in mid-write would leave non-blocking.
// Fatal signals (crashes) run on an alternate stack, so a stack overflow still gives the
// terminal back. Handlers only write precomputed bytes, call tcsetattr with precomputed settings, poll
// and set flags.

#include <string_view>

#include <termios.h>

namespace term::detail {

// Raw mode (`raw`) on `tty_fd`, then `enter` written to `out_fd`, with the handlers installed; `saved`
// is what give_back() restores. Returns 0 or an errno value, in which case nothing is left changed.
int take_over(int tty_fd, int out_fd, const termios& saved, const termios& raw, std::string_view enter);
// Removes the handlers, restores the saved settings and writes `leave`, then lets signals held back
// during the last frame act as they would have without us. Returns 0 or an errno value. Does nothing
// when the terminal is not taken over.
int give_back(std::string_view leave);
bool taken_over();

// Writes a frame with the handled signals held back until it is complete (or abandoned, see above).
// Returns 0 or an errno value (ETIMEDOUT for an abandoned frame).
int write_frame(int fd, std::string_view bytes);
// True once after the terminal was taken over again (SIGCONT): the next frame must be drawn whole.
bool take_redraw_request();

}  // namespace term::detail
