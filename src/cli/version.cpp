/*
 * Gives the build's TW_REVISION as text; without it, compilation stops.
 */
#include "cli/version.hpp"

#ifndef TW_REVISION
#error "TW_REVISION must be defined by the build"
#endif

namespace tw {

std::string_view revision() { return TW_REVISION; }

}  // namespace tw
