#!/usr/bin/env bash
# The model-API gateway's added latency against nginx (Debian's nginx-light, proxy_pass with
# buffering off) on one fake upstream, the gateway set up as a session runs it (capture full,
# uploader on), the three ways taking turns over 10 rounds: 1,000 non-streamed requests, 200
# streamed ones (every chunk timed) and 100 carrying a 370 KB conversation.
set -euo pipefail
nginx="$(command -v nginx || true)"
[[ -z "$nginx" && -x /usr/sbin/nginx ]] && nginx=/usr/sbin/nginx
"$BENCH_EXE" "$nginx" "${GATEWAY_REQUESTS:-1000}" "${GATEWAY_STREAMS:-200}" "${GATEWAY_LONG:-100}" "${GATEWAY_ROUNDS:-10}"
