#!/usr/bin/env bash
# `vantrel update` against a fake release feed: a signed release is checked, installed over a
# copy of the program and takes effect; a tampered release, a killed installation and two
# installations at once all leave a working executable behind.
source "$TESTS_DIR/lib.bash"
vt_home
cd "$VT_TMP"

# ---- a release v0.3.0, signed with a key made for this case ---------------------------------
name="vantrel-0.3.0-x86_64-unknown-linux-gnu.tar.gz"
mkdir -p release/good release/bad stage
printf '#!/bin/sh\necho "vantrel 0.3.0"\n' >stage/vantrel
chmod 755 stage/vantrel
tar -czf "release/good/$name" -C stage vantrel
printf '#!/bin/sh\necho "tampered"\n' >stage/vantrel
tar -czf "release/bad/$name" -C stage vantrel
(cd release/good && sha256sum "$name" >"$name.sha256")
openssl genpkey -algorithm ed25519 -out key.pem 2>/dev/null || vt_abort "no Ed25519 key"
openssl pkeyutl -sign -inkey key.pem -rawin -in "release/good/$name.sha256" | base64 -w0 >"release/good/$name.sha256.sig"
export VANTREL_RELEASE_PUBLIC_KEY="$(openssl pkey -in key.pem -pubout -outform DER | tail -c 32 | base64 -w0)"

# The download host: a second fake service, whose port the feed's asset addresses name.
cat >downloads.json <<JSON
{"routes": [
  {"method": "GET", "path": "/good/$name", "body_file": "$VT_TMP/release/good/$name"},
  {"method": "GET", "path": "/good/$name.sha256", "body_file": "$VT_TMP/release/good/$name.sha256"},
  {"method": "GET", "path": "/good/$name.sha256.sig", "body_file": "$VT_TMP/release/good/$name.sha256.sig"},
  {"method": "GET", "path": "/bad/$name", "body_file": "$VT_TMP/release/bad/$name"},
  {"method": "GET", "path": "/slow/$name", "body_file": "$VT_TMP/release/good/$name", "delay_ms": 20000}
]}
JSON
"$FAKE_SERVICE" --routes downloads.json --log downloads.jsonl >downloads.out 2>downloads.err </dev/null &
DOWNLOADS_PID=$!
trap 'kill "$DOWNLOADS_PID" 2>/dev/null; _vt_finish' EXIT
for ((tries = 0; tries < 200; tries++)); do
  DOWNLOADS_PORT="$(head -n 1 downloads.out 2>/dev/null)"
  [[ "$DOWNLOADS_PORT" =~ ^[0-9]+$ ]] && break
  sleep 0.05
done
[[ "$DOWNLOADS_PORT" =~ ^[0-9]+$ ]] || vt_abort "the download host did not start: $(cat downloads.err)"
downloads="http://127.0.0.1:$DOWNLOADS_PORT"

# feed_routes ARCHIVE_DIR: the feed's routes, the archive served from that directory of the
# download host (the checksum and signature always from "good").
feed_start() {
  fake_stop >/dev/null 2>&1
  cat >feed.json <<JSON
{"routes": [
  {"method": "GET", "path": "/repos/vantrel/vantrel-cli/releases", "body": [
    {"tag_name": "v0.3.0", "html_url": "https://releases.example/v0.3.0", "prerelease": false, "draft": false}]},
  {"method": "GET", "path": "/repos/vantrel/vantrel-cli/releases/tags/v0.3.0", "body": {"tag_name": "v0.3.0",
    "assets": [
      {"name": "$name", "browser_download_url": "$downloads/$1/$name"},
      {"name": "$name.sha256", "browser_download_url": "$downloads/good/$name.sha256"},
      {"name": "$name.sha256.sig", "browser_download_url": "$downloads/good/$name.sha256.sig"}]}}
]}
JSON
  fake_start feed.json
  export VANTREL_RELEASE_API_URL="$FAKE_URL"
}

fresh_copy() {
  mkdir -p bin
  rm -f bin/vantrel-copy
  cp "$VANTREL" bin/vantrel-copy
}

copy_unchanged() { cmp -s "$VANTREL" bin/vantrel-copy; }

cache_file="$XDG_CACHE_HOME/vantrel/update_check.json"

# ---- update --check ---------------------------------------------------------------------------
feed_start good
run_vantrel update --check
expect_status 0
expect_stdout_contains "From 0.2.3 → 0.3.0"
expect_stdout_contains "Release"
expect_stdout_contains "https://releases.example/v0.3.0"
expect_stdout_contains 'Run `vantrel update` to install'
expect_eq "0.3.0 true" "$(jq -r '"\(.latest_version) \(.update_available)"' <"$cache_file")" "cache after the check"
expect_eq '["last_check","latest_version","update_available"]' "$(jq -c 'keys_unsorted' <"$cache_file")" "cache keys"

# ---- no terminal to ask on: cancelled, nothing installed --------------------------------------
fresh_copy
run bin/vantrel-copy update
expect_status 0
expect_stdout_contains "Update cancelled"
copy_unchanged || fail "a cancelled update changed the executable"

# ---- "n" typed on a terminal while the cache is stale: no background installer runs beside the
# ---- question, the executable stays, and no archive is fetched ----------------------------------
fresh_copy
mkdir -p "$(dirname "$cache_file")"
printf '{"last_check":1,"latest_version":"0.3.0","update_available":true}' >"$cache_file"
archives_before="$(grep -c "/good/$name\"" downloads.jsonl 2>/dev/null)"
screen="$( (sleep 3; printf 'n\n') | script -qec "bin/vantrel-copy update" /dev/null 2>&1 | tr -d '\r')"
expect_contains "$screen" "Install update?" "the question on the terminal"
expect_contains "$screen" "Update cancelled" "the answer no"
expect_not_contains "$screen" "Updated to" "a background installation"
copy_unchanged || fail "an update answered no changed the executable"
expect_eq "$archives_before" "$(grep -c "/good/$name\"" downloads.jsonl 2>/dev/null)" "archive downloads after no"

