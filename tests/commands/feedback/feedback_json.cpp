// The JSON view of the feedback records for the shared parse tests (program/record_json.hpp).

#include "commands/feedback/feedback.hpp"
#include "program/record_json.hpp"

namespace vantrel::commands::testing {
namespace {

using namespace feedback;

const bool feedback_fields = record_fields<Feedback>([](const Feedback& record) { return Json{FIELD(message)}; });

}  // namespace
}  // namespace vantrel::commands::testing
