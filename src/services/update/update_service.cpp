#include "services/update/update_service.hpp"

namespace vantrel::services::update_service {

void spawn_background_check() {}

}  // namespace vantrel::services::update_service
