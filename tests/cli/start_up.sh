#!/usr/bin/env bash
# What every process does before its command: commands that need no runtime start no thread,
# and the standard descriptors stay the standard streams even when the caller closed one.
source "$TESTS_DIR/lib.bash"
vt_home
cd "$VT_TMP"

# The threads a run starts, counted from its system calls (every thread is a clone with
# CLONE_THREAD; a child process is not).
threads_started() {
  strace -f -qq -e trace=clone,clone3 -o "$VT_TMP/trace" "$VANTREL" "$@" >/dev/null 2>&1
  grep -c 'CLONE_THREAD' "$VT_TMP/trace"
}

for line in "--version" "--help" "sessions list --help" "help code" "orgg" "sessions list --limit ten" \
  "completions zsh" "auth"; do
  # shellcheck disable=SC2086
  expect_eq 0 "$(threads_started $line)" "threads started by 'vantrel $line'"
done
# The overview asks the service side by side, so it builds the runtime.
count="$(VANTREL_API_URL="http://127.0.0.1:9" threads_started)"
((count > 0)) || fail "the overview started no thread"

# Standard output closed: writing it is an I/O error (status 1), whatever the command, and no
# file or socket the process opens takes its place.
"$VANTREL" --version >&- 2>"$VT_TMP/stderr"
expect_eq 1 "$?" "status of --version with standard output closed"
expect_contains "$(cat "$VT_TMP/stderr")" "✗ IO error: Bad file descriptor" "stderr of --version with standard output closed"

# The overview opens connections to the service; the first would have been descriptor 1.
cat >"$VT_TMP/routes.json" <<'EOF_ROUTES'
{"routes": [{"method": "GET", "path": "/api/v1/organizations", "body": {"data": []}}]}
EOF_ROUTES
fake_start "$VT_TMP/routes.json"
VANTREL_TOKEN=t "$VANTREL" --no-color >&- 2>"$VT_TMP/stderr"
expect_eq 1 "$?" "status of the overview with standard output closed"
expect_contains "$(cat "$VT_TMP/stderr")" "✗ IO error: Bad file descriptor" "stderr of the overview with standard output closed"

# Standard input closed reads as empty; standard error closed loses only the error line.
"$VANTREL" --version <&- >"$VT_TMP/stdout"
expect_eq 0 "$?" "status of --version with standard input closed"
expect_eq "vantrel 0.2.3" "$(cat "$VT_TMP/stdout")" "version with standard input closed"
"$VANTREL" org update 2>&-
expect_eq 1 "$?" "status of a failing command with standard error closed"
