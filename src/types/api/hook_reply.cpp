/*
 * Turns a hook reply into the JSON text of its body.
 */
#include "types/api/hook_reply.hpp"

namespace vantrel::types::api {

std::string write_hook_reply(const HookReply& reply) {
  return json::write_compact(reply);
}

}  // namespace vantrel::types::api
