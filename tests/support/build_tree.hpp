#pragma once
// Where a test finds the programs and files it runs: by paths relative to the build tree it was built
// in (the nearest folder above the test's executable that holds CMakeCache.txt). The paths come from
// the build as relative ones, so a test's unit is the same in every clone and the compiler cache keeps
// it.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tw::testing {

inline std::filesystem::path build_tree() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot read /proc/self/exe: " + error.message());
    for (std::filesystem::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "CMakeCache.txt")) return dir;
        if (dir == dir.root_path()) break;
    }
    throw std::runtime_error("no build tree (CMakeCache.txt) above " + exe.string());
}

// `relative` (a path the build gave relative to its tree) in this test's build tree.
inline std::string in_build_tree(std::string_view relative) {
    return (build_tree() / relative).lexically_normal().string();
}

}  // namespace tw::testing
