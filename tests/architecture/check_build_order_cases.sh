#!/usr/bin/env bash
# The build order check on small ninja files: it passes a step that names a generated input the way
# the step that makes it does, or names it both ways, and fails one that names it only by its
# absolute path, naming the step, in build.ninja or in a file it includes.
set -euo pipefail
checker="$(dirname "${BASH_SOURCE[0]}")/check_build_order.py"
source "$(dirname "${BASH_SOURCE[0]}")/case_checks.bash"

tree() {  # tree <dir> <how the reader names the header>
  mkdir -p "$1/CMakeFiles"
  cat >"$1/build.ninja" <<NINJA
include CMakeFiles/rules.ninja
build set.dir/header.pch: CXX /src/header.hxx | set.dir/header.hxx || order_set
build code.dir/header.pch.o: CXX $2 || order_code
build lib\$ with\$ space.a: LINK code.dir/header.pch.o
NINJA
  printf 'rule CXX\n  command = c++ $in\n' >"$1/CMakeFiles/rules.ninja"
}

tree "$work/relative" "set.dir/header.pch"
expect pass "the input named as its maker names it" "$work/relative"
tree "$work/both" "$work/both/set.dir/header.pch | set.dir/header.pch"
expect pass "the absolute path with the relative one beside it" "$work/both"
tree "$work/absolute" "$work/absolute/set.dir/header.pch"
expect fail "the input named only by its absolute path" "$work/absolute" \
  "code.dir/header.pch.o: reads set.dir/header.pch by its absolute path"
tree "$work/included" "set.dir/header.pch"
printf 'build late.o: CXX %s\n' "$work/included/set.dir/header.pch" >"$work/included/CMakeFiles/late.ninja"
printf 'subninja CMakeFiles/late.ninja\n' >>"$work/included/build.ninja"
expect fail "the fault in a file the build includes" "$work/included" "late.o: reads set.dir/header.pch"
tree "$work/stale" "set.dir/header.pch"
printf 'build old.o: CXX %s\n' "$work/stale/set.dir/header.pch" >"$work/stale/CMakeFiles/old.ninja"
expect pass "a ninja file that the build no longer includes" "$work/stale"
mkdir -p "$work/empty"
expect fail "a folder with no build" "$work/empty" "no build.ninja"
printf 'include build.ninja\n' >"$work/empty/build.ninja"
expect fail "a build that includes itself and states nothing" "$work/empty" "no build statements"
