// The terminal toolkit's costs: bytes and time to put a typical 200x60 frame on screen when 1% of
// its cells change, next to a full redraw of the same frame.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "term/term.hpp"

namespace {

using namespace term;

// The frame has 12,000 cells. The row count in typical_frame and the coordinates in changed_frame
// are worked out from this size and the layout, so they have to change together.
constexpr std::uint16_t kWidth = 200, kHeight = 60;

// A screen like the scanner's: a summary box, a table box with a tab bar, a header line, striped
// rows of coloured numbers and a footer.
Buffer typical_frame() {
    // The summary box takes the top six rows, its border and four lines of text; the table box
    // gets the other 54.
    Buffer buf(Rect{0, 0, kWidth, kHeight});
    const Constraint parts[] = {Constraint::length(6), Constraint::min(0)};
    const auto areas = split_vertical(buf.area(), parts);
    Rect inner = draw_block(
        buf, areas[0], Block{{{" market scanner ", Style{}}}, {{" v0.9.5 ", Style{.fg = colors::dark_gray}}}, Style{}});
    const Line summary[] = {
        {{"●", Style{.fg = colors::green}},
         {" Connected  │  812 symbols  │  ", Style{}},
         {"▲ 402", Style{.fg = colors::green}},
         {"  ", Style{}},
         {"▼ 371", Style{.fg = colors::red}},
         {"  ", Style{}},
         {"─ 39", Style{.fg = colors::dark_gray}}},
        {{"Sectors:  ", Style{.fg = colors::dark_gray}},
         {"Technology ", Style{}},
         {"+1.8%", Style{.fg = colors::green}}},
        {{"$ Leaders:  ", Style{.fg = colors::dark_gray}},
         {"ABCD", Style{.fg = colors::white, .bold = true}},
         {" $812.4M", Style{}}},
        {{"HOD Breaks:  ", Style{.fg = colors::dark_gray}}, {"7 symbols", Style{}}},
    };
    // The sum of a uint16_t and an int is an int, which the braces of Rect would reject as
    // narrowing, hence the casts here and below.
    for (std::uint16_t i = 0; i < 4; ++i)
        draw_line(buf, Rect{inner.x, static_cast<std::uint16_t>(inner.y + i), inner.width, 1}, summary[i]);
    inner = draw_block(buf, areas[1], Block{});
    draw_line(buf, Rect{inner.x, inner.y, inner.width, 1},
              Line{{"[1:Volume]", Style{.fg = colors::black, .bg = colors::white, .bold = true}},
                   {" [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]",
                    Style{.fg = colors::dark_gray}}});
    Table t;
    t.widths = {7, 8, 8, 8, 7, 8, 8, 7, 8, 7};
    for (const char* h : {" Sym", " Last", " Chg%", " Vol", " RVol", " Gap%", " HOD", " HOD#", " $Vol", " VPM"})
        t.header.cells.push_back({h, Style{}});
    t.header.style = Style{.fg = colors::white, .bold = true, .underlined = true};
    // The fixed seed makes each call return the same frame, so the benchmarks work on equal
    // content.
    std::mt19937 rng(7);
    // Twelve rows are not data: six for the summary box, two for the table box's border, and one
    // each for the tab bar, the blank line below it, the header and the footer. That leaves 48.
    for (int r = 0; r < kHeight - 12; ++r) {
        TableRow row;
        const double chg = std::uniform_real_distribution<double>(-9, 9)(rng);
        const Color c = chg >= 0 ? colors::green : colors::red;
        row.cells = {{" SYM" + std::to_string(r), Style{.fg = colors::white, .bold = true}},
                     {"  " + std::to_string(10 + r) + ".25", Style{}},
                     {"  " + std::to_string(chg).substr(0, 4) + "%", Style{.fg = c}},
                     {"    1.2M", Style{}},
                     {"  2.31x", Style{.fg = colors::cyan}},
                     {"  +0.4%", Style{.fg = colors::green}},
                     {"  " + std::to_string(11 + r) + ".10", Style{}},
                     {"      3", Style{.fg = colors::yellow}},
                     {"  $95.1K", Style{}},
                     {"   12K", Style{}}};
        row.style = Style{.bg = r % 2 ? Color::rgb(20, 20, 28) : Color::default_color()};
        t.rows.push_back(row);
    }
    // The table starts two rows down, below the tab bar and a blank line; the height gives up one
    // more row for the footer.
    draw_table(buf,
               Rect{inner.x, static_cast<std::uint16_t>(inner.y + 2), inner.width,
                    static_cast<std::uint16_t>(inner.height - 3)},
               t);
    draw_line(buf, Rect{inner.x, static_cast<std::uint16_t>(inner.bottom() - 1), inner.width, 1},
              Line{{"1-9", Style{.fg = colors::yellow}},
                   {":tabs  ", Style{}},
                   {"q", Style{.fg = colors::yellow}},
                   {":quit  ", Style{}},
                   {"12/340", Style{.fg = colors::dark_gray}}});
    return buf;
}

// 1% of the cells (120) change their digit, either scattered one by one over the table or in runs
// of four, as when a price's last digits change.
Buffer changed_frame(const Buffer& base, bool clustered) {
    // Starting from a copy lets the loop tell changed cells from untouched ones by comparing with
    // base.
    Buffer cur = base;
    std::mt19937 rng(11);
    const std::size_t target = std::size_t{kWidth} * kHeight / 100;
    std::size_t changed = 0;
    while (changed < target) {
        const auto x = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 84)(rng));
        // Rows 10 to 57 are the 48 data rows, so the boxes, tab bar, header and footer stay as
        // they are. The 84 columns by 48 rows hold 4,032 cells, far more than the 120 needed, so
        // the loop ends.
        const auto y = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(10, kHeight - 3)(rng));
        const int run = clustered ? 4 : 1;
        for (int i = 0; i < run && changed < target; ++i) {
            Cell& cell = cur.at(static_cast<std::uint16_t>(x + i), y);
            // A cell hit before is skipped and not counted, so exactly 120 cells differ at the end
            // even when runs overlap.
            if (cell != base.at(static_cast<std::uint16_t>(x + i), y)) continue;
            // A "7" becomes "8" and anything else, blanks included, becomes "7", so the new symbol
            // is sure to differ from the old one.
            cell.symbol = cell.symbol == "7" ? "8" : "7";
            ++changed;
        }
    }
    return cur;
}

