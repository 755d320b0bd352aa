// The JSON view of the update records for the shared parse tests (program/record_json.hpp).

#include "commands/update/update.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace update;

const bool update_fields = record_fields<Update>([](const Update& record) { return Json{FIELD(check), FIELD(yes)}; });

}  // namespace
}  // namespace vantrel::commands::testing
