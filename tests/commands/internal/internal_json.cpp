// The JSON view of the internal records for the shared parse tests (program/record_json.hpp).

#include "commands/internal/internal.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace internal;

const bool internalhookhandler_fields = record_fields<InternalHookHandler>([](const InternalHookHandler& record) {
  return Json{FIELD(event), FIELD(port), FIELD(timeout)};
});
const bool internaltestharness_fields = record_fields<InternalTestHarness>([](const InternalTestHarness& record) {
  return Json{FIELD(fixture),    FIELD(output),  FIELD(fast),   FIELD(org_id),
              FIELD(project_id), FIELD(no_sync), FIELD(timeout)};
});

}  // namespace
}  // namespace vantrel::commands::testing