// Stands for a terminal that has already shown frames: the cursor is hidden and the text
// attributes are at their defaults. Each timed pass takes a fresh copy, so nothing the renderer
// leaves in the state reaches the next pass.
RenderState steady_state() {
    RenderState s;
    s.cursor_hidden = true;
    s.sgr = Sgr{};
    return s;
}

// Both frames are built before the timed loop, so only rendering and the small reset are measured.
// The output string lives outside the loop because clear() keeps its capacity, and later passes
// need not grow it again.
void BM_Diff(benchmark::State& state, bool clustered) {
    const Buffer prev = typical_frame();
    const Buffer cur = changed_frame(prev, clustered);
    std::string out;
    for (auto _ : state) {
        RenderState rs = steady_state();
        out.clear();
        render_diff_into(out, prev, cur, rs);
        benchmark::DoNotOptimize(out.data());
    }
    // Every pass renders the same pair of frames, so the size left by the last pass stands for all
    // of them.
    state.counters["bytes"] = static_cast<double>(out.size());
}

// BENCHMARK registers a function that takes just the state, so these two wrappers fix the pattern
// of changes.
void BM_DiffScattered(benchmark::State& state) { BM_Diff(state, false); }
void BM_DiffClustered(benchmark::State& state) { BM_Diff(state, true); }

void BM_FullRedraw(benchmark::State& state) {
    // This is the same frame that BM_DiffScattered renders, since the seeds are fixed, so the two
    // byte counts can be compared directly.
    const Buffer cur = changed_frame(typical_frame(), false);
    std::string out;
    for (auto _ : state) {
        RenderState rs = steady_state();
        out.clear();
        render_full_into(out, cur, rs);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

// Passing one frame as both old and new leaves the cost of finding that nothing changed, the floor
// for any diff of this size.
void BM_UnchangedFrame(benchmark::State& state) {
    const Buffer frame = typical_frame();
    std::string out;
    for (auto _ : state) {
        RenderState rs = steady_state();
        out.clear();
        render_diff_into(out, frame, frame, rs);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

// Times the whole construction, including the layout, the formatting of numbers and the allocation
// of cells and strings, with no rendering to bytes.
void BM_BuildFrame(benchmark::State& state) {
    for (auto _ : state) {
        Buffer b = typical_frame();
        benchmark::DoNotOptimize(&b);
    }
}

// 100,000 symbols written as text: 500 lines of 200 cells, in spans of ten.
void BM_SetString100k(benchmark::State& state) {
    // Each pass makes 20 writes on each of 500 lines, 10,000 calls of ten cells.
    Buffer buf(Rect{0, 0, kWidth, 500});
    const std::string ascii = "1234.56 AB";
    const std::string mixed = "12.5% ▲ 漢字";  // box-drawing and wide characters take the slow path
    // Both strings are named objects of the same type, so the reference binds to one of them
    // without a copy.
    const std::string& text = state.range(0) == 0 ? ascii : mixed;
    for (auto _ : state) {
        for (std::uint16_t y = 0; y < 500; ++y)
            for (std::uint16_t x = 0; x < kWidth; x = static_cast<std::uint16_t>(x + 10))
                buf.set_string(x, y, text, Style{.fg = colors::green}, 10);
        benchmark::DoNotOptimize(&buf);
    }
}

// Each Arg is a run of its own: 0 selects the ASCII text and 1 the mixed text.
BENCHMARK(BM_SetString100k)->Arg(0)->Arg(1);
BENCHMARK(BM_DiffScattered);
BENCHMARK(BM_DiffClustered);
BENCHMARK(BM_FullRedraw);
BENCHMARK(BM_UnchangedFrame);
BENCHMARK(BM_BuildFrame);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace; the registrations above have
// run by the time main starts.
BENCHMARK_MAIN();
