// The JSON view of the auth records for the shared parse tests (program/record_json.hpp).

#include "commands/auth/auth.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace auth;

const bool authlogin_fields = record_fields<AuthLogin>([](const AuthLogin&) { return Json::object(); });
const bool authlogout_fields = record_fields<AuthLogout>([](const AuthLogout&) { return Json::object(); });
const bool authstatus_fields = record_fields<AuthStatus>([](const AuthStatus&) { return Json::object(); });
const bool whoami_fields = record_fields<Whoami>([](const Whoami&) { return Json::object(); });

}  // namespace
}  // namespace vantrel::commands::testing
