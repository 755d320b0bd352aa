#pragma once

namespace vantrel::services::update_service {

// The start-up check for a newer release, run by the start-up steps for every command but
// `code` and `sidecar` (whose launch offers the update itself). It never blocks and never fails:
// when a check is due it spawns the task and keeps no handle to it.
//
// The self-update is not part of the program yet, so for now it decides nothing and starts
// nothing.
void spawn_background_check();

}  // namespace vantrel::services::update_service
