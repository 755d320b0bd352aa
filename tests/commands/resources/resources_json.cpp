// The JSON view of the resources records for the shared parse tests (program/record_json.hpp).

#include "commands/resources/resources.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace resources;
using testing::json_value;

Json json_value(ResourceType type) {
  return std::string(types::resources::to_string(type));
}
Json json_value(const std::optional<ResourceType>& type) {
  return type ? json_value(*type) : Json(nullptr);
}

const bool resourceslist_fields = record_fields<ResourcesList>([](const ResourcesList& record) {
  return Json{FIELD(type), FIELD(org), FIELD(project)};
});
const bool resourcesshow_fields = record_fields<ResourcesShow>([](const ResourcesShow& record) {
  return Json{FIELD(name), FIELD(type), FIELD(org), FIELD(project)};
});
const bool resourcesinspect_fields = record_fields<ResourcesInspect>([](const ResourcesInspect& record) {
  return Json{FIELD(name), FIELD(org), FIELD(project)};
});
const bool resourcesimport_fields = record_fields<ResourcesImport>([](const ResourcesImport& record) {
  return Json{FIELD(auto_import), FIELD(dry_run)};
});

}  // namespace
}  // namespace vantrel::commands::testing
