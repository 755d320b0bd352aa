/*
 * Accepts errors, messages and feedback from any thread and posts them from one background thread,
 * so callers do not wait for the network. The free functions look up the process's installed
 * reporter and do nothing without one. Its capture step strips credentials, merges tags and queues
 * the rendered text, which the delivery loop takes out in order and hands to the sender. Queue
 * state is shared under one mutex, and the flush functions wait on its condition variable. Events
 * are accepted after install and until the returned guard goes.
 */
#include "services/crash/reporter.hpp"

#include <cxxabi.h>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <ctime>
#include <random>
#include <thread>
#include <utility>

#include "output/debug_log.hpp"
#include "services/client/http_transport.hpp"
#include "services/crash/stack_trace.hpp"
#include "text/url_credentials.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::services::crash {

// --- The reporter's queue and delivery thread ----------------------------------------------------

struct Reporter::Queue {
  // Guards the members below except endpoint and sender, which are set before the thread starts
  // and then read without the lock.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> pending;  // rendered events
  // True from taking an event out until its outcome is counted; without it, flush would take an
  // empty queue for finished work.
  bool delivering = false;
  bool stopping = false;
  // Never reset, so one lost event makes later flush_delivery calls answer refused.
  std::uint64_t undelivered = 0;  // events refused by the endpoint or dropped
  Tags scope_tags;
  std::string endpoint;
  EventSender sender;
};

namespace {

// Whether the endpoint took the event.
bool deliver_one(Reporter::Queue& queue, const std::string& body) {
  // An exception leaving the delivery thread would end the process, so each failure becomes a
  // false result here.
  try {
    queue.sender(queue.endpoint, body);
    return true;
  } catch (...) {
    // The endpoint's address may carry a key, and transport errors quote the address, so only
    // the fact is logged.
    output::debug_log("CRASH", "crash report not delivered");
    return false;
  }
}

// Runs on the reporter's own thread until the reporter goes.
void deliver_loop(std::shared_ptr<Reporter::Queue> queue) {
  // The thread holds its own reference to the queue, which therefore outlives the reporter if a
  // send is still running.
  std::unique_lock lock(queue->mutex);
  while (true) {
    queue->changed.wait(lock, [&] { return queue->stopping || !queue->pending.empty(); });
    if (queue->stopping) return;
    std::string body = std::move(queue->pending.front());
    queue->pending.pop_front();
    queue->delivering = true;
    // Sending can take seconds; releasing the lock lets other threads capture and flush meanwhile.
    lock.unlock();
    const bool delivered = deliver_one(*queue, body);
    lock.lock();
    // Counted before delivering is cleared, under the same lock, so a woken flush_delivery sees
    // this failure.
    if (!delivered) ++queue->undelivered;
    queue->delivering = false;
    queue->changed.notify_all();
  }
}

// Sixteen random bytes give 32 hex digits, each byte padded to two: 10 becomes "0a". If OpenSSL
// has no randomness to give, the system's random device fills in.
std::string random_event_id() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  std::string id;
  for (unsigned char byte : bytes) id += fmt::format("{:02x}", byte);
  return id;
}

std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text.data();
}

}  // namespace

Reporter::Reporter(ReporterSettings settings, EventSender sender)
    : settings_(std::move(settings)), queue_(std::make_shared<Queue>()) {
  queue_->endpoint = settings_.endpoint;
  queue_->sender = std::move(sender);
  // Started last, once endpoint and sender are in place. A detached thread cannot be joined, so
  // shutdown relies on the stopping flag.
  std::thread(deliver_loop, queue_).detach();
}

// Waits up to the shutdown timeout, then drops what is still queued. A send in progress is not
// interrupted; its thread returns at the next check of stopping.
Reporter::~Reporter() {
  flush(settings_.shutdown_timeout);
  std::lock_guard lock(queue_->mutex);
  queue_->stopping = true;
  queue_->pending.clear();
  queue_->changed.notify_all();
}

void Reporter::capture(CrashEvent event) {
  // An address in a message may carry credentials (a service URL with "user:password@"): they
  // never leave the machine.
  for (ExceptionInfo& exception : event.exceptions)
    exception.value = text::strip_url_credentials_in_text(exception.value);
  if (event.message) event.message = text::strip_url_credentials_in_text(*event.message);
  EventEnvelope envelope{random_event_id(), utc_timestamp(), settings_.release, settings_.environment};
  std::lock_guard lock(queue_->mutex);
  // Existing keys are kept, so an event's own tag wins over a scope tag of the same name.
  for (const auto& [key, value] : queue_->scope_tags) event.tags.try_emplace(key, value);
  // The event being sent is not counted: with a limit of 2, one may be in flight and two waiting
  // before the next is dropped.
  if (queue_->pending.size() >= settings_.queue_limit) {
    output::debug_log("CRASH", "crash report dropped: {} reports already waiting", queue_->pending.size());
    ++queue_->undelivered;
    return;
  }
  // Rendered now, so a later set_tag does not change events already queued.
  queue_->pending.push_back(render_event_json(event, envelope));
  queue_->changed.notify_all();
}

void Reporter::set_tag(std::string key, std::string value) {
  std::lock_guard lock(queue_->mutex);
  queue_->scope_tags[std::move(key)] = std::move(value);
}

// True means the queue ran empty in time, even if the endpoint refused events; flush_delivery
// tells these apart.
bool Reporter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_->mutex);
  return queue_->changed.wait_for(lock, timeout, [&] { return queue_->pending.empty() && !queue_->delivering; });
}

Delivery Reporter::flush_delivery(std::chrono::milliseconds timeout) {
  if (!flush(timeout)) return Delivery::timed_out;
  std::lock_guard lock(queue_->mutex);
  return queue_->undelivered == 0 ? Delivery::delivered : Delivery::refused;
}

