/*
 * Checks how a parsed command line is routed through a table of callable rows, one set for
 * start-up steps and one for command handlers. Most of the tests fill a Recorder's table with rows
 * that log their own names, parse a line, dispatch it and compare the log. Some rows also keep
 * their arguments, or are replaced by a test to observe a value or throw. The last fixture uses
 * the program's default table instead, with its start-up rows silenced, and compares the messages
 * of the errors its handlers throw.
 */
#include "main/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/parse.hpp"
#include "errors/app_error.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::main {
namespace {

using ::testing::ElementsAre;

// Every name outside this set counts as a handler. A new start-up row has to be added here, or
// handler_calls() would report it and the coverage check over the table would demand a command for
// it.
const std::set<std::string> start_up_rows = {"background_update_check", "disable_colors", "enable_plain_output",
                                             "init_debug_log"};

// A table whose every row records its name, plus the arguments of the rows the tests look into.
struct Recorder {
  std::vector<std::string> calls;
  std::optional<cli::Code> code;
  bool code_debug = false;
  std::optional<std::string> feedback;
  std::optional<bool> debug_log;
  // The rows capture the address of their Recorder, so a Recorder has to stay where it was built:
  // rows in a copy would still write to the original.
  DispatchTable table;

  Recorder() {
    for_each_row(table, [this](std::string_view name, auto& row) {
      // The variadic lambda accepts whatever arguments a row is called with, so one body fits rows
      // of different signatures. The name is copied into a string so that the row does not depend
      // on the view's storage after the loop.
      row = [this, name = std::string(name)](auto&&...) { calls.push_back(name); };
    });
    // These three assignments must follow the loop, which would otherwise overwrite them with rows
    // that drop their arguments. Each still logs its name, so the call list looks the same as for
    // a generic row.
    table.code = [this](const cli::Code& record, bool debug, CommandContext&) {
      calls.push_back("code");
      code = record;
      code_debug = debug;
    };
    table.feedback = [this](const std::string& text, CommandContext&) {
      calls.push_back("feedback");
      feedback = text;
    };
    table.init_debug_log = [this](bool enabled) {
      calls.push_back("init_debug_log");
      debug_log = enabled;
    };
  }

  // Keeps the order and any duplicates, so comparing the result with a single name also proves
  // that no second handler ran and that the one handler ran once.
  std::vector<std::string> handler_calls() const {
    std::vector<std::string> handlers;
    for (const auto& call : calls) {
      if (!start_up_rows.contains(call)) handlers.push_back(call);
    }
    return handlers;
  }
  bool update_check_started() const {
    return std::find(calls.begin(), calls.end(), "background_update_check") != calls.end();
  }
};

// Words are cut at whitespace, so an argument with a space inside cannot be written this way; a
// test that needs one builds the cli::Cli itself. A line that does not parse fails the test but
// still yields a default record, and the caller goes on.
cli::Cli parsed(const std::string& line) {
  std::vector<std::string> words{"vantrel"};
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  auto outcome = cli::parse_command_line(words);
  if (auto* cli = std::get_if<cli::Cli>(&outcome)) return *cli;
  ADD_FAILURE() << "does not parse: " << line << "\n" << std::get<cli::ParseExit>(outcome).text;
  return {};
}

class Dispatcher : public ::testing::Test {
 protected:
  void dispatch_line(const std::string& line) { dispatch(parsed(line), recorder.table, context); }

