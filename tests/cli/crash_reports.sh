#!/usr/bin/env bash
# A failed command reports its error to the crash endpoint, once, before the process ends; with
# no endpoint configured nothing is sent.
source "$TESTS_DIR/lib.bash"
vt_home
cd "$VT_TMP"
fake_start "$TESTS_DIR/routes/crash_endpoint.json"

VANTREL_CRASH_URL="$FAKE_URL/crash" VANTREL_ENV=staging run_vantrel members list
expect_status 1
expect_eq 1 "$(fake_request_count POST /crash)" "crash reports sent"
event="$(fake_requests POST /crash | json_get .body)"
expect_eq "vantrel@0.2.3" "$(json_get .release <<<"$event")" "release"
expect_eq "staging" "$(json_get .environment <<<"$event")" "environment"
expect_eq "NotImplemented" "$(json_get '.exception.values[-1].type' <<<"$event")" "error kind"
expect_eq "vantrel members list is not available yet — view members in the dashboard" \
  "$(json_get '.exception.values[-1].value' <<<"$event")" "error message"
expect_eq "null" "$(json_get '.user' <<<"$event")" "user data"

# The environment is "production" unless VANTREL_ENV says otherwise.
VANTREL_CRASH_URL="$FAKE_URL/crash" run_vantrel org delete --org acme
expect_eq "production" "$(fake_requests POST /crash | tail -n 1 | json_get .body | json_get .environment)" \
  "default environment"

# A success sends nothing; without an endpoint nothing is sent at all.
VANTREL_CRASH_URL="$FAKE_URL/crash" run_vantrel completions fish
expect_status 0
run_vantrel members list
expect_status 1
expect_eq 2 "$(fake_request_count)" "requests after the runs that must not report"

# An endpoint that cannot be reached does not change the outcome, and the wait is bounded.
start=$SECONDS
VANTREL_CRASH_URL="http://127.0.0.1:9/crash" run_vantrel members list
expect_status 1
expect_stderr "✗ vantrel members list is not available yet — view members in the dashboard"
((SECONDS - start < 10)) || fail "the exit waited $((SECONDS - start)) s for an unreachable endpoint"
