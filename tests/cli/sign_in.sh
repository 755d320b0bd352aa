#!/usr/bin/env bash
# Signing in with the device code against the fake service, then auth status, whoami and
# logout; an unreachable service keeps the sign-in; a refused sign-in fails with the service's
# error.
source "$TESTS_DIR/lib.bash"
vt_home
cd "$VT_TMP"
# The service answers "interval": 1, so the two pending polls and the approval take about 3 s.
export VANTREL_WEB_URL="http://web.test"
config="$XDG_CONFIG_HOME/vantrel"

cat >"$VT_TMP/routes.json" <<'EOF'
{"routes": [
  {"method": "POST", "path": "/api/v1/auth/device", "body": {
    "device_code": "dev-123", "user_code": "WDJB-MJHT", "verification_uri": "http://web.test/verify",
    "expires_in": 900, "interval": 1}},
  {"method": "POST", "path": "/api/v1/auth/token", "replies": [
    {"status": 401, "body": {"error": {"message": "waiting", "code": "authorization_pending"}}, "times": 2},
    {"body": {"access_token": "tok-1", "refresh_token": "ref-1", "expires_in": 7200, "token_type": "Bearer"}}]},
  {"method": "GET", "path": "/api/v1/auth/me", "body": {"user": {
    "id": "u1", "email": "ada@example.com", "name": "Ada Lovelace", "platform_role": "admin"}}}
]}
EOF
fake_start "$VT_TMP/routes.json"

run_vantrel --no-color auth login
expect_status 0
expect_stdout "→ Starting authentication...

  Code: WDJB-MJHT
  URL: http://web.test/auth/device-verify?code=WDJB-MJHT

→ Open the URL above in your browser

Waiting for authentication...

✓ Authenticated

  → Welcome, Ada Lovelace

  → Run vantrel code to get started"
expect_stderr ""
expect_eq 3 "$(fake_request_count POST /api/v1/auth/token)" "polls"
first_poll="$(fake_requests POST /api/v1/auth/token | head -n 1)"
expect_eq '{"device_code":"dev-123","grant_type":"urn:ietf:params:oauth:grant-type:device_code"}' \
  "$(json_get .body <<<"$first_poll")" "poll body"
expect_eq null "$(json_get .headers.authorization <<<"$first_poll")" "poll authorization"
expect_eq "Bearer tok-1" "$(fake_requests GET /api/v1/auth/me | json_get .headers.authorization)" "user call authorization"

run_vantrel --no-color auth status
expect_status 0
expect_stdout "✓ Authenticated

  Email: ada@example.com
  Name: Ada Lovelace
  Role: admin
  Token expires: in 1 hours
  Auto-refresh: enabled"

run_vantrel whoami
expect_status 0
expect_stdout "ada@example.com
Name: Ada Lovelace
Role: admin"

# The service is gone: status says so and keeps the sign-in.
fake_stop
run_vantrel --no-color auth status
expect_status 0
expect_stdout_contains "✗ Cannot connect to vantrel"
expect_stdout_contains "onnection refused"
for file in auth-dev.vault .auth-dev.key auth-dev.lock; do
  [[ -f "$config/$file" ]] || fail "$file is gone after an unreachable status"
done

run_vantrel --no-color auth logout
expect_status 0
expect_stdout "✓ Logged out"
expect_eq "auth-dev.lock" "$(ls -A "$config")" "files left after logout"

run_vantrel --no-color auth status
expect_status 0
expect_stdout "✗ Not authenticated

  → Run vantrel auth login to login"

# The service refuses the device code: the error line and exit status 1, nothing stored.
cat >"$VT_TMP/refused.json" <<'EOF'
{"routes": [
  {"method": "POST", "path": "/api/v1/auth/device", "body": {
    "device_code": "dev-9", "user_code": "XXXX-YYYY", "verification_uri": "http://web.test/verify",
    "verification_uri_complete": "http://web.test/verify?code=XXXX-YYYY", "expires_in": 900, "interval": 1}},
  {"method": "POST", "path": "/api/v1/auth/token", "status": 400, "body": {"error": {"message": "access_denied"}}}
]}
EOF
fake_start "$VT_TMP/refused.json"
run_vantrel --no-color auth login
expect_status 1
expect_stdout_contains "  URL: http://web.test/verify?code=XXXX-YYYY"
expect_stderr "✗ API error (400): access_denied"
expect_eq "auth-dev.lock" "$(ls -A "$config")" "files left after a refused sign-in"
