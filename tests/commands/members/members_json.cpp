// The JSON view of the members records for the shared parse tests (program/record_json.hpp).

#include "commands/members/members.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace members;

const bool memberslist_fields = record_fields<MembersList>([](const MembersList& record) { return Json{FIELD(org)}; });
const bool membersinvite_fields = record_fields<MembersInvite>([](const MembersInvite& record) {
  return Json{FIELD(email), FIELD(role), FIELD(org)};
});
const bool membersupdate_fields = record_fields<MembersUpdate>([](const MembersUpdate& record) {
  return Json{FIELD(member), FIELD(role), FIELD(org)};
});
const bool membersremove_fields = record_fields<MembersRemove>([](const MembersRemove& record) {
  return Json{FIELD(member), FIELD(org), FIELD(force)};
});
const bool membersinvitations_fields =
    record_fields<MembersInvitations>([](const MembersInvitations& record) { return Json{FIELD(org)}; });

}  // namespace
}  // namespace vantrel::commands::testing
