#pragma once

// Records of the families that the coding agent runs rather than the user: `internal` (the hook
// command), `lsp` and `mcp`.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/admin_records.hpp"

namespace vantrel::cli {

// --- internal ----------------------------------------------------------------------------------

// The command line that the agent's hook settings run for every event; its options are a contract
// with those settings.
struct InternalHookHandler {
  std::string event;
  std::optional<std::uint16_t> port;
  std::optional<std::uint64_t> timeout;
  friend bool operator==(const InternalHookHandler&, const InternalHookHandler&) = default;
};
struct InternalTestHarness {
  std::string fixture;
  std::string output;
  bool fast = false;
  OptionalText org_id;
  OptionalText project_id;
  bool no_sync = false;
  std::uint64_t timeout = 60;
  friend bool operator==(const InternalTestHarness&, const InternalTestHarness&) = default;
};
using InternalCommands = std::variant<InternalHookHandler, InternalTestHarness>;

struct Internal {
  InternalCommands command;
  friend bool operator==(const Internal&, const Internal&) = default;
};

// --- lsp ---------------------------------------------------------------------------------------

struct LspStart {
  bool stdio = false;
  std::optional<std::uint16_t> port;
  friend bool operator==(const LspStart&, const LspStart&) = default;
};
struct LspInstall {
  bool project = false;
  friend bool operator==(const LspInstall&, const LspInstall&) = default;
};
struct LspUninstall {
  bool project = false;
  friend bool operator==(const LspUninstall&, const LspUninstall&) = default;
};
struct LspStatus {
  bool project = false;
  friend bool operator==(const LspStatus&, const LspStatus&) = default;
};
struct LspDoctor {
  bool json = false;
  friend bool operator==(const LspDoctor&, const LspDoctor&) = default;
};
using LspCommands = std::variant<LspStart, LspInstall, LspUninstall, LspStatus, LspDoctor>;

struct Lsp {
  LspCommands command;
  friend bool operator==(const Lsp&, const Lsp&) = default;
};

// --- mcp ---------------------------------------------------------------------------------------

struct McpServe {
  OptionalText org;
  OptionalText project;
  friend bool operator==(const McpServe&, const McpServe&) = default;
};
using McpCommands = std::variant<McpServe>;

struct Mcp {
  McpCommands command;
  friend bool operator==(const Mcp&, const Mcp&) = default;
};

}  // namespace vantrel::cli
