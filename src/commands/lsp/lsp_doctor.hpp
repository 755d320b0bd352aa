#pragma once

// `lsp doctor`: whether the agent can use this program's language server, check by check: the
// agent CLI, the plug-in (installed, enabled, its pinned binary), competing language-server
// plug-ins, the code index and stale per-process indexes, parser coverage of the repository's
// languages, and a real start of `lsp start --stdio` with an `initialize` round trip. The agent
// reaches the server through the plug-in (`vantrel lsp install`), not through
// ".claude/.lsp.json", so the plug-in checks are the ones that decide.
//
//   int status = lsp_doctor::run(/*json=*/false, terminal);   // 1 when a check failed
//
// Nothing here writes: the index is opened read-only, and the handshake runs in a temporary
// directory of its own that is removed afterwards.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/code_lsp/plugin_commands.hpp"
#include "commands/code_lsp/plugin_settings.hpp"
#include "errors/result.hpp"
#include "output/terminal.hpp"

namespace vantrel::commands::lsp_doctor {

enum class CheckStatus { Pass, Warn, Fail };

struct DoctorCheck {
  std::string name;
  CheckStatus status = CheckStatus::Pass;
  std::string detail;
  std::optional<std::string> remediation;

  static DoctorCheck pass(std::string name, std::string detail);
  static DoctorCheck warn(std::string name, std::string detail, std::optional<std::string> remediation = {});
  static DoctorCheck fail(std::string name, std::string detail, std::optional<std::string> remediation = {});
  friend bool operator==(const DoctorCheck&, const DoctorCheck&) = default;
};

nlohmann::json to_json(const DoctorCheck& check);

// Where the agent's installer is described, for the "claude cli" remediations.
inline constexpr std::string_view kAgentInstallPage = "https://docs.anthropic.com/en/docs/claude-code/setup";
inline constexpr std::string_view kHandshakeRemediation =
    "run: vantrel lsp doctor again, or reinstall via vantrel update";

// The index check's name: the index file extension's word and " index".
std::string index_check_name();

// What the checks use of the world; tests replace it.
struct DoctorSeams {
  code_lsp::AgentCli agent;                 // `claude …`; empty: code_lsp::system_agent_cli()
  std::function<std::string()> executable;  // the running executable; empty: /proc/self/exe
  std::filesystem::path root;               // the repository; empty: the working directory
  // The handshake's server command (program and arguments); empty: {executable, "lsp", "start", "--stdio"}.
  std::vector<std::string> server_command;
  std::chrono::milliseconds answer_limit{8000};
  std::chrono::milliseconds exit_limit{3000};
};

// The running executable: the seams' when set, else the target of /proc/self/exe. Fails (Other,
// with the system's reason) when the link cannot be read.
Result<std::string> doctor_executable(const DoctorSeams& seams);

// The agent settings documents in precedence order (local, project, user); unreadable or
// malformed files are left out.
std::vector<code_lsp::SettingsDocument> read_settings_documents();

DoctorCheck check_agent_cli(const code_lsp::AgentCli& agent);
// "plugin installed" then "plugin enabled". `plugins_dir`: none when it cannot be determined.
std::vector<DoctorCheck> check_plugin_installed(const std::vector<code_lsp::SettingsDocument>& documents,
                                                const std::optional<std::filesystem::path>& plugins_dir);
// `marketplace`: the local marketplace directory, or the reason it cannot be determined.
DoctorCheck check_plugin_manifest(const std::variant<std::filesystem::path, std::string>& marketplace,
                                  const std::string& executable);
DoctorCheck check_conflicting_plugins(const std::vector<code_lsp::SettingsDocument>& documents);
// The index check, and "stale indexes" when per-process files of dead sessions lie beside it.
std::vector<DoctorCheck> check_index(const std::filesystem::path& root);
DoctorCheck check_languages(const std::filesystem::path& root);

// "1023 B", "1.0 KB", "2.5 MB".
std::string size_text(std::uint64_t bytes);
// "python (3), ruby (1)": ascending names.
std::string format_language_counts(const std::map<std::string, std::uint64_t>& counts);
// The last word of a `--version` output without its leading "v"s; none without a word.
std::optional<std::string> parse_version_output(std::string_view output);

// The handshake: frames, and one message from the front of a buffer.
std::string frame_message(const nlohmann::json& message);
// The message and the bytes it used; none while incomplete (or while its body is not JSON).
// Fails with the reason when the framing is broken (strict framing: unknown headers, a length
// that is not a number or given twice).
Result<std::optional<std::pair<nlohmann::json, std::size_t>>> parse_frame(std::string_view buffer);
DoctorCheck check_stdio_handshake(const DoctorSeams& seams = {});

// The human report.
std::string report_text(const std::vector<DoctorCheck>& checks, output::Terminal& terminal);
// {"checks": [...], "ok": bool}, pretty-printed, with a final newline.
std::string json_text(const std::vector<DoctorCheck>& checks);

// All checks in order.
std::vector<DoctorCheck> run_checks(const DoctorSeams& seams = {});

// Prints the report (or the JSON document) and returns the exit status: 1 when a check failed.
int run(bool json, output::Terminal& terminal, const DoctorSeams& seams = {});

}  // namespace vantrel::commands::lsp_doctor
