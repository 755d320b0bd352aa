#pragma once
// The builder's side of a family: add_command declares a command of the tree and binds it to its
// handler (see commands/invocation.hpp for what a parse delivers).

#include <functional>
#include <string>
#include <utility>

#include "cli/leaf.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands {

// The delivery of a command at `path`: the filled record bound to `handler`, put in the tree.
template <typename Record>
std::function<void(Record&&)> deliver_invocation(cli::TreeState& tree, std::string path, Handler<Record> handler,
                                                 Launch launch = Launch::None) {
  return [&tree, path = std::move(path), handler = std::move(handler), launch](Record&& record) {
    tree.delivered = bind_invocation(path, std::move(record), handler, launch);
  };
}

// Declares the command `name` under `parent`, bound to a fresh record and run by `handler`.
template <typename Record>
cli::Leaf<Record> add_command(CLI::App& parent, const std::string& name, const std::string& about, cli::TreeState& tree,
                              Handler<Record> handler, Launch launch = Launch::None) {
  std::string path = cli::command_path(parent);
  path += path.empty() ? name : " " + name;
  return cli::add_leaf<Record>(parent, name, about,
                               deliver_invocation<Record>(tree, std::move(path), std::move(handler), launch));
}

}  // namespace vantrel::commands
