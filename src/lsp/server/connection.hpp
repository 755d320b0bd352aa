#pragma once

#include <string>

#include "lsp/backend/backend_state.hpp"
#include "lsp/server/byte_stream.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace vantrel::lsp {

// Serves one client over `stream` with a Backend of its own on the shared `state`, until the
// input ends, the client sends "exit" or the framing breaks (see FrameReader), and returns
// once everything already answered has been written.
//
// Messages are handled one at a time in arrival order, so document updates apply in the order
// the editor sent them. Requests of methods the server does not know are answered "Method not
// found"; notifications it does not know are ignored. After "shutdown", other requests are
// refused as the protocol asks. Messages the server itself starts (log messages, its
// registration request) wait until the client has said "initialized".
runtime::Task<void> serve_stream(runtime::Runtime& runtime, ByteStream& stream, BackendStateSlot state);

}  // namespace vantrel::lsp
