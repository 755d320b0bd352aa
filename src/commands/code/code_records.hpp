#pragma once

// Records of the two commands that launch an agent session, `code` and `sidecar`, and the
// launch flags they share. Field names are the identifiers of the arguments that fill them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vantrel::commands::code {

// The launch flags accepted alike by `code` and `sidecar`.
struct CodeLaunchArgs {
  bool no_auth = false;
  bool verbose = false;
  bool continue_session = false;
  // Absent without --resume; present but empty for a bare --resume (the agent shows a picker);
  // present with the session id otherwise.
  std::optional<std::optional<std::string>> resume;
  bool fork_session = false;
  bool disable_lsp = false;
  bool dangerously_skip_permissions = false;
  bool chrome = false;
  bool yes = false;
  bool sensitive = false;
  std::optional<std::string> repo_id;  // --repo-id, else VANTREL_REPOSITORY_ID
  bool no_title = false;
  bool no_artifacts = false;
  bool llm_gateway = false;
  std::optional<std::uint16_t> llm_gateway_port;

  friend bool operator==(const CodeLaunchArgs&, const CodeLaunchArgs&) = default;
};

// `vantrel code`.
struct Code {
  std::optional<std::string> prompt;
  std::string output_format = "text";
  std::uint64_t timeout = 300;
  bool quiet = false;
  CodeLaunchArgs launch;
  bool no_tui = false;
  bool sidecar_stop = false;
  bool sidecar_status = false;
  bool sidecar_json = false;
  bool sidecar_all = false;
  std::optional<std::uint32_t> sidecar_claude_pid;

  friend bool operator==(const Code&, const Code&) = default;
};

// `vantrel sidecar stop`.
struct SidecarStop {
  bool all = false;
  std::optional<std::uint32_t> claude_pid;
  bool json = false;

  friend bool operator==(const SidecarStop&, const SidecarStop&) = default;
};

// `vantrel sidecar status`.
struct SidecarStatus {
  bool json = false;

  friend bool operator==(const SidecarStatus&, const SidecarStatus&) = default;
};

using SidecarCommands = std::variant<SidecarStop, SidecarStatus>;

// `vantrel sidecar [stop|status]`.
struct Sidecar {
  std::optional<SidecarCommands> command;
  CodeLaunchArgs launch;

  friend bool operator==(const Sidecar&, const Sidecar&) = default;
};

// The one launch handler serves both commands: `sidecar` is run as `code --no-tui`,
// `sidecar stop` as `code --stop` and `sidecar status` as `code --status`, each with the
// sidecar's own launch flags, no prompt, an empty output format and no time limit.
Code code_for_sidecar(Sidecar sidecar);

}  // namespace vantrel::commands::code
