#!/usr/bin/env bash
# The secret scrubber against sed -E running the same rules, over one 50 MB file built from real
# agent transcript lines with credentials planted in every 40th line. Target: at least sed's
# throughput. sed's rules are the scrubber's table written for POSIX EREs (ASCII white space).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="${BENCH_EXE:-${BUILD_DIR:?}/bench/redact_bench}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

lines=("$here"/../tests/session/fixtures/transcript_*.jsonl)
token="ghp_$(printf 'a%.0s' {1..36})"
bearer="Bearer $(printf 'b%.0s' {1..40})"
awk -v secret="export GH_TOKEN=$token password: hunter2 $bearer postgres://app:s3cret@db/x " \
  'NR % 40 == 0 { sub(/"content":"/, "&" secret) } { print }' "${lines[@]}" > "$work/lines.jsonl"
while [[ $(stat -c %s "$work/corpus.jsonl" 2>/dev/null || echo 0) -lt 52428800 ]]; do
  cat "$work/lines.jsonl" >> "$work/corpus.jsonl"
done
truncate -s 52428800 "$work/corpus.jsonl"
size_mb=52.4288

ours="$("$exe" "$work/corpus.jsonl" "$work/ours.jsonl")"

cat > "$work/rules.sed" <<'RULES'
s/sk-[A-Za-z0-9]{20,}/[REDACTED_KEY]/gI
s/AKIA[A-Za-z0-9]{16}/[REDACTED_AWS_KEY]/gI
s/sk-ant-[A-Za-z0-9-]+/[REDACTED_ANTHROPIC]/gI
s/ghp_[A-Za-z0-9]{36}/[REDACTED_GITHUB]/gI
s/github_pat_[A-Za-z0-9_]+/[REDACTED_GITHUB]/gI
s/ghu_[A-Za-z0-9]+/[REDACTED_GITHUB]/gI
s/ghs_[A-Za-z0-9]+/[REDACTED_GITHUB]/gI
s/gho_[A-Za-z0-9]+/[REDACTED_GITHUB]/gI
s/glpat-[A-Za-z0-9_-]+/[REDACTED_GITLAB]/gI
s/xox[baprs]-[A-Za-z0-9-]+/[REDACTED_SLACK]/gI
s/password[[:space:]]*[=:][[:space:]]*["']?[^[:space:]]+/password=[REDACTED]/gI
s/api[_-]?key[[:space:]]*[=:][[:space:]]*["']?[^[:space:]]+/api_key=[REDACTED]/gI
s/secret[_-]?key[[:space:]]*[=:][[:space:]]*["']?[^[:space:]]+/secret_key=[REDACTED]/gI
s/token[[:space:]]*[=:][[:space:]]*["']?[^[:space:]]{20,}/token=[REDACTED]/gI
s/bearer[[:space:]]+[A-Za-z0-9._-]{20,}/Bearer [REDACTED]/gI
s/((postgresql|postgres|mysql|mongodb\+srv|mongodb|redis):\/\/[^:]+:)[^@]+(@)/\1[REDACTED]\3/gI
s/-----BEGIN [A-Z]+ PRIVATE KEY(-----)?/[REDACTED_PRIVATE_KEY]/g
s/export[[:space:]]+.*(key|token|secret|password|credential)[^=]*[[:space:]]*=[[:space:]]*[^[:space:]]+/[REDACTED_ENV]/gI
RULES
start=$(date +%s.%N)
LC_ALL=C sed -E -f "$work/rules.sed" "$work/corpus.jsonl" > "$work/sed.jsonl"
end=$(date +%s.%N)
sed_rate="$(awk -v s="$start" -v e="$end" -v mb="$size_mb" 'BEGIN { printf "%.1f", mb / (e - s) }')"

echo "redact_secrets: $ours MB/s"
echo "sed -E:         $sed_rate MB/s"
if cmp -s "$work/ours.jsonl" "$work/sed.jsonl"; then echo "outputs: identical"; else echo "outputs: differ"; fi
if awk -v a="$ours" -v b="$sed_rate" 'BEGIN { exit !(a >= b) }'; then
  echo "target met: at least sed's throughput"
else
  echo "TARGET MISSED: slower than sed" >&2
  exit 1
fi
