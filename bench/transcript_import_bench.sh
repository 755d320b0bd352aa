#!/usr/bin/env bash
# Scanning and parsing 2,000 transcripts (about 500 MB, 10 project directories) built from the real
# agent's recorded lines, against `jq -c .` over the same files. Target: at least jq's throughput.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="${BENCH_EXE:-${BUILD_DIR:?}/bench/transcript_import_bench}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One transcript of about 250 KB: the lines of the recorded main transcripts in order (every
# kind of record the agent writes), up to the first line that reaches the size.
fixtures=("$here"/../tests/session/fixtures/transcript_main_sync.jsonl
  "$here"/../tests/session/fixtures/transcript_main_async.jsonl
  "$here"/../tests/session/fixtures/transcript_interactive_compact.jsonl)
one="$work/one.jsonl"
LC_ALL=C awk '{ print; n += length($0) + 1; if (n >= 250000) exit }' "${fixtures[@]}" > "$one"

root="$work/projects"
for p in $(seq 0 9); do
  dir="$root/-home-dev-project-$p"
  mkdir -p "$dir"
  for f in $(seq 0 199); do
    cp "$one" "$dir/$(printf '%08x-0000-4000-8000-%012x' "$p" "$f").jsonl"
  done
done
total_bytes=$(du -sb "$root" | cut -f1)
size_mb="$(awk -v b="$total_bytes" 'BEGIN { printf "%.1f", b / 1e6 }')"

read -r ours files parsed < <("$exe" "$root")

start=$(date +%s.%N)
find "$root" -name '*.jsonl' -print0 | xargs -0 cat | jq -c . > /dev/null
end=$(date +%s.%N)
jq_rate="$(awk -v s="$start" -v e="$end" -v mb="$size_mb" 'BEGIN { printf "%.1f", mb / (e - s) }')"

echo "corpus: $files transcripts, $size_mb MB; $parsed parsed"
echo "scan + parse: $ours MB/s"
echo "jq -c .:      $jq_rate MB/s"
if awk -v a="$ours" -v b="$jq_rate" 'BEGIN { exit !(a >= b) }'; then
  echo "target met: at least jq's throughput"
else
  echo "TARGET MISSED: slower than jq" >&2
  exit 1
fi
