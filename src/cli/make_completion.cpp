// Writes the shells' completion scripts into the folder given, one file each (COMPLETION_FILES): run by
// the build, so that the scripts are made from the options table the program is built with.

#include <cstdio>
#include <fstream>
#include <string>

#include "cli/completion.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_completion FOLDER\n", stderr);
        return 2;
    }
    for (const tw::CompletionFile& f : tw::COMPLETION_FILES) {
        const std::string path = std::string(argv[1]) + "/" + std::string(f.file);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << tw::completion_script(f.shell);
        out.close();
        if (!out) {
            std::fprintf(stderr, "make_completion: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
