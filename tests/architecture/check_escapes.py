#!/usr/bin/env python3
"""Fails when a source file outside src/output/ and src/tui/ writes a terminal escape sequence.

Commands print through output::Terminal and take colours, hyperlinks and cleared lines from
src/output/; the interface's toolkit draws cells in src/tui/. An ESC written anywhere else (as
\\x1b, \\033, \\u001b, \\e or the raw byte) bypasses the colour switches and the tests'
RecordingTerminal.

    check_escapes.py <repository root>
"""

import pathlib
import re
import sys

ESCAPE = re.compile(r"\\x1[bB](?![0-9a-fA-F])|\\033|\\u001[bB]|\\U0000001[bB]|\\e|\x1b")
ALLOWED = ("output", "tui")
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".ipp"}


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    src = root / "src"
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        if path.relative_to(src).parts[0] in ALLOWED:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            if ESCAPE.search(line):
                found.append(f"{path.relative_to(root)}:{number}: an escape sequence outside src/output")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} escape sequence(s) outside src/output and src/tui: take them from src/output")
        return 1
    print("ok: escape sequences only in src/output and src/tui")
    return 0


if __name__ == "__main__":
    sys.exit(main())
