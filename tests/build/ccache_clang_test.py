"""The clang builds' compiler launcher: a unit that uses a precompiled header is taken from the
compiler cache in a clone at another path, and never when the header's text has changed."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["TW_SOURCE_DIR"]
CCACHE = os.environ["TW_CCACHE"]
CLANGXX = os.environ["TW_CLANGXX"]
CMAKE = os.environ["TW_CMAKE"]
NINJA = os.environ["TW_NINJA"]

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(pch_probe CXX)
set(CMAKE_CXX_STANDARD 20)
add_executable(probe main.cpp)
target_include_directories(probe PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_precompile_headers(probe PRIVATE <string> <vector> "${CMAKE_SOURCE_DIR}/include/answer.hpp")
"""
MAIN = """#include <cstdio>
int main() { std::printf("%d %s\\n", ANSWER, std::string(WORD).c_str()); }
"""


def answer(value, word):
    return f'#pragma once\n#define ANSWER {value}\ninline constexpr const char* WORD = "{word}";\n'


def hits(stats):
    return stats["direct_cache_hit"] + stats["preprocessed_cache_hit"]


class CcacheClang(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tw-ccache-clang-")
        self.env = dict(os.environ, CCACHE_DIR=os.path.join(self.root, "cache"), CCACHE_NOHASHDIR="1",
                        CCACHE_COMPILERCHECK="content")
        self.env.pop("CCACHE_LOGFILE", None)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def clone(self, name, header):
        src = os.path.join(self.root, name)
        os.makedirs(os.path.join(src, "include"))
        for path, text in (("CMakeLists.txt", PROJECT), ("main.cpp", MAIN), ("include/answer.hpp", header)):
            with open(os.path.join(src, path), "w", encoding="utf-8") as f:
                f.write(text)
        return src

    def run_tool(self, args, cwd=None, env=None):
        done = subprocess.run(args, cwd=cwd, env=env or self.env, capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, f"{args}:\n{done.stdout}\n{done.stderr}")
        return done.stdout

    def build(self, src):
        """Builds the clone at src as scripts/test builds the tree; the probe's output and the cache's
        direct hits and misses for the build."""
        env = dict(self.env, CCACHE_BASEDIR=src)
        self.run_tool([CCACHE, "--zero-stats"], env=env)
        launcher = f"/bin/bash;{SOURCE_DIR}/scripts/lib/ccache-clang;{CCACHE}"
        build = os.path.join(src, "build")
        self.run_tool([CMAKE, "-S", src, "-B", build, "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={NINJA}",
                       f"-DCMAKE_CXX_COMPILER={CLANGXX}", f"-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}"], env=env)
        self.run_tool([CMAKE, "--build", build], env=env)
        stats = {}
        for line in self.run_tool([CCACHE, "--print-stats"], env=env).splitlines():
            key, _, value = line.partition("\t")
            stats[key] = int(value) if value.isdigit() else value
        return self.run_tool([os.path.join(build, "probe")]), stats

    def test_another_clone_takes_the_results_and_a_changed_header_does_not(self):
        first = self.clone("first", answer(1, "one"))
        out, stats = self.build(first)
        self.assertEqual(out, "1 one\n")
        self.assertEqual(hits(stats), 0)

        # The same sources at a longer path: the unit and the header come from the cache.
        same = self.clone("the-same-sources-elsewhere", answer(1, "one"))
        out, stats = self.build(same)
        self.assertEqual(out, "1 one\n")
        self.assertEqual(stats["cache_miss"], 1, "only the precompiled header itself is made again")
        self.assertGreaterEqual(hits(stats), 1)

        # Then the header changes in that clone, in a macro the unit uses or only in a declaration: the
        # unit is compiled again, never taken from the results of the header before.
        for name, header, want in (("macro", answer(2, "one"), "2 one\n"), ("declaration", answer(1, "two"), "1 two\n")):
            with self.subTest(name):
                with open(os.path.join(same, "include", "answer.hpp"), "w", encoding="utf-8") as f:
                    f.write(header)
                out, stats = self.build(same)
                self.assertEqual(out, want)
                self.assertEqual(hits(stats), 0)

    def test_the_checksum_of_a_header_that_failed_is_gone(self):
        src = self.clone("failing", answer(1, "one"))
        self.build(src)
        sums = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(src, "build")) for f in files
                if f.endswith(".pch.sum")]
        self.assertEqual(len(sums), 1, sums)
        with open(os.path.join(src, "include", "answer.hpp"), "a", encoding="utf-8") as f:
            f.write("#error the header is broken\n")
        env = dict(self.env, CCACHE_BASEDIR=src)
        done = subprocess.run([CMAKE, "--build", os.path.join(src, "build")], env=env, capture_output=True,
                              text=True, check=False)
        self.assertNotEqual(done.returncode, 0)
        self.assertFalse(os.path.exists(sums[0]), "a unit could meet the checksum of the header before")


if __name__ == "__main__":
    unittest.main()
