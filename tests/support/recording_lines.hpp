#pragma once
// Reads a recording back for the tests: the zstd stream decompressed as far as
// it goes (a frame still open gives what was flushed), split into whole lines,
// each parsed as JSON.

#include <zstd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <simdjson.h>

namespace tw::testing {

inline std::string decompressed(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::string out;
    ZSTD_inBuffer input{data.data(), data.size(), 0};
    char chunk[64 * 1024];
    while (input.pos < input.size) {
        ZSTD_outBuffer output{chunk, sizeof chunk, 0};
        const std::size_t ret = ZSTD_decompressStream(dctx, &output, &input);
        if (ZSTD_isError(ret)) {
            ZSTD_freeDCtx(dctx);
            throw std::runtime_error(std::string("not zstd: ") + ZSTD_getErrorName(ret));
        }
        out.append(chunk, output.pos);
        if (output.pos == 0 && input.pos == input.size) break;
    }
    // What a flushed but unfinished frame still holds.
    for (;;) {
        ZSTD_outBuffer output{chunk, sizeof chunk, 0};
        ZSTD_inBuffer none{nullptr, 0, 0};
        const std::size_t ret = ZSTD_decompressStream(dctx, &output, &none);
        out.append(chunk, output.pos);
        if (ZSTD_isError(ret) || output.pos == 0) break;
    }
    ZSTD_freeDCtx(dctx);
    return out;
}

// The whole lines of a recording; a last line without its line feed is left out.
inline std::vector<std::string> recording_lines(const std::string& path) {
    const std::string text = decompressed(path);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', pos)) {
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// One line as a JSON object (throws when it is not one).
struct ParsedLine {
    explicit ParsedLine(const std::string& text) : line(text), doc(parser.parse(line)) {}
    std::string text(const char* key) const {
        std::string_view v;
        if (doc[key].get(v) != simdjson::SUCCESS) return "<absent>";
        return std::string(v);
    }
    double number(const char* key) const {
        double v = -1;
        if (doc[key].get(v) != simdjson::SUCCESS) return -1;
        return v;
    }
    bool has(const char* key) const { return doc[key].error() == simdjson::SUCCESS; }
    // The member `key` is there and is true.
    bool flag(const char* key) const {
        bool v = false;
        return doc[key].get(v) == simdjson::SUCCESS && v;
    }
    // The text of the line's last member `key` as it stands (a message recorded as it came), or "<absent>".
    std::string raw(const char* key) const {
        const std::string marker = std::string(",\"") + key + "\":";
        const auto at = line.rfind(marker);
        const auto end = line.rfind('}');
        if (!has(key) || at == std::string::npos || end == std::string::npos) return "<absent>";
        return line.substr(at + marker.size(), end - at - marker.size());
    }
    std::string line;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
};

}  // namespace tw::testing
