/*
 * Each subcommand is described by a plain option record and a run function that receives it
 * together with the command context. add_sessions_command ties the two together: the parser fills
 * a record and the handler held in SessionsHandlers is called with it. The member initialisers are
 * the defaults that hold when an option is not typed, and an empty optional text tells a handler
 * that the option was absent.
 */
#pragma once

// `vantrel sessions …`: browse, inspect, share and report on the team's recorded sessions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::sessions {

using OptionalText = std::optional<std::string>;

struct SessionsList {
  std::uint32_t limit = 25;
  bool all_projects = false;
  OptionalText user;
  OptionalText since;
  OptionalText status;
  OptionalText org;
  bool json = false;
  // Compares all members, so a field added later takes part in equality without further work.
  friend bool operator==(const SessionsList&, const SessionsList&) = default;
};
struct SessionsShow {
  std::string id;
  OptionalText org;
  bool json = false;
  friend bool operator==(const SessionsShow&, const SessionsShow&) = default;
};
struct SessionsShare {
  std::string id;
  std::string access = "org";        // "org" or "public"
  std::string level = "transcript";  // "summary", "transcript" or "full"
  std::uint32_t expires = 7;         // days; 0 = never
  bool list = false;
  OptionalText revoke;
  OptionalText org;
  bool json = false;
  friend bool operator==(const SessionsShare&, const SessionsShare&) = default;
};
struct SessionsReport {
  bool week = false;
  OptionalText since;
  OptionalText until;
  bool all_projects = false;
  OptionalText org;
  bool json = false;
  friend bool operator==(const SessionsReport&, const SessionsReport&) = default;
};
struct SessionsImport {
  OptionalText transcript_id;
  OptionalText path;
  OptionalText project;
  OptionalText since;
  bool dry_run = false;
  bool yes = false;
  std::size_t batch_size = 10;
  friend bool operator==(const SessionsImport&, const SessionsImport&) = default;
};

namespace list {
void run(const SessionsList& args, CommandContext& context);
}
namespace show {
void run(const SessionsShow& args, CommandContext& context);
}
namespace share {
void run(const SessionsShare& args, CommandContext& context);
}
namespace report {
void run(const SessionsReport& args, CommandContext& context);
}
namespace import {
void run(const SessionsImport& args, CommandContext& context);
}

// The default member values are the run functions declared above, so a caller that passes {} gets
// those, and one that needs a substitute can replace a single handler and keep the other four.
struct SessionsHandlers {
  Handler<SessionsList> list = sessions::list::run;
  Handler<SessionsShow> show = sessions::show::run;
  Handler<SessionsShare> share = sessions::share::run;
  Handler<SessionsReport> report = sessions::report::run;
  Handler<SessionsImport> importer = sessions::import::run;
};

void add_sessions_command(CLI::App& root, cli::TreeState& tree, SessionsHandlers handlers = {});

}  // namespace vantrel::commands::sessions
