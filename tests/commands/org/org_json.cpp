// The JSON view of the org records for the shared parse tests (program/record_json.hpp).

#include "commands/org/org.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace org;

const bool orginfo_fields = record_fields<OrgInfo>([](const OrgInfo& record) { return Json{FIELD(org)}; });
const bool orgupdate_fields = record_fields<OrgUpdate>([](const OrgUpdate& record) {
  return Json{FIELD(org), FIELD(name)};
});
const bool orgdelete_fields = record_fields<OrgDelete>([](const OrgDelete& record) {
  return Json{FIELD(org), FIELD(force)};
});

}  // namespace
}  // namespace vantrel::commands::testing
