// The JSON view of the init records for the shared parse tests (program/record_json.hpp).

#include "commands/init/init.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace init;

const bool init_fields = record_fields<Init>([](const Init& record) { return Json{FIELD(workspace), FIELD(yes)}; });

}  // namespace
}  // namespace vantrel::commands::testing
