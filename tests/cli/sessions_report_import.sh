#!/usr/bin/env bash
# `sessions report` and `sessions import` as a user runs them: signed in by VANTREL_TOKEN, against
# the fake service; the import reads the real agent's recorded transcripts from a private HOME.
source "$TESTS_DIR/lib.bash"
vt_home
unset NO_COLOR CLICOLOR CLICOLOR_FORCE FORCE_COLOR
export VANTREL_TOKEN=tok VANTREL_WEB_URL=http://web.test
mkdir -p "$VT_TMP/outside"
cd "$VT_TMP/outside"

today="$(date -u +%F)"
week_ago="$(date -u -d '7 days ago' +%F)"
analytics=/api/v1/o1/sessions/analytics
cat >"$VT_TMP/report.json" <<EOF_ROUTES
{"routes": [
  {"method": "GET", "path": "/api/v1/organizations", "body": {"data": [{"id": "o1", "name": "Acme", "slug": "acme"}]}},
  {"method": "GET", "path": "$analytics/summary", "body": {"data": {"total_sessions": 12, "total_cost": 3.5,
    "success_rate": 0.5, "avg_cost_per_session": 0.29, "total_tokens": 1500, "avg_turns": 3}}},
  {"method": "GET", "path": "$analytics/by-agent", "body": {"data": []}},
  {"method": "GET", "path": "$analytics/cost-breakdown", "body": {"data": {"breakdown": []}}},
  {"method": "GET", "path": "$analytics/timeseries", "body": {"data": [
    {"date": "$week_ago", "session_count": 2, "total_cost": 2}, {"date": "$today", "session_count": 1, "total_cost": 1}]}}
]}
EOF_ROUTES
fake_start "$VT_TMP/report.json"

run_vantrel --no-color sessions report --org acme
expect_status 0
expect_stdout_contains "  Session report acme (all projects) ($week_ago → $today)"
expect_stdout_contains $'\n        sessions  12\n'
expect_stdout_contains $'\n  Cost trend\n    '"$week_ago  ████████████████████     \$2.00  2 sessions"
expect_stdout_contains "$today  ██████████               \$1.00  1 sessions"
expect_eq "start_date=$week_ago&end_date=$today&interval=daily" \
  "$(fake_requests GET $analytics/timeseries | tail -n 1 | json_get '.query')" "timeseries query"

run_vantrel sessions report --json
expect_status 0
expect_eq '{"end":"'"$today"'","start":"'"$week_ago"'"}' "$(jq -c .range <<<"$stdout")" "range"
expect_eq '{"org":"acme","project":null}' "$(jq -c .scope <<<"$stdout")" "scope"
expect_eq 12 "$(jq .summary.total_sessions <<<"$stdout")" "summary"

# Window errors: the message, status 1, not one request.
fake_stop
: >"$FAKE_LOG"
jq '.routes[4] = {"method": "GET", "path": "'$analytics'/timeseries", "status": 402, "body": ""}' "$VT_TMP/report.json" \
  >"$VT_TMP/report-no-series.json"
fake_start "$VT_TMP/report-no-series.json"
run_vantrel sessions report --week --since 2d
expect_status 1
expect_stdout ""
expect_stderr "✗ Invalid input: --week and --since are mutually exclusive. Use one or the other."
run_vantrel sessions report --until 8d
expect_status 1
expect_stderr "✗ Invalid input: --since must be earlier than --until."
expect_eq 0 "$(fake_request_count)" "requests after window errors"
run_vantrel --no-color sessions report
expect_status 0
expect_stdout_contains $'\n\n  Cost trend unavailable (requires the advanced analytics plan).'
fake_stop

# ---- import ---------------------------------------------------------------------------------
repo="$VT_TMP/work/my-app"
mkdir -p "$repo"
git -C "$repo" init -q
git -C "$repo" remote add origin git@example.invalid:acme/web.git
cd "$repo"
# The project directory the agent names for this working directory.
project_dir="$HOME/.claude/projects/$(pwd -P | sed 's/[^A-Za-z0-9]/-/g')"
mkdir -p "$project_dir"
fixtures="$TESTS_DIR/../session/fixtures"
cp "$fixtures/transcript_main_sync.jsonl" "$project_dir/11111111-0000-4000-8000-000000000001.jsonl"
cp "$fixtures/transcript_main_async.jsonl" "$project_dir/22222222-0000-4000-8000-000000000002.jsonl"
printf '{"broken\n' >"$project_dir/33333333-0000-4000-8000-000000000003.jsonl"
cp "$fixtures/transcript_interactive_compact.jsonl" "$project_dir/44444444-0000-4000-8000-000000000004.jsonl"
cp "$fixtures/transcript_subagent_sync.jsonl" "$project_dir/agent-ac8a75e9cbb498696.jsonl"
# Newest first: the two batches of two are (1, 2) and (broken, 4).
touch -d '1 minute ago' "$project_dir/11111111-0000-4000-8000-000000000001.jsonl"
touch -d '2 minutes ago' "$project_dir/22222222-0000-4000-8000-000000000002.jsonl"
touch -d '3 minutes ago' "$project_dir/33333333-0000-4000-8000-000000000003.jsonl"
touch -d '4 minutes ago' "$project_dir/44444444-0000-4000-8000-000000000004.jsonl"

