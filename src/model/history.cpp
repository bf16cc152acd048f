/*
 * Keeps each line's prices in 48 buckets whose span doubles as time passes, and hands out line
 * numbers. level_for picks the level for a time, and raise_to merges a line's buckets up to it.
 * take reuses freed numbers before it adds new ones. read raises only its copy, so the stored line
 * keeps its old level until it is next recorded on.
 */
#include "model/history.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

std::uint8_t PriceLine::level_for(double seconds) {
    // Level 0 covers 48 * 15 = 720 seconds, so 719 gives 0, while 720 gives 1 and 1440 gives 2.
    std::uint8_t level = 0;
    while (level < 60 && seconds >= span(level) * static_cast<double>(LINE_BUCKETS)) ++level;
    return level;
}

void PriceLine::raise_to(std::uint8_t target) {
    for (; level < target; ++level) {
        for (std::size_t i = 0; i < LINE_BUCKETS / 2; ++i) {
            // The later price of a pair wins unless it is NaN. Merging in place works because slot
            // i is written only after 2i and 2i + 1 are read.
            const float later = close[2 * i + 1];
            close[i] = std::isnan(later) ? close[2 * i] : later;
        }
        std::fill(close.begin() + LINE_BUCKETS / 2, close.end(), NONE);
    }
}

void PriceLine::start(double price, std::uint8_t target) {
    close.fill(NONE);
    level = target;
    high = low = price;
    used = true;
}

double PriceLines::steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double PriceLines::now() const {
    const double t = clock_();
    // Whichever call asks for the time first sets the origin, a const one included.
    if (!origin_) origin_ = t;
    return std::max(0.0, t - *origin_);
}

PriceLines::PriceLines(const PriceLines& other)
    : clock_(other.clock_), origin_(other.origin_), count_(other.count_), free_(other.free_) {
    for (const auto& chunk : other.chunks_) chunks_.push_back(std::make_unique<Chunk>(*chunk));
}

PriceLines& PriceLines::operator=(const PriceLines& other) {
    // The full copy is made before the move, so a failed allocation leaves this object as it was.
    if (this != &other) *this = PriceLines(other);
    return *this;
}

std::uint32_t PriceLines::take() {
    if (!free_.empty()) {
        const std::uint32_t line = free_.back();
        free_.pop_back();
        return line;
    }
    if (count_ == chunks_.size() * CHUNK) chunks_.push_back(std::make_unique<Chunk>());
    return static_cast<std::uint32_t>(count_++);
}

void PriceLines::free(std::uint32_t line) {
    // The next record then starts the line afresh. Freeing a line twice would hand it to two
    // symbols.
    at(line).used = false;
    free_.push_back(line);
}

PriceLines::Moment PriceLines::moment() const {
    const double t = now();
    return {t, PriceLine::level_for(t)};
}

PriceLine PriceLines::read(std::uint32_t line, double* seconds_now) const {
    const double t = now();
    if (seconds_now) *seconds_now = t;
    if (line == NO_LINE || line >= count_) return {};
    PriceLine copy = at(line);
    if (copy.used) copy.raise_to(PriceLine::level_for(t));
    return copy;
}

std::size_t PriceLines::bytes() const {
    return chunks_.size() * sizeof(Chunk) + chunks_.capacity() * sizeof(void*) +
           free_.capacity() * sizeof(std::uint32_t);
}

}  // namespace tw
