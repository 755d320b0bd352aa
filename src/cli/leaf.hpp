#pragma once

// A command of the tree bound to a record: its arguments fill the record's fields, and once a
// parse that selected the command succeeds, the filled record is handed on.
//
//   auto [list, record] = add_leaf<JobsList>(jobs, "list", "List jobs", deliver);
//   add_number(list, "-n,--limit", "Maximum number of jobs to show", record.limit);

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace vantrel::cli {

// A command and the record its arguments are bound to.
template <typename Record>
struct Leaf {
  CLI::App& command;
  Record& record;
};

// Declares a subcommand of `parent` with a fresh record; once a parse that selected it succeeds,
// the filled record is handed to `deliver` (CLI11 runs the callbacks of nested commands first).
template <typename Record>
Leaf<Record> add_leaf(CLI::App& parent, const std::string& name, const std::string& about,
                      std::function<void(Record&&)> deliver) {
  auto record = std::make_shared<Record>();
  CLI::App* command = parent.add_subcommand(name, about);
  command->callback([record, deliver = std::move(deliver)] { deliver(std::move(*record)); });
  return {*command, *record};
}

// The words that select the command from the root: "sessions list"; empty for the root.
std::string command_path(const CLI::App& command);

}  // namespace vantrel::cli
