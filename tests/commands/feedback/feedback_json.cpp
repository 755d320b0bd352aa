// The JSON view of the feedback records for the shared parse tests (program/record_json.hpp).

#include "commands/feedback/feedback.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace feedback;

const bool feedback_fields = record_fields<Feedback>([](const Feedback& record) { return Json{FIELD(message)}; });

}  // namespace
}  // namespace vantrel::commands::testing
