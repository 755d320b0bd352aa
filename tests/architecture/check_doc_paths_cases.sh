#!/usr/bin/env bash
# The document path check on small trees: it passes paths that exist (bare, in backticks, relative
# to src/, with placeholders and globs) and text that only looks like a path, and fails a planted
# wrong path in each form it reads, naming it, and a map over its length limit.
set -euo pipefail
checker="$(dirname "${BASH_SOURCE[0]}")/check_doc_paths.py"
source "$(dirname "${BASH_SOURCE[0]}")/case_checks.bash"

make_tree() {  # make_tree <dir>: a source file, a test folder and a map that names them
  mkdir -p "$1/docs" "$1/src/runtime" "$1/tests/session/fixtures"
  printf '#pragma once\n' >"$1/src/runtime/task.hpp"
  printf 'x\n' >"$1/tests/session/event_buffer_test.cpp"
  cat >"$1/docs/architecture.md" <<'MAP'
# Map
- src/runtime/task.hpp, `runtime/task.hpp`: tasks (see src/runtime/).
- `tests/<folder>/**/*_test.cpp` and tests/session/{name}_test.cpp; the folder `tests/session/fixtures/`.
- Not paths: build/tests/probe, ~/.claude/src/x.hpp, http://127.0.0.1/src/y, text in `runtime::Task`.
MAP
  printf '# Read me\nSee docs/architecture.md.\n' >"$1/README.md"
}

make_tree "$work/good"
expect pass "paths that exist, placeholders, globs and look-alikes" "$work/good"

make_tree "$work/bare"
printf 'The client: src/runtime/client.hpp.\n' >>"$work/bare/docs/architecture.md"
expect fail "a bare wrong path" "$work/bare" 'docs/architecture.md:5: src/runtime/client.hpp does not exist'

make_tree "$work/relative"
printf 'The strand: `runtime/strand.hpp`.\n' >>"$work/relative/docs/architecture.md"
expect fail "a wrong path relative to src/ in backticks" "$work/relative" 'src/runtime/strand.hpp does not exist'

make_tree "$work/folder"
printf 'Its folder: `src/runtime/task.hpp/`.\n' >>"$work/folder/docs/architecture.md"
expect fail "a file named as a folder" "$work/folder" 'src/runtime/task.hpp/ does not exist'

make_tree "$work/glob"
printf 'Cases: tests/cli/*.sh\n' >>"$work/glob/docs/architecture.md"
expect fail "a glob that matches nothing" "$work/glob" 'tests/cli/*.sh does not exist'

make_tree "$work/other"
printf 'Seeds: tests/types/fixtures\n' >>"$work/other/README.md"
printf 'History: bench/gateway_bench\n' >"$work/other/docs/performance.md"
expect fail "a wrong path in the read-me" "$work/other" 'README.md:3: tests/types/fixtures does not exist'
expect fail "a wrong path in another document" "$work/other" 'docs/performance.md:1: bench/gateway_bench does not exist'

make_tree "$work/long"
expect fail "a map over its limit" "$work/long" 'docs/architecture.md: 4 lines, more than 3' --max-map-lines 3
