#pragma once
// The price line of each symbol since the client started: a fixed number of time buckets a symbol,
// whatever the feed sends, so that 100,000 symbols cost about 22 MB. A bucket holds the last price
// seen in its time; when the day outgrows the buckets, every bucket's span doubles and neighbours
// merge. All lines share one time origin; a line catches up with the current span when it is next
// written or read, so a doubling costs nothing at the moment it happens.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

inline constexpr std::size_t LINE_BUCKETS = 48;
// The span of a bucket while the line is young; it doubles as often as the day needs.
inline constexpr double FIRST_BUCKET_SECONDS = 15.0;

struct PriceLine {
    static constexpr float NONE = std::numeric_limits<float>::quiet_NaN();
    std::array<float, LINE_BUCKETS> close{};  // the last price of each bucket; NaN where none was seen
    double high = 0.0;                        // the highest and lowest price seen, exactly as sent
    double low = 0.0;
    std::uint8_t level = 0;  // a bucket spans FIRST_BUCKET_SECONDS * 2^level
    bool used = false;       // false: nothing recorded yet (a new symbol, or a line handed on)

    // The bucket level that holds `seconds` since the origin.
    static std::uint8_t level_for(double seconds);
    // Exact: a power of two times the first span (level stays at most 60).
    static double span(std::uint8_t level) {
        return FIRST_BUCKET_SECONDS * static_cast<double>(std::uint64_t{1} << level);
    }
    // Merges neighbouring buckets until the line is at `target`.
    void raise_to(std::uint8_t target);
    void record(double price, double seconds) { record(price, seconds, level_for(seconds)); }
    // The same, with `target` = level_for(seconds) worked out by the caller. Inline: an update records
    // every row it stores.
    void record(double price, double seconds, std::uint8_t target) {
        if (!used) start(price, target);
        if (level < target) raise_to(target);
        const auto bucket = std::min(LINE_BUCKETS - 1, static_cast<std::size_t>(seconds / span(level)));
        close[bucket] = static_cast<float>(price);
        high = std::max(high, price);
        low = std::min(low, price);
    }
    // A line's first price: no bucket seen, at level `target`.
    void start(double price, std::uint8_t target);
};

// The lines, each with a number that stays while its symbol is in the rows. Kept in chunks that never
// move, so a new line costs no copy of the others.
class PriceLines {
public:
    using Seconds = double (*)();
    static double steady_seconds();

    // The clock, in seconds on any origin; the first record sets the lines' origin.
    explicit PriceLines(Seconds clock = steady_seconds) : clock_(clock) {}
    PriceLines(const PriceLines& other);
    PriceLines& operator=(const PriceLines& other);
    PriceLines(PriceLines&&) = default;
    PriceLines& operator=(PriceLines&&) = default;

    // A line for a new symbol: a freed one, or a new one.
    std::uint32_t take();
    // The symbol of `line` is gone: its line may serve another one, started afresh.
    void free(std::uint32_t line);

    // A time of the clock, and the bucket level it falls in: taken once for the rows of one message.
    struct Moment {
        double seconds = 0.0;
        std::uint8_t level = 0;
    };
    Moment moment() const;

    // Records `price` on `line` at the clock's time, or at `at`.
    void record(std::uint32_t line, double price) { record(line, price, moment()); }
    void record(std::uint32_t line, double price, const Moment& at_time) {
        if (line == NO_LINE) return;
        // A price that is no number, or none (0 means no trade yet), would only flatten the line.
        if (!(price > 0.0) || !std::isfinite(price)) return;
        at(line).record(price, at_time.seconds, at_time.level);
    }
    // A copy of `line` brought to the current span, and the seconds since the origin.
    PriceLine read(std::uint32_t line, double* seconds_now = nullptr) const;

    std::size_t size() const { return count_; }
    // The bytes the lines hold (chunks and the list of free lines).
    std::size_t bytes() const;

private:
    static constexpr std::size_t CHUNK = 1024;

public:
    static constexpr std::uint32_t NO_LINE = UINT32_MAX;

private:
    PriceLine& at(std::uint32_t line) { return (*chunks_[line / CHUNK])[line % CHUNK]; }
    const PriceLine& at(std::uint32_t line) const { return (*chunks_[line / CHUNK])[line % CHUNK]; }
    double now() const;

    Seconds clock_;
    mutable std::optional<double> origin_;
    using Chunk = std::array<PriceLine, CHUNK>;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::size_t count_ = 0;
    std::vector<std::uint32_t> free_;
};

}  // namespace tw
