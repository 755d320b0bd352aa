// `sessions`, `blueprint`, `resources` and `playbooks`.

#include "parse_cases.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// In these tables the left side is a command line and the right side a path into the parsed record
// as JSON. A path that stops at the subcommand spells out its fields, so that row also pins the
// defaults; a longer path pins one field. For `sessions list` an absent text option is null, not
// an empty string.
TEST(WorkParse, SessionsListAndShow) {
  // The limit passes through as given: 0 and 500 are both kept, so the default of 25 is no upper
  // bound. The status is free text at this stage, which is why "anything" parses.
  expect_accepted({
      {"sessions list",
       {{"/command/sessions/list",
         {{"limit", 25},
          {"all_projects", false},
          {"user", nullptr},
          {"since", nullptr},
          {"status", nullptr},
          {"org", nullptr},
          {"json", false}}}}},
      {"sessions list -n 10", {{"/command/sessions/list/limit", 10}}},
      {"sessions list --limit 10", {{"/command/sessions/list/limit", 10}}},
      {"sessions list --limit 500", {{"/command/sessions/list/limit", 500}}},
      {"sessions list --limit 0", {{"/command/sessions/list/limit", 0}}},
      {"sessions list --status anything --user me", {{"/command/sessions/list/status", "anything"}}},
      {"sessions show abc --json", {{"/command/sessions/show", {{"id", "abc"}, {"org", nullptr}, {"json", true}}}}},
  });
  // The limit is an unsigned 32-bit number. 4294967296 is one past the largest value and gets the
  // range message, while -1 gets the same message as a word such as "ten". A repeated switch is an
  // error even though the second one would change nothing.
  expect_refused({
      {"sessions list --limit 4294967296", "is not in 0..=4294967295"},
      {"sessions list --limit -1", "not a whole number"},
      {"sessions list --limit ten", "not a whole number"},
      {"sessions list --json --json", "--json"},
      {"sessions show", "not provided:\n  <ID>"},
  });
}

// The session id is needed in each form of the command, whether it shares, lists or revokes;
// `--list` does not take its place.
TEST(WorkParse, SessionsShare) {
  // An expiry of 0 must survive as 0 and not fall back to the default of 7. `--list` and
  // `--revoke` may stand beside the options for a new share, since parsing does not object to
  // options that do not belong together there.
  expect_accepted({
      {"sessions share X",
       {{"/command/sessions/share",
         {{"id", "X"},
          {"access", "org"},
          {"level", "transcript"},
          {"expires", 7},
          {"list", false},
          {"revoke", nullptr},
          {"org", nullptr},
          {"json", false}}}}},
      {"sessions share X --expires 0", {{"/command/sessions/share/expires", 0}}},
      {"sessions share X --list --access public --expires 3",
       {{"/command/sessions/share/list", true}, {"/command/sessions/share/access", "public"}}},
      {"sessions share X --revoke ab12 --level full", {{"/command/sessions/share/revoke", "ab12"}}},
  });
  // Choice words are matched by exact case, so "Public" fails although "public" is valid. The one
  // forbidden pair is `--list` with `--revoke`, and the message has to name both.
  expect_refused({
      {"sessions share X --access Public", "[possible values: org, public]"},
      {"sessions share X --access admin", "possible values"},
      {"sessions share X --level partial", "[possible values: summary, transcript, full]"},
      {"sessions share X --list --revoke y", "the argument '--list' cannot be used with '--revoke <SHARE_ID>'"},
      {"sessions share --list", "not provided:\n  <ID>"},
  });
}

TEST(WorkParse, SessionsReportAndImport) {
  // `--week` and `--since` are accepted together and both reach the record, so whatever reads it
  // must decide which one counts. A leading plus sign is allowed in numbers: "+5" gives 5.
  expect_accepted({
      {"sessions report --week --since 7d",
       {{"/command/sessions/report/week", true}, {"/command/sessions/report/since", "7d"}}},
      {"sessions import",
       {{"/command/sessions/import",
         {{"transcript_id", nullptr},
          {"path", nullptr},
          {"project", nullptr},
          {"since", nullptr},
          {"dry_run", false},
          {"yes", false},
          {"batch_size", 10}}}}},
      {"sessions import T1 --dry-run -y",
       {{"/command/sessions/import/transcript_id", "T1"}, {"/command/sessions/import/yes", true}}},
      {"sessions import --batch-size 5", {{"/command/sessions/import/batch_size", 5}}},
      {"sessions import --batch-size +5", {{"/command/sessions/import/batch_size", 5}}},
  });
  // Unlike `sessions list`, `show` and `share`, the import has neither `--json` nor `--org`; both
  // are refused as options it does not know.
  expect_refused({
      {"sessions import --batch-size -5", "not a whole number"},
      {"sessions import --batch-size 2.5", "not a whole number"},
      {"sessions import --json", "--json"},
      {"sessions import --org x", "--org"},
  });
}

