#!/usr/bin/env bash
# `vantrel lsp start` as the agent's plug-in and a user meet it: one client over standard input
# and output, or the TCP server in the foreground until Ctrl-C.
source "$TESTS_DIR/lib.bash"
vt_home

# frame JSON: the message with its Content-Length header.
frame() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }

initialize='{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"processId":null,"rootUri":null,"capabilities":{}}}'

# check_single_initialize_frame FILE: the file holds one frame, the answer to "initialize".
check_single_initialize_frame() {
  local output length body
  output="$(cat "$1")"
  [[ "$output" =~ ^Content-Length:\ ([0-9]+)$'\r\n\r\n'(.*)$ ]] || { fail "not one frame: $output"; return; }
  length="${BASH_REMATCH[1]}"
  body="${BASH_REMATCH[2]}"
  expect_eq "$length" "${#body}" "the frame's length"
  expect_eq '{"name":"vantrel-lsp","version":"0.2.3"}' "$(jq -c .result.serverInfo <<<"$body")" "serverInfo"
  expect_eq 0 "$(jq .id <<<"$body")" "the answer's id"
}

# --- stdio: one frame in, one frame out, exit 0 at the end of the input ------------------------
workspace="$VT_TMP/workspace"
mkdir -p "$workspace"
frame "$initialize" >"$VT_TMP/initialize.frame"
(cd "$workspace" && "$VANTREL" lsp start --stdio <"$VT_TMP/initialize.frame" >"$VT_TMP/stdio.out" 2>"$VT_TMP/stdio.err")
expect_eq 0 "$?" "status of lsp start --stdio (input from a file)"
check_single_initialize_frame "$VT_TMP/stdio.out"
expect_eq "" "$(cat "$VT_TMP/stdio.err")" "stderr of lsp start --stdio"
[[ -f "$workspace/.claude/.vantrel-lsp/index.lmdb" ]] || fail "no index under the current directory"

# The same through a pipe, as the plug-in runs it.
(cd "$workspace" && frame "$initialize" | "$VANTREL" lsp start --stdio >"$VT_TMP/pipe.out" 2>/dev/null)
expect_eq 0 "$?" "status of lsp start --stdio (input from a pipe)"
check_single_initialize_frame "$VT_TMP/pipe.out"

# --- TCP: listening line, Ctrl-C, exit 0 ------------------------------------------------------
(cd "$workspace" && exec "$VANTREL" lsp start --port 0 >"$VT_TMP/tcp.out" 2>"$VT_TMP/tcp.err") &
server=$!
port=""
for ((tries = 0; tries < 200; tries++)); do
  port="$(sed -n 's/^vantrel LSP server listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$VT_TMP/tcp.out")"
  [[ -n "$port" ]] && break
  sleep 0.05
done
[[ -n "$port" && "$port" != 0 ]] || vt_abort "no listening line: $(cat "$VT_TMP/tcp.out" "$VT_TMP/tcp.err")"

# The server answers over TCP.
exec 3<>"/dev/tcp/127.0.0.1/$port"
frame "$initialize" >&3
IFS= read -r -t 10 header <&3
expect_contains "$header" "Content-Length: " "the TCP answer's header"
exec 3<&-

# A second server on the same port fails without a listening line.
run_vantrel lsp start --port "$port"
expect_status 1
expect_stderr_contains "Failed to bind LSP server: "
expect_not_contains "$stdout" "listening" "stdout of the refused start"

# With --stdio the port is ignored: no socket, so the port in use is no obstacle.
(cd "$workspace" && "$VANTREL" lsp start --stdio --port "$port" <"$VT_TMP/initialize.frame" >"$VT_TMP/both.out" 2>/dev/null)
expect_eq 0 "$?" "status of lsp start --stdio --port"
check_single_initialize_frame "$VT_TMP/both.out"

vt_interrupt "$server"
expect_eq 0 "$?" "status after Ctrl-C"
expect_eq "vantrel LSP server listening on 127.0.0.1:$port
Press Ctrl-C to stop
LSP server stopped" "$(cat "$VT_TMP/tcp.out")" "stdout of the TCP server"

# --- threads: the standalone server indexing a workspace runs at most 8 threads -----------------
# Its own runtime (1 I/O and 3 blocking threads), the main thread and the scan's threads, whatever
# the number of cores; the program's runtime would have one I/O thread per core.
many="$VT_TMP/many"
mkdir -p "$many"
for ((i = 0; i < 400; i++)); do
  printf 'module M%d\n  class C%d\n    def run_%d(a, b)\n      a + b\n    end\n  end\nend\n' "$i" "$i" "$i" >"$many/f$i.rb"
done
mkfifo "$VT_TMP/many.in"
(cd "$many" && exec "$VANTREL" lsp start --stdio <"$VT_TMP/many.in" >"$VT_TMP/many.out" 2>/dev/null) &
server=$!
exec 4>"$VT_TMP/many.in"
frame "$(printf '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"processId":null,"rootUri":"file://%s","capabilities":{}}}' "$many")" >&4
frame '{"jsonrpc":"2.0","method":"initialized","params":{}}' >&4
most=0
for ((tries = 0; tries < 1000; tries++)); do
  threads="$(awk '/^Threads:/ { print $2 }' "/proc/$server/status" 2>/dev/null || true)"
  ((${threads:-0} > most)) && most="$threads"
  grep -q 'Indexed 400 files' "$VT_TMP/many.out" && break
  sleep 0.01
done
expect_contains "$(cat "$VT_TMP/many.out")" 'Indexed 400 files' "the standalone server's scan report"
((most >= 2)) || fail "no thread count read from /proc/$server/status"
# A ThreadSanitizer build runs one more thread of the sanitizer's own (SANITIZER_THREADS).
((most <= 8 + ${SANITIZER_THREADS:-0})) || fail "the standalone language server ran $most threads (at most 8)"
exec 4>&-
wait "$server"
expect_eq 0 "$?" "status of lsp start --stdio after indexing"
