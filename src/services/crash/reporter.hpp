#pragma once

// The crash reporter: sends error reports and user feedback to an error-tracking endpoint.
//
// The process installs one reporter at start-up (the entry does it first thing) and keeps its
// guard for the rest of the run. After that, any thread may report through the free functions
// below; each returns at once, the event is delivered by the reporter's own background thread.
// Without a configured endpoint nothing is installed, every call does nothing and no
// connection is ever made.
//
//   crash::capture_error(error);                          // an AppError, with its causes
//   crash::capture_message("TUI panic: " + what, crash::Level::Fatal);
//   crash::send_feedback(text, email);                    // "[Feedback] {text}", level info
//   crash::set_scope_tags(org, project);                  // carried by every later event
//   crash::flush(std::chrono::seconds(5));                // wait for delivery, at most this long
//
// Events are JSON documents (services/crash/event.hpp) posted to the endpoint. No personal data
// is attached: events carry no user identity except the e-mail address the user chooses to
// send with feedback.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "services/crash/event.hpp"

namespace vantrel::services::crash {

struct ReporterSettings {
  // Where events are posted (http or https); empty: reporting is off.
  std::string endpoint;
  std::string release;
  std::string environment;
  // How long releasing the guard waits for queued events.
  std::chrono::milliseconds shutdown_timeout{2000};
  // Events waiting beyond this many are dropped, so a storm of errors cannot pile up memory.
  std::size_t queue_limit = 32;
};

// What became of the events captured so far, once flushed.
enum class Delivery {
  delivered,       // every one reached the endpoint
  not_configured,  // no reporter is installed: nothing was sent
  timed_out,       // some were still waiting or being sent when the time ran out
  refused,         // some could not be delivered (refused, unreachable, or dropped from a full queue)
};

// Delivers one rendered event to the endpoint; throws when it was not accepted.
using EventSender = std::function<void(const std::string& endpoint, const std::string& body)>;

// One reporter: a queue of rendered events and the thread that delivers them. The thread may
// outlive the reporter (it is detached when the reporter goes), so a delivery that hangs never
// holds up the process's exit.
class Reporter {
 public:
  Reporter(ReporterSettings settings, EventSender sender);
  // Waits up to the shutdown timeout for queued events, then lets the thread go.
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Completes the event (scope tags, release, environment, id, time stamp) and queues it.
  void capture(CrashEvent event);
  // A tag carried by every event captured afterwards; an event's own tags take precedence.
  void set_tag(std::string key, std::string value);
  // Waits until every queued event has been delivered or dropped; false when `timeout` ran out.
  bool flush(std::chrono::milliseconds timeout);
  // flush, then whether every event captured so far was delivered.
  Delivery flush_delivery(std::chrono::milliseconds timeout);

  const ReporterSettings& settings() const { return settings_; }

  // The state shared with the delivery thread (defined in the .cpp file).
  struct Queue;

 private:
  ReporterSettings settings_;
  std::shared_ptr<Queue> queue_;
};

// Keeps the installed reporter installed. Releasing it flushes (up to the shutdown timeout) and
// uninstalls. The process entry never releases it: the process ends with the guard alive.
class Guard {
 public:
  Guard() = default;
  explicit Guard(std::shared_ptr<Reporter> reporter) : reporter_(std::move(reporter)) {}
  ~Guard();
  Guard(Guard&& other) noexcept : reporter_(std::move(other.reporter_)) {}
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  bool active() const { return reporter_ != nullptr; }

 private:
  std::shared_ptr<Reporter> reporter_;
};

// Installs the process's reporter, replacing any earlier one. With an empty endpoint nothing is
// installed and the guard is inactive. The first form posts over HTTP.
Guard install(ReporterSettings settings);
Guard install(ReporterSettings settings, EventSender sender);

// Whether a reporter is installed.
bool enabled();

// An error event: the error's variant name as its type and its user message as its value,
// followed by its nested causes (std::throw_with_nested), with the stack of the calling thread.
void capture_error(const AppError& error, Level level = Level::Error);
// The same for any exception: an AppError as above, another std::exception by its type name and
// what(), anything else as "unknown exception".
void capture_exception(const std::exception_ptr& exception, Level level = Level::Error);
// A message event.
void capture_message(std::string message, Level level, Tags tags = {});
// User feedback: the message "[Feedback] {text}" at level info with the tag type=user_feedback,
// and the sender's e-mail address when given.
void send_feedback(std::string_view text, std::optional<std::string> email = std::nullopt);

// Scope tags carried by every event captured afterwards.
void set_tag(std::string key, std::string value);
void set_scope_tags(std::string org, std::string project);

// Waits for the queued events of the installed reporter; true when all were handled (at once
// when nothing is installed).
bool flush(std::chrono::milliseconds timeout);

// flush, telling whether the events captured so far reached the endpoint.
Delivery flush_delivery(std::chrono::milliseconds timeout);

// The causes of an error as report entries, the error itself first.
std::vector<ExceptionInfo> exception_chain(const std::exception& error);

}  // namespace vantrel::services::crash
