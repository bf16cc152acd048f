#include <array>
#include <mutex>

#include "ui/screen.hpp"

namespace tw {

namespace {

constexpr std::uint16_t SUMMARY_ROWS = 6;
// Paging depends on the height alone; any width gives the same rows.
constexpr std::uint16_t ANY_WIDTH = 80;
constexpr std::size_t PAGE_WITHOUT_SIZE = 20;

}  // namespace

FrameAreas frame_areas(term::Rect screen) {
    const std::array<term::Constraint, 2> parts = {term::Constraint::length(SUMMARY_ROWS), term::Constraint::min(0)};
    const std::vector<term::Rect> boxes = term::split_vertical(screen, parts);
    return {boxes[0], boxes[1]};
}

std::size_t page_size(std::optional<std::uint16_t> height) {
    if (!height) return PAGE_WITHOUT_SIZE;
    const FrameAreas boxes = frame_areas(term::Rect{0, 0, ANY_WIDTH, *height});
    const auto areas = table_box_areas(boxes.table_box.inner(1));
    return areas ? table_rows(areas->table) : 0;
}

void draw_frame(term::Buffer& frame, const AppHandle& app) {
    const FrameAreas boxes = frame_areas(frame.area());
    // Held only while both boxes are built: the toolkit writes the terminal after this returns.
    std::lock_guard lock(app->mutex);
    render_summary(app->app, frame, boxes.summary);
    render_table(app->app, frame, boxes.table_box);
}

void draw_frame(term::Buffer& frame, const AppHandle& app, const Palette& palette) {
    draw_frame(frame, app);
    apply_palette(frame, palette);
}

}  // namespace tw
