#!/usr/bin/env bash
# `vantrel` without a subcommand: the banner, the five check lines, the quick actions, and every
# failure of the service, the repository or the sidecars shown as its line with status 0.
source "$TESTS_DIR/lib.bash"
vt_home
unset NO_COLOR CLICOLOR CLICOLOR_FORCE FORCE_COLOR TERM
mkdir -p "$VT_TMP/empty" "$VT_TMP/agents" "$VT_TMP/repo"

cat >"$VT_TMP/routes.json" <<'EOF_ROUTES'
{"routes": [
  {"method": "GET", "path": "/api/v1/auth/me", "body": {"user": {
    "id": "u1", "email": "ada@example.com", "name": "Ada", "platform_role": "admin"}}},
  {"method": "GET", "path": "/api/v1/organizations", "body": {"data": [
    {"id": "o1", "name": "Acme", "slug": "acme"},
    {"id": "o2", "name": "Beta", "slug": "beta"},
    {"id": "o3", "name": "Gamma", "slug": "gamma"}]}},
  {"method": "POST", "path": "/api/v1/projects/resolve", "body": {"data": {"matched": false}}},
  {"method": "POST", "path": "/api/v1/auth/device", "body": {
    "device_code": "dev-1", "user_code": "ABCD-EFGH", "verification_uri": "http://web.test/verify",
    "expires_in": 900, "interval": 1}},
  {"method": "POST", "path": "/api/v1/auth/token", "body": {
    "access_token": "tok-1", "refresh_token": "ref-1", "expires_in": 7200, "token_type": "Bearer"}}
]}
EOF_ROUTES
fake_start "$VT_TMP/routes.json"
version="$("$VANTREL" --version)"
version="v${version##* }"

# What follows the banner's version line in an empty directory, with the given auth line, when
# the organisations cannot be listed.
screen_in_empty_dir() {
  printf '%s\n' "$version" "" "  auth       $1" "  org        [--] -" "  project    [--] not in git repo" \
    "  agents     [--] not synced" "  sidecar    [--] not running" "" "Quick actions:" \
    "  vantrel auth login   Connect your account" "  vantrel --help       All commands"
}

# Signed out in an empty directory: no sign-in offer without a terminal, the organisation list
# asked without a token and refused.
cd "$VT_TMP/empty"
cat >"$VT_TMP/refusing.json" <<'EOF_ROUTES'
{"routes": [{"method": "GET", "path": "/api/v1/organizations", "status": 401,
  "body": {"error": {"message": "Unauthorized"}}}]}
EOF_ROUTES
fake_stop
fake_start "$VT_TMP/refusing.json"
run_vantrel --no-color
expect_status 0
expect_stderr ""
expect_eq $'\n' "${stdout:0:1}" "first line of stdout"
expect_stdout_contains "$version"
expect_contains "$stdout" "$(screen_in_empty_dir "[--] not logged in")" "stdout"
expect_not_contains "$stdout" $'\e' "stdout with --no-color"
expect_eq 0 "$(fake_request_count GET /api/v1/auth/me)" "user requests without a token"
expect_eq null "$(fake_requests GET /api/v1/organizations | json_get .headers.authorization)" "organisations authorization"

# VANTREL_TOKEN, three organisations, agent definitions of which one counts.
fake_stop
fake_start "$VT_TMP/routes.json"
cd "$VT_TMP/agents"
mkdir -p .claude/agents
touch .claude/agents/a.md .claude/agents/b.MD .claude/agents/notes.txt
VANTREL_TOKEN=t run_vantrel --no-color
expect_status 0
expect_stdout_contains "  auth       [OK] ada@example.com (env)"
expect_stdout_contains "  org        [OK] acme (3 orgs)"
expect_stdout_contains "  agents     [OK] 1 synced"
expect_stdout_contains "Quick actions:
  vantrel code         Code with your team's agents
  vantrel --help       All commands"
expect_eq "Bearer t" "$(fake_requests GET /api/v1/auth/me | tail -n 1 | json_get .headers.authorization)" \
  "user call authorization"
expect_eq "Bearer t" "$(fake_requests GET /api/v1/organizations | tail -n 1 | json_get .headers.authorization)" \
  "organisations authorization"

