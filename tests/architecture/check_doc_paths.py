#!/usr/bin/env python3
"""Fails when a document names a repository path that does not exist, or when the map is too long.

The documents are README.md, docs/*.md and the repository's other *.md files (not those of
third_party/, build trees or installed packages). A path is a token that starts with a top-level
folder of the repository (src/, tests/, cmake/, bench/, fuzz/, scripts/, docs/, third_party/),
written bare or in backticks; inside backticks a token that starts with a folder of src/
(`runtime/task.hpp`, `services/vault`) is read as relative to src/ too. Placeholders stand for any
name: `<family>`, `{key}` and `…` within a component, and globs (`*`, `**`, `?`). A path that ends
in "/" must be a folder. A token that continues another path (build/tests/…, ~/.claude/…, a URL)
is not one.

    check_doc_paths.py <repository root>                every document; the map at most 600 lines
    check_doc_paths.py <root> --max-map-lines N         another limit for docs/architecture.md
"""

import argparse
import glob
import pathlib
import re
import subprocess
import sys

ROOTS = ("src", "tests", "cmake", "bench", "fuzz", "scripts", "docs", "third_party")
MAP = "docs/architecture.md"
# A path's characters, placeholders and globs included: it ends at white space, a quote, a comma,
# a parenthesis and the like.
PATH_CHARS = r"[A-Za-z0-9_.\-/*?<>{}…\[\]]"
# Not the continuation of a longer path or a URL: no word character, ".", "/", "~", ":", "@", "$"
# or "-" just before.
LEFT = r"(?<![A-Za-z0-9_.~/:@$\-])"
BACKTICKS = re.compile(r"`([^`\n]+)`")


def documents(root: pathlib.Path) -> list[pathlib.Path]:
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-co", "--exclude-standard", "*.md"],
                                capture_output=True, text=True, check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        listed = [p.relative_to(root).as_posix() for p in root.rglob("*.md")]
    wanted = {"README.md"} | {p.relative_to(root).as_posix() for p in (root / "docs").glob("*.md")}
    for name in listed:
        parts = name.split("/")
        if parts[0] != "third_party" and not parts[0].startswith("build") and "node_modules" not in parts:
            wanted.add(name)
    return [root / name for name in sorted(wanted) if (root / name).is_file()]


def path_pattern(firsts: tuple[str, ...]) -> re.Pattern:
    return re.compile(LEFT + r"((?:" + "|".join(map(re.escape, firsts)) + r")/" + PATH_CHARS + r"*)")


def tokens(line: str, rooted: re.Pattern, relative: re.Pattern | None) -> list[str]:
    """The path tokens of one line: repository-rooted ones anywhere, src/-relative ones in backticks."""
    found = [m.group(1) for m in rooted.finditer(line)]
    if relative:
        for quoted in BACKTICKS.finditer(line):
            for m in relative.finditer(quoted.group(1)):
                if not rooted.fullmatch(m.group(1)):
                    found.append("src/" + m.group(1))
    return found


def tidy(token: str) -> str:
    """The token without the sentence's punctuation after it."""
    token = token.rstrip(".:;,?")
    # A trailing ">" or "]" belongs to the token only when it closes a placeholder it opened.
    while token.endswith(">") and token.count(">") > token.count("<"):
        token = token[:-1]
    while token.endswith("]") and token.count("]") > token.count("["):
        token = token[:-1]
    return token


def exists(root: pathlib.Path, token: str) -> bool:
    folder = token.endswith("/")
    path = token.rstrip("/")
    pattern = re.sub(r"<[^<>/]*>|\{[^{}/]*\}|…", "*", path)  # placeholders as "*"
    if not any(c in pattern for c in "*?["):
        return (root / path).is_dir() if folder else (root / path).exists()
    matches = glob.glob(str(root / pattern), recursive=True)
    return any(pathlib.Path(m).is_dir() for m in matches) if folder else bool(matches)


def check(root: pathlib.Path, max_map_lines: int) -> list[str]:
    problems = []
    src = root / "src"
    src_folders = tuple(sorted(p.name for p in src.iterdir() if p.is_dir())) if src.is_dir() else ()
    rooted = path_pattern(ROOTS)
    relative = path_pattern(src_folders) if src_folders else None
    for doc in documents(root):
        name = doc.relative_to(root).as_posix()
        for number, line in enumerate(doc.read_text(encoding="utf-8").splitlines(), start=1):
            for token in map(tidy, tokens(line, rooted, relative)):
                if not exists(root, token):
                    problems.append(f"{name}:{number}: {token} does not exist")
    map_file = root / MAP
    if not map_file.is_file():
        problems.append(f"{MAP}: missing")
    else:
        count = len(map_file.read_text(encoding="utf-8").splitlines())
        if count > max_map_lines:
            problems.append(f"{MAP}: {count} lines, more than {max_map_lines}: keep it a map")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=pathlib.Path)
    parser.add_argument("--max-map-lines", type=int, default=600)
    args = parser.parse_args()
    problems = check(args.root.resolve(), args.max_map_lines)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s): name paths that exist, or write them so they are not read as paths")
        return 1
    print("ok: every path the documents name exists")
    return 0


if __name__ == "__main__":
    sys.exit(main())
