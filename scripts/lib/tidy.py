#!/usr/bin/python3
"""Runs clang-tidy on source files with a build tree's compile commands, skipping a file whose clean
result is in the cache.

    tidy.py BUILD_DIR JOBS CACHE_DIR|- FILE...

A file's key is a hash of everything that can change clang-tidy's result: the clang-tidy binary and
its version, every .clang-tidy from the file's folder up to /, the compile command, and the file
preprocessed by clang with that command, comments kept (-E -C: a NOLINT, an included header, a macro or
a flag that changes the code all change the key). Only a clean result is stored, so a finding is
reported again on every run until it is fixed. The work tree's path is replaced by a fixed name in the
command and the preprocessed text, so clones elsewhere share the results; where that path itself
matches the header filter, it is part of the key.
Exit status 1 when any file has a finding (or clang-tidy fails), 0 otherwise.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

TIDY = "clang-tidy-14"
CLANG = "clang++-14"
ROOT_NAME = "/tw-work-tree"


def tool_identity():
    h = hashlib.sha256()
    for tool in (TIDY, CLANG):
        path = shutil.which(tool)
        if path is None:
            sys.exit(f"tidy: {tool} is not installed")
        with open(os.path.realpath(path), "rb") as f:
            h.update(hashlib.sha256(f.read()).digest())
        h.update(subprocess.run([tool, "--version"], capture_output=True, check=True).stdout)
    with open(os.path.realpath(__file__), "rb") as f:
        h.update(f.read())
    return h.digest()


def config_files(source):
    """Every .clang-tidy clang-tidy could read for source, nearest first, with its content."""
    found = []
    d = os.path.dirname(os.path.abspath(source))
    while True:
        p = os.path.join(d, ".clang-tidy")
        if os.path.isfile(p):
            with open(p, "rb") as f:
                found.append((p, f.read()))
        parent = os.path.dirname(d)
        if parent == d:
            return found
        d = parent


def command_args(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_args(args):
    """The compile command as a clang preprocessor run to standard output, comments kept."""
    out = [CLANG]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-Werror"):
            continue
        out.append(a)
    return out + ["-E", "-C", "-Wno-unknown-warning-option", "-o", "-"]


class Runner:
    def __init__(self, build, cache, root):
        self.build = build
        self.cache = cache
        self.root = root
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
            self.db = {os.path.realpath(os.path.join(e["directory"], e["file"])): e for e in json.load(f)}
        self.identity = tool_identity() if cache else b""
        header_filter = b""
        for _, text in config_files(os.path.join(root, "src", "x")):
            m = re.search(rb"^HeaderFilterRegex:\s*'([^']*)'", text, re.M)
            if m:
                header_filter = m.group(1)
                break
        # A work tree whose own path matches the header filter makes clang-tidy report in headers that it
        # would not report in elsewhere: keep such a path in the key.
        self.root_in_key = bool(header_filter) and re.search(header_filter.decode(), root + "/") is not None

    def normalise(self, data):
        if self.root_in_key:
            return data
        return data.replace(self.root.encode(), ROOT_NAME.encode())

    def key(self, source, entry):
        h = hashlib.sha256(self.identity)
        for path, text in config_files(source):
            h.update(self.normalise(path.encode()) + b"\0" + text + b"\0")
        args = command_args(entry)
        h.update(self.normalise("\0".join(args).encode()) + b"\0")
        h.update(self.normalise(entry["directory"].encode()) + b"\0")
        pre = subprocess.run(preprocess_args(args), cwd=entry["directory"], capture_output=True)
        if pre.returncode != 0:
            return None  # clang-tidy itself reports what is wrong
        h.update(self.normalise(pre.stdout))
        return h.hexdigest()

    def check(self, source):
        entry = self.db.get(os.path.realpath(source))
        if entry is None:
            return source, 1, f"tidy: {source} is not in {self.build}/compile_commands.json\n", False
        key = self.key(source, entry) if self.cache else None
        stamp = os.path.join(self.cache, key[:2], key) if key else None
        if stamp and os.path.exists(stamp):
            return source, 0, "", True
        run = subprocess.run([TIDY, "-quiet", "-p", self.build, source], capture_output=True, text=True)
        output = run.stdout + run.stderr
        clean = run.returncode == 0 and not re.search(r"\b(warning|error):", output)
        if clean and stamp:
            os.makedirs(os.path.dirname(stamp), exist_ok=True)
            tmp = f"{stamp}.{os.getpid()}"
            with open(tmp, "w", encoding="utf-8") as f:
                f.write(os.path.relpath(source, self.root) + "\n")
            os.replace(tmp, stamp)
        return source, 0 if clean else 1, output, False


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2])
    cache = None if sys.argv[3] == "-" else os.path.abspath(sys.argv[3])
    files = [os.path.abspath(f) for f in sys.argv[4:]]
    runner = Runner(build, cache, os.getcwd())
    failed = 0
    cached = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, status, output, hit in pool.map(runner.check, files):
            cached += hit
            if status:
                failed += 1
                sys.stdout.write(f"tidy: {os.path.relpath(source)}\n{output}")
    if cache:
        print(f"tidy: {cached} of {len(files)} files clean in the cache {cache}, {len(files) - cached} checked")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