import_routes() {
  cat >"$VT_TMP/import.json" <<EOF_ROUTES
{"routes": [
  {"method": "POST", "path": "/api/v1/projects/resolve", "body": {"data": {"matched": true,
    "organization": {"id": "o1", "name": "Acme", "slug": "acme"}, "project": {"id": "p1", "name": "Web", "slug": "web"}}}},
  {"method": "POST", "path": "/api/v1/o1/sessions/import", "replies": $1}
]}
EOF_ROUTES
  fake_stop
  [[ -z "${FAKE_LOG:-}" ]] || : >"$FAKE_LOG"
  fake_start "$VT_TMP/import.json"
}

import_routes '[{"body": {"data": {"imported": 2, "skipped": 0, "errors": []}}},
                {"body": {"data": {"imported": 1, "skipped": 0, "errors": []}}}]'
run_vantrel --no-color sessions import --yes --batch-size 2
expect_status 0
expect_stdout_contains $'Discovered:\n  → '"$(basename "$project_dir" | tr - /) (4 conversations)"
expect_stdout_contains "Batch 2/2 — parsing 2 files..."
expect_stdout_contains $'Import complete:\n  3 imported, 0 skipped (duplicates), 1 unreadable, 0 errors\n'
expect_eq 2 "$(fake_request_count POST /api/v1/o1/sessions/import)" "import requests"
expect_eq "p1 2" "$(fake_requests POST /api/v1/o1/sessions/import | head -n 1 | json_get '.body | fromjson |
  "\(.project_external_id) \(.conversations | length)"')" "first batch"
expect_eq "1 ac8a75e9cbb498696" "$(fake_requests POST /api/v1/o1/sessions/import | head -n 1 | json_get '.body | fromjson |
  .conversations[0].subagents | "\(length) \(.[0].agent_id)"')" "subagent of the recorded run"

# Always 503: two retry lines per batch, the failures on standard error, status 1.
import_routes '[{"status": 503, "body": {"error": {"message": "down"}}}]'
run_vantrel --no-color sessions import --yes --batch-size 2
expect_status 1
expect_stdout_contains "batch 1/2 failed (attempt 1/3), retrying in 500ms"
expect_stdout_contains "batch 1/2 failed (attempt 2/3), retrying in 1000ms"
expect_stderr_contains "✗ batch 1/2: "
expect_stdout_contains $'Import finished:\n  0 imported, 0 skipped (duplicates), 1 unreadable, 0 errors\n  2 batch(es) failed — re-run to retry.'
expect_eq 6 "$(fake_request_count POST /api/v1/o1/sessions/import)" "attempts"

# A refusal is given up at once.
import_routes '[{"status": 400, "body": {"error": {"message": "bad"}}}]'
run_vantrel --no-color sessions import --yes --batch-size 2
expect_status 1
expect_eq 2 "$(fake_request_count POST /api/v1/o1/sessions/import)" "requests after 400"

# Checks before anything is sent.
import_routes '[{"status": 400, "body": {"error": {"message": "bad"}}}]'
run_vantrel sessions import --since 2026/01/15
expect_status 1
expect_stderr "✗ Invalid input: Invalid date format '2026/01/15'. Expected YYYY-MM-DD (e.g., 2026-01-15)."
run_vantrel --no-color sessions import --dry-run
expect_status 0
expect_stdout_contains "[dry-run] Would import the above. Exiting."
expect_eq 0 "$(fake_request_count POST /api/v1/o1/sessions/import)" "requests after the checks"
# No token and no terminal: the sign-in error, before the repository is even looked at.
unset VANTREL_TOKEN
cd "$VT_TMP/outside"
run_vantrel sessions import --yes
expect_status 1
expect_stderr_contains "Not authenticated"
cd "$repo"
export VANTREL_TOKEN=tok

# One transcript by its prefix; a duplicate; an ambiguous prefix.
import_routes '[{"body": {"data": {"imported": 1, "skipped": 0, "errors": []}}},
                {"body": {"data": {"imported": 0, "skipped": 1, "errors": []}}}]'
run_vantrel --no-color sessions import 11111111
expect_status 0
expect_stdout_contains "  → Found: $project_dir/11111111-0000-4000-8000-000000000001.jsonl"
expect_stdout_contains "  ✓ 6 turns, 720 input tokens, 180 output tokens"
expect_stdout_contains $'✓ 1 imported.\nView at: http://web.test/acme/sessions'
run_vantrel --no-color sessions import 11111111
expect_stdout_contains "→ Already imported (duplicate)."
expect_not_contains "$stdout" "View at" "stdout"
cp "$fixtures/transcript_main_sync.jsonl" "$project_dir/11111111-0000-4000-8000-00000000000f.jsonl"
run_vantrel sessions import 11111111
expect_status 1
expect_stderr_contains "Ambiguous transcript ID '11111111' matches 2 files:"
expect_stderr_contains "  11111111-0000-4000-8000-00000000000f"
expect_stderr_contains "  11111111-0000-4000-8000-000000000001"
expect_eq 2 "$(fake_request_count POST /api/v1/o1/sessions/import)" "single imports"