// The goal is a list of words gathered from what the options leave over, so these rows pin which
// words an option takes and which stay in the goal.
TEST(WorkParse, BlueprintFlagsCountAroundTheGoalUntilDoubleDash) {
  // Prefix of the field paths below: kCreate + "/goal" is the path of the goal's word list.
  const std::string kCreate = "/command/blueprint/create";
  // In `add --json retries --model sonnet -a A1 now`, `--json` takes no value, `--model` takes
  // "sonnet" and `-a` takes "A1", which leaves add, retries, now. Each `-a` takes exactly one
  // word, so in `-a A1 A2` the second word joins the goal, and "A1,A2" stays one artifact because
  // commas do not split. After "--" the word `--json` is goal text and the json field stays false.
  expect_accepted({
      {"blueprint create",
       {{kCreate,
         {{"goal", Json::array()},
          {"from", nullptr},
          {"artifacts", Json::array()},
          {"model", "opus"},
          {"max_turns", 30},
          {"json", false},
          {"dry_run", false}}}}},
      {"blueprint create --dry-run --json add a login page",
       {{kCreate + "/goal", {"add", "a", "login", "page"}}, {kCreate + "/dry_run", true}, {kCreate + "/json", true}}},
      // The command's flags count wherever they stand; "--" ends them.
      {"blueprint create add a login page --dry-run",
       {{kCreate + "/goal", {"add", "a", "login", "page"}}, {kCreate + "/dry_run", true}}},
      {"blueprint create add --json retries --model sonnet -a A1 now",
       {{kCreate + "/goal", {"add", "retries", "now"}},
        {kCreate + "/json", true},
        {kCreate + "/model", "sonnet"},
        {kCreate + "/artifacts", {"A1"}}}},
      {"blueprint create -- -v is --json", {{kCreate + "/goal", {"-v", "is", "--json"}}, {kCreate + "/json", false}}},
      {"blueprint create --dry-run fix -- --json",
       {{kCreate + "/goal", {"fix", "--json"}}, {kCreate + "/dry_run", true}, {kCreate + "/json", false}}},
      {"blueprint create -a A1 -a A2", {{kCreate + "/artifacts", {"A1", "A2"}}}},
      {"blueprint create -a A1,A2", {{kCreate + "/artifacts", {"A1,A2"}}}},
      {"blueprint create -a A1 A2", {{kCreate + "/artifacts", {"A1"}}, {kCreate + "/goal", {"A2"}}}},
      {"blueprint create --max-turns 0 --model anything",
       {{kCreate + "/max_turns", 0}, {kCreate + "/model", "anything"}}},
  });
  // Turns share the unsigned 32-bit range of the session limit, so 0 passes and 4294967296 does
  // not. An unknown flag among the goal words is an error and is not quietly taken into the goal.
  expect_refused({
      {"blueprint create --max-turns -1", "not a whole number"},
      {"blueprint create --max-turns 1.5", "not a whole number"},
      {"blueprint create --max-turns ten", "not a whole number"},
      {"blueprint create --max-turns 4294967296", "is not in 0..=4294967295"},
      // A goal word that begins with "-" needs "--" before it.
      {"blueprint create fix --fast", "--fast"},
  });
}

// `show`, `start` and `complete` take the id as a bare word and require it, while `review` and
// `export` take it through `--id`.
TEST(WorkParse, BlueprintOtherSubcommands) {
  // `review` without `--id` parses and leaves the id null, so the code that runs it must cope with
  // having none. The task status, like the session status, is not checked here.
  expect_accepted({
      {"blueprint show my-plan --json", {{"/command/blueprint/show", {{"id", "my-plan"}, {"json", true}}}}},
      {"blueprint review", {{"/command/blueprint/review/id", nullptr}}},
      {"blueprint review --id my-plan", {{"/command/blueprint/review/id", "my-plan"}}},
      {"blueprint export --id my-plan", {{"/command/blueprint/export/id", "my-plan"}}},
      {"blueprint tasks",
       {{"/command/blueprint/tasks", {{"status", nullptr}, {"blueprint", nullptr}, {"json", false}}}}},
      {"blueprint tasks --status anything", {{"/command/blueprint/tasks/status", "anything"}}},
      {"blueprint start T1", {{"/command/blueprint/start/id", "T1"}}},
      {"blueprint complete T1", {{"/command/blueprint/complete/id", "T1"}}},
      {"blueprint list", {{"/command/blueprint/list/json", false}}},
  });
  // A bare id after `review` or `export` is refused as a surplus word, and the message must repeat
  // that word.
  expect_refused({
      {"blueprint show", "not provided:\n  <ID>"},
      {"blueprint review my-plan", "my-plan"},
      {"blueprint export my-plan", "my-plan"},
      {"blueprint start", "not provided:\n  <ID>"},
      {"blueprint complete", "not provided:\n  <ID>"},
      {"blueprint list --json --json", "--json"},
  });
}

