#!/usr/bin/env bash
# The user's round trip to a loopback server while another local user (uid 65534, four processes)
# connects and closes in a loop for 20 s: 5,000 connections in all, then as fast as it can; needs
# root, skips otherwise.
set -euo pipefail
"$BENCH_EXE" "${FLOOD_SECONDS:-20}" 250
"$BENCH_EXE" "${FLOOD_SECONDS:-20}" 0
