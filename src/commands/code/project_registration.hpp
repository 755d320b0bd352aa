#pragma once

// The second step of a launch: the organisation and project (from the workspace link or the
// resolution), whether the project is registered with the service (offering to register it when
// it is not), and the repository. A missing project never stops the launch. Blocks the calling
// thread.

#include <optional>
#include <string>

#include "commands/code/code_flags.hpp"
#include "commands/code/code_resolve.hpp"
#include "commands/code/pre_launch.hpp"
#include "output/output_buffer.hpp"
#include "output/terminal.hpp"

namespace vantrel::commands::code {

struct ProjectRegistration {
  std::string org_id;
  std::string project_slug;
  std::optional<std::string> project_id;
  RepositoryResolution repository;
  bool registered = false;

  friend bool operator==(const ProjectRegistration&, const ProjectRegistration&) = default;
};

// Throws the resolution's failure, and a project check failure other than 404 or the service
// being unreachable.
ProjectRegistration check_project_registration(const CodeSessionOptions& options, const PreLaunchContext& ready,
                                               output::OutputBuffer& buffer, output::Terminal& terminal);

}  // namespace vantrel::commands::code
