// Writes this process's keyed hash of one text, so that a test can compare the keys of two processes.

#include <cstdio>

#include "model/keyed_hash.hpp"

int main() {
    std::printf("%016llx\n", static_cast<unsigned long long>(tw::KeyedHash{}("ABC")));
    return 0;
}
