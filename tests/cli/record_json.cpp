/*
 * Turns a parsed command line into ordered JSON, with the fields in the order they are written
 * here. to_json starts from the chosen command, choice visits the variant that holds it, and the
 * matching entry overload returns a name with its fields; a family's entry calls choice again,
 * which gives the nesting. Single fields go through the value overloads, which decide how enums,
 * optionals and nested records look. Overload resolution picks each step, so the order of
 * declarations matters.
 */
#include "record_json.hpp"

#include <string_view>
#include <utility>

namespace vantrel::cli::testing {
namespace {

using Json = nlohmann::ordered_json;

// --- field values ------------------------------------------------------------------------------

template <typename T>
Json value(const T& plain) {
  // The fallback for types that nlohmann converts by itself; a non-template overload for the exact
  // type wins over it.
  return Json(plain);
}
// nlohmann writes an enum as its underlying number by default, so the enums get overloads that
// give their word instead. They stand before the optional template so that its inner call finds
// them too.
Json value(ResourceType type) { return std::string(types::resources::to_string(type)); }
Json value(CompletionShell shell) { return std::string(word_of(shell)); }
template <typename T>
Json value(const std::optional<T>& optional) {
  // Calls value again on the content, so an optional enum comes out as its word and not as a
  // number.
  return optional ? value(*optional) : Json(nullptr);
}
// Keeps three states apart: absent is null, given bare is [], and given with "abc" is ["abc"]. The
// general optional template would turn the first two into null alike.
Json value(const std::optional<std::optional<std::string>>& resume) {
  if (!resume) return nullptr;
  return *resume ? Json::array({**resume}) : Json::array();
}

// Makes a key and value pair from one member name: FIELD(org) becomes {"org", value(record.org)}.
// The parameter of the function that uses it must therefore be called record. nlohmann reads a
// list made up of such pairs as an object.
#define FIELD(name) {#name, value(record.name)}

// A non-template overload, so FIELD(launch) in the Code entry picks it over the fallback and the
// launch flags become a nested object.
Json value(const CodeLaunchArgs& record) {
  return Json{FIELD(no_auth),         FIELD(verbose),
              FIELD(continue_session), FIELD(resume),
              FIELD(fork_session),     FIELD(disable_lsp),
              FIELD(dangerously_skip_permissions), FIELD(chrome),
              FIELD(yes),              FIELD(sensitive),
              FIELD(repo_id),          FIELD(no_title),
              FIELD(no_artifacts),     FIELD(llm_gateway),
              FIELD(llm_gateway_port)};
}

// --- one named entry per record: {"name": fields} ------------------------------------------------

using Entry = std::pair<std::string_view, Json>;

// The entry overloads name the record by hand and list its members by hand, so a member added to a
// record stays out of the JSON, and out of what tests compare, until it is listed here.
Entry entry(const Code& record) {
  return {"code", {FIELD(prompt), FIELD(output_format), FIELD(timeout), FIELD(quiet), FIELD(launch), FIELD(no_tui),
                   FIELD(sidecar_stop), FIELD(sidecar_status), FIELD(sidecar_json), FIELD(sidecar_all),
                   FIELD(sidecar_claude_pid)}};
}
Entry entry(const SidecarStop& record) { return {"stop", {FIELD(all), FIELD(claude_pid), FIELD(json)}}; }
Entry entry(const SidecarStatus& record) { return {"status", {FIELD(json)}}; }
// A record without fields gives {}, written as Json::object() because a default Json is null, and
// null already means an absent value in this view.
Entry entry(const AuthLogin&) { return {"login", Json::object()}; }
Entry entry(const AuthLogout&) { return {"logout", Json::object()}; }
Entry entry(const AuthStatus&) { return {"status", Json::object()}; }
Entry entry(const Init& record) { return {"init", {FIELD(workspace), FIELD(yes)}}; }
Entry entry(const Update& record) { return {"update", {FIELD(check), FIELD(yes)}}; }
Entry entry(const Whoami&) { return {"whoami", Json::object()}; }
Entry entry(const Feedback& record) { return {"feedback", {FIELD(message)}}; }
Entry entry(const Completions& record) { return {"completions", {FIELD(shell)}}; }
Entry entry(const OrgInfo& record) { return {"info", {FIELD(org)}}; }
// Names need to be unique only within one variant: Update also gives "update", but this one ends
// up inside "org" and that one directly under "command".
Entry entry(const OrgUpdate& record) { return {"update", {FIELD(org), FIELD(name)}}; }
Entry entry(const OrgDelete& record) { return {"delete", {FIELD(org), FIELD(force)}}; }
Entry entry(const ProjectCreate& record) { return {"create", {FIELD(name), FIELD(org)}}; }
Entry entry(const ProjectList& record) { return {"list", {FIELD(org)}}; }
Entry entry(const ProjectInfo& record) { return {"info", {FIELD(project), FIELD(org)}}; }
Entry entry(const ProjectUpdate& record) { return {"update", {FIELD(project), FIELD(org), FIELD(name)}}; }
Entry entry(const ProjectDelete& record) { return {"delete", {FIELD(project), FIELD(org), FIELD(force)}}; }
Entry entry(const MembersList& record) { return {"list", {FIELD(org)}}; }
Entry entry(const MembersInvite& record) { return {"invite", {FIELD(email), FIELD(role), FIELD(org)}}; }
Entry entry(const MembersUpdate& record) { return {"update", {FIELD(member), FIELD(role), FIELD(org)}}; }
Entry entry(const MembersRemove& record) { return {"remove", {FIELD(member), FIELD(org), FIELD(force)}}; }
Entry entry(const MembersInvitations& record) { return {"invitations", {FIELD(org)}}; }
Entry entry(const ExperimentsCreate& record) { return {"create", {FIELD(agent), FIELD(org), FIELD(project)}}; }
Entry entry(const ExperimentsList& record) { return {"list", {FIELD(org), FIELD(project)}}; }
Entry entry(const ExperimentsShow& record) { return {"show", {FIELD(slug), FIELD(org)}}; }
Entry entry(const ExperimentsMetrics& record) { return {"metrics", {FIELD(slug), FIELD(org)}}; }
Entry entry(const ExperimentsDeploy& record) { return {"deploy", {FIELD(slug), FIELD(variant), FIELD(org)}}; }
Entry entry(const SessionsList& record) {
  return {"list", {FIELD(limit), FIELD(all_projects), FIELD(user), FIELD(since), FIELD(status), FIELD(org),
                   FIELD(json)}};
}
Entry entry(const SessionsShow& record) { return {"show", {FIELD(id), FIELD(org), FIELD(json)}}; }
// Here list and revoke are fields of the share record, not subcommands, so they appear beside id
// rather than as a further level.
Entry entry(const SessionsShare& record) {
  return {"share", {FIELD(id), FIELD(access), FIELD(level), FIELD(expires), FIELD(list), FIELD(revoke), FIELD(org),
                    FIELD(json)}};
}
Entry entry(const SessionsReport& record) {
  return {"report", {FIELD(week), FIELD(since), FIELD(until), FIELD(all_projects), FIELD(org), FIELD(json)}};
}
Entry entry(const SessionsImport& record) {
  return {"import", {FIELD(transcript_id), FIELD(path), FIELD(project), FIELD(since), FIELD(dry_run), FIELD(yes),
                     FIELD(batch_size)}};
}
Entry entry(const BlueprintCreate& record) {
  return {"create", {FIELD(goal), FIELD(from), FIELD(artifacts), FIELD(model), FIELD(max_turns), FIELD(json),
                     FIELD(dry_run)}};
}
Entry entry(const BlueprintList& record) { return {"list", {FIELD(json)}}; }
Entry entry(const BlueprintShow& record) { return {"show", {FIELD(id), FIELD(json)}}; }
Entry entry(const BlueprintReview& record) { return {"review", {FIELD(id)}}; }
Entry entry(const BlueprintTasks& record) { return {"tasks", {FIELD(status), FIELD(blueprint), FIELD(json)}}; }
Entry entry(const BlueprintStart& record) { return {"start", {FIELD(id)}}; }
Entry entry(const BlueprintComplete& record) { return {"complete", {FIELD(id)}}; }
Entry entry(const BlueprintExport& record) { return {"export", {FIELD(id)}}; }
Entry entry(const ResourcesList& record) { return {"list", {FIELD(type), FIELD(org), FIELD(project)}}; }
Entry entry(const ResourcesShow& record) {
  return {"show", {FIELD(name), FIELD(type), FIELD(org), FIELD(project)}};
}
Entry entry(const ResourcesInspect& record) { return {"inspect", {FIELD(name), FIELD(org), FIELD(project)}}; }
Entry entry(const ResourcesImport& record) { return {"import", {FIELD(auto_import), FIELD(dry_run)}}; }
Entry entry(const PlaybooksList& record) { return {"list", {FIELD(org), FIELD(project), FIELD(detail)}}; }
Entry entry(const PlaybooksShow& record) { return {"show", {FIELD(id), FIELD(org)}}; }
// The name has a dash, which a C++ identifier cannot have, while the keys made by FIELD keep the
// spelling of the members, such as all_projects.
Entry entry(const InternalHookHandler& record) {
  return {"hook-handler", {FIELD(event), FIELD(port), FIELD(timeout)}};
}
Entry entry(const InternalTestHarness& record) {
  return {"test-harness", {FIELD(fixture), FIELD(output), FIELD(fast), FIELD(org_id), FIELD(project_id),
                           FIELD(no_sync), FIELD(timeout)}};
}
Entry entry(const LspStart& record) { return {"start", {FIELD(stdio), FIELD(port)}}; }
Entry entry(const LspInstall& record) { return {"install", {FIELD(project)}}; }
Entry entry(const LspUninstall& record) { return {"uninstall", {FIELD(project)}}; }
Entry entry(const LspStatus& record) { return {"status", {FIELD(project)}}; }
Entry entry(const LspDoctor& record) { return {"doctor", {FIELD(json)}}; }
Entry entry(const McpServe& record) { return {"serve", {FIELD(org), FIELD(project)}}; }

#undef FIELD

// Records that hold a choice of their own, declared here so that `choice` sees them.
Entry entry(const Sidecar& sidecar);
// choice is a template, so its call to entry sees the overloads declared before it plus those
// found through the namespaces of the argument types. These overloads live in the unnamed
// namespace here, which that second lookup does not reach, so a new family record needs its
// declaration in this list.
Entry entry(const Auth& family);
Entry entry(const Org& family);
Entry entry(const Project& family);
Entry entry(const Members& family);
Entry entry(const Resources& family);
Entry entry(const Playbooks& family);
Entry entry(const Sessions& family);
Entry entry(const Blueprint& family);
Entry entry(const Experiments& family);
Entry entry(const Internal& family);
Entry entry(const Lsp& family);
Entry entry(const Mcp& family);

template <typename... Alternatives>
Json choice(const std::variant<Alternatives...>& chosen) {
  // std::visit compiles the call for each alternative, so a variant that gains a record without an
  // entry overload fails to build. The string_view stays valid because the entries return string
  // literals.
  const auto [name, fields] = std::visit([](const auto& record) { return entry(record); }, chosen);
  // The double braces matter: the inner pair is one member of an object, so "list" and its fields
  // give {"list": {...}}. With single braces the result would be the array ["list", {...}].
  return Json{{name, fields}};
}

// A bare sidecar has a null command, and launch is written in either case. With a stop the result
// is {"sidecar": {"command": {"stop": {...}}, "launch": {...}}}.
Entry entry(const Sidecar& sidecar) {
  return {"sidecar", {{"command", sidecar.command ? choice(*sidecar.command) : Json(nullptr)},
                      {"launch", value(sidecar.launch)}}};
}
// Two calls of choice give the two levels: this one yields {"login": {}}, and the one that called
// this entry wraps it as {"auth": {"login": {}}}.
Entry entry(const Auth& family) { return {"auth", choice(family.command)}; }
Entry entry(const Org& family) { return {"org", choice(family.command)}; }
Entry entry(const Project& family) { return {"project", choice(family.command)}; }
Entry entry(const Members& family) { return {"members", choice(family.command)}; }
Entry entry(const Resources& family) { return {"resources", choice(family.command)}; }
Entry entry(const Playbooks& family) { return {"playbooks", choice(family.command)}; }
Entry entry(const Sessions& family) { return {"sessions", choice(family.command)}; }
Entry entry(const Blueprint& family) { return {"blueprint", choice(family.command)}; }
Entry entry(const Experiments& family) { return {"experiments", choice(family.command)}; }
Entry entry(const Internal& family) { return {"internal", choice(family.command)}; }
Entry entry(const Lsp& family) { return {"lsp", choice(family.command)}; }
Entry entry(const Mcp& family) { return {"mcp", choice(family.command)}; }

}  // namespace

// The command is null when the line named none, so the key is there in both cases.
Json to_json(const Cli& cli) {
  return Json{{"no_color", cli.no_color},
              {"plain", cli.plain},
              {"debug", cli.debug},
              {"command", cli.command ? choice(*cli.command) : Json(nullptr)}};
}

// The two outcomes share no keys, so a test that expects a command and gets an exit fails with the
// exit's status and text in the difference.
Json to_json(const ParseOutcome& outcome) {
  if (const Cli* cli = std::get_if<Cli>(&outcome)) return to_json(*cli);
  const ParseExit& exit = std::get<ParseExit>(outcome);
  return Json{{"exit", exit.status}, {"stream", exit.to_stderr ? "stderr" : "stdout"}, {"text", exit.text}};
}

}  // namespace vantrel::cli::testing
