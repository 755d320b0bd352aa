#!/usr/bin/env bash
# The stored sign-in under concurrency and rejection: twenty processes with a due token send one
# refresh between them; a sign-out during a slow refresh sticks; a rejected VANTREL_TOKEN never
# touches the vault; a rejected stored token is refreshed and the call made again.
source "$TESTS_DIR/lib.bash"
vt_home
cd "$VT_TMP"
config="$XDG_CONFIG_HOME/vantrel"
user='{"user": {"id": "u1", "email": "ada@example.com", "name": "Ada", "platform_role": "admin"}}'

# sign_in EXPIRES_IN: a stored sign-in (access tok-1, refresh ref-1) that expires EXPIRES_IN s from now.
sign_in() {
  cat >"$VT_TMP/login.json" <<EOF
{"routes": [
  {"method": "POST", "path": "/api/v1/auth/device", "body": {"device_code": "d", "user_code": "U",
    "verification_uri": "http://web.test/v", "expires_in": 900, "interval": 1}},
  {"method": "POST", "path": "/api/v1/auth/token", "body": {"access_token": "tok-1", "refresh_token": "ref-1",
    "expires_in": $1, "token_type": "Bearer"}},
  {"method": "GET", "path": "/api/v1/auth/me", "body": $user}
]}
EOF
  fake_start "$VT_TMP/login.json"
  run_vantrel auth login
  expect_status 0 || vt_abort "sign-in failed"
  fake_stop
}

# serve [REFRESH_DELAY_MS [ME_REPLIES]]: the refresh (tok-2, ref-2) and the user.
serve() {
  local me="${2:-}"
  [[ -n "$me" ]] || me="[{\"body\": $user}]"
  cat >"$VT_TMP/service.json" <<EOF
{"routes": [
  {"method": "POST", "path": "/api/v1/auth/refresh", "delay_ms": ${1:-0}, "body": {"access_token": "tok-2",
    "refresh_token": "ref-2", "expires_in": 7200, "token_type": "Bearer"}},
  {"method": "GET", "path": "/api/v1/auth/me", "replies": $me}
]}
EOF
  fake_start "$VT_TMP/service.json"
}

# ---- twenty processes, one due token: one refresh, and all of them signed in -----------------
sign_in 100
serve 300
pids=()
for i in $(seq 1 20); do
  "$VANTREL" --no-color auth status >"$VT_TMP/status.$i" 2>&1 </dev/null &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || fail "auth status $((i + 1)) exited with $?"
  expect_contains "$(cat "$VT_TMP/status.$((i + 1))")" "✓ Authenticated" "auth status $((i + 1))"
done
expect_eq 1 "$(fake_request_count POST /api/v1/auth/refresh)" "refresh requests of twenty processes"
expect_eq "" "$(fake_requests GET /api/v1/auth/me | json_get .headers.authorization | grep -v '^Bearer tok-2$')" \
  "user calls made with another token than the refreshed one"
run_vantrel whoami
expect_status 0
expect_eq "Bearer tok-2" "$(fake_requests GET /api/v1/auth/me | tail -n 1 | json_get .headers.authorization)" \
  "token stored by the refresh"
fake_stop

# ---- a sign-out while a refresh is on its way sticks ----------------------------------------
rm -f "$config"/auth-dev.vault "$config"/.auth-dev.key
sign_in 100
serve 2000
"$VANTREL" auth status >"$VT_TMP/slow-status" 2>&1 </dev/null &
slow=$!
for ((tries = 0; tries < 400; tries++)); do
  [[ "$(fake_request_count POST /api/v1/auth/refresh)" == 1 ]] && break
  sleep 0.05
done
expect_eq 1 "$(fake_request_count POST /api/v1/auth/refresh)" "refresh under way"
run_vantrel --no-color auth logout
expect_status 0
expect_stdout "✓ Logged out"
wait "$slow" || fail "the status with the slow refresh exited with $?"
expect_eq "auth-dev.lock" "$(ls -A "$config")" "files left after the sign-out"
run_vantrel whoami
expect_stdout "Not authenticated

Run vantrel auth login to login"
fake_stop

# ---- a rejected VANTREL_TOKEN leaves the stored sign-in alone ------------------------------
sign_in 7200
cp "$config/auth-dev.vault" "$VT_TMP/vault.before"
cp "$config/.auth-dev.key" "$VT_TMP/key.before"
serve 0 '[{"status": 401, "body": {"error": {"message": "invalid token"}}}]'
VANTREL_TOKEN=stale run_vantrel whoami
expect_status 0
expect_stdout "Token invalid - check VANTREL_TOKEN value"
VANTREL_TOKEN=stale run_vantrel --no-color auth login
expect_status 1
expect_contains "$stderr" "✗ The token in VANTREL_TOKEN was rejected" "login's error"
cmp -s "$VT_TMP/vault.before" "$config/auth-dev.vault" || fail "the vault changed"
cmp -s "$VT_TMP/key.before" "$config/.auth-dev.key" || fail "the key file changed"
expect_eq 0 "$(fake_request_count POST /api/v1/auth/refresh)" "refreshes for an environment token"
expect_eq 0 "$(fake_request_count POST /api/v1/auth/device)" "sign-ins started over an environment token"
expect_eq "Bearer stale" "$(fake_requests GET /api/v1/auth/me | tail -n 1 | json_get .headers.authorization)" \
  "token sent"
fake_stop

# ---- a rejected stored token is refreshed once and the call made again ----------------------
serve 0 "[{\"status\": 401, \"body\": {\"error\": {\"message\": \"token expired\"}}}, {\"body\": $user}]"
run_vantrel whoami
expect_status 0
expect_stdout "ada@example.com
Name: Ada
Role: admin"
expect_eq 1 "$(fake_request_count POST /api/v1/auth/refresh)" "refreshes after the 401"
expect_eq "Bearer tok-1
Bearer tok-2" "$(fake_requests GET /api/v1/auth/me | json_get .headers.authorization)" "tokens of the two calls"
fake_stop

# A refresh the service refuses ends the sign-in, after one refresh request, not two.
cat >"$VT_TMP/refused.json" <<'EOF'
{"routes": [
  {"method": "POST", "path": "/api/v1/auth/refresh", "status": 400, "body": {"error": {"message": "invalid_grant"}}},
  {"method": "GET", "path": "/api/v1/auth/me", "status": 401, "body": {"error": {"message": "token expired"}}}
]}
EOF
fake_start "$VT_TMP/refused.json"
run_vantrel whoami
expect_status 0
expect_stdout "Session expired

Run vantrel auth login to re-authenticate"
expect_eq 1 "$(fake_request_count POST /api/v1/auth/refresh)" "refresh requests for a refused token"
expect_eq "auth-dev.lock" "$(ls -A "$config")" "files left after a refused refresh"