  runtime::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  // Built from `runtime`, so it has to be declared after it.
  CommandContext context{runtime};
  Recorder recorder;
};

TEST_F(Dispatcher, EveryCommandReachesExactlyItsOwnRow) {
  // Each pair is a command line and the row it must reach. Several lines may share a row, as
  // `code` and `sidecar` do, and one command may split over two, as `update` does with and without
  // `--check`. The empty line stands for the program called with no arguments.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "status_overview"},
      {"completions zsh", "completions"},
      {"code", "code"},
      {"sidecar", "code"},
      {"auth login", "auth_login"},
      {"auth logout", "auth_logout"},
      {"auth status", "auth_status"},
      {"init", "init"},
      {"update --check", "update_check"},
      {"update", "update"},
      {"org info", "org_info"},
      {"org update", "org_update"},
      {"org delete --org acme", "org_delete"},
      {"project create web", "project_create"},
      {"project list", "project_list"},
      {"project info", "project_info"},
      {"project update", "project_update"},
      {"project delete --project web", "project_delete"},
      {"members list", "members_list"},
      {"members invite a@b.test", "members_invite"},
      {"members update m1 --role admin", "members_update"},
      {"members remove m1", "members_remove"},
      {"members invitations", "members_invitations"},
      {"resources list", "resources_list"},
      {"resources show x", "resources_show"},
      {"resources inspect x", "resources_inspect"},
      {"resources import", "resources_import"},
      {"playbooks list", "playbooks_list"},
      {"playbooks show p1", "playbooks_show"},
      {"sessions list", "sessions_list"},
      {"sessions show s1", "sessions_show"},
      {"sessions share s1", "sessions_share"},
      {"sessions report", "sessions_report"},
      {"sessions import", "sessions_import"},
      {"blueprint create make it", "blueprint_create"},
      {"blueprint list", "blueprint_list"},
      {"blueprint show b1", "blueprint_show"},
      {"blueprint review", "blueprint_review"},
      {"blueprint tasks", "blueprint_tasks"},
      {"blueprint start t1", "blueprint_start"},
      {"blueprint complete t1", "blueprint_complete"},
      {"blueprint export", "blueprint_export"},
      {"experiments create agent", "experiments_create"},
      {"experiments list", "experiments_list"},
      {"experiments show e1", "experiments_show"},
      {"experiments metrics e1", "experiments_metrics"},
      {"experiments deploy e1", "experiments_deploy"},
      {"whoami", "whoami"},
      {"feedback", "feedback"},
      {"internal hook-handler --event Stop", "hook_handler"},
      {"internal test-harness --fixture f.jsonl --output r.json", "test_harness"},
      {"lsp start", "lsp_start"},
      {"lsp install", "lsp_install"},
      {"lsp uninstall", "lsp_uninstall"},
      {"lsp status", "lsp_status"},
      {"lsp doctor", "lsp_doctor"},
      {"mcp serve", "mcp_serve"},
  };
  // Collects the rows for the reverse check after the loop. The loop proves that each line reaches
  // its row; the reverse check proves that no handler row lacks a line, so a new row needs a new
  // pair above.
  std::set<std::string> reached;
  for (const auto& [line, row] : rows) {
    // A new Recorder for each line keeps earlier calls out of the exact comparison.
    Recorder fresh;
    dispatch(parsed(line), fresh.table, context);
    EXPECT_THAT(fresh.handler_calls(), ElementsAre(row)) << "vantrel " << line;
    reached.insert(row);
  }
  // Every handler row of the table is reached by some command.
  for_each_row(recorder.table, [&](std::string_view name, auto&) {
    if (!start_up_rows.contains(std::string(name))) {
      EXPECT_TRUE(reached.contains(std::string(name))) << name;
    }
  });
}