TEST(WorkParse, Resources) {
  // The quotes in the 'code reviewer' row keep the two words together as one name; without them
  // the second word would be surplus, as in `resources show a b` below.
  expect_accepted({
      {"resources list", {{"/command/resources/list", {{"type", nullptr}, {"org", nullptr}, {"project", nullptr}}}}},
      {"resources list -t skill", {{"/command/resources/list/type", "skill"}}},
      {"resources list --type agent", {{"/command/resources/list/type", "agent"}}},
      {"resources list --type playbook", {{"/command/resources/list/type", "playbook"}}},
      {"resources show reviewer -t agent -o acme -p web",
       {{"/command/resources/show", {{"name", "reviewer"}, {"type", "agent"}, {"org", "acme"}, {"project", "web"}}}}},
      {"resources show 'code reviewer'", {{"/command/resources/show/name", "code reviewer"}}},
      {"resources inspect reviewer", {{"/command/resources/inspect/name", "reviewer"}}},
      {"resources import", {{"/command/resources/import", {{"auto_import", false}, {"dry_run", false}}}}},
      {"resources import --auto-import --dry-run",
       {{"/command/resources/import", {{"auto_import", true}, {"dry_run", true}}}}},
  });
  // Shared by the three refusals below. The order of the words is part of the expectation, so
  // adding or moving a type in the parser means changing this text too.
  const std::string kSevenWords = "[possible values: agent, skill, command, tool, workflow, rule, playbook]";
  // Types are singular and lower case: "Skill", "skills" and "agents" all fail. `inspect` has no
  // `--type` although `show` does, and `import` takes no organisation on the command line.
  expect_refused({
      {"resources list --type Skill", kSevenWords},
      {"resources list --type skills", kSevenWords},
      {"resources list --type agents", kSevenWords},
      {"resources show", "not provided:\n  <NAME>"},
      {"resources show -t agent", "not provided:\n  <NAME>"},
      {"resources show a b", "b"},
      {"resources inspect reviewer --type agent", "--type"},
      {"resources import --org acme", "--org"},
  });
}

TEST(WorkParse, Playbooks) {
  // Short options can be joined: in `-do acme` the d is a switch and the o takes the next word,
  // which sets detail and org but leaves project null. `-oacme` and `--org=acme` carry the value
  // in the same word. For `show`, the option may stand before or after the id.
  expect_accepted({
      {"playbooks list", {{"/command/playbooks/list", {{"org", nullptr}, {"project", nullptr}, {"detail", false}}}}},
      {"playbooks list -o acme -p web -d",
       {{"/command/playbooks/list", {{"org", "acme"}, {"project", "web"}, {"detail", true}}}}},
      {"playbooks list --org acme --project web --detail",
       {{"/command/playbooks/list", {{"org", "acme"}, {"project", "web"}, {"detail", true}}}}},
      {"playbooks list -do acme",
       {{"/command/playbooks/list", {{"org", "acme"}, {"project", nullptr}, {"detail", true}}}}},
      {"playbooks list --org=acme", {{"/command/playbooks/list/org", "acme"}}},
      {"playbooks list -oacme", {{"/command/playbooks/list/org", "acme"}}},
      {"playbooks show 42 -o acme", {{"/command/playbooks/show", {{"id", "42"}, {"org", "acme"}}}}},
      {"playbooks show -o acme 42", {{"/command/playbooks/show", {{"id", "42"}, {"org", "acme"}}}}},
  });
  // A switch takes no value, so `--detail=yes` is an error and not a way to say true. An option
  // that lacks its value is reported by its long name even when typed as `-o`.
  expect_refused({
      {"playbooks show", "not provided:\n  <ID>"},
      {"playbooks show -o acme", "not provided:\n  <ID>"},
      {"playbooks show 42 --project web", "--project"},
      {"playbooks show 42 43", "43"},
      {"playbooks list --detail=yes", "detail"},
      {"playbooks list -o", "--org"},
  });
}

}  // namespace
}  // namespace vantrel::commands::testing
