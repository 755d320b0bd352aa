// The JSON view of the project records for the shared parse tests (program/record_json.hpp).

#include "commands/project/project.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace project;

const bool projectcreate_fields = record_fields<ProjectCreate>([](const ProjectCreate& record) {
  return Json{FIELD(name), FIELD(org)};
});
const bool projectlist_fields = record_fields<ProjectList>([](const ProjectList& record) { return Json{FIELD(org)}; });
const bool projectinfo_fields = record_fields<ProjectInfo>([](const ProjectInfo& record) {
  return Json{FIELD(project), FIELD(org)};
});
const bool projectupdate_fields = record_fields<ProjectUpdate>([](const ProjectUpdate& record) {
  return Json{FIELD(project), FIELD(org), FIELD(name)};
});
const bool projectdelete_fields = record_fields<ProjectDelete>([](const ProjectDelete& record) {
  return Json{FIELD(project), FIELD(org), FIELD(force)};
});

}  // namespace
}  // namespace vantrel::commands::testing
