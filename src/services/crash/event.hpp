#pragma once

// One report for the error-tracking service: what went wrong (an error with its chain of causes,
// or a message), how bad it was, where (release, environment, tags) and the stack of the thread
// that captured it.
//
// Nothing that identifies the user is collected: no host name, user name, address, working
// directory or full module path. The one exception is feedback, where the user asks for their
// e-mail address to be sent with their words.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::services::crash {

enum class Level { Debug, Info, Warning, Error, Fatal };

std::string_view level_name(Level level);

// One link of an error chain: the error's type and its message.
struct ExceptionInfo {
  std::string type;
  std::string value;

  friend bool operator==(const ExceptionInfo&, const ExceptionInfo&) = default;
};

// One frame of a stack trace: the file name of the module (no directory) and the address
// relative to the module's load address.
struct StackFrame {
  std::string module;
  std::uintptr_t offset = 0;
};

using Tags = std::map<std::string, std::string>;

struct CrashEvent {
  Level level = Level::Error;
  // The error and its causes, the error first; empty for a message event.
  std::vector<ExceptionInfo> exceptions;
  std::optional<std::string> message;
  Tags tags;
  // Only on feedback events, where the user sends it on purpose.
  std::optional<std::string> user_email;
  // Innermost frame first, as captured.
  std::vector<StackFrame> stack;
};

// Filled in by the reporter for every event it sends.
struct EventEnvelope {
  std::string event_id;   // 32 lower-case hex digits
  std::string timestamp;  // UTC, "2024-05-01T12:00:00Z"
  std::string release;
  std::string environment;
};

// The JSON document posted to the crash endpoint. Its shape follows the common "store" format of
// error trackers: event_id, timestamp, platform, level, release, environment, tags, exception
// (values listed from the root cause up to the error itself, as those services expect), message,
// user, contexts (operating system) and the stack trace (outermost frame first).
std::string render_event_json(const CrashEvent& event, const EventEnvelope& envelope);

}  // namespace vantrel::services::crash
