// `internal`, `lsp` and `mcp`: the command lines that the agent's hook settings, language-server
// plug-in and tool-server configuration run.

#include "parse_cases.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// JSON pointers to the two records. A case compares the whole record through one of them, or
// appends a key such as "/port" to check a single field.
const std::string kHook = "/command/internal/hook-handler";
const std::string kHarness = "/command/internal/test-harness";

// The event name is free text, so one the program has no list entry for, like `SomethingNew`,
// still parses. Zero is a real value for port and timeout and stays distinct from the null of an
// option not given.
TEST(AgentParse, TheHookSettingsCommandLineParses) {
  expect_accepted({
      {"internal hook-handler --event PreToolUse --port 53117 --timeout 9",
       {{kHook, {{"event", "PreToolUse"}, {"port", 53117}, {"timeout", 9}}}}},
      {"internal hook-handler --event Stop", {{kHook, {{"event", "Stop"}, {"port", nullptr}, {"timeout", nullptr}}}}},
      {"internal hook-handler --event SomethingNew --port 0 --timeout 0",
       {{kHook, {{"event", "SomethingNew"}, {"port", 0}, {"timeout", 0}}}}},
      {"internal hook-handler --event=Stop --port=65535", {{kHook + "/port", 65535}}},
  });
  // 65536 is one past the highest port, and 18446744073709551616 is 2^64, one past the largest
  // unsigned 64-bit number. `-1` is taken as the value of `--port` and fails as a number, not as
  // an unknown option.
  expect_refused({
      {"internal hook-handler", "not provided:\n  --event <EVENT>"},
      {"internal hook-handler --event Stop --port 65536", "65536 is not in 0..=65535"},
      {"internal hook-handler --event Stop --port -1", "not a whole number"},
      {"internal hook-handler --event Stop --port abc", "not a whole number"},
      {"internal hook-handler --event Stop --timeout 18446744073709551616", "is not in"},
      {"internal hook-handler --event Stop --event Stop", "--event"},
      {"internal hook-handler --event Stop extra", "extra"},
      {"internal bogus", "bogus"},
  });
}

// The timeout here has a default, 60, whereas that of `hook-handler` is null. Dashes in option
// names become underscores in the keys, so `--no-sync` is read back as `no_sync`.
TEST(AgentParse, TestHarness) {
  expect_accepted({
      {"internal test-harness --fixture f.jsonl --output r.json",
       {{kHarness,
         {{"fixture", "f.jsonl"},
          {"output", "r.json"},
          {"fast", false},
          {"org_id", nullptr},
          {"project_id", nullptr},
          {"no_sync", false},
          {"timeout", 60}}}}},
      {"internal test-harness --fixture f --output r --timeout 5 --fast --no-sync --org-id o --project-id p",
       {{kHarness + "/timeout", 5}, {kHarness + "/fast", true}, {kHarness + "/project_id", "p"}}},
  });
  // The fixture and the output are both required, and `--event` is known only to `hook-handler`.
  expect_refused({
      {"internal test-harness --output r", "not provided:\n  --fixture <FIXTURE>"},
      {"internal test-harness --fixture f", "not provided:\n  --output <OUTPUT>"},
      {"internal test-harness --fixture f --output r --event x", "--event"},
      {"internal test-harness --fixture f --output r --fast=1", "fast"},
  });
}

// For `install`, `uninstall` and `status`, `-p` is a switch and the field is a boolean, although
// other commands use `-p` for a project name. `--stdio` and `--port` may be given together; the
// parser does not make them exclude each other.
TEST(AgentParse, Lsp) {
  expect_accepted({
      {"lsp start", {{"/command/lsp/start", {{"stdio", false}, {"port", nullptr}}}}},
      {"lsp start --stdio", {{"/command/lsp/start", {{"stdio", true}, {"port", nullptr}}}}},
      {"lsp start --stdio --port 9257", {{"/command/lsp/start", {{"stdio", true}, {"port", 9257}}}}},
      {"lsp start --port=65535", {{"/command/lsp/start/port", 65535}}},
      {"lsp install", {{"/command/lsp/install/project", false}}},
      {"lsp install -p", {{"/command/lsp/install/project", true}}},
      {"lsp install --project", {{"/command/lsp/install/project", true}}},
      {"lsp uninstall -p", {{"/command/lsp/uninstall/project", true}}},
      {"lsp status", {{"/command/lsp/status/project", false}}},
      {"lsp doctor --json", {{"/command/lsp/doctor/json", true}}},
  });
  // Since `-p` takes no value, the `x` in `lsp install -p x` is left over and refused. `--json`
  // belongs to `doctor` alone and has no short form.
  expect_refused({
      {"lsp start --port 65536", "65536 is not in 0..=65535"},
      {"lsp start --port -5", "not a whole number"},
      {"lsp start --port", "--port"},
      {"lsp start --stdio=yes", "stdio"},
      {"lsp doctor --json=true", "json"},
      {"lsp status --json", "--json"},
      {"lsp doctor -j", "-j"},
      {"lsp install -p x", "x"},
  });
}

// Both options have long names only, so the `-o` and `-p` that other commands accept are refused
// here as unknown.
TEST(AgentParse, Mcp) {
  expect_accepted({
      {"mcp serve", {{"/command/mcp/serve", {{"org", nullptr}, {"project", nullptr}}}}},
      {"mcp serve --org o1 --project p1", {{"/command/mcp/serve", {{"org", "o1"}, {"project", "p1"}}}}},
  });
  expect_refused({
      {"mcp serve -o o1", "-o"},
      {"mcp serve -p p1", "-p"},
      {"mcp serve --org", "--org"},
  });
}

}  // namespace
}  // namespace vantrel::commands::testing
