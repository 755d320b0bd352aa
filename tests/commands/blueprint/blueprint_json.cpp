// The JSON view of the blueprint records for the shared parse tests (program/record_json.hpp).

#include "commands/blueprint/blueprint.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace blueprint;

const bool blueprintcreate_fields = record_fields<BlueprintCreate>([](const BlueprintCreate& record) {
  return Json{FIELD(goal), FIELD(from), FIELD(artifacts), FIELD(model), FIELD(max_turns), FIELD(json), FIELD(dry_run)};
});
const bool blueprintlist_fields =
    record_fields<BlueprintList>([](const BlueprintList& record) { return Json{FIELD(json)}; });
const bool blueprintshow_fields = record_fields<BlueprintShow>([](const BlueprintShow& record) {
  return Json{FIELD(id), FIELD(json)};
});
const bool blueprintreview_fields =
    record_fields<BlueprintReview>([](const BlueprintReview& record) { return Json{FIELD(id)}; });
const bool blueprinttasks_fields = record_fields<BlueprintTasks>([](const BlueprintTasks& record) {
  return Json{FIELD(status), FIELD(blueprint), FIELD(json)};
});
const bool blueprintstart_fields =
    record_fields<BlueprintStart>([](const BlueprintStart& record) { return Json{FIELD(id)}; });
const bool blueprintcomplete_fields =
    record_fields<BlueprintComplete>([](const BlueprintComplete& record) { return Json{FIELD(id)}; });
const bool blueprintexport_fields =
    record_fields<BlueprintExport>([](const BlueprintExport& record) { return Json{FIELD(id)}; });

}  // namespace
}  // namespace vantrel::commands::testing
