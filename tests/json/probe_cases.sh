#!/usr/bin/env bash
# Runs the record probe on exact inputs and compares its output line.
set -uo pipefail
probe="$1"
failures=0

# expect <record> <input> <expected line> [probe options…]
expect() {
  local record="$1" input="$2" expected="$3"
  shift 3
  local actual
  actual="$(printf '%s' "$input" | "$probe" "$record" "$@")"
  if [[ "$actual" != "$expected" ]]; then
    printf 'FAIL %s %q\n  expected: %s\n  actual:   %s\n' "$record" "$input" "$expected" "$actual"
    failures=$((failures + 1))
  fi
}

expect 'ApiResponse<strings>' '' 'EOF while parsing a value at line 1 column 0'
expect 'ApiResponse<strings>' '{"meta":1}' 'missing field `data` at line 1 column 10'
expect 'ApiResponse<strings>' '{"data":[],"data":[]}' 'duplicate field `data` at line 1 column 17'
expect 'ApiResponse<strings>' '{"meta":{},"data":["a"]}' '{"data":["a"],"meta":{}}'
expect 'ApiResponse<strings>' '[["a"],null,{"self":"/x"}]' '{"data":["a"],"_links":{"self":"/x"}}'
expect 'ApiResponse<strings>' '{"data":[]} {}' 'trailing characters at line 1 column 13'
expect 'strings' '[1,]' 'invalid type: integer `1`, expected a string at line 1 column 2'
expect 'strings' '["a",]' 'trailing comma at line 1 column 6'
expect 'strings' $'["\xff"]' 'invalid unicode code point at line 1 column 4' --bytes
expect 'value' '{"b":1,"a":2,"a":3}' '{"a":3,"b":1}'
expect 'value' "$(printf '[%.0s' {1..128})" 'recursion limit exceeded at line 1 column 128'
expect 'u32' '5.0' 'invalid type: floating point `5.0`, expected u32 at line 1 column 3'
expect 'u32' '-1' 'invalid value: integer `-1`, expected u32 at line 1 column 2'
expect 'ResourceType' '"Agent"' 'unknown variant `Agent`, expected one of `agent`, `skill`, `command`, `tool`, `workflow`, `rule`, `playbook` at line 1 column 7'
expect 'OwnershipMode' '{"forked":null}' '"forked"'
expect 'DateTime' '"2025-03-01 12:00:00 +0200"' '"2025-03-01T10:00:00Z"'
expect 'DateTime' '"2025-03-01"' 'premature end of input at line 1 column 12'
expect 'StringOrFloat' '"1.5e1"' '15.0'
expect 'ApiError' '{"error":{"message":"m","retry_after":3}}' '{"error":{"message":"m","retry_after":3,"code":null}}'
expect 'ApiResponse<value>' '{"data":{"z":[1,2],"a":null}}' $'{\n  "data": {\n    "a": null,\n    "z": [\n      1,\n      2\n    ]\n  }\n}' --pretty

if ((failures > 0)); then
  echo "$failures probe case(s) failed"
  exit 1
fi
echo "all probe cases passed"
