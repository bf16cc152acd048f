// Feeds one record stream, cut into chunks, through the record reader and
// compares the outcome with the record read from the whole stream at once.
// Input: the first byte gives how many chunk sizes follow (1-16), each size
// byte is cycled through to cut the rest, the stream. Two readers run: one at
// the real limit and one at a 64-byte limit, so both sides of it are reached.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "feed/quic_record.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void run(std::string_view sizes, std::string_view stream, std::uint32_t limit) {
    tw::QuicRecordReader reader(limit);
    std::size_t offset = 0;
    for (std::size_t k = 0; offset < stream.size() && !reader.done(); ++k) {
        // A chunk as the transport hands it over: 1 to 255 bytes; a size of 0
        // commits nothing first.
        const std::size_t want = static_cast<unsigned char>(sizes[k % sizes.size()]);
        if (want == 0) {
            const std::size_t before = reader.taken();
            reader.commit(0);
            check(reader.taken() == before);
        }
        std::string_view chunk = stream.substr(offset, std::max<std::size_t>(want, 1));
        offset += chunk.size();
        while (!chunk.empty() && !reader.done()) {
            const auto space = reader.space();
            check(!space.empty());
            const std::size_t n = std::min(space.size(), chunk.size());
            std::memcpy(space.data(), chunk.data(), n);
            reader.commit(n);
            chunk.remove_prefix(n);
        }
        if (reader.done()) check(reader.space().empty());
    }

    // The same record read from the whole stream.
    if (stream.size() < 4) {
        check(reader.state() == tw::QuicRecordReader::State::Length && reader.taken() == stream.size());
        return;
    }
    auto byte = [&](int i) { return std::uint32_t{static_cast<unsigned char>(stream[i])}; };
    const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    check(reader.length() == length);
    if (length > limit) {
        // Dropped unread: nothing past the length is taken or kept.
        check(reader.state() == tw::QuicRecordReader::State::Oversized && reader.taken() == 4);
        check(reader.payload().empty());
        return;
    }
    const std::string_view body = stream.substr(4);
    if (body.size() >= length) {
        // Nothing after the record is taken.
        check(reader.state() == tw::QuicRecordReader::State::Complete && reader.taken() == 4 + std::size_t{length});
        check(reader.payload() == body.substr(0, length));
    } else {
        check(reader.state() == tw::QuicRecordReader::State::Payload && reader.taken() == stream.size());
        check(reader.payload().size() == length);
        check(std::string_view(reader.payload()).substr(0, body.size()) == body);
        check(reader.space().size() == length - body.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    const std::size_t count = static_cast<unsigned char>(input[0]) % 16 + 1;
    if (input.size() < 1 + count) return 0;
    const std::string_view sizes = input.substr(1, count);
    const std::string_view stream = input.substr(1 + count);
    run(sizes, stream, tw::QUIC_RECORD_LIMIT);
    run(sizes, stream, 64);
    return 0;
}
