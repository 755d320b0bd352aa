#!/usr/bin/env bash
# `vantrel` in a freshly cloned repository that commits links where files are expected: the
# project file and a manifest pointing at a silent standard input and at /dev/zero, and `.vantrel`
# pointing out of the repository. The run ends at once with status 0, within a small address
# space, and writes nothing through the links.
source "$TESTS_DIR/lib.bash"
vt_home
unset NO_COLOR CLICOLOR CLICOLOR_FORCE FORCE_COLOR TERM

cat >"$VT_TMP/routes.json" <<'EOF_ROUTES'
{"routes": [{"method": "GET", "path": "/api/v1/organizations", "status": 401,
  "body": {"error": {"message": "Unauthorized"}}}]}
EOF_ROUTES
fake_start "$VT_TMP/routes.json"

git_quiet() { git -c user.email=dev@example.com -c user.name=Dev -c init.defaultBranch=main "$@" >/dev/null; }
mkdir -p "$VT_TMP/origin/.agent" "$VT_TMP/elsewhere"
(
  cd "$VT_TMP/origin" || exit 1
  git_quiet init
  ln -s /dev/stdin .agent/config.yml
  ln -s /dev/zero Cargo.toml
  ln -s ../elsewhere .vantrel
  git_quiet add -A
  git_quiet commit -m "links"
) || vt_abort "cannot make the repository"
git_quiet clone "$VT_TMP/origin" "$VT_TMP/clone" || vt_abort "cannot clone"
[[ -L "$VT_TMP/clone/.agent/config.yml" && -L "$VT_TMP/clone/Cargo.toml" ]] || vt_abort "the clone has no links"
echo "someone else's" >"$VT_TMP/elsewhere/debug-latest.log"

# Sanitizer builds reserve terabytes of address space for their shadow memory and run slower;
# only the plain build is held to the small address space and the two seconds.
limit_kib=500000 seconds=2
if vt_sanitized; then
  echo "sanitizer build: no address-space limit, 20 s" >&2
  limit_kib=unlimited seconds=20
fi

# Standard input is a pipe whose writer stays silent: reading the project file through /dev/stdin
# would wait for it, and `timeout` would end the run with status 137.
exec 3< <(exec sleep 600 2>/dev/null)
silent_writer=$!
cd "$VT_TMP/clone" || vt_abort "no clone"
for args in "--no-color" "--no-color --debug"; do
  # shellcheck disable=SC2086  # the words of $args are the arguments
  (ulimit -v "$limit_kib" && exec timeout -s KILL "$seconds" "$VANTREL" $args) <&3 >"$VT_TMP/stdout" 2>"$VT_TMP/stderr"
  status=$?
  stdout="$(cat "$VT_TMP/stdout")"
  stderr="$(cat "$VT_TMP/stderr")"
  expect_status 0
  expect_stdout_contains "project    [!!]"
  expect_not_contains "$stderr" "bad_alloc" "stderr"
done
kill "$silent_writer"
exec 3<&-
expect_stderr "Warning: Could not create .vantrel directory: it is a symbolic link; refusing to write through it"
expect_eq "someone else's" "$(cat "$VT_TMP/elsewhere/debug-latest.log")" "the file beside the linked directory"
expect_eq "debug-latest.log" "$(ls -A "$VT_TMP/elsewhere")" "the directory the link names"
