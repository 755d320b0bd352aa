// The JSON view of the mcp records for the shared parse tests (program/record_json.hpp).

#include "commands/mcp/mcp.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace mcp;

const bool mcpserve_fields = record_fields<McpServe>([](const McpServe& record) {
  return Json{FIELD(org), FIELD(project)};
});

}  // namespace
}  // namespace vantrel::commands::testing
