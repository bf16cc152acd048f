// Feeds arbitrary terminal input through the decoder, whole and split into pieces, and checks that
// the pieces give the same events as the whole (a read may end anywhere inside a sequence), that
// nothing is left waiting after a flush, and that every character is a Unicode scalar value.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "term/decoder.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the piece sizes, the rest is the terminal's input.
    const unsigned seed = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::vector<term::Event> whole = term::decode_all(bytes);

    term::Decoder decoder;
    std::vector<term::Event> pieces;
    std::size_t pos = 0;
    for (unsigned round = 0; pos < bytes.size(); ++round) {
        const std::size_t len = 1 + ((seed >> (round % 8)) + round * 7) % 9;
        decoder.feed(bytes.substr(pos, len), pieces);
        pos += len;
    }
    decoder.flush(pieces);
    check(!decoder.incomplete());
    check(pieces == whole);

    for (const term::Event& e : whole) {
        if (const auto* key = std::get_if<term::KeyEvent>(&e)) {
            if (key->code == term::KeyCode::Char) check(is_scalar(key->ch));
        }
    }
    return 0;
}
