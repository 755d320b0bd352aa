#!/usr/bin/env bash
# The sign-in against what a cloned repository, another program or a hostile service may put in
# its way: a key file others may read, FIFOs and devices at the vault's paths, answers of 100 MiB,
# escape sequences in error bodies, answers that are no sign-in record, credentials in the
# service address.
source "$TESTS_DIR/lib.bash"
vt_home
cd "$VT_TMP"
config="$XDG_CONFIG_HOME/vantrel"
# A sanitizer build's shadow memory counts in its peak: the memory check is left to the plain build.
sanitized=0
if vt_sanitized; then sanitized=1; fi
user='{"user": {"id": "u1", "email": "ada@example.com", "name": "Ada", "platform_role": "admin"}}'

cat >"$VT_TMP/login.json" <<EOF
{"routes": [
  {"method": "POST", "path": "/api/v1/auth/device", "body": {"device_code": "d", "user_code": "U",
    "verification_uri": "http://web.test/v", "expires_in": 900, "interval": 1}},
  {"method": "POST", "path": "/api/v1/auth/token", "body": {"access_token": "tok-1", "refresh_token": "ref-1",
    "expires_in": 7200, "token_type": "Bearer"}},
  {"method": "GET", "path": "/api/v1/auth/me", "body": $user}
]}
EOF
fake_start "$VT_TMP/login.json"
run_vantrel auth login
expect_status 0 || vt_abort "sign-in failed"

# The device-code request carries no body and no form content type.
device="$(fake_requests POST /api/v1/auth/device)"
expect_eq "" "$(json_get .body <<<"$device")" "device-code request body"
expect_eq null "$(json_get '.headers."content-type"' <<<"$device")" "device-code request content type"

# ---- a key file others may read is reported, and logging out still works ------------------
chmod 644 "$config/.auth-dev.key"
for command in whoami "auth status" "auth login"; do
  run_vantrel --no-color $command
  expect_status 1
  expect_stderr "✗ Storage error: Key file has insecure permissions 644, expected 600 or 400. Run: chmod 600 $config/.auth-dev.key"
done
chmod 600 "$config/.auth-dev.key"
run_vantrel whoami
expect_status 0
expect_stdout_contains "ada@example.com"

# ---- FIFOs and devices at the vault's paths: an error at once, never a wait -----------------
# A wait on the FIFO or an endless read of the device would run into the time-out (status 124).
cp -p "$config/auth-dev.vault" "$VT_TMP/vault" && cp -p "$config/.auth-dev.key" "$VT_TMP/key"
for planted in "auth-dev.vault fifo" ".auth-dev.key fifo" "auth-dev.lock fifo" ".auth-dev.key /dev/zero" \
  "auth-dev.vault /dev/zero"; do
  read -r name kind <<<"$planted"
  rm -f "$config/$name"
  if [[ "$kind" == fifo ]]; then mkfifo "$config/$name"; else ln -s "$kind" "$config/$name"; fi
  run timeout 10 "$VANTREL" --no-color whoami
  expect_status 1 || printf '%s\n' "--- with a $kind at $name" >&2
  expect_stderr_contains "$config/$name is not a regular file"
  rm -f "$config/$name"
  cp -p "$VT_TMP/vault" "$config/auth-dev.vault" && cp -p "$VT_TMP/key" "$config/.auth-dev.key"
  touch "$config/auth-dev.lock"
done
fake_stop

# ---- escape sequences in an error body reach the terminal as text --------------------------
cat >"$VT_TMP/escapes.json" <<'EOF'
{"routes": [
  {"method": "GET", "path": "/api/v1/auth/me", "status": 404,
   "body": "\u001b]52;c;aGVsbG8=\u0007\u001b[2J\u001b[H gone"},
  {"method": "POST", "path": "/api/v1/auth/device", "status": 400,
   "body": {"error": {"message": "\u001b]52;c;aGVsbG8=\u0007\u001b[2J refused"}}}
]}
EOF
fake_start "$VT_TMP/escapes.json"
export CLICOLOR_FORCE=1  # the program's own colours stay on, so only the body's escapes could be missing
run_vantrel whoami
expect_status 1
expect_stderr_contains "API error (404): Unexpected response: ]52;c;aGVsbG8=[2J[H gone"
expect_not_contains "$stderr$stdout" "Cannot connect" "whoami's output for an answer that came back"
expect_not_contains "$(printf '%s' "$stderr" | sed 's/\x1b\[[0-9;]*m//g')" $'\x1b' "stderr without the program's colours"
rm -f "$config"/auth-dev.vault "$config"/.auth-dev.key
run_vantrel auth login
expect_status 1
expect_stderr_contains "API error (400): ]52;c;aGVsbG8=[2J refused"
expect_not_contains "$(printf '%s' "$stderr$stdout" | sed 's/\x1b\[[0-9;]*m//g')" $'\x1b' "login's output without the program's colours"
unset CLICOLOR_FORCE
fake_stop

