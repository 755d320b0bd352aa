#!/usr/bin/env bash
# The standalone fake service answers from a routes file and logs each request as a JSON line.
source "$TESTS_DIR/lib.bash"
vt_home

cat >"$VT_TMP/routes.json" <<'JSON'
{"routes": [
  {"method": "GET", "path": "/api/v1/organizations", "body": {"data": [{"slug": "acme"}]}},
  {"method": "POST", "path": "/api/v1/auth/token", "replies": [
    {"status": 401, "body": {"error": {"message": "pending", "code": "authorization_pending"}}},
    {"status": 200, "body": {"access_token": "t"}}]}
]}
JSON
fake_start "$VT_TMP/routes.json"
expect_eq "$FAKE_URL" "$VANTREL_API_URL" "VANTREL_API_URL"

run curl -s "http://127.0.0.1:$FAKE_PORT/api/v1/organizations?page=2"
expect_status 0
expect_stdout '{"data":[{"slug":"acme"}]}'
expect_eq 1 "$(wc -l <"$FAKE_LOG" | tr -d ' ')" "request log lines"
logged="$(fake_requests GET /api/v1/organizations)"
expect_eq GET "$(json_get .method <<<"$logged")" "logged method"
expect_eq /api/v1/organizations "$(json_get .path <<<"$logged")" "logged path"
expect_eq page=2 "$(json_get .query <<<"$logged")" "logged query"

run curl -s -w ' %{http_code}' -X POST -H 'Authorization: Bearer abc' -d '{"code":"x"}' "$FAKE_URL/api/v1/auth/token"
expect_stdout '{"error":{"code":"authorization_pending","message":"pending"}} 401'
run curl -s -w ' %{http_code}' -X POST "$FAKE_URL/api/v1/auth/token"
expect_stdout '{"access_token":"t"} 200'
first_post="$(fake_requests POST /api/v1/auth/token | head -n 1)"
expect_eq 'Bearer abc' "$(json_get .headers.authorization <<<"$first_post")" "logged header"
expect_eq '{"code":"x"}' "$(json_get .body <<<"$first_post")" "logged body"

run curl -s -o /dev/null -w '%{http_code}' "$FAKE_URL/nowhere"
expect_stdout 404
expect_eq 4 "$(fake_request_count)" "requests logged in all"

fake_stop
expect_eq 0 "$?" "fake service exit status on SIGTERM"
