// Feeds config files through the config reader. The first byte picks the file's mode (odd: 0644, which
// refuses a key; even: 0600) and whether HOME is known (bit 1); the rest is the file's text. Checks:
// the only failure is a ConfigError; its line names the file, is valid UTF-8 and holds no control
// character, so it is safe on a terminal; an accepted file's texts hold no NUL, no path of it still
// starts with "~/" when HOME is known, and a key came from a private file.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "config/config.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::string_view PATH = "/h/.config/tapewatcher/config.toml";
constexpr std::string_view HOME = "/h";

bool safe_line(std::string_view line) {
    if (!tw::utf8::is_valid(line)) return false;
    for (std::size_t i = 0; i < line.size();) {
        const auto d = tw::utf8::decode(line.substr(i));
        if (d.code < 0x20 || d.code == 0x7F || (d.code >= 0x80 && d.code < 0xA0)) return false;
        i += d.length;
    }
    return true;
}

void check_text(const std::optional<std::string>& text) {
    if (text) check(text->find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool readable = (data[0] & 1U) != 0;
    const bool with_home = (data[0] & 2U) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    tw::ConfigSource source{std::string(PATH), readable ? 0644U : 0600U,
                            with_home ? std::optional<std::string>(HOME) : std::nullopt};
    try {
        const tw::Config config = tw::parse_config(text, source);
        check(config.path == PATH);
        for (const auto* field : {&config.url, &config.protocol, &config.quic_url, &config.api_key, &config.theme,
                                  &config.log, &config.record})
            check_text(*field);
        check(!config.api_key || !readable);
        check(!config.max_rows || *config.max_rows <= static_cast<std::uint64_t>(INT64_MAX));
        if (with_home) {
            check(!config.log || !config.log->starts_with("~/"));
            check(!config.record || !config.record->starts_with("~/"));
        }
    } catch (const tw::ConfigError& e) {
        const std::string_view line = e.what();
        check(line.starts_with(std::string(PATH) + ":"));
        check(safe_line(line));
    }
    return 0;
}
