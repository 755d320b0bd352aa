# What the checkers' case scripts share. A script sets `checker` to the checker it tries, sources
# this file, builds small trees in "$work" (removed on exit) and states what the checker must say:
#
#   expect <pass|fail> <what> <dir> [text] [checker options…]
#
# runs the checker on <dir>; it must pass or fail as stated and, when <text> is given, print a
# line containing it. The first wrong answer ends the script with its output.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect() {
  local out status=0
  out=$("${PYTHON:-python3}" "$checker" "$3" "${@:5}" 2>&1) || status=$?
  if [[ $1 == pass && $status -ne 0 ]] || [[ $1 == fail && $status -eq 0 ]]; then
    echo "FAIL: $2: exit $status"; echo "$out"; exit 1
  fi
  if [[ -n ${4:-} ]] && ! grep -qF -- "$4" <<<"$out"; then
    echo "FAIL: $2: no line with '$4' in:"; echo "$out"; exit 1
  fi
  echo "ok: $2"
}
