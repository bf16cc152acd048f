#pragma once
// The program's version, shared by --version and the summary box.

#include <string_view>

namespace tw {

inline constexpr std::string_view VERSION = "0.9.5";

// Eight hex digits of the source revision the build was made from.
std::string_view revision();

}  // namespace tw
