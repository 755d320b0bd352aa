/*
 * Picks a title as a view into the playbook, which must outlive it.
 */
#include "types/api/playbook_subscription.hpp"

namespace vantrel::types::api {

std::string_view playbook_title(const PlaybookSummary& playbook) {
  return playbook.display_name ? std::string_view(*playbook.display_name) : std::string_view(playbook.name);
}

}  // namespace vantrel::types::api
