#pragma once
// Terminal input as bytes to events, with no I/O: the reader (term/input.hpp) feeds it what it reads.
//
// The decoder is incremental: a sequence split across reads is completed by the next read, and a lone
// ESC is only taken for the Esc key once the reader knows that no more bytes are waiting (flush).
// Bytes it cannot make sense of (invalid UTF-8, unknown, malformed or overlong sequences) are dropped;
// decoding never blocks and never throws.

#include <string>
#include <string_view>
#include <vector>

#include "term/event.hpp"

namespace term {

class Decoder {
public:
    // Decodes `bytes`, appending every complete event to `out`; an incomplete sequence at the end is
    // kept for the next call.
    void feed(std::string_view bytes, std::vector<Event>& out);
    // No more input is waiting: what is left is finished as far as it goes (ESC alone is the Esc key,
    // ESC followed by [ or O is Alt with that character) and anything else incomplete is dropped.
    void flush(std::vector<Event>& out);
    // True while an incomplete sequence waits for more bytes.
    bool incomplete() const { return !pending_.empty(); }

private:
    void run(std::vector<Event>& out, bool at_end);

    std::string pending_;
    bool skipping_ = false;  // inside an overlong control sequence, dropped up to its final byte
};

// Decodes a whole input at once, as if nothing more were waiting after it.
std::vector<Event> decode_all(std::string_view bytes);

}  // namespace term
