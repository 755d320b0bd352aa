/*
 * Plain records that carry a parsed command line to the code that runs it. Each command has one
 * struct with a field per argument, each family a variant over its commands, and a struct around
 * that variant gives the family a type of its own. Default member values are what a command gets
 * when an option is not given. Every record compares field by field, so two parses can be checked
 * for equality as a whole.
 */
#pragma once

// Records of the families that work with the team's recorded work: `sessions`, `blueprint`,
// `resources` and `playbooks`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/admin_records.hpp"
#include "types/resources/enumerations.hpp"

namespace vantrel::cli {

// --- sessions ----------------------------------------------------------------------------------

struct SessionsList {
  // A plain number with a default: an explicit "--limit 25" cannot be told from no --limit at all.
  std::uint32_t limit = 25;
  bool all_projects = false;
  // Empty when the option was not given, which keeps "no filter" apart from a filter text.
  OptionalText user;
  OptionalText since;
  OptionalText status;
  OptionalText org;
  bool json = false;
  friend bool operator==(const SessionsList&, const SessionsList&) = default;
};
struct SessionsShow {
  // Required on the command line, hence not optional; a default-constructed record has an empty
  // id.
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
  // Excluded with `revoke` by the command definition; the record itself does not prevent both from
  // being set.
  bool list = false;
  OptionalText revoke;
  OptionalText org;
  bool json = false;
  friend bool operator==(const SessionsShare&, const SessionsShare&) = default;
};
struct SessionsReport {
  // False just says that the switch was absent. The help calls the last 7 days the default window,
  // so false does not ask for another one.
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
  // Set by an option that is left out of help.
  std::size_t batch_size = 10;
  friend bool operator==(const SessionsImport&, const SessionsImport&) = default;
};
using SessionsCommands =
    std::variant<SessionsList, SessionsShow, SessionsShare, SessionsReport, SessionsImport>;

// A default-constructed value holds SessionsList, the variant's first alternative, so reordering
// the variant changes that default.
struct Sessions {
  SessionsCommands command;
  friend bool operator==(const Sessions&, const Sessions&) = default;
};

// --- blueprint ---------------------------------------------------------------------------------

struct BlueprintCreate {
  std::vector<std::string> goal;  // every word after the first goal word, dashes included
  OptionalText from;
  // One entry per use of --artifact, in a vector that stays empty without it.
  std::vector<std::string> artifacts;
  std::string model = "opus";
  std::uint32_t max_turns = 30;
  bool json = false;
  bool dry_run = false;
  friend bool operator==(const BlueprintCreate&, const BlueprintCreate&) = default;
};
struct BlueprintList {
  bool json = false;
  friend bool operator==(const BlueprintList&, const BlueprintList&) = default;
};
struct BlueprintShow {
  std::string id;
  bool json = false;
  friend bool operator==(const BlueprintShow&, const BlueprintShow&) = default;
};
struct BlueprintReview {
  OptionalText id;
  friend bool operator==(const BlueprintReview&, const BlueprintReview&) = default;
};
struct BlueprintTasks {
  // Kept as the text the user typed; it is not an enumeration, so whoever reads it has to handle
  // unknown words.
  OptionalText status;
  OptionalText blueprint;
  bool json = false;
  friend bool operator==(const BlueprintTasks&, const BlueprintTasks&) = default;
};
struct BlueprintStart {
  std::string id;
  friend bool operator==(const BlueprintStart&, const BlueprintStart&) = default;
};
// Has the same field as BlueprintStart but must stay a separate type, because the variant
// identifies the command by the type it holds.
struct BlueprintComplete {
  std::string id;
  friend bool operator==(const BlueprintComplete&, const BlueprintComplete&) = default;
};
struct BlueprintExport {
  OptionalText id;
  friend bool operator==(const BlueprintExport&, const BlueprintExport&) = default;
};
using BlueprintCommands = std::variant<BlueprintCreate, BlueprintList, BlueprintShow, BlueprintReview,
                                       BlueprintTasks, BlueprintStart, BlueprintComplete, BlueprintExport>;

// Default construction gives BlueprintCreate with an empty goal, not a "nothing chosen" state.
struct Blueprint {
  BlueprintCommands command;
  friend bool operator==(const Blueprint&, const Blueprint&) = default;
};

// --- resources ---------------------------------------------------------------------------------

using types::resources::ResourceType;

struct ResourcesList {
  // Typed, unlike the status texts above: the word has already been turned into its enumeration
  // value. Empty means no filter by type.
  std::optional<ResourceType> type;
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ResourcesList&, const ResourcesList&) = default;
};
struct ResourcesShow {
  std::string name;
  std::optional<ResourceType> type;
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ResourcesShow&, const ResourcesShow&) = default;
};
struct ResourcesInspect {
  std::string name;
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ResourcesInspect&, const ResourcesInspect&) = default;
};
struct ResourcesImport {
  bool auto_import = false;
  bool dry_run = false;
  friend bool operator==(const ResourcesImport&, const ResourcesImport&) = default;
};
using ResourcesCommands = std::variant<ResourcesList, ResourcesShow, ResourcesInspect, ResourcesImport>;

// To reach a command, unwrap the family first and then visit `command`; a new alternative has to
// be handled in exhaustive visitors.
struct Resources {
  ResourcesCommands command;
  friend bool operator==(const Resources&, const Resources&) = default;
};

// --- playbooks ---------------------------------------------------------------------------------

struct PlaybooksList {
  OptionalText org;
  OptionalText project;
  bool detail = false;
  friend bool operator==(const PlaybooksList&, const PlaybooksList&) = default;
};
struct PlaybooksShow {
  // The help describes this as a subscription id, so it is not a playbook name.
  std::string id;
  OptionalText org;
  friend bool operator==(const PlaybooksShow&, const PlaybooksShow&) = default;
};
using PlaybooksCommands = std::variant<PlaybooksList, PlaybooksShow>;

struct Playbooks {
  PlaybooksCommands command;
  friend bool operator==(const Playbooks&, const Playbooks&) = default;
};

}  // namespace vantrel::cli
