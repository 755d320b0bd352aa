#!/usr/bin/env bash
# What a session's loopback servers keep in memory from 20 OTLP exports naming 12,000 models
# each and two 32 MiB capture-full gateway requests (the aim: each step at most +20 MB RSS).
set -euo pipefail
"$BENCH_EXE" "${MEMORY_EXPORTS:-20}" "${MEMORY_MODELS:-12000}"
