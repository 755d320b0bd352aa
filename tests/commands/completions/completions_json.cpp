// The JSON view of the completions records for the shared parse tests (program/record_json.hpp).

#include "commands/completions/completions.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace completions;
using testing::json_value;

Json json_value(cli::CompletionShell shell) {
  return std::string(cli::word_of(shell));
}

const bool completions_fields =
    record_fields<Completions>([](const Completions& record) { return Json{FIELD(shell)}; });

}  // namespace
}  // namespace vantrel::commands::testing