TEST_F(Dispatcher, SidecarReachesTheLaunchHandlerAsTheCodeRecordItStandsFor) {
  dispatch_line("sidecar stop --all");
  // Stops the test here if the row was never called, since reading an empty optional below would
  // be undefined.
  ASSERT_TRUE(recorder.code);
  cli::Code stop;
  // The empty format and zero timeout are spelled out because the whole record is compared: a
  // sidecar line must produce exactly these values, not merely the right control flags.
  stop.output_format = "";
  stop.timeout = 0;
  stop.sidecar_stop = true;
  stop.sidecar_all = true;
  EXPECT_EQ(*recorder.code, stop);
  EXPECT_FALSE(recorder.code_debug);

  Recorder status;
  dispatch(parsed("--debug sidecar status --json"), status.table, context);
  ASSERT_TRUE(status.code);
  EXPECT_TRUE(status.code->sidecar_status);
  EXPECT_TRUE(status.code->sidecar_json);
  EXPECT_FALSE(status.code->sidecar_stop);
  // A control command carries no prompt text.
  EXPECT_FALSE(status.code->prompt);
  // The debug flag reaches the row as an argument of its own, beside the record.
  EXPECT_TRUE(status.code_debug);

  // `code --status --json` carries the same control fields.
  Recorder code;
  dispatch(parsed("code --status --json"), code.table, context);
  ASSERT_TRUE(code.code);
  // Only the control fields are compared, since the two spellings need not agree on the rest of
  // the record.
  EXPECT_EQ(code.code->sidecar_status, status.code->sidecar_status);
  EXPECT_EQ(code.code->sidecar_json, status.code->sidecar_json);

  Recorder bare;
  dispatch(parsed("sidecar --sensitive"), bare.table, context);
  ASSERT_TRUE(bare.code);
  // With no subcommand the line is still a launch, and it must come with the text interface turned
  // off, along with the same zero timeout and empty format as `sidecar stop`.
  EXPECT_TRUE(bare.code->no_tui);
  EXPECT_EQ(bare.code->timeout, 0u);
  EXPECT_EQ(bare.code->output_format, "");
  EXPECT_TRUE(bare.code->launch.sensitive);
}

TEST_F(Dispatcher, UpdateCheckWinsOverYes) {
  dispatch_line("update --check --yes");
  // The exact match also shows that the plain `update` row was not called as well.
  EXPECT_THAT(recorder.handler_calls(), ElementsAre("update_check"));

  Recorder install;
  bool yes = false;
  // Replaces the recording row, so this Recorder no longer logs "update". `yes` starts as false,
  // so reading true afterwards proves both that the row ran and that it was given the flag.
  install.table.update = [&](bool given, CommandContext&) { yes = given; };
  dispatch(parsed("update --yes"), install.table, context);
  EXPECT_TRUE(yes);
}

TEST_F(Dispatcher, FeedbackWordsArriveAsOneTextWithSingleSpaces) {
  dispatch_line("feedback a b c");
  EXPECT_EQ(recorder.feedback, "a b c");

  Recorder none;
  dispatch(parsed("feedback"), none.table, context);
  // With no words the handler still runs and gets an empty text. An empty optional here would mean
  // that it was not called.
  EXPECT_EQ(none.feedback, "");

  Recorder kept;
  // Built by hand because parsed() would split "breaks  twice" into two words and lose the double
  // space. Joining puts one space between words and leaves each word alone: "it", "breaks  twice"
  // and "--plain" give "it breaks  twice --plain".
  dispatch(cli::Cli{.command = cli::Commands{cli::Feedback{{"it", "breaks  twice", "--plain"}}}}, kept.table, context);
  EXPECT_EQ(kept.feedback, "it breaks  twice --plain");
}

TEST_F(Dispatcher, TheBackgroundUpdateCheckSkipsOnlyTheSessionLaunchers) {
  for (const std::string line : {"code", "--debug code", "code --status", "sidecar", "sidecar stop", "sidecar status"}) {
    Recorder launch;
    dispatch(parsed(line), launch.table, context);
    EXPECT_FALSE(launch.update_check_started()) << line;
  }
  // In this dispatcher the hook command does start the check, so it belongs in this list and not
  // in the one above.
  for (const std::string line : {"", "whoami", "mcp serve", "internal hook-handler --event Stop", "completions bash"}) {
    Recorder other;
    dispatch(parsed(line), other.table, context);
    EXPECT_TRUE(other.update_check_started()) << line;
  }
}

TEST_F(Dispatcher, StartUpStepsRunInOrderBeforeTheOneHandler) {
  dispatch_line("--no-color --plain --debug whoami");
  // The update check comes first here, ahead of the colour, plain and debug steps. The two steps
  // tied to `--no-color` and `--plain` run only when their flag is given, as the second half
  // shows.
  EXPECT_THAT(recorder.calls, ElementsAre("background_update_check", "disable_colors", "enable_plain_output",
                                          "init_debug_log", "whoami"));
  EXPECT_EQ(recorder.debug_log, true);

  Recorder plain;
  dispatch(parsed("auth status"), plain.table, context);
  EXPECT_THAT(plain.calls, ElementsAre("background_update_check", "init_debug_log", "auth_status"));
  // The debug log step runs without `--debug` too, and is then told false.
  EXPECT_EQ(plain.debug_log, false);
}

