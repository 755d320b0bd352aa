#pragma once
// The session's finalisation as the interface runs it: on the finalisation thread, with a
// single-threaded runtime of its own, shutdown_ops::finalize_session over the launch's
// finalisation context, its progress steps passed to the interface.
//
//   setup.finalizer = tui::session_finalizer(std::move(shutdown_context));

#include "session/shutdown_ops.hpp"
#include "tui/interface/event_loop.hpp"

namespace vantrel::tui {

Finalizer session_finalizer(session::shutdown_ops::ShutdownContext context);

}  // namespace vantrel::tui
