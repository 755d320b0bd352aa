/*
 * Parses update command lines through the command rig, with handlers that record their calls, to
 * show which handler a parsed invocation runs and which record it receives.
 */
#include "commands/update/update.hpp"

#include <gtest/gtest.h>

#include "command_rig.hpp"

namespace vantrel::commands::update {
namespace {

TEST(Update, CheckWinsOverYesAndInstallGetsTheRecord) {
  testing::CommandRig rig;
  std::vector<std::string> calls;
  std::optional<Update> installed;
  const UpdateHandlers handlers{
      .check = [&](const Update&, CommandContext&) { calls.push_back("check"); },
      .install =
          [&](const Update& args, CommandContext&) {
            calls.push_back("install");
            // The copy outlives the run so it can be compared afterwards; an optional that was
            // never filled would not equal any record.
            installed = args;
          },
  };
  const auto add = [&](CLI::App& root, cli::TreeState& tree) { add_update_command(root, tree, handlers); };

  for (const std::string line : {"update --check --yes", "update --check"}) {
    const Invocation invocation = rig.parse(line, add);
    EXPECT_EQ(invocation.path, "update");
    invocation.run(rig.context);
  }
  rig.parse("update --yes", add).run(rig.context);
  EXPECT_EQ(calls, (std::vector<std::string>{"check", "check", "install"}));
  EXPECT_EQ(installed, (Update{.check = false, .yes = true}));
}

}  // namespace
}  // namespace vantrel::commands::update
