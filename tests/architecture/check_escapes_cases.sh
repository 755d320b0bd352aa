#!/usr/bin/env bash
# The escape sequence check on small trees: escapes in src/output and src/tui pass, and each
# form of ESC planted in another folder fails, naming the file and line.
set -euo pipefail
checker="$(dirname "${BASH_SOURCE[0]}")/check_escapes.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() {  # make_tree <dir>: escapes where they belong, plain text elsewhere
  mkdir -p "$1/src/output" "$1/src/tui/ui" "$1/src/commands"
  printf 'constexpr auto kReset = "\\x1b[0m";\n' >"$1/src/output/color.cpp"
  printf 'constexpr auto kHome = "\\033[H";\n' >"$1/src/tui/ui/draw.cpp"
  printf 'auto text = "\\x1c not an escape, \\n";\n' >"$1/src/commands/a.cpp"
}

make_tree "$work/good"
"${PYTHON:-python3}" "$checker" "$work/good" >/dev/null || { echo "FAIL: escapes in output and tui were refused"; exit 1; }
echo "ok: escapes in src/output and src/tui"

for form in '\x1b[2K' '\x1B[0m' '\033[1m' '\u001b[K' '\e[0m' $'\x1b[0m'; do
  make_tree "$work/bad"
  printf 'int x;\nauto clear = "%s";\n' "$form" >"$work/bad/src/commands/b.cpp"
  status=0
  out=$("${PYTHON:-python3}" "$checker" "$work/bad" 2>&1) || status=$?
  if [[ $status -eq 0 ]] || ! grep -qF "src/commands/b.cpp:2:" <<<"$out"; then
    echo "FAIL: the form ${form@Q} was not found (exit $status):"; echo "$out"; exit 1
  fi
  echo "ok: ${form@Q} outside src/output is refused"
  rm -rf "$work/bad"
done
