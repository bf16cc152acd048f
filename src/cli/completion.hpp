#pragma once
// The shells' completion scripts, made from the options table at build time (make_completion.cpp), so
// that they offer what the parser takes: every option of --help, the values of --protocol and --format,
// and for --print the words the program itself lists (PRINT_TABS_OPTION), with the config file it reads.

#include <array>
#include <string>
#include <string_view>

namespace tw {

enum class Shell { Bash, Zsh, Fish };

// Each shell's script and the name of its file, as the shell looks it up in its folder of completions.
struct CompletionFile {
    Shell shell;
    std::string_view file;
};
inline constexpr std::array<CompletionFile, 3> COMPLETION_FILES = {{
    {Shell::Bash, "tapewatcher"},
    {Shell::Zsh, "_tapewatcher"},
    {Shell::Fish, "tapewatcher.fish"},
}};

// The whole script of `shell` for the command `tapewatcher`.
std::string completion_script(Shell shell);

}  // namespace tw
