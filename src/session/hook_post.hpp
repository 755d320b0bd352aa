#pragma once
// One blocking HTTP POST of a hook event to a session's hook endpoint on 127.0.0.1: what the hook
// command does once per agent event. It is a plain socket exchange on the calling thread (no
// runtime, no HTTP library to load), bounded as a whole by one time limit, from connecting until
// the answer's body has been read.
//
//   HookPostOutcome outcome = post_hook_event(port, secret, body, std::chrono::seconds(9));
//   if (auto* answer = std::get_if<HookPostAnswer>(&outcome)) … answer->status, answer->body
//
// The answer's body is read only for a 2xx status: a refusal's body is left unread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::session {

struct HookPostAnswer {
  std::uint16_t status = 0;
  std::string body;  // empty unless the status is 2xx
};

struct HookPostFailure {
  enum class Stage {
    send,       // connecting, sending, or reading the status line and headers
    read_body,  // reading the body of a 2xx answer
  };
  Stage stage = Stage::send;
  std::string text;  // "error sending request for url (http://127.0.0.1:P/hook): Connection refused"
};

using HookPostOutcome = std::variant<HookPostAnswer, HookPostFailure>;

// "http://127.0.0.1:{port}/hook".
std::string hook_endpoint_url(std::uint16_t port);

// POSTs `body` (JSON) to the hook endpoint at `port` with the header X-Hook-Secret. A secret with
// a control character other than tab is refused before anything is sent (it could end the header).
HookPostOutcome post_hook_event(std::uint16_t port, std::string_view secret, std::string_view body,
                                std::chrono::milliseconds limit);

}  // namespace vantrel::session
