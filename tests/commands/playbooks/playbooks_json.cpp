// The JSON view of the playbooks records for the shared parse tests (program/record_json.hpp).

#include "commands/playbooks/playbooks.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace playbooks;

const bool playbookslist_fields = record_fields<PlaybooksList>([](const PlaybooksList& record) {
  return Json{FIELD(org), FIELD(project), FIELD(detail)};
});
const bool playbooksshow_fields = record_fields<PlaybooksShow>([](const PlaybooksShow& record) {
  return Json{FIELD(id), FIELD(org)};
});

}  // namespace
}  // namespace vantrel::commands::testing
