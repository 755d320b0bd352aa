#!/usr/bin/env bash
# The escape sequence check on small trees: escapes in src/output and src/tui pass, and each
# form of ESC planted in another folder fails, naming the file and line.
set -euo pipefail
checker="$(dirname "${BASH_SOURCE[0]}")/check_escapes.py"
source "$(dirname "${BASH_SOURCE[0]}")/case_checks.bash"

make_tree() {  # make_tree <dir>: escapes where they belong, plain text elsewhere
  mkdir -p "$1/src/output" "$1/src/tui/ui" "$1/src/commands"
  printf 'constexpr auto kReset = "\\x1b[0m";\n' >"$1/src/output/color.cpp"
  printf 'constexpr auto kHome = "\\033[H";\n' >"$1/src/tui/ui/draw.cpp"
  printf 'auto text = "\\x1c not an escape, \\n";\n' >"$1/src/commands/a.cpp"
}

make_tree "$work/good"
expect pass "escapes in src/output and src/tui" "$work/good"

for form in '\x1b[2K' '\x1B[0m' '\033[1m' '\u001b[K' '\e[0m' $'\x1b[0m'; do
  make_tree "$work/bad"
  printf 'int x;\nauto clear = "%s";\n' "$form" >"$work/bad/src/commands/b.cpp"
  expect fail "${form@Q} outside src/output is refused" "$work/bad" "src/commands/b.cpp:2:"
  rm -rf "$work/bad"
done
