// The JSON view of the experiments records for the shared parse tests (program/record_json.hpp).

#include "commands/experiments/experiments.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace experiments;

const bool experimentscreate_fields = record_fields<ExperimentsCreate>([](const ExperimentsCreate& record) {
  return Json{FIELD(agent), FIELD(org), FIELD(project)};
});
const bool experimentslist_fields = record_fields<ExperimentsList>([](const ExperimentsList& record) {
  return Json{FIELD(org), FIELD(project)};
});
const bool experimentsshow_fields = record_fields<ExperimentsShow>([](const ExperimentsShow& record) {
  return Json{FIELD(slug), FIELD(org)};
});
const bool experimentsmetrics_fields = record_fields<ExperimentsMetrics>([](const ExperimentsMetrics& record) {
  return Json{FIELD(slug), FIELD(org)};
});
const bool experimentsdeploy_fields = record_fields<ExperimentsDeploy>([](const ExperimentsDeploy& record) {
  return Json{FIELD(slug), FIELD(variant), FIELD(org)};
});

}  // namespace
}  // namespace vantrel::commands::testing
