#pragma once
// An environment variable's value, told apart from an unset one (an empty value is a value).

#include <cstdlib>
#include <optional>
#include <string>

namespace tw {

inline std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace tw