# ---- answers that came back are told as such ------------------------------------------------
cat >"$VT_TMP/odd.json" <<'EOF'
{"routes": [
  {"method": "GET", "path": "/api/v1/auth/me", "replies": [
    {"status": 302, "headers": {"Location": "http://elsewhere.test/login"}},
    {"status": 200, "body": "<html>sign in first</html>"}]}
]}
EOF
fake_start "$VT_TMP/odd.json"
VANTREL_TOKEN=t run_vantrel --no-color whoami
expect_status 1
expect_stderr "✗ API error (302): Empty response from server"
VANTREL_TOKEN=t run_vantrel --no-color whoami
expect_status 1
expect_stderr_contains "✗ Failed to decode API response: "
fake_stop

# ---- an answer of 100 MiB is refused before it is held whole --------------------------------
python3 - "$VT_TMP/huge.port" <<'EOF' &
import http.server, socketserver, sys
CHUNK = b"x" * (1 << 20)
class Huge(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def do_GET(self):
        with open(sys.argv[1] + ".log", "a") as log:
            log.write(self.path + "\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if self.path.startswith("/api/v1/auth/me"):
            self.send_header("Content-Length", str(100 << 20))  # announced: refused unread
        self.end_headers()
        try:
            self.wfile.write(b'{"data": "')
            for _ in range(100):
                self.wfile.write(CHUNK)
        except (BrokenPipeError, ConnectionResetError):
            pass
    def log_message(self, *args):
        pass
server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Huge)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
EOF
huge=$!
for ((tries = 0; tries < 100; tries++)); do [[ -s "$VT_TMP/huge.port" ]] && break; sleep 0.05; done
huge_url="http://127.0.0.1:$(cat "$VT_TMP/huge.port")"
VANTREL_API_URL="$huge_url" VANTREL_TOKEN=t run /usr/bin/time -v -o "$VT_TMP/time" "$VANTREL" --no-color whoami
expect_status 1
expect_stderr_contains "is larger than 1 MiB and was refused"
# The overview lists organisations under the general limit of 64 MiB, from an answer streamed
# without a length; it shows no organisation and ends normally.
VANTREL_API_URL="$huge_url" VANTREL_TOKEN=t run /usr/bin/time -v -o "$VT_TMP/time" "$VANTREL" --no-color
expect_status 0
expect_contains "$(cat "$VT_TMP/huge.port.log")" "/api/v1/organizations" "the paths asked for"
expect_contains "$stdout" "org" "the overview"
peak_kib="$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$VT_TMP/time")"
((sanitized || peak_kib < 100 * 1024)) || fail "peak memory ${peak_kib} KiB for a 100 MiB answer"
kill "$huge"
wait "$huge" 2>/dev/null

# ---- credentials in the service address are shown nowhere ---------------------------------
cat >"$VT_TMP/crash.json" <<'EOF'
{"routes": [{"method": "POST", "path": "/crash", "body": {}}]}
EOF
fake_start "$VT_TMP/crash.json"
mkdir -p "$VT_TMP/debug" && cd "$VT_TMP/debug"
VANTREL_API_URL="http://u:pw@127.0.0.1:1" VANTREL_TOKEN=t run_vantrel --no-color --debug whoami
expect_status 0
expect_stdout_contains "Cannot connect to vantrel"
expect_stdout_contains "http://127.0.0.1:1/api/v1/auth/me"
expect_not_contains "$stdout$stderr" "pw" "whoami's output"
VANTREL_CRASH_URL="$FAKE_URL/crash" VANTREL_API_URL="http://u:pw@127.0.0.1:1" run_vantrel --no-color --debug auth login
expect_status 1
expect_stderr_contains "http://127.0.0.1:1/api/v1/auth/device"
expect_not_contains "$stdout$stderr" "pw" "login's output"
expect_eq 1 "$(fake_request_count POST /crash)" "crash reports"
expect_contains "$(fake_requests POST /crash | json_get .body)" "127.0.0.1:1/api/v1/auth/device" "the crash report"
expect_not_contains "$(fake_requests POST /crash | json_get .body)" "pw" "the crash report"
expect_not_contains "$(cat .vantrel/debug-*.log)" "pw" "the debug log"
