#!/usr/bin/env bash
# The hook command's round trip: 500 runs of `vantrel internal hook-handler` with a 2 KB event and
# 500 of `curl` posting the same body to the same hook endpoint, in turn; prints both medians and
# their ratio (the aim: vantrel at most curl).
set -euo pipefail
"$BENCH_EXE" "$BUILD_DIR/vantrel" "${HOOK_ROUND_TRIPS:-500}"
