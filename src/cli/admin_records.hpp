/*
 * Holds what the user typed for each administration command as plain data, with no behaviour
 * beyond comparison. Each leaf command has its own struct, the leaves of a family are the
 * alternatives of one variant, and the family struct wraps that variant in its command field. The
 * functions in admin_commands.cpp bind command-line options to these fields. An OptionalText field
 * is an option that may be left out, while a std::string is either required or starts with a
 * default. Equality is defaulted at every level, so two family records are equal only if they hold
 * the same leaf with the same values.
 */
#pragma once

// Records of the administration families: `org`, `project`, `members` and `experiments`.

#include <optional>
#include <string>
#include <variant>

namespace vantrel::cli {

using OptionalText = std::optional<std::string>;

// --- org ---------------------------------------------------------------------------------------

struct OrgInfo {
  OptionalText org;
  friend bool operator==(const OrgInfo&, const OrgInfo&) = default;
};
struct OrgUpdate {
  OptionalText org;
  OptionalText name;
  friend bool operator==(const OrgUpdate&, const OrgUpdate&) = default;
};
// The organization is a plain string because the command line requires it. Force starts as false,
// so skipping the confirmation has to be asked for.
struct OrgDelete {
  std::string org;
  bool force = false;
  friend bool operator==(const OrgDelete&, const OrgDelete&) = default;
};
using OrgCommands = std::variant<OrgInfo, OrgUpdate, OrgDelete>;

// The variant has no empty state: a default-made Org holds OrgInfo, its first alternative.
// Reordering OrgCommands would change that.
struct Org {
  OrgCommands command;
  friend bool operator==(const Org&, const Org&) = default;
};

// --- project -----------------------------------------------------------------------------------

struct ProjectCreate {
  std::string name;
  OptionalText org;
  friend bool operator==(const ProjectCreate&, const ProjectCreate&) = default;
};
struct ProjectList {
  OptionalText org;
  friend bool operator==(const ProjectList&, const ProjectList&) = default;
};
// Both fields may be empty, in which case the record itself names no project and the command has
// to find one by other means.
struct ProjectInfo {
  OptionalText project;
  OptionalText org;
  friend bool operator==(const ProjectInfo&, const ProjectInfo&) = default;
};
struct ProjectUpdate {
  OptionalText project;
  OptionalText org;
  OptionalText name;
  friend bool operator==(const ProjectUpdate&, const ProjectUpdate&) = default;
};
struct ProjectDelete {
  std::string project;
  OptionalText org;
  bool force = false;
  friend bool operator==(const ProjectDelete&, const ProjectDelete&) = default;
};
using ProjectCommands = std::variant<ProjectCreate, ProjectList, ProjectInfo, ProjectUpdate, ProjectDelete>;

// A default-made Project holds ProjectCreate with an empty name, so it must not be taken for "no
// command given".
struct Project {
  ProjectCommands command;
  friend bool operator==(const Project&, const Project&) = default;
};

// --- members -----------------------------------------------------------------------------------

struct MembersList {
  OptionalText org;
  friend bool operator==(const MembersList&, const MembersList&) = default;
};
struct MembersInvite {
  std::string email;
  // The role an invitation carries when -r is not given. MembersUpdate has no such default, as its
  // role must be typed.
  std::string role = "member";
  OptionalText org;
  friend bool operator==(const MembersInvite&, const MembersInvite&) = default;
};
struct MembersUpdate {
  // Holds an email or an ID just as typed; the record does not say which of the two it is.
  std::string member;
  std::string role;
  OptionalText org;
  friend bool operator==(const MembersUpdate&, const MembersUpdate&) = default;
};
struct MembersRemove {
  std::string member;
  OptionalText org;
  bool force = false;
  friend bool operator==(const MembersRemove&, const MembersRemove&) = default;
};
struct MembersInvitations {
  OptionalText org;
  friend bool operator==(const MembersInvitations&, const MembersInvitations&) = default;
};
using MembersCommands =
    std::variant<MembersList, MembersInvite, MembersUpdate, MembersRemove, MembersInvitations>;

// Holds MembersList until another leaf is assigned, as that is the first alternative.
struct Members {
  MembersCommands command;
  friend bool operator==(const Members&, const Members&) = default;
};

// --- experiments -------------------------------------------------------------------------------

struct ExperimentsCreate {
  std::string agent;
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ExperimentsCreate&, const ExperimentsCreate&) = default;
};
struct ExperimentsList {
  OptionalText org;
  OptionalText project;
  friend bool operator==(const ExperimentsList&, const ExperimentsList&) = default;
};
struct ExperimentsShow {
  std::string slug;
  OptionalText org;
  friend bool operator==(const ExperimentsShow&, const ExperimentsShow&) = default;
};
struct ExperimentsMetrics {
  std::string slug;
  OptionalText org;
  friend bool operator==(const ExperimentsMetrics&, const ExperimentsMetrics&) = default;
};
struct ExperimentsDeploy {
  std::string slug;
  // Empty when the user named no variant, which is different from an empty text.
  OptionalText variant;
  OptionalText org;
  friend bool operator==(const ExperimentsDeploy&, const ExperimentsDeploy&) = default;
};
using ExperimentsCommands = std::variant<ExperimentsCreate, ExperimentsList, ExperimentsShow,
                                         ExperimentsMetrics, ExperimentsDeploy>;

// As with Project, the default is the create command, here with an empty agent name.
struct Experiments {
  ExperimentsCommands command;
  friend bool operator==(const Experiments&, const Experiments&) = default;
};

}  // namespace vantrel::cli
