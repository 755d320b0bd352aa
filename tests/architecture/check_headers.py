#!/usr/bin/env python3
"""Every header of the program and of the tests compiles on its own.

The build compiles a folder's files a few to a unit and with precompiled headers, so a file that
forgets an include can still build there. This compiles each header alone, as the first and only
include of a unit, with the flags of the build's test units but without the precompiled header:
a header that does not include what it uses fails here.

    check_headers.py <repository root> <compile_commands.json> [jobs] [--all]

Every header alone costs about ten CPU-minutes, so a test run checks a part of them: the headers
the last commit or the working tree changes, and one eighth of the others, a different eighth
at each commit, so that eight commits in a row cover them all. --all checks every header (make
check-headers).
"""

import concurrent.futures
import json
import pathlib
import shlex
import subprocess
import sys


def base_flags(commands_file: pathlib.Path) -> tuple[list[str], str]:
    """The compiler and the flags of a test unit, less what names that unit, its output or its
    precompiled header (GCC's -include, clang's -Xclang pairs)."""
    for entry in json.loads(commands_file.read_text(encoding="utf-8")):
        command = entry["command"]
        if "-DGTEST_HAS_PTHREAD" not in command or "c++-header" in command:
            continue  # not a test unit, or the precompiled header's own build
        words = shlex.split(command)
        if words and words[0].endswith("ccache"):
            words = words[1:]
        compiler, flags, skip = words[0], [], 0
        for index, word in enumerate(words[1:], start=1):
            if skip:
                skip -= 1
                continue
            if word in ("-o", "-c", "-MF", "-MT", "-include"):
                skip = 1
                continue
            if word == "-Xclang" and index + 1 < len(words) and words[index + 1] in ("-include", "-include-pch"):
                skip = 3  # -Xclang -include-pch -Xclang <file>
                continue
            if word in ("-MD", "-Winvalid-pch", "-fpch-instantiate-templates"):
                continue
            if word.startswith("-fsanitize") or word.startswith("-O"):
                continue
            if word.endswith((".cpp", ".cxx")):
                continue
            flags.append(word)
        return [compiler, *flags], entry["directory"]
    raise SystemExit("no test unit in " + str(commands_file))


def git(root: pathlib.Path, *arguments: str) -> list[str] | None:
    done = subprocess.run(["git", "-C", str(root), *arguments], capture_output=True, text=True, check=False)
    return done.stdout.split() if done.returncode == 0 else None


def chosen(root: pathlib.Path, every: bool) -> list[pathlib.Path]:
    """The headers to check: all of them, or the changed ones and this commit's eighth."""
    listed = git(root, "ls-files", "src/*.hpp", "tests/*.hpp")
    if listed is None:
        return sorted([*root.glob("src/**/*.hpp"), *root.glob("tests/**/*.hpp")])
    if every:
        return [root / name for name in listed]
    commits = git(root, "rev-list", "--count", "HEAD")
    turn = int(commits[0]) % 8 if commits else 0
    changed = set(git(root, "diff", "--name-only", "HEAD") or [])
    changed |= set(git(root, "diff", "--name-only", "HEAD~1", "HEAD") or [])
    return [root / name for index, name in enumerate(listed) if index % 8 == turn or name in changed]


def main() -> int:
    every = "--all" in sys.argv
    arguments = [word for word in sys.argv[1:] if word != "--all"]
    root = pathlib.Path(arguments[0]).resolve()
    command, directory = base_flags(pathlib.Path(arguments[1]))
    jobs = int(arguments[2]) if len(arguments) > 2 else 4
    headers = chosen(root, every)
    extra = [f"-I{root / 'src'}", f"-I{root / 'tests'}", f"-I{root / 'tests/commands'}", "-O0", "-fsyntax-only",
             "-Wno-pragma-once-outside-header", "-x", "c++"]

    def check(header: pathlib.Path) -> tuple[pathlib.Path, str]:
        done = subprocess.run([*command, *extra, str(header)], cwd=directory, capture_output=True, text=True,
                              check=False)
        return header, done.stderr if done.returncode else ""

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for header, errors in pool.map(check, headers):
            if errors:
                failed += 1
                first = next((line for line in errors.splitlines() if "error" in line), errors.splitlines()[0])
                print(f"does not compile alone: {header.relative_to(root)}\n  {first}")
    if failed:
        print(f"{failed} of {len(headers)} headers do not compile on their own: add the includes they use")
        return 1
    print(f"ok: {len(headers)} headers compile on their own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
