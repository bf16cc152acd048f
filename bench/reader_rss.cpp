// Peak memory of reading one hostile message: prints the peak resident set
// size after building the text and after reading it. Run one message per
// process so the peaks do not mix:
//   reader_rss zeros|objects|nested|rows [MiB]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>

#include "model/records.hpp"

namespace {

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "zeros";
    const std::size_t size = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 8) << 20;
    std::string element = "0,";
    std::string head = R"({"type":"snapshot","symbols":[)";
    if (kind == "objects") element = "{},";
    if (kind == "nested") element = "[[[[0]]]],";
    if (kind == "rows") element = R"({"sym":"ABCD","last":1.5,"vol":100,"hod":2,"hodc":0,"dvol":150,"tc":3,"vpm":4},)";
    std::string text;
    text.reserve(size + 64);
    text = head;
    while (text.size() < size) text += element;
    text.back() = ']';
    text += '}';
    const long before = peak_kib();
    std::string why;
    const auto message = tw::read_ws_message(text, &why);
    const long after = peak_kib();
    std::printf("%s, %zu bytes: %s%s; peak RSS %.1f MiB with the text built, %.1f MiB after reading\n", kind.c_str(),
                text.size(), message ? "read" : "dropped: ", message ? "" : why.c_str(), before / 1024.0,
                after / 1024.0);
    return 0;
}
