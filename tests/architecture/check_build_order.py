#!/usr/bin/env python3
"""Every step of a ninja build waits for the files it reads that the build itself makes.

Ninja knows a file by the path text a step names it with. CMake names what the build makes relative
to the build tree, but a source that the build generates can reach a step by its absolute path, and
ninja then takes it for a file of its own that no step makes: nothing orders the two steps, so a
build that reaches the reader first fails, and a changed input does not rebuild it.

Usage: check_build_order.py <build dir>. Prints each such step and exits 1 if there is one.
"""
import os
import re
import sys

BUILD_LINE = re.compile(r"build (.*?)(?<!\$): \S+(.*)")
UNESCAPED_SPACE = re.compile(r"(?<!\$) ")


def ninja_files(build_dir):
    for root, _, names in os.walk(build_dir):
        for name in names:
            if name.endswith(".ninja"):
                yield os.path.join(root, name)


def steps(path):
    """The (outputs, inputs) of each build statement; inputs of every kind (explicit, implicit,
    order-only)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read().replace("$\n", "")
    for line in text.split("\n"):
        match = BUILD_LINE.match(line)
        if match:
            outputs = [p for p in UNESCAPED_SPACE.split(match.group(1)) if p and p != "|"]
            inputs = [p for p in UNESCAPED_SPACE.split(match.group(2)) if p and p not in ("|", "||")]
            yield outputs, inputs


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_build_order.py <build dir>")
    build_dir = os.path.abspath(sys.argv[1])
    made, all_steps = set(), []
    for path in ninja_files(build_dir):
        for outputs, inputs in steps(path):
            made.update(outputs)
            all_steps.append((outputs, inputs))
    if not all_steps:
        sys.exit(f"no build statements under {build_dir}")
    faults = 0
    for outputs, inputs in all_steps:
        named = set(inputs)
        for path in inputs:
            if not path.startswith(build_dir + "/"):
                continue
            relative = path[len(build_dir) + 1:]
            if relative in made and relative not in named:
                faults += 1
                print(f"{outputs[0]}: reads {relative} by its absolute path, and does not wait for it")
    if faults:
        return 1
    print(f"ok: {len(all_steps)} build steps wait for what they read")
    return 0


if __name__ == "__main__":
    sys.exit(main())
