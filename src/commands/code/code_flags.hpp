#pragma once

// The options of one `code` or `sidecar` run, flattened from the command-line records, and the
// output level of the launch.
//
//   CodeFlags flags = into_code_flags(record, context.debug);
//   output::OutputBuffer screen{.level = output_level(flags)};
//
// `code::run` reads the control fields (stop, status) and hands the whole record to each session
// run, whose steps read the rest and change none of it; `CodeSessionOptions` is the same record
// under the name the launch steps know it by.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/code/code_records.hpp"

namespace vantrel::commands::code {

struct CodeFlags {
  std::string output_format;          // headless output format; empty for `sidecar`
  std::optional<std::string> prompt;  // present: headless run
  std::optional<std::string> repo_id;
  // Absent without --resume; present but empty for a bare --resume; present with the id.
  std::optional<std::optional<std::string>> resume;
  std::optional<std::uint32_t> sidecar_claude_pid;  // stop filter
  std::uint64_t timeout = 0;                        // headless limit in seconds; 0 for `sidecar`
  std::optional<std::uint16_t> llm_gateway_port;
  bool no_auth = false;
  bool debug = false;
  bool verbose = false;
  bool quiet = false;
  bool continue_session = false;
  bool fork_session = false;
  bool disable_lsp = false;
  bool yes = false;
  bool sensitive = false;
  bool no_artifacts = false;
  bool llm_gateway = false;
  bool dangerously_skip_permissions = false;
  bool chrome = false;
  bool no_title = false;
  bool no_tui = false;
  bool sidecar_stop = false;
  bool sidecar_status = false;
  bool sidecar_json = false;
  bool sidecar_all = false;

  friend bool operator==(const CodeFlags&, const CodeFlags&) = default;
};

using CodeSessionOptions = CodeFlags;

// The record of `code` (or of `sidecar`, through code_for_sidecar) with the global --debug.
CodeFlags into_code_flags(const Code& code, bool debug);

// 0 with `quiet`, else 3 with `debug`, else 2 with `verbose`, else 1. A step adds a line only
// when this is at least the line's own level.
std::uint8_t output_level(const CodeSessionOptions& options);

}  // namespace vantrel::commands::code
