#include <array>
#include <mutex>

#include "ui/screen.hpp"

namespace tw {

void draw_frame(term::Buffer& frame, const AppHandle& app) {
    const std::array<term::Constraint, 2> parts = {term::Constraint::length(6), term::Constraint::min(0)};
    const std::vector<term::Rect> boxes = term::split_vertical(frame.area(), parts);
    // Held only while both boxes are built: the toolkit writes the terminal after this returns.
    std::lock_guard lock(app->mutex);
    render_summary(app->app, frame, boxes[0]);
    render_table(app->app, frame, boxes[1]);
}

}  // namespace tw
