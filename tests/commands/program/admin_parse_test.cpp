// `org`, `project`, `members` and `experiments`.

#include "parse_cases.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// An option that was not given is null, not left out. The difference matters to these tables,
// because looking up a pointer whose key is absent throws instead of giving null.
TEST(AdminParse, Org) {
  expect_accepted({
      {"org info", {{"/command/org/info/org", nullptr}}},
      {"org info -o acme", {{"/command/org/info/org", "acme"}}},
      {"org update", {{"/command/org/update", {{"org", nullptr}, {"name", nullptr}}}}},
      {"org update --name 'Acme Inc'", {{"/command/org/update/name", "Acme Inc"}}},
      {"org delete -o acme", {{"/command/org/delete", {{"org", "acme"}, {"force", false}}}}},
      {"org delete --org=acme --force", {{"/command/org/delete", {{"org", "acme"}, {"force", true}}}}},
  });
  // Deleting needs an explicit organization, where `org info` and `org update` accept none, and
  // `--force` does not stand in for it. A repeated `-o` is reported under the long name `--org`.
  expect_refused({
      {"org delete", "not provided:\n  --org <ORG>"},
      {"org delete --force", "not provided:\n  --org <ORG>"},
      {"org delete -o acme --force=yes", "force"},
      {"org info --name x", "--name"},
      {"org update --force", "--force"},
      {"org info -o a -o b", "--org"},
      {"org info extra", "extra"},
      {"org info -o", "--org"},
  });
}

// `create` takes the name as a positional, `update` as the option `--name`. An empty quoted word
// is a given value: `--org ''` yields "" and not the null of an absent option.
TEST(AdminParse, Project) {
  expect_accepted({
      {"project create web -o acme", {{"/command/project/create", {{"name", "web"}, {"org", "acme"}}}}},
      {"project list", {{"/command/project/list/org", nullptr}}},
      {"project info", {{"/command/project/info", {{"project", nullptr}, {"org", nullptr}}}}},
      {"project update", {{"/command/project/update", {{"project", nullptr}, {"org", nullptr}, {"name", nullptr}}}}},
      {"project update --name 'New Name'", {{"/command/project/update/name", "New Name"}}},
      {"project delete -p web",
       {{"/command/project/delete", {{"project", "web"}, {"org", nullptr}, {"force", false}}}}},
      {"project info --org ''", {{"/command/project/info/org", ""}}},
  });
  // Only `delete` insists on `--project`; `info` and `update` accept its absence as null. `project
  // list` has no such option, so `-p` is refused there as unknown.
  expect_refused({
      {"project create", "not provided:\n  <NAME>"},
      {"project create -o acme", "not provided:\n  <NAME>"},
      {"project create web api", "api"},
      {"project delete", "not provided:\n  --project <PROJECT>"},
      {"project delete --force", "not provided:\n  --project <PROJECT>"},
      {"project list -p web", "-p"},
      {"project rename", "rename"},
  });
}

// The role is `member` by default when inviting, but updating has no default and demands `--role`.
// The parser checks neither addresses nor roles: `anything` passes as an email, and `ADMIN` keeps
// its capitals.
TEST(AdminParse, Members) {
  expect_accepted({
      {"members invite a@b.c",
       {{"/command/members/invite", {{"email", "a@b.c"}, {"role", "member"}, {"org", nullptr}}}}},
      {"members invite anything -r ADMIN", {{"/command/members/invite/role", "ADMIN"}}},
      {"members update bob -r admin",
       {{"/command/members/update", {{"member", "bob"}, {"role", "admin"}, {"org", nullptr}}}}},
      {"members remove bob", {{"/command/members/remove", {{"member", "bob"}, {"org", nullptr}, {"force", false}}}}},
      {"members list", {{"/command/members/list/org", nullptr}}},
      {"members invitations", {{"/command/members/invitations/org", nullptr}}},
  });
  // `--force` exists for `remove` but not for `invitations`, and it does not replace the member
  // name that `remove` requires.
  expect_refused({
      {"members invite", "not provided:\n  <EMAIL>"},
      {"members update bob", "not provided:\n  --role <ROLE>"},
      {"members update -r admin", "not provided:\n  <MEMBER>"},
      {"members remove --force", "not provided:\n  <MEMBER>"},
      {"members list --role x", "--role"},
      {"members invitations --force", "--force"},
  });
}

// Here `-v` is the short form of `--variant` and takes a value, unlike the `-v` switch of `code`.
// The variant is free text to the parser, so `whatever` is accepted, and it is null when not
// given.
TEST(AdminParse, Experiments) {
  expect_accepted({
      {"experiments create reviewer -o a -p b",
       {{"/command/experiments/create", {{"agent", "reviewer"}, {"org", "a"}, {"project", "b"}}}}},
      {"experiments list", {{"/command/experiments/list", {{"org", nullptr}, {"project", nullptr}}}}},
      {"experiments show swift-amber-falcon",
       {{"/command/experiments/show", {{"slug", "swift-amber-falcon"}, {"org", nullptr}}}}},
      {"experiments metrics s", {{"/command/experiments/metrics/slug", "s"}}},
      {"experiments deploy s",
       {{"/command/experiments/deploy", {{"slug", "s"}, {"variant", nullptr}, {"org", nullptr}}}}},
      {"experiments deploy s -v whatever", {{"/command/experiments/deploy/variant", "whatever"}}},
  });
  // Options belong to single subcommands: `-v` works for `deploy` but not for `list`, and `-p`
  // works for `create` but not for `show`. The other cases drop the positional that each
  // subcommand requires.
  expect_refused({
      {"experiments create -o a -p b", "not provided:\n  <AGENT>"},
      {"experiments show", "not provided:\n  <SLUG>"},
      {"experiments metrics", "not provided:\n  <SLUG>"},
      {"experiments deploy", "not provided:\n  <SLUG>"},
      {"experiments list -v x", "-v"},
      {"experiments show s -p x", "-p"},
  });
}

}  // namespace
}  // namespace vantrel::commands::testing
