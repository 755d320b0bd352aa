#!/usr/bin/env bash
# Code index benchmark on the shared corpus (bench/corpus.bash): a cold scan of the whole
# workspace, a rescan with nothing changed, and ctags -R on the same files.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/corpus.bash"
prepare_corpus "${BUILD_DIR:?}"
"${BENCH_EXE:-$BUILD_DIR/bench/index_bench}" "$CORPUS_WORK" "$CORPUS_WORKSPACE"
