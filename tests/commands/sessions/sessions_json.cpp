// The JSON view of the sessions records for the shared parse tests (program/record_json.hpp).

#include "commands/sessions/sessions.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace sessions;

const bool sessionslist_fields = record_fields<SessionsList>([](const SessionsList& record) {
  return Json{FIELD(limit), FIELD(all_projects), FIELD(user), FIELD(since), FIELD(status), FIELD(org), FIELD(json)};
});
const bool sessionsshow_fields = record_fields<SessionsShow>([](const SessionsShow& record) {
  return Json{FIELD(id), FIELD(org), FIELD(json)};
});
const bool sessionsshare_fields = record_fields<SessionsShare>([](const SessionsShare& record) {
  return Json{FIELD(id),   FIELD(access), FIELD(level), FIELD(expires),
              FIELD(list), FIELD(revoke), FIELD(org),   FIELD(json)};
});
const bool sessionsreport_fields = record_fields<SessionsReport>([](const SessionsReport& record) {
  return Json{FIELD(week), FIELD(since), FIELD(until), FIELD(all_projects), FIELD(org), FIELD(json)};
});
const bool sessionsimport_fields = record_fields<SessionsImport>([](const SessionsImport& record) {
  return Json{FIELD(transcript_id), FIELD(path), FIELD(project),   FIELD(since),
              FIELD(dry_run),       FIELD(yes),  FIELD(batch_size)};
});

}  // namespace
}  // namespace vantrel::commands::testing
