#!/usr/bin/env bash
# Language-server latency on the shared corpus's index (bench/corpus.bash): workspace/symbol and
# textDocument/definition as a client sends them over a loopback connection.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/corpus.bash"
prepare_corpus "${BUILD_DIR:?}"
"${BENCH_EXE:-$BUILD_DIR/bench/lsp_bench}" "$CORPUS_WORKSPACE"
