#!/usr/bin/env bash
# The entry of `code` and `sidecar` as a user meets it: the control requests, the runs that end
# without a service session, and the questions drawn on a real terminal.
source "$TESTS_DIR/lib.bash"
vt_home
unset NO_COLOR CLICOLOR CLICOLOR_FORCE FORCE_COLOR
export NO_COLOR=1

# Control requests in a fresh runtime directory.
cd "$VT_TMP"
XDG_RUNTIME_DIR="$(mktemp -d "$VT_TMP/rt.XXXXXX")" run_vantrel code --status </dev/null
expect_status 0
expect_stdout "  not running"
run_vantrel sidecar status --json </dev/null
expect_status 0
expect_stdout '{"running":false,"status":"not running"}'

refusal="✗ Headless mode (-p/--prompt) requires authentication and API access.

Run: vantrel auth login
Then retry from a project with a configured git remote (or use plain \`claude -p\`)."

# A repository without a remote: no project sync, no-auth mode, and the headless refusal. A
# headless run's standard output is the agent's alone: all of this is on standard error.
repo="$VT_TMP/repo"
git init -q -b main "$repo"
cd "$repo"
run_vantrel code --prompt hi </dev/null
expect_status 1
expect_stdout ""
expect_stderr "  ~ No git remote detected — running without project sync
Running in no-auth mode (skipping authentication)
$refusal"
run_vantrel code -q --prompt hi </dev/null
expect_status 1
expect_stdout ""
expect_stderr "$refusal"

# With a remote and a service that cannot be reached: offline mode, and the same refusal.
git -C "$repo" remote add origin git@example.invalid:acme/web.git
VANTREL_TOKEN=t VANTREL_API_URL=http://localhost:1 run_vantrel code --prompt hi </dev/null
expect_status 1
expect_stdout ""
expect_stderr "
~ API unavailable — starting in offline mode
  → Server not running at http://localhost:1
  → Start with: cd api && bin/dev

  Resource sync and telemetry are disabled for this session.
$refusal"

# On a terminal: the choice without a remote, and the sign-in question of a signed-out user.
cat >"$VT_TMP/routes.json" <<'JSON'
{"routes": [{"method": "GET", "path": "/api/v1/beta_status", "body": {"data": {"mode": "open"}}}]}
JSON
fake_start "$VT_TMP/routes.json"
norepo="$VT_TMP/plain"
git init -q -b main "$norepo"
screen="$(cd "$norepo" && printf '1\n' | script -qec "'$VANTREL' code" /dev/null 2>&1)"
expect_contains "$screen" "How would you like to proceed?" "the choice on a terminal"
expect_contains "$screen" "  1) Start coding now    (without project sync)" "the choice on a terminal"
expect_contains "$screen" "  2) Set up a workspace  (for multi-repo projects)" "the choice on a terminal"
expect_contains "$screen" "Choice [1-2]" "the choice on a terminal"
expect_contains "$screen" "Running in no-auth mode" "the first choice goes on without sync"
screen="$(cd "$repo" && printf 'n\n' | script -qec "'$VANTREL' code" /dev/null 2>&1)"
expect_contains "$screen" "Sign in? [Y/n]" "the sign-in question on a terminal"
expect_contains "$screen" "Continuing without sync..." "a declined sign-in"
expect_eq 1 "$(fake_request_count GET /api/v1/beta_status)" "beta status requests"
