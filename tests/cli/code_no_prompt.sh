#!/usr/bin/env bash
# No question waits where nobody answers it, with the real agent offline against the fake service
# and an update waiting in the cache: a headless run tells of the update in one line on standard
# error (none with -q); headless, -q and --yes runs on a terminal whose input never ends finish by
# themselves; a native --yes --disable-lsp launch asks nothing at all.
source "$TESTS_DIR/lib.bash"
vt_home
export NO_COLOR=1

with_repo_record <"$TESTS_DIR/routes/headless_session.json" >"$VT_TMP/routes.json"
headless_agent_repo "$VT_TMP/routes.json"

# ---- an update waiting: nothing asked where nobody can answer ----------------------------------------
mkdir -p "$XDG_CACHE_HOME/vantrel"
jq -n --argjson now "$(date +%s)" '{last_check: $now, latest_version: "9.9.9", update_available: true}' \
  >"$XDG_CACHE_HOME/vantrel/update_check.json"
run claude -p hi
answer="$stdout"
[[ -n "$answer" ]] || fail "the agent printed no answer"
run_vantrel code -p hi --output-format text
expect_stdout "$answer"
expect_stderr_contains "i Update available: 0.2.3 → 9.9.9 — run \`vantrel update\` when ready"
expect_eq 1 "$(grep -c 'Update available' <<<"$stderr")" "update lines"
run_vantrel code -q -p hi --output-format text
expect_stdout "$answer"
expect_stderr ""

# On a terminal whose input never ends: each run must finish by itself.
on_terminal() {
  local input feeder
  exec {input}< <(exec sleep 300 2>/dev/null)
  feeder=$!
  screen="$(timeout 90 script -qec "$1" /dev/null <&"$input" 2>&1)"
  status=$?
  kill "$feeder" 2>/dev/null
  exec {input}<&-
}
for args in "-p hi" "-q -p hi" "--yes -p hi"; do
  on_terminal "'$VANTREL' code $args --output-format text"
  expect_eq 0 "$status" "code $args on a terminal"
  expect_not_contains "$screen" "Install now?" "code $args on a terminal"
  expect_contains "$screen" "$answer" "code $args on a terminal"
done
expect_eq 0 "$(fake_request_count GET /repos/vantrel/vantrel-cli/releases)" "feed requests"

# ---- native with --yes --disable-lsp: no question at all ---------------------------------------------
on_terminal "env PATH='$TESTS_DIR/../support/fake_claude:$PATH' '$VANTREL' code --no-tui -y --disable-lsp"
expect_eq 0 "$status" "code --no-tui -y --disable-lsp on a terminal"
expect_not_contains "$screen" "Install vantrel-lsp?" "the plug-in offer with --disable-lsp"
expect_not_contains "$screen" "Install now?" "the update offer with --yes"
expect_contains "$screen" "Update available: 0.2.3 → 9.9.9" "the update line with --yes"

model_stop
fake_stop
