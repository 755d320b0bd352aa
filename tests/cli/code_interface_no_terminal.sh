#!/usr/bin/env bash
# `vantrel code` signed in, in a linked repository, without a terminal: the service session is
# created, then the interface cannot take the terminal. The run fails with the terminal's error,
# and the fake service still receives the session's end, once and last, as an error.
source "$TESTS_DIR/lib.bash"
vt_home
repo="$VT_TMP/repo"
vt_linked_repo --commit "$repo"
session_routes | with_repo_record >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"
cd "$repo"
export VANTREL_TOKEN=t PATH="$TESTS_DIR/../support/fake_claude:$PATH" FAKE_CLAUDE_MODE=interactive
run_vantrel code --disable-lsp
expect_status 1
expect_stderr "✗ Terminal error: Inappropriate ioctl for device"

end_path=/api/v1/o1/sessions/s1/end
paths="$(fake_requests POST | json_get .path | grep -E '^/api/v1/o1/sessions' | xargs)"
expect_eq "/api/v1/o1/sessions $end_path" "$paths" "the create, then the end"
expect_eq "failure error" "$(fake_requests POST "$end_path" | json_get .body | jq -r '"\(.outcome) \(.close_reason)"')" \
  "the end of a session whose interface failed"