// --- The process's reporter -------------------------------------------------------------------

namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Reporter> reporter;
};

// Never destroyed: threads may still report while the process exits.
Installed& installed() {
  static auto* instance = new Installed;
  return *instance;
}

// The returned copy keeps the reporter alive for the caller even if the guard uninstalls it
// meanwhile.
std::shared_ptr<Reporter> current() {
  std::lock_guard lock(installed().mutex);
  return installed().reporter;
}

EventSender http_sender() {
  auto transport = std::make_shared<HttpTransport>(HttpTransportOptions{
      .user_agent = fmt::format("vantrel/{}", build::version),
      .timeout = std::chrono::seconds(10),
  });
  return [transport](const std::string& endpoint, const std::string& body) {
    HttpRequest request{.method = "POST", .url = endpoint, .body = body};
    const HttpResponse response = transport->perform(request);
    // deliver_one recognises failure by an exception alone, so a status such as 429 has to be
    // thrown to count as undelivered.
    if (response.status < 200 || response.status >= 300) {
      throw AppError::api(response.status, "crash endpoint refused the report");
    }
  };
}

// The demangler allocates its result with malloc, hence the copy and free. A name it cannot read
// is returned as it came.
std::string demangled(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return mangled;
  std::string name(readable);
  std::free(readable);
  return name;
}

ExceptionInfo describe(const std::exception& error) {
  if (const auto* app_error = dynamic_cast<const AppError*>(&error)) {
    return {std::string(AppError::kind_name(app_error->kind())), app_error->message()};
  }
  return {demangled(typeid(error).name()), error.what()};
}

// Recurses through nested exceptions, outer first: A wrapping B gives [A, B]. A cause that is not
// a std::exception ends the chain as "unknown".
void append_chain(const std::exception& error, std::vector<ExceptionInfo>& chain) {
  chain.push_back(describe(error));
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    append_chain(cause, chain);
  } catch (...) {
    chain.push_back({"unknown", "unknown exception"});
  }
}

void capture_chain(std::vector<ExceptionInfo> chain, Level level) {
  const auto reporter = current();
  if (!reporter) return;
  // The stack is taken here, on the reporting thread, because the delivery thread's own would say
  // nothing about the error.
  reporter->capture(CrashEvent{.level = level, .exceptions = std::move(chain), .stack = capture_stack(2)});
}

}  // namespace

Guard::~Guard() {
  if (!reporter_) return;
  reporter_->flush(reporter_->settings().shutdown_timeout);
  std::lock_guard lock(installed().mutex);
  // A newer install may have replaced this reporter and must stay. The guard's own reference goes
  // after the lock is released, so the reporter is not destroyed under this mutex.
  if (installed().reporter == reporter_) installed().reporter.reset();
}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // The old reporter moves into a temporary whose destructor flushes and uninstalls it at the
    // end of this block, after the new one is taken over.
    Guard released(std::move(*this));
    reporter_ = std::move(other.reporter_);
  }
  return *this;
}

Guard install(ReporterSettings settings) {
  // Checked before delegating so that no HTTP transport is built when reporting is off.
  if (settings.endpoint.empty()) return Guard();
  return install(std::move(settings), http_sender());
}

Guard install(ReporterSettings settings, EventSender sender) {
  if (settings.endpoint.empty()) return Guard();
  auto reporter = std::make_shared<Reporter>(std::move(settings), std::move(sender));
  std::lock_guard lock(installed().mutex);
  installed().reporter = reporter;
  return Guard(reporter);
}

bool enabled() {
  return current() != nullptr;
}

std::vector<ExceptionInfo> exception_chain(const std::exception& error) {
  std::vector<ExceptionInfo> chain;
  append_chain(error, chain);
  return chain;
}

void capture_error(const AppError& error, Level level) {
  capture_chain(exception_chain(error), level);
}

void capture_exception(const std::exception_ptr& exception, Level level) {
  // Rethrowing a null exception pointer is undefined, so it is turned away first.
  if (!exception) return;
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    capture_chain(exception_chain(error), level);
  } catch (...) {
    capture_chain({{"unknown", "unknown exception"}}, level);
  }
}

void capture_message(std::string message, Level level, Tags tags) {
  const auto reporter = current();
  if (!reporter) return;
  reporter->capture(
      CrashEvent{.level = level, .message = std::move(message), .tags = std::move(tags), .stack = capture_stack(1)});
}

// Sent as an Info message without a stack. Its "type" tag sits on the event itself, so a scope tag
// cannot replace it.
void send_feedback(std::string_view text, std::optional<std::string> email) {
  const auto reporter = current();
  if (!reporter) return;
  reporter->capture(CrashEvent{.level = Level::Info,
                               .message = fmt::format("[Feedback] {}", text),
                               .tags = {{"type", "user_feedback"}},
                               .user_email = std::move(email)});
}

// Without an installed reporter the tag is discarded, not remembered, so tags have to be set after
// install.
void set_tag(std::string key, std::string value) {
  if (const auto reporter = current()) reporter->set_tag(std::move(key), std::move(value));
}

void set_scope_tags(std::string org, std::string project) {
  set_tag("org", std::move(org));
  set_tag("project", std::move(project));
}

bool flush(std::chrono::milliseconds timeout) {
  const auto reporter = current();
  // With no reporter nothing can be waiting, which counts as flushed; flush_delivery reports that
  // case as not_configured.
  return reporter ? reporter->flush(timeout) : true;
}

Delivery flush_delivery(std::chrono::milliseconds timeout) {
  const auto reporter = current();
  return reporter ? reporter->flush_delivery(timeout) : Delivery::not_configured;
}

}  // namespace vantrel::services::crash
