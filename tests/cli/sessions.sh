#!/usr/bin/env bash
# `sessions list`, `show` and `share` as a user runs them: signed in by VANTREL_TOKEN, outside any
# repository, against the fake service; the share link's terminal requests only on a terminal.
source "$TESTS_DIR/lib.bash"
vt_home
unset NO_COLOR CLICOLOR CLICOLOR_FORCE FORCE_COLOR
export VANTREL_TOKEN=tok VANTREL_WEB_URL=http://web.test
mkdir -p "$VT_TMP/outside"
cd "$VT_TMP/outside"

session=abcd1234-0000-0000-0000-000000000001
cat >"$VT_TMP/routes.json" <<EOF_ROUTES
{"routes": [
  {"method": "GET", "path": "/api/v1/organizations", "body": {"data": [{"id": "o1", "name": "Acme", "slug": "acme"}]}},
  {"method": "GET", "path": "/api/v1/o1/sessions", "body": {"data": [
    {"id": "$session", "started_at": "2026-01-11T10:00:00Z", "status": "completed"},
    {"id": "ef012345-0000", "started_at": "2026-01-02T10:00:00Z"}]}},
  {"method": "GET", "path": "/api/v1/o1/sessions/$session", "body": {"data": {"id": "$session",
    "repository": {"id": "r1", "name": "acme/web"}, "cost": 1.5, "input_tokens": 10,
    "analysis_status": "completed", "deep_summary": "Fixed it"}}},
  {"method": "GET", "path": "/api/v1/o1/sessions/$session/insights", "status": 500, "body": ""},
  {"method": "GET", "path": "/api/v1/o1/sessions/$session/shares", "body": {"data": []}},
  {"method": "POST", "path": "/api/v1/o1/sessions/$session/shares", "status": 201,
    "body": {"data": {"id": "sh1", "access_level": "transcript", "share_url": "/s/abc"}}}
]}
EOF_ROUTES
fake_start "$VT_TMP/routes.json"

# The organisation's sessions as a table; the window is sent and applied again.
run_vantrel --no-color sessions list
expect_status 0
expect_eq "Sessions for acme (all projects) (showing up to 25)" "$(head -n 1 <<<"$stdout")" "first line"
expect_stdout_contains $'\n  ID        STARTED     DUR'
expect_stdout_contains $'\n  abcd1234  2026-01-11  -'
expect_eq "  vantrel sessions show <id> for detail (short ids work) · 2 sessions" "$(tail -n 1 <<<"$stdout")" "footer"
run_vantrel --no-color sessions list --limit 500 --since 2026-01-10
expect_status 0
expect_eq 100 "$(fake_requests GET /api/v1/o1/sessions | tail -n 1 | json_get .params.per_page)" "per_page"
expect_eq "2026-01-10T00:00:00+00:00" "$(fake_requests GET /api/v1/o1/sessions | tail -n 1 | json_get .params.started_after)" \
  "started_after"
expect_not_contains "$stdout" "ef012345" "stdout"
expect_stdout_contains "· 1 sessions"

# An unreadable window: the message, status 1, and not one request.
fake_stop
: >"$FAKE_LOG"
fake_start "$VT_TMP/routes.json"
run_vantrel sessions list --since 3x
expect_status 1
expect_stdout ""
expect_stderr "✗ Invalid input: Invalid --since value '3x'. Use YYYY-MM-DD or a relative window like 7d, 24h, 2w."
expect_eq 0 "$(fake_request_count)" "requests"

# One session, whatever its insights answer.
run_vantrel --no-color sessions show abcd1234 --org acme
expect_status 0
expect_stdout_contains "  Session $session"
expect_stdout_contains $'        repo  acme/web\n    duration  -\n      tokens  10 (10 in / 0 out)\n        cost  $1.50'
expect_stdout_contains $'  Analysis\n    Fixed it'

# A share link on a pipe: the plain link and no clipboard.
run_vantrel --no-color sessions share abcd1234 --org acme --level transcript
expect_status 0
expect_stdout_contains "  ✓ Share link created (org, transcript access, expires in 7d)"
expect_stdout_contains $'\n    http://web.test/s/abc\n'
expect_not_contains "$stdout" "Copied to clipboard." "stdout"
expect_not_contains "$stdout" $'\e' "stdout"
body="$(fake_requests POST /api/v1/o1/sessions/$session/shares | tail -n 1 | json_get .body)"
expect_eq '"transcript" "org"' "$(jq -c -r '"\(.access_level|tojson) \(.visibility|tojson)"' <<<"$body")" "body"
expires="$(jq -r .expires_at <<<"$body")"
expect_eq "+00:00" "${expires: -6}" "expires_at offset"
ahead=$(($(date -d "$expires" +%s) - $(date +%s)))
((ahead > 7 * 86400 - 120 && ahead <= 7 * 86400)) || fail "expires_at is $ahead s ahead, not 7 days"

run_vantrel --no-color sessions share abcd1234 --expires 0
expect_stdout_contains "(org, transcript access, never expires)"
expect_eq null "$(fake_requests POST /api/v1/o1/sessions/$session/shares | tail -n 1 | json_get '.body | fromjson | .expires_at')" \
  "expires_at with --expires 0"

# On a terminal: the clipboard request and the hyperlink.
screen="$(script -qec "'$VANTREL' --no-color sessions share abcd1234 </dev/null" /dev/null | cat -v)"
expect_contains "$screen" '^[]52;c;aHR0cDovL3dlYi50ZXN0L3MvYWJj^G' "terminal output"
expect_contains "$screen" '^[]8;;http://web.test/s/abc^[\http://web.test/s/abc^[]8;;^[\' "terminal output"
expect_contains "$screen" "Copied to clipboard." "terminal output"
