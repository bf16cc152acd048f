// The length-prefixed record of a QUIC feed stream.

#include "feed/quic_record.hpp"

namespace tw {

std::span<char> QuicRecordReader::space() {
    switch (state_) {
        case State::Length: return std::span<char>(header_ + taken_, sizeof header_ - taken_);
        case State::Payload: {
            const std::size_t done = taken_ - sizeof header_;
            return std::span<char>(payload_.data() + done, payload_.size() - done);
        }
        case State::Complete:
        case State::Oversized: break;
    }
    return {};
}

void QuicRecordReader::commit(std::size_t n) {
    const std::size_t room = space().size();
    taken_ += n < room ? n : room;
    if (state_ == State::Length && taken_ == sizeof header_) {
        auto byte = [this](int i) { return std::uint32_t{static_cast<unsigned char>(header_[i])}; };
        length_ = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (length_ > limit_) {
            state_ = State::Oversized;
            return;
        }
        // Allocated at the announced size only once it is known to be allowed,
        // and only for the one record being read.
        payload_.assign(length_, '\0');
        state_ = State::Payload;
    }
    if (state_ == State::Payload && taken_ == sizeof header_ + payload_.size()) state_ = State::Complete;
}

}  // namespace tw
