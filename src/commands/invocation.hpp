#pragma once

// How a family binds its commands to their handlers, and what a parse hands to the process entry.
//
// A family's builder declares each command with add_command (commands/command_builder.hpp), naming the handler that
// runs it; the parse of a line that selects the command delivers an Invocation with the filled record and the handler
// bound to it. The family's Handlers struct holds the handlers, defaulted to the real ones, so that a test substitutes
// its own:
//
//   struct JobsHandlers {
//     Handler<JobsList> list = run_list;
//   };
//   void add_jobs_command(CLI::App& root, cli::TreeState& tree, JobsHandlers handlers) {
//     CLI::App& jobs = cli::make_family(*root.add_subcommand("jobs", "…"));
//     auto [list, record] = add_command<JobsList>(jobs, "list", "…", tree, handlers.list);
//     cli::add_switch(list, "--json", "Output JSON for piping", record.json);
//   }

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "commands/command_context.hpp"

namespace vantrel::commands {

// The handler of one command: its record and the context.
template <typename Record>
using Handler = std::function<void(const Record&, CommandContext&)>;

// Whether the command starts an agent session; those check for a newer release in their own
// launch, so the process skips the background update check for them. A command that the agent
// runs once per hook event (PerEvent) gets a lean process: no update check, no crash reporting.
enum class Launch : unsigned char { None, Session, PerEvent };

// A parsed command bound to its handler.
struct Invocation {
  std::string path;  // the words that select the command: "sessions list"; empty for the bare program
  std::any record;   // the filled record, a copy of what `run` passes to the handler
  std::function<void(CommandContext&)> run;
  Launch launch = Launch::None;

  bool launches_session() const { return launch == Launch::Session; }
  bool runs_per_event() const { return launch == Launch::PerEvent; }
  // The record as its own type; null when it is of another.
  template <typename Record>
  const Record* record_as() const {
    return std::any_cast<Record>(&record);
  }
};

template <typename Record>
Invocation bind_invocation(std::string path, Record record, Handler<Record> handler, Launch launch = Launch::None) {
  auto held = std::make_shared<const Record>(record);
  return Invocation{.path = std::move(path),
                    .record = std::move(record),
                    .run = [held, handler = std::move(handler)](CommandContext& context) { handler(*held, context); },
                    .launch = launch};
}

}  // namespace vantrel::commands
