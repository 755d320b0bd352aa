#!/usr/bin/env bash
# The transcript reader and record parser against `jq -c .` over one 200 MB transcript built from
# the real agent's recorded lines (whole lines only). Target: at least jq's throughput.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="${BENCH_EXE:-${BUILD_DIR:?}/bench/transcript_read_bench}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

home="$work/home"
dir="$home/.claude/projects/-bench"
mkdir -p "$dir"
corpus="$dir/corpus.jsonl"
cat "$here"/../tests/session/fixtures/transcript_*.jsonl > "$work/lines.jsonl"
target=$((200 * 1000 * 1000))
while [[ $(stat -c %s "$corpus" 2>/dev/null || echo 0) -lt $target ]]; do
  cat "$work/lines.jsonl" >> "$corpus"
done
size=$(stat -c %s "$corpus")
size_mb="$(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1e6 }')"

ours="$("$exe" "$home" "$corpus")"

start=$(date +%s.%N)
jq -c . "$corpus" > /dev/null
end=$(date +%s.%N)
jq_rate="$(awk -v s="$start" -v e="$end" -v b="$size" 'BEGIN { printf "%.1f", b / 1e6 / (e - s) }')"

echo "corpus: $size_mb MB"
echo "read_incremental + parse_transcript_record: $ours MB/s"
echo "jq -c .:                                    $jq_rate MB/s"
if awk -v a="$ours" -v b="$jq_rate" 'BEGIN { exit !(a >= b) }'; then
  echo "target met: at least jq's throughput"
else
  echo "TARGET MISSED: slower than jq" >&2
  exit 1
fi