# ---- a folder the installer cannot write (here: a read-only mount of it): refused before the
# ---- release is looked up, so no archive byte is fetched ----------------------------------------
fresh_copy
if unshare -m true 2>/dev/null; then
  downloads_before="$(cat downloads.jsonl 2>/dev/null | wc -l)"
  lookups_before="$(fake_request_count GET /repos/vantrel/vantrel-cli/releases/tags/v0.3.0)"
  run unshare -m bash -c 'mount --bind bin bin && mount -o remount,ro,bind bin && exec bin/vantrel-copy update --yes'
  expect_status 1
  expect_stdout_contains "cannot replace $PWD/bin/vantrel-copy: Read-only file system"
  expect_eq "$lookups_before" "$(fake_request_count GET /repos/vantrel/vantrel-cli/releases/tags/v0.3.0)" \
    "release look-ups for an executable that cannot be replaced"
  expect_eq "$downloads_before" "$(cat downloads.jsonl 2>/dev/null | wc -l)" \
    "downloads for an executable that cannot be replaced"
  copy_unchanged || fail "an executable in a read-only folder changed"
fi

# ---- a verified install ---------------------------------------------------------------------------
run bin/vantrel-copy update --yes
expect_status 0
expect_stdout_contains "Update complete"
expect_stdout_contains "0.2.3 → 0.3.0"
expect_eq "vantrel 0.3.0" "$(bin/vantrel-copy)" "the installed executable"
[[ -e "$cache_file" ]] && fail "update_check.json is still there after the install"
expect_eq "vantrel-copy" "$(ls -A bin)" "files beside the executable"

# ---- a tampered archive: refused, the old executable kept, exit status 1 ----------------------------
feed_start bad
fresh_copy
run bin/vantrel-copy update --yes
expect_status 1
expect_stdout_contains "Update failed"
expect_stdout_contains "does not match"
expect_stdout_contains "Manual download"
copy_unchanged || fail "a tampered release replaced the executable"
expect_eq "vantrel-copy" "$(ls -A bin)" "files beside the executable after a refusal"

# ---- a release feed without this case's key: the signature does not match ------------------------
feed_start good
fresh_copy
VANTREL_RELEASE_PUBLIC_KEY="$(openssl genpkey -algorithm ed25519 2>/dev/null | openssl pkey -pubout -outform DER | tail -c 32 | base64 -w0)" \
  run bin/vantrel-copy update --yes
expect_status 1
expect_stdout_contains "signature of the checksum file does not match"
copy_unchanged || fail "a release signed by another key replaced the executable"

# ---- killed in the middle of installing: the old executable still runs --------------------------
feed_start slow
fresh_copy
bin/vantrel-copy update --yes >killed.out 2>&1 </dev/null &
installer=$!
for ((tries = 0; tries < 100; tries++)); do
  grep -q "/slow/" downloads.jsonl 2>/dev/null && break
  sleep 0.05
done
kill -KILL "$installer"
wait "$installer" 2>/dev/null
copy_unchanged || fail "a killed installation changed the executable"
run bin/vantrel-copy --version
expect_status 0
expect_stdout "vantrel 0.2.3"

# ---- two installations at once: both finish, one working executable -------------------------------
feed_start good
fresh_copy
bin/vantrel-copy update --yes >first.out 2>&1 </dev/null &
first=$!
bin/vantrel-copy update --yes >second.out 2>&1 </dev/null &
second=$!
wait "$first"
first_status=$?
wait "$second"
second_status=$?
expect_eq "0 0" "$first_status $second_status" "exit statuses of two installations at once: $(cat first.out second.out)"
expect_eq "vantrel 0.3.0" "$(bin/vantrel-copy)" "the executable after two installations"
expect_eq "vantrel-copy" "$(ls -A bin)" "files beside the executable after two installations"

# ---- the program replaced by another installer while an update waits for the lock: it installs
# ---- where it was started, not beside a deleted file
feed_start good
fresh_copy
mkdir -p "$XDG_CACHE_HOME/vantrel"
exec {lock_fd}>"$XDG_CACHE_HOME/vantrel/update.lock"
flock "$lock_fd"
bin/vantrel-copy update --yes >replaced.out 2>&1 </dev/null &
installer=$!
for ((tries = 0; tries < 200; tries++)); do
  grep -q "Looking for tag" replaced.out 2>/dev/null && break
  sleep 0.05
done
cp "$VANTREL" bin/.other && mv bin/.other bin/vantrel-copy
flock -u "$lock_fd"
exec {lock_fd}>&-
wait "$installer"
expect_eq 0 "$?" "exit status of an update whose program was replaced meanwhile: $(cat replaced.out)"
expect_eq "vantrel 0.3.0" "$(bin/vantrel-copy)" "the executable after the update"
expect_eq "vantrel-copy" "$(ls -A bin)" "files beside the executable after the update"

# ---- a feed that answers 404 ----------------------------------------------------------------------
fake_stop >/dev/null
echo '{"routes": []}' >empty.json
fake_start empty.json
export VANTREL_RELEASE_API_URL="$FAKE_URL"
run_vantrel update --check
expect_status 1
expect_stderr "✗ API error (404): Failed to check for updates"
expect_eq "null false" "$(jq -r '"\(.latest_version) \(.update_available)"' <"$cache_file")" "cache after a failed check"
