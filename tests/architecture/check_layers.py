#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layer order is the fenced ```layers block of docs/architecture.md: one layer a line, bottom
first. A line may name several units (folders such as `text` or `services/client`); units on one
line are peers and may not include each other. A file belongs to the unit whose folder is the
longest prefix of its path below src/; an include "a/b/c.hpp" names the unit the same way. A file
may include its own unit and any unit on a lower line.

    check_layers.py <repository root>            checks src/ against docs/architecture.md
    check_layers.py <root> --doc <file>          checks with the layer block of another document

It also checks that each library declared with `vantrel_library(<folder> DEPS …)` links exactly
the project libraries (`vantrel_<folder with _ for />`) whose headers its code includes: a
dependency the code does not use, or a header reached only through another library's links,
makes the graph lie about the architecture.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".ipp"}


def read_layers(doc: pathlib.Path) -> list[list[str]]:
    if not doc.is_file():
        raise SystemExit(f"{doc}: no such file, so no layer order to check")
    text = doc.read_text(encoding="utf-8")
    match = re.search(r"^```layers\n(.*?)^```", text, re.MULTILINE | re.DOTALL)
    if not match:
        raise SystemExit(f"{doc}: no ```layers block")
    layers = []
    for line in match.group(1).splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            layers.append(line.split())
    return layers


def unit_of(path: str, rank: dict[str, int]) -> str | None:
    """The longest unit folder that `path` (relative to src/) lies in."""
    parts = path.split("/")
    for length in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:length])
        if candidate in rank:
            return candidate
    return None


def check(root: pathlib.Path, layers: list[list[str]]) -> list[str]:
    rank = {unit: index for index, line in enumerate(layers) for unit in line}
    src = root / "src"
    problems = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
            continue
        relative = file.relative_to(src).as_posix()
        own = unit_of(relative, rank)
        if own is None:
            problems.append(f"src/{relative}: its folder is in no layer of the layer list")
            continue
        text = file.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if not (src / target).exists():
                continue  # a header beside the file or of a library, not a project folder
            other = unit_of(target, rank)
            if other is None or other == own:
                continue
            line = text.count("\n", 0, match.start()) + 1
            if rank[other] > rank[own]:
                problems.append(f"src/{relative}:{line}: {own} includes \"{target}\" of {other}, a layer above it")
            elif rank[other] == rank[own]:
                problems.append(f"src/{relative}:{line}: {own} includes \"{target}\" of its peer {other}")
    return problems


LIBRARY = re.compile(r"vantrel_library\(\s*([\w/]+)(.*?)\)", re.DOTALL)
# Targets that are not project folders: configuration and third-party glue.
NOT_FOLDERS = {"build_config", "asio", "grammars", "fmt"}


def check_links(root: pathlib.Path, layers: list[list[str]]) -> list[str]:
    src = root / "src"
    libraries = {}
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        for match in LIBRARY.finditer(cmake.read_text(encoding="utf-8")):
            deps = set(re.findall(r"\bvantrel_(\w+)", match.group(2))) - NOT_FOLDERS
            libraries[match.group(1)] = (cmake, deps)
    rank = {unit: 0 for line in layers for unit in line} | {folder: 0 for folder in libraries}
    problems = []
    for folder, (cmake, deps) in sorted(libraries.items()):
        used = set()
        for file in sorted((src / folder).rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            if unit_of(file.relative_to(src).as_posix(), rank) != folder:
                continue  # a sub-folder that is a library of its own
            text = file.read_text(encoding="utf-8", errors="replace")
            for target in INCLUDE.findall(text):
                other = unit_of(target, rank) if (src / target).exists() else None
                if other and other != folder:
                    used.add(other.replace("/", "_"))
        where = cmake.relative_to(root).as_posix()
        for name in sorted(deps - used):
            problems.append(f"{where}: {folder} links vantrel_{name} but includes none of its headers")
        for name in sorted(used - deps):
            problems.append(f"{where}: {folder} includes headers of vantrel_{name} without linking it")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=pathlib.Path)
    parser.add_argument("--doc", type=pathlib.Path)
    args = parser.parse_args()
    doc = args.doc or args.root / "docs" / "architecture.md"
    layers = read_layers(doc)
    problems = check(args.root, layers) + check_links(args.root, layers)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) with the layer order of {doc} or the libraries' links")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
