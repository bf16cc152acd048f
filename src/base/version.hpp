#pragma once
// The program's version and the source revision it was built from. They are defined in one unit that
// CMake writes (version.cpp.in), so that a new commit compiles that unit again and no other.

#include <string_view>

namespace tw {

extern const std::string_view VERSION;
// Eight hex digits of the commit the build was made from ("00000000" outside a git checkout).
extern const std::string_view REVISION;
// What --version prints after the program name, and what the summary box shows.
extern const std::string_view VERSION_TEXT;

}  // namespace tw
