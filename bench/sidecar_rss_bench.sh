#!/usr/bin/env bash
# The sidecar's resident memory: `vantrel sidecar` observing the scripted agent for a minute (its
# live session record in place, one transcript line a second, which the sidecar binds and
# uploads) with its session at the test rig's fake service; prints VmRSS after 5 s and after 50 s.
# The aim: at most 15 MB at both points.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TESTS_DIR="$here/../tests/cli" VANTREL="$BUILD_DIR/vantrel" FAKE_SERVICE="$BUILD_DIR/tests/fake_service"
source "$TESTS_DIR/lib.bash"
early="${SIDECAR_RSS_EARLY:-5}"
late="${SIDECAR_RSS_LATE:-50}"
sidecar=""
trap 'code=$?; [[ -n "$sidecar" ]] && kill -TERM "$sidecar" 2>/dev/null && wait "$sidecar"; (exit "$code"); _vt_finish' EXIT

vt_home
export NO_COLOR=1 VANTREL_TOKEN=t
session_routes >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"
vt_linked_repo --commit "$VT_TMP/repo"
cd "$VT_TMP/repo"
export PATH="$TESTS_DIR/../support/fake_claude:$PATH"
FAKE_CLAUDE_SLEEP=$((late + 10)) FAKE_CLAUDE_LIVE_SESSION=rss FAKE_CLAUDE_LIVE_INTERVAL=1 \
  "$VANTREL" sidecar </dev/null >"$VT_TMP/sidecar.out" 2>"$VT_TMP/sidecar.err" &
sidecar=$!

# rss_kb: the sidecar's VmRSS in kB, or nothing once it has ended.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$sidecar/status" 2>/dev/null; }
sleep "$early"
at_early="$(rss_kb)"
sleep "$((late - early))"
at_late="$(rss_kb)"
[[ -n "$at_early" && -n "$at_late" ]] || vt_abort "the sidecar ended early: $(cat "$VT_TMP/sidecar.err" "$XDG_RUNTIME_DIR"/vantrel/*.log)"
uploads="$(fake_request_count POST /api/v1/o1/observability/sessions/s1/transcript)"
"$VANTREL" sidecar stop >/dev/null
wait "$sidecar"
sidecar=""
awk -v early="$early" -v a="$at_early" -v late="$late" -v b="$at_late" 'BEGIN {
  printf "sidecar VmRSS after %s s: %d kB (%.1f MB); after %s s: %d kB (%.1f MB); aim: at most 15 MB\n",
    early, a, a * 1024 / 1e6, late, b, b * 1024 / 1e6 }'
echo "transcript uploads meanwhile: $uploads"
fake_stop
