#!/usr/bin/env bash
# Code index benchmark on the shared corpus (bench/corpus.bash): the first index as the language
# server makes it, alternated with ctags -R on the same files (median of 5), a rescan, the corpus
# doubled, and a golden comparison of the answers (see index_bench.cpp).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/corpus.bash"
prepare_corpus "${BUILD_DIR:?}"
"${BENCH_EXE:-$BUILD_DIR/bench/index_bench}" "$CORPUS_WORK" "$CORPUS_WORKSPACE"
