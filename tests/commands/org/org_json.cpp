// The JSON view of the org records for the shared parse tests (program/record_json.hpp).

#include "commands/org/org.hpp"
#include "program/record_json.hpp"

namespace vantrel::commands::testing {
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
