// Draws the screen tests' market through the real terminal object, in the palette that the
// environment asks for as the program does, then waits for one byte on standard input, so that a test
// can read the screen in tmux.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "screen_support.hpp"
#include "term/terminal.hpp"

int main() {
    auto handle = tw::make_shared_app(50);
    handle->app = tw::testing::market_app();
    tw::View view;
    tw::open_layer(view, tw::Layer{tw::Over::Search, {}});
    const tw::Palette palette =
        tw::palette_of(std::getenv("COLORTERM"), std::getenv("NO_COLOR"), std::getenv("TAPEWATCHER_THEME"));
    term::Terminal terminal(1);
    terminal.draw([&](term::Buffer& frame) { tw::draw_frame(frame, handle, view, palette); });
    char byte = 0;
    return ::read(0, &byte, 1) >= 0 ? 0 : 1;
}
