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
INCLUDE_LINE = re.compile(r"(?:include|subninja) (\S+)")
UNESCAPED_SPACE = re.compile(r"(?<!\$) ")


def steps(build_dir, name="build.ninja", seen=None):
    """The (outputs, inputs) of each build statement of the ninja file and of the files it includes,
    as ninja reads them (an included file's path is relative to the build directory); inputs of
    every kind (explicit, implicit, order-only)."""
    seen = set() if seen is None else seen
    path = os.path.normpath(os.path.join(build_dir, name))
    if path in seen:
        return
    seen.add(path)
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read().replace("$\n", "")
    for line in text.split("\n"):
        match = BUILD_LINE.match(line)
        if match:
            outputs = [p for p in UNESCAPED_SPACE.split(match.group(1)) if p and p != "|"]
            inputs = [p for p in UNESCAPED_SPACE.split(match.group(2)) if p and p not in ("|", "||")]
            yield outputs, inputs
            continue
        match = INCLUDE_LINE.fullmatch(line.rstrip())
        if match:
            yield from steps(build_dir, match.group(1), seen)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_build_order.py <build dir>")
    build_dir = os.path.abspath(sys.argv[1])
    if not os.path.isfile(os.path.join(build_dir, "build.ninja")):
        sys.exit(f"no build.ninja in {build_dir}")
    made, all_steps = set(), []
    for outputs, inputs in steps(build_dir):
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