# A repository whose remote names a project the service does not know.
cd "$VT_TMP/repo"
git init -q
git remote add origin git@example.invalid:acme/web.git
VANTREL_TOKEN=t run_vantrel --no-color
expect_status 0
expect_stdout_contains "  project    [!!] web (not linked)"
expect_stdout_contains "Quick actions:
  vantrel code         Register this project with vantrel
  vantrel --help       All commands"
expect_eq '{"repository_name":"acme/web"}' "$(fake_requests POST /api/v1/projects/resolve | json_get .body)" \
  "resolution body"

# On a terminal with --plain: the thin banner, the Unicode marks of the check lines, colours.
screen="$(script -qec "'$VANTREL' --plain </dev/null" /dev/null | tr -d '\r')"
expect_contains "$screen" '  \_/ \__,_|_| |_|\__|_|  \___|_|' "the banner under --plain"
expect_not_contains "$screen" "██" "the banner under --plain"
expect_contains "$screen" $'\e[90m•\e[0m \e[2mnot synced\e[0m' "the agents line on a terminal"
expect_contains "$screen" $'\e[2mQuick actions:\e[0m' "the heading on a terminal"
screen="$(script -qec "'$VANTREL' </dev/null" /dev/null | tr -d '\r')"
expect_contains "$screen" "██" "the banner on a terminal"

# overview_with_service_gone ROUTES: signs in afresh at a fake answering from ROUTES, stops it,
# then shows the overview, which must still succeed.
overview_with_service_gone() {
  fake_start "$1"
  run_vantrel auth logout
  run_vantrel --no-color auth login
  expect_status 0
  fake_stop
  run_vantrel --no-color
  expect_status 0
  expect_stderr ""
}

# A stored sign-in and the service gone: every line is still there. The stored token is still
# valid, so only fetching the user fails, and that is no sign of an expired session.
cd "$VT_TMP/empty"
fake_stop
overview_with_service_gone "$VT_TMP/routes.json"
expect_stdout_contains "  auth       [XX] cannot connect: error sending request for url ($FAKE_URL/api/v1/auth/me)"
expect_contains "$(sed -E 's/(cannot connect: ).*/\1…/' <<<"$stdout")" \
  "$(screen_in_empty_dir "[XX] cannot connect: …")" "stdout"

# A stored sign-in that has expired, with the service gone: the refresh cannot reach it.
sed 's/"expires_in": 7200/"expires_in": 0/' "$VT_TMP/routes.json" >"$VT_TMP/expiring.json"
overview_with_service_gone "$VT_TMP/expiring.json"
expect_stdout_contains "  auth       [XX] cannot connect: error sending request for url ($FAKE_URL/api/v1/auth/refresh)"
# The rest of the reason is the HTTP library's own wording.
expect_contains "$(sed -E 's/(cannot connect: ).*/\1…/' <<<"$stdout")" \
  "$(screen_in_empty_dir "[XX] cannot connect: …")" "stdout"

# A service that accepts connections and never answers: the screen still comes, within its
# three seconds (the bound below only keeps a broken build from hanging the suite), and says so.
cat >"$VT_TMP/silent.py" <<'EOF_PY'
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(64)
print(listener.getsockname()[1], flush=True)
held = []
listener.settimeout(60)
try:
    while True:
        held.append(listener.accept()[0])
except OSError:
    pass
EOF_PY
coproc SILENT { exec python3 "$VT_TMP/silent.py"; }
read -r silent_port <&"${SILENT[0]}"
repo="$VT_TMP/silent-repo"
mkdir -p "$repo" && cd "$repo" && git init -q && git remote add origin git@example.invalid:acme/web.git
started=$SECONDS
VANTREL_TOKEN=t VANTREL_API_URL="http://127.0.0.1:$silent_port" run timeout 20 "$VANTREL" --no-color
kill "$SILENT_PID" 2>/dev/null
expect_status 0
expect_stdout_contains "  auth       [!!] no answer from the service"
expect_stdout_contains "  org        [!!] no answer from the service"
expect_stdout_contains "  project    [!!] no answer from the service"
expect_not_contains "$stdout" "invalid token" "stdout"
expect_not_contains "$stdout" "session expired" "stdout"
echo "overview with a silent service took $((SECONDS - started)) s"
