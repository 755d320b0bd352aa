#!/usr/bin/env bash
# Start-up: `vantrel --version` beside `git --version`, each run the same number of times in turn;
# prints both medians and their ratio (the aim: vantrel at most twice git).
set -euo pipefail
"$BENCH_EXE" "$BUILD_DIR/vantrel" "${START_UP_RUNS:-300}"
