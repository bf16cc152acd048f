#pragma once
// Placing cell texts: alignment counted in characters, and byte cuts that
// never split a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// Number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text);

// Blanks added on the left up to `width` characters; longer text stays whole.
std::string align_right(std::string_view text, std::size_t width);

// Blanks added on the right up to `width` characters; longer text stays whole.
std::string align_left(std::string_view text, std::size_t width);

// The longest start of `text` of at most `max_bytes` bytes that ends on a
// character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace tw
