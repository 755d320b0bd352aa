#pragma once

// The language-server plug-in step of the `code` launch. With the own plug-in enabled it offers to
// disable the agent's competing language-server plug-ins (`claude plugin disable {id}`); without
// it, it offers once per user to install it (`lsp install --project`), remembered by the marker
// "lsp-plugin-prompted.txt" in the cache directory. Quiet, headless and launches whose standard
// output is not a terminal get nothing at all: no check, no question, no marker.
//
//   code_lsp::offer_lsp_plugin(quiet, headless_prompt, buffer);   // throws AppError Io
//
// Lines go into the launch's buffer at level 1 and reach the terminal at the step's flushes, except
// those of a failed installation, which wait for the buffer's next flush. A question that cannot
// be answered counts as no. The plug-in ids given to the agent come only from its fixed list.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "commands/code_lsp/plugin_commands.hpp"
#include "commands/code_lsp/plugin_settings.hpp"
#include "output/output_buffer.hpp"
#include "output/terminal.hpp"

namespace vantrel::commands::code_lsp {

inline constexpr std::string_view kLspPromptedMarker = "lsp-plugin-prompted.txt";

// What the step uses of the world; tests replace it.
struct LspOfferSeams {
  output::Terminal* terminal = nullptr;  // questions and the terminal check; null: the process's own
  std::filesystem::path cache_dir;       // the marker's directory; empty: config::cache_dir()
  // Writes the buffer out and empties it; empty: OutputBuffer::flush to standard output.
  std::function<std::error_code(output::OutputBuffer&)> flush;
  std::function<LspPluginStatus()> status;  // empty: lsp_plugin_status
  // Installs the plug-in for the project; throws AppError. Empty: install(true, terminal).
  std::function<void()> install;
  AgentCli agent;  // runs `claude plugin disable`; empty: system_agent_cli()
};

void offer_lsp_plugin(bool quiet, const std::optional<std::string>& headless_prompt, output::OutputBuffer& buffer,
                      const LspOfferSeams& seams = {});

}  // namespace vantrel::commands::code_lsp
