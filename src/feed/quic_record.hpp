#pragma once
// One feed record read from its stream as the bytes arrive: a 4-byte
// big-endian length, then that many payload bytes. Nothing after the record
// is ever taken, and a length over the limit ends the record unread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tw {

inline constexpr std::uint32_t QUIC_RECORD_LIMIT = 2000000;

class QuicRecordReader {
public:
    enum class State : std::uint8_t { Length, Payload, Complete, Oversized };

    explicit QuicRecordReader(std::uint32_t limit = QUIC_RECORD_LIMIT) : limit_(limit) {}

    // Where the next bytes of the stream go: the rest of the length, or the
    // rest of the payload. Empty once the record is done.
    std::span<char> space();

    // `n` bytes, at most space().size(), were written to the start of space().
    void commit(std::size_t n);

    State state() const { return state_; }
    bool done() const { return state_ == State::Complete || state_ == State::Oversized; }
    // The announced length, once the four length bytes are in.
    std::uint32_t length() const { return length_; }
    // Bytes of the stream taken so far.
    std::size_t taken() const { return taken_; }
    // The payload of a complete record; empty otherwise.
    const std::string& payload() const { return payload_; }

private:
    std::uint32_t limit_;
    State state_ = State::Length;
    char header_[4] = {};
    std::size_t taken_ = 0;
    std::uint32_t length_ = 0;
    std::string payload_;  // sized at the announced length once it is known and allowed
};

}  // namespace tw
