// The JSON view of the lsp records for the shared parse tests (program/record_json.hpp).

#include "commands/lsp/lsp.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace lsp;

const bool lspstart_fields = record_fields<LspStart>([](const LspStart& record) {
  return Json{FIELD(stdio), FIELD(port)};
});
const bool lspinstall_fields = record_fields<LspInstall>([](const LspInstall& record) { return Json{FIELD(project)}; });
const bool lspuninstall_fields =
    record_fields<LspUninstall>([](const LspUninstall& record) { return Json{FIELD(project)}; });
const bool lspstatus_fields = record_fields<LspStatus>([](const LspStatus& record) { return Json{FIELD(project)}; });
const bool lspdoctor_fields = record_fields<LspDoctor>([](const LspDoctor& record) { return Json{FIELD(json)}; });

}  // namespace
}  // namespace vantrel::commands::testing
