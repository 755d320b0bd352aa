#!/usr/bin/env bash
# The strict record reader against nlohmann::json::parse on one large service answer.
set -euo pipefail
"$BUILD_DIR/bench/json_reader_bench"