TEST_F(Dispatcher, AHandlersErrorComesBackUnchanged) {
  // Swaps the row before dispatching, so the throw happens where the real handler would run.
  recorder.table.init = [](const cli::Init&, CommandContext&) { throw AppError::restart_after_init(); };
  try {
    dispatch_line("init");
    FAIL() << "the error was swallowed";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppError::Kind::RestartAfterInit));
  }
}

// The program's own table: every row is filled, the administration commands that are not
// offered yet answer where to go instead, and commands still to come say so.
class DefaultTable : public Dispatcher {
 protected:
  // The body runs after `table` has received the default rows, so these assignments replace just
  // the four start-up steps and leave the handlers as the program has them.
  DefaultTable() {
    // Leave the process's switches and the working directory alone.
    table.background_update_check = [] {};
    table.disable_colors = [] {};
    table.enable_plain_output = [] {};
    table.init_debug_log = [](bool) {};
  }

  // Returns the message of the error thrown by the line's handler. A wrong error kind is recorded
  // as a failure but the message is still returned, so the caller's comparison runs as well.
  std::string failure_of(const std::string& line) {
    try {
      dispatch(parsed(line), table, context);
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppError::Kind::NotImplemented)) << line;
      return error.message();
    }
    // Differs from every expected message, so a handler that returns normally fails the caller's
    // comparison with a readable text.
    return "(no error)";
  }

  DispatchTable table = default_dispatch_table();
};

TEST_F(DefaultTable, EveryRowIsFilled) {
  for_each_row(table, [](std::string_view name, auto& row) { EXPECT_TRUE(static_cast<bool>(row)) << name; });
}

TEST_F(DefaultTable, UnavailableAdministrationCommandsSayWhereToGoInstead) {
  // The messages are compared in full, dash and backticks included. They name the command without
  // its arguments: `members remove m1 --force` is answered as "vantrel members remove".
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"org update", "vantrel org update is not available yet — manage organizations in the dashboard"},
      {"org delete --org acme", "vantrel org delete is not available yet — manage organizations in the dashboard"},
      {"project create web",
       "vantrel project create is not available yet — run `vantrel code` in a repo to register it, or create projects "
       "in the dashboard"},
      {"project update", "vantrel project update is not available yet — manage projects in the dashboard"},
      {"project delete --project web", "vantrel project delete is not available yet — manage projects in the dashboard"},
      {"members list", "vantrel members list is not available yet — view members in the dashboard"},
      {"members invite a@b.test", "vantrel members invite is not available yet — invite members from the dashboard"},
      {"members update m1 --role admin", "vantrel members update is not available yet — manage members in the dashboard"},
      {"members remove m1 --force", "vantrel members remove is not available yet — manage members in the dashboard"},
      {"members invitations", "vantrel members invitations is not available yet — view invitations in the dashboard"},
      {"experiments list", "vantrel experiments list is not available yet — view experiments in the dashboard"},
      {"experiments create agent", "vantrel experiments create is not available yet — create experiments in the dashboard"},
      {"experiments deploy e1",
       "vantrel experiments deploy is not available yet — deploy experiment winners in the dashboard"},
      {"experiments metrics e1", "vantrel experiments metrics is not available yet — view metrics in the dashboard"},
  };
  for (const auto& [line, message] : answers) EXPECT_EQ(failure_of(line), message) << line;
}

TEST_F(DefaultTable, CommandsStillToComeSaySo) {
  EXPECT_EQ(failure_of("sessions list"), "vantrel sessions list is not built yet");
  EXPECT_EQ(failure_of("org info"), "vantrel org info is not built yet");
  // Says `code` because sidecar lines are routed to that row, which knows nothing of the spelling
  // the user typed.
  EXPECT_EQ(failure_of("sidecar stop"), "vantrel code is not built yet");
}

}  // namespace
}  // namespace vantrel::main
