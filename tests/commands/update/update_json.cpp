// The JSON view of the update records for the shared parse tests (program/record_json.hpp).

#include "commands/update/update.hpp"
#include "program/record_json.hpp"

namespace vantrel::commands::testing {
namespace {

using namespace update;

const bool update_fields = record_fields<Update>([](const Update& record) { return Json{FIELD(check), FIELD(yes)}; });

}  // namespace
}  // namespace vantrel::commands::testing
