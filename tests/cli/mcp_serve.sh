#!/usr/bin/env bash
# `vantrel mcp serve` as the agent starts it: standard input and output only, the handshake with
# the agent's version probe, the end of the input and SIGINT, and the real agent calling a tool
# through a configuration file.
source "$TESTS_DIR/lib.bash"
vt_home
mkdir -p "$VT_TMP/work"
cd "$VT_TMP/work" || vt_abort "no work directory"

# The agent's first messages as recorded (2.1.346): its version probe, then initialize.
probe='{"jsonrpc":"2.0","id":"server-discover-probe-1","method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"claude-code","title":"Claude Code","version":"2.1.346"}}}}'
initialize() {
  printf '{"method":"initialize","params":{"protocolVersion":"%s","capabilities":{"roots":{"listChanged":true}},"clientInfo":{"name":"claude-code","version":"2.1.346"}},"jsonrpc":"2.0","id":0}' "$1"
}
initialized='{"jsonrpc":"2.0","method":"notifications/initialized"}'
tools_list='{"method":"tools/list","jsonrpc":"2.0","id":1}'

# ---- no input: the start fails, nothing on standard output ----------------------------------
run_vantrel mcp serve
expect_status 1
expect_stdout ""
expect_stderr "✗ MCP server failed to start: connection closed: initialize request"

# A request other than initialize first.
run_input "$tools_list" "$VANTREL" mcp serve
expect_status 1
expect_stdout ""
expect_stderr_contains "MCP server failed to start: expected initialize request"

# ---- the probe, initialize, a listing before "initialized", the end of the input ------------
for version in 2025-06-18 2099-01-01; do
  rm -rf .vantrel
  run_input "$probe
$(initialize "$version")
$tools_list
$initialized" "$VANTREL" --debug mcp serve
  expect_status 0
  expect_stderr ""
  expect_eq 3 "$(printf '%s\n' "$stdout" | wc -l | tr -d ' ')" "answer lines ($version)"
  expect_eq '{"code":-32601,"message":"Method not found"}' \
    "$(printf '%s\n' "$stdout" | jq -c 'select(.id == "server-discover-probe-1") | .error')" "the probe's answer"
  expected_version=$([[ "$version" == 2099-01-01 ]] && echo 2025-11-25 || echo "$version")
  expect_eq "[\"$expected_version\",{\"name\":\"vantrel\",\"version\":\"0.2.3\"},{\"tools\":{}}]" \
    "$(printf '%s\n' "$stdout" | jq -c 'select(.id == 0) | .result | [.protocolVersion, .serverInfo, .capabilities]')" \
    "the initialize answer ($version)"
  expect_eq "find_prior_work get_active_work get_blueprint_state get_conventions search_project_context" \
    "$(printf '%s\n' "$stdout" | jq -r 'select(.id == 1) | .result.tools[].name' | xargs)" "tools/list ($version)"
  expect_eq "starting stdio MCP server
server initialized, waiting for client
client disconnected, shutting down" "$(grep -F '[MCP]' .vantrel/debug-latest.log | sed 's/^\[[^]]*\] \[MCP\] //')" \
    "the MCP lines of the debug log ($version)"
done

# ---- SIGINT while serving: the same shutdown, exit 0 ----------------------------------------
rm -rf .vantrel
mkfifo "$VT_TMP/in"
"$VANTREL" --debug mcp serve <"$VT_TMP/in" >"$VT_TMP/sigint.out" 2>"$VT_TMP/sigint.err" &
server=$!
exec 3>"$VT_TMP/in"
printf '%s\n' "$(initialize 2025-11-25)" >&3
for ((tries = 0; tries < 200; tries++)); do
  [[ -s "$VT_TMP/sigint.out" ]] && break
  sleep 0.05
done
expect_eq 0 "$(jq '.id' "$VT_TMP/sigint.out")" "the initialize answer before SIGINT"
vt_interrupt "$server"
expect_eq 0 "$?" "status after SIGINT"
exec 3>&-
expect_eq "" "$(cat "$VT_TMP/sigint.err")" "stderr after SIGINT"
expect_eq "client disconnected, shutting down" "$(grep -F '[MCP]' .vantrel/debug-latest.log | tail -n 1 | sed 's/^\[[^]]*\] \[MCP\] //')" \
  "the last MCP line after SIGINT"

# ---- a tool call through the binary, against the fake service ------------------------------
cat >"$VT_TMP/routes.json" <<'EOF'
{"routes": [
  {"method": "GET", "path": "/api/v1/o1/playbooks/for_sync",
   "body": {"data": {"playbook_count": 1, "convention_count": 2, "version_hash": "v9", "content": "  Prefer service objects.  "}}}
]}
EOF
fake_start "$VT_TMP/routes.json"
call='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_conventions","arguments":{"stacks":["rails-api"]}}}'
run_input "$(initialize 2025-11-25)
$call" env VANTREL_TOKEN=t VANTREL_ORG_ID=o1 "$VANTREL" mcp serve
expect_status 0
expect_eq '{"content":[{"text":"playbooks: 1, conventions: 2, version: v9\n\nPrefer service objects.","type":"text"}],"isError":false}' \
  "$(printf '%s\n' "$stdout" | jq -c 'select(.id == 2) | .result')" "the tool's result"
expect_eq "stacks%5B%5D=rails-api&format=concise" "$(fake_requests GET /api/v1/o1/playbooks/for_sync | json_get .query)" \
  "the conventions query"
expect_eq "Bearer t" "$(fake_requests GET /api/v1/o1/playbooks/for_sync | json_get .headers.authorization)" "the token"

# ---- the real agent calls a tool through its configuration file -----------------------------
claude="$(agent_program)"
[[ -n "$claude" ]] || vt_abort "the agent is not installed (scripts/bootstrap installs tests/support/node)"
jq -n '[{tool_use: {name: "mcp__vantrel__get_conventions", input: {stacks: ["rails-api"]}}}, {text: "done"}]' \
  >"$VT_TMP/turns.json"
model_start "$VT_TMP/turns.json"
agent_home
# The file the launch writes (write_mcp_config): this program, "mcp" "serve", the ids in env.
jq -cn --arg command "$VANTREL" --arg api "$FAKE_URL" \
  '{mcpServers: {vantrel: {args: ["mcp", "serve"], command: $command,
    env: {VANTREL_API_URL: $api, VANTREL_ORG_ID: "o1"}, type: "stdio"}}}' >"$VT_TMP/mcp-config"
AGENT_ENV=(VANTREL_TOKEN=t)
run_agent "$claude" -p "what are our conventions?" --mcp-config "$VT_TMP/mcp-config" \
  --allowedTools mcp__vantrel__get_conventions
expect_status 0
expect_stdout "done"
expect_eq 2 "$(fake_request_count GET /api/v1/o1/playbooks/for_sync)" "conventions requests (one from the agent)"
# The tool's text went back to the model in the agent's next request.
expect_contains "$(tail -n 1 "$MODEL_LOG")" "Prefer service objects." "the model's second request"
model_stop
