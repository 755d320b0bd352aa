#!/usr/bin/env bash
# Every C++ file of the repository is formatted with the project's .clang-format.
#   check_format.sh <repository root>
set -euo pipefail
root="$1"
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' ':!third_party')
else
  mapfile -t files < <(find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' -o -name '*.h')
fi
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -E '^[^ ].*(warning|error):' "$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  echo "run: clang-format -i <file>   (style: .clang-format)"
  exit 1
fi
echo "ok: ${#files[@]} files formatted"
