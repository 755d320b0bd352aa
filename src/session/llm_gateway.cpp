#include "session/llm_gateway.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "output/local_time.hpp"
#include "output/log_file.hpp"
#include "redact/redact_secrets.hpp"
#include "runtime/heap_trim.hpp"
#include "runtime/parallel.hpp"
#include "runtime/shutdown_signal.hpp"
#include "runtime/uuid.hpp"
#include "services/client/http_transport.hpp"
#include "services/client/transfer_failure.hpp"
#include "session/gateway_records.hpp"
#include "text/case.hpp"
#include "text/rfc3339.hpp"
#include "text/utf8.hpp"

namespace vantrel::session {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace debug_logger = output::debug_logger;

// The request header fields relayed upstream; every other one stays here.
constexpr std::string_view kRelayedHeaders[] = {"accept",    "content-type",  "anthropic-version",
                                                "x-api-key", "authorization", "anthropic-beta"};
// Header fields of the upstream answer that describe its framing on that connection, which the
// server writes anew for the agent's connection.
constexpr std::string_view kFramingHeaders[] = {"content-length", "transfer-encoding", "connection", "keep-alive"};

// Chunks that a transfer may hold ready beyond what the relay has taken.
constexpr std::size_t kChunkWindow = 32;
// The most a non-streamed answer may hold in memory.
constexpr std::size_t kWholeAnswerLimit = 64 * 1024 * 1024;

bool is_printable_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (!((c >= 0x20 && c <= 0x7e) || c == '\t')) return false;
  }
  return true;
}

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  for (std::string_view candidate : names) {
    if (text::equals_ignoring_ascii_case(name, candidate)) return true;
  }
  return false;
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// "120" for two minutes, "0.3" for 300 ms.
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  return text::format_rfc3339(time, text::UtcSuffix::plus_zero);
}

// A number's digits, as a piece of a log line.
class Decimal {
 public:
  explicit Decimal(std::uint64_t value)
      : size_(static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr - digits_)) {}
  operator std::string_view() const { return {digits_, size_}; }

 private:
  char digits_[20];
  std::size_t size_;
};

// The text of a log line that every request writes, from its pieces in one allocation: a format
// string's reading was a visible part of a small request's work.
std::string log_text(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

// A line for the debug log, formatted only when that log is on.
template <typename... Args>
void debug_line(GatewayLog& log, std::string_view component, fmt::format_string<Args...> pattern, Args&&... args) {
  if (debug_logger::is_enabled()) log.debug(component, fmt::format(pattern, std::forward<Args>(args)...));
}

}  // namespace

namespace {

// One upstream exchange, driven by the gateway's transport on its strand; the relay takes what
// arrives on the agent connection's strand. When kChunkWindow chunks wait untaken, the transfer
// pauses until the relay has taken some.
//
// An event of a streamed answer that finds the relay waiting resumes it at once (asio::dispatch):
// the relay runs within the transport's step, on the same I/O thread, and writes the chunk to the
// agent before the transport reads on, finds nothing more, re-arms its wait and the event loop
// polls the reactor (three system calls that came before every chunk's write). The relay only
// queues or suspends there, and the calls it makes back (resume, cancel) are deferred to the
// transport's strand, so the transport's step is never re-entered.
//
// For an answer that the relay passes on whole, only the end wakes the relay (at once: the
// transport makes no call after it), or a full window (as a continuation of the transport's step,
// asio::defer): head and body wait for it in the queue, and the relay takes them in one go.
class UpstreamCall {
  struct Link;

  // Completes when an event is queued (at once when one is), or with operation_aborted when the
  // waiting task is cancelled (the server dropping the agent's connection).
  template <typename Token>
  static auto wait_for_event(std::shared_ptr<Link> link, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [link](auto handler) {
          const auto executor = asio::get_associated_executor(handler);
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          Link::Wake wake = [shared, executor](boost::system::error_code error, bool now) {
            auto resume = [shared, error]() mutable { std::move (*shared)(error); };
            if (now) {
              asio::dispatch(executor, std::move(resume));
            } else {
              asio::defer(executor, std::move(resume));
            }
          };
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Link>(link)](asio::cancellation_type) {
              const std::shared_ptr<Link> owner = weak.lock();
              if (!owner) return;
              Link::Wake cancelled;
              {
                std::lock_guard lock(owner->mutex);
                cancelled = std::exchange(owner->waiter, nullptr);
              }
              if (cancelled) cancelled(asio::error::operation_aborted, false);
            });
          }
          {
            std::lock_guard lock(link->mutex);
            if (link->events.empty()) {
              link->waiter = std::move(wake);
              return;
            }
          }
          wake({}, false);
        },
        token);
  }

 public:
  struct Head {
    std::uint16_t status = 0;
    services::HttpTransferReceiver::Headers headers;
  };
  struct Chunk {
    std::string data;
  };
  struct End {
    std::optional<std::string> error;
    bool idle = false;  // no byte came for the read idle limit
  };
  using Event = std::variant<Head, Chunk, End>;

  // `whole`: the relay waits for the whole answer (see above).
  explicit UpstreamCall(bool whole) : link_(std::make_shared<Link>()) { link_->whole = whole; }

  // The transport lets go of the link when the transfer ends; breaking it off is enough here.
  ~UpstreamCall() { abandon(); }
  UpstreamCall(const UpstreamCall&) = delete;
  UpstreamCall& operator=(const UpstreamCall&) = delete;

  void start(services::AsyncHttpTransport& http, services::HttpRequest request) {
    transfer_ = http.start(std::move(request), link_);
  }

  // The next event; none once the end was taken. Throws when the waiting task is cancelled.
  runtime::Task<std::optional<Event>> next() {
    for (;;) {
      if (std::optional<Event> event = take()) co_return event;
      if (end_taken_) co_return std::nullopt;
      co_await wait_for_event(link_, asio::use_awaitable);
    }
  }

  // The next event when it has already arrived; none otherwise. Never waits: a caller that takes
  // what is there first spares a coroutine of next() for each event.
  std::optional<Event> ready() { return take(); }

  // The body's next piece when it has already arrived; none otherwise. Never waits.
  std::optional<std::string> take_ready_chunk() {
    {
      std::lock_guard lock(link_->mutex);
      if (link_->events.empty() || !std::holds_alternative<Chunk>(link_->events.front())) return std::nullopt;
    }
    // Only this side takes events, so the front is still that chunk.
    std::optional<Event> event = take();
    return std::move(std::get<Chunk>(*event).data);
  }

  // The relay wants no more: the transfer breaks off (nothing to do once it has ended).
  void abandon() {
    if (abandoned_) return;
    abandoned_ = true;
    if (transfer_ && !link_->ended()) transfer_->cancel();
  }

  // Abandons the transfer and waits, without blocking a thread, until it has sent its last event.
  runtime::Task<void> finish() {
    abandon();
    while (!end_taken_) {
      if (!take()) co_await wait_for_event(link_, asio::use_awaitable);
    }
  }

 private:
  // Both sides of the exchange, under one mutex; the transport's calls never block.
  struct Link final : services::HttpTransferReceiver {
    // `now`: the relay runs within the transport's step (a streamed answer's events, the end).
    using Wake = std::function<void(boost::system::error_code, bool now)>;

    void on_head(std::uint16_t status, Headers headers) override { push(Head{status, std::move(headers)}); }

    bool on_data(std::string_view data) override {
      Wake wake;
      {
        std::lock_guard lock(mutex);
        if (chunks_waiting >= kChunkWindow) {
          paused = true;
          return false;
        }
        ++chunks_waiting;
        events.emplace_back(Chunk{std::string(data)});
        if (!whole || chunks_waiting >= kChunkWindow) wake = std::exchange(waiter, nullptr);
      }
      if (wake) wake({}, !whole);
      return true;
    }

    void on_end(std::optional<services::TransferFailure> failure) override {
      if (!failure) return push(End{});
      push(End{std::move(failure->text), failure->idle_timeout});
    }

    void push(Event event) {
      Wake wake;
      const bool last = std::holds_alternative<End>(event);
      {
        std::lock_guard lock(mutex);
        if (last) has_ended = true;
        events.push_back(std::move(event));
        if (last || !whole) wake = std::exchange(waiter, nullptr);
      }
      if (wake) wake({}, last || !whole);
    }

    bool ended() const {
      std::lock_guard lock(mutex);
      return has_ended;
    }

    mutable std::mutex mutex;
    std::deque<Event> events;
    Wake waiter;  // the relay, waiting for the next event
    std::size_t chunks_waiting = 0;
    bool paused = false;
    bool has_ended = false;
    bool whole = false;  // only the end or a full window wakes the relay
  };

  std::optional<Event> take() {
    std::optional<Event> event;
    bool resume = false;
    {
      std::lock_guard lock(link_->mutex);
      if (link_->events.empty()) return std::nullopt;
      event.emplace(std::move(link_->events.front()));
      link_->events.pop_front();
      if (std::holds_alternative<Chunk>(*event)) {
        --link_->chunks_waiting;
        resume = std::exchange(link_->paused, false);
      }
    }
    if (std::holds_alternative<End>(*event)) end_taken_ = true;
    if (resume && transfer_) transfer_->resume();
    return event;
  }

  std::shared_ptr<Link> link_;
  std::shared_ptr<services::HttpTransfer> transfer_;
  bool abandoned_ = false;
  bool end_taken_ = false;
};

// Takes the body of the agent's request (it is not needed after this).
services::HttpRequest upstream_request(const GatewayState& state, runtime::HttpRequest& request, bool with_body) {
  services::HttpRequest out;
  out.method = request.method;
  out.url = state.upstream_url + (request.target.empty() ? std::string("/") : request.target);
  out.exact_headers = true;
  for (const auto& [name, value] : request.headers) {
    if (is_one_of(name, kRelayedHeaders) && is_printable_header_value(value)) out.headers.emplace_back(name, value);
  }
  if (with_body) out.body = std::move(request.body);
  out.read_idle_limit = state.tuning.read_idle_limit;
  return out;
}

// Takes the upstream's fields (they are not needed after this).
runtime::HttpHeaders answer_headers(services::HttpTransferReceiver::Headers& upstream) {
  runtime::HttpHeaders headers;
  headers.reserve(upstream.size());
  for (auto& [name, value] : upstream) {
    if (!is_one_of(name, kFramingHeaders)) headers.add(std::move(name), std::move(value));
  }
  return headers;
}

// What a request needs to be recorded once its answer is complete.
struct Exchange {
  std::string model;
  std::uint16_t status = 0;
  Clock::time_point start;
  std::chrono::system_clock::time_point started_at;
  std::shared_ptr<CapturedBody> captured_request;  // with capture on and an uploader
};

// Reads the rest of a whole answer. None when the transfer failed or the answer is too long.
runtime::Task<std::optional<std::string>> read_whole_answer(UpstreamCall& call, std::string& failure) {
  std::string body;
  for (;;) {
    std::optional<UpstreamCall::Event> event = call.ready();
    if (!event) event = co_await call.next();
    if (!event) break;
    if (auto* chunk = std::get_if<UpstreamCall::Chunk>(&*event)) {
      if (chunk->data.size() > kWholeAnswerLimit - body.size()) {
        failure = fmt::format("the answer is longer than {} bytes", kWholeAnswerLimit);
        co_return std::nullopt;
      }
      body += chunk->data;
    } else if (auto* end = std::get_if<UpstreamCall::End>(&*event)) {
      if (end->error) {
        failure = *end->error;
        co_return std::nullopt;
      }
      co_return body;
    }
  }
  failure = "the transfer ended without a word";
  co_return std::nullopt;
}

// The answer's head, or the failure to send the request.
runtime::Task<std::optional<UpstreamCall::Head>> read_head(UpstreamCall& call, std::string& failure) {
  for (;;) {
    std::optional<UpstreamCall::Event> event = call.ready();
    if (!event) event = co_await call.next();
    if (!event) break;
    if (auto* head = std::get_if<UpstreamCall::Head>(&*event)) co_return std::move(*head);
    if (auto* end = std::get_if<UpstreamCall::End>(&*event)) {
      failure = end->error.value_or("no answer");
      co_return std::nullopt;
    }
  }
  failure = "no answer";
  co_return std::nullopt;
}

// Passes a streamed answer to the agent chunk by chunk, then logs and records it. The transfer's
// own idle limit ends a stream that falls silent (the time the relay holds it back does not
// count), so the relay waits for nothing but the next event.
// `first` is a chunk the agent already has (sent with the head).
//
// A stream that does not end as its upstream ended it (the upstream broke off or fell silent, the
// agent left, the gateway stops) is broken off for the agent too, without the terminating
// chunk: the agent sees an incomplete answer, as it would from the model API itself, and does
// not take a part for the whole. Its record says why.
runtime::Task<void> relay_stream(GatewayState& state, UpstreamCall& call, runtime::ResponseStream& answer,
                                 Exchange& exchange, std::optional<std::string> first) {
  GatewayLog& log = *state.log;
  const std::chrono::milliseconds idle = state.tuning.read_idle_limit;
  std::string accumulated;
  std::uint64_t chunks = 0;
  const auto take_in = [&](const std::string& data) {
    ++chunks;
    if (state.capture_bodies) log.write_sse(data);
    accumulated += data;
  };
  std::optional<std::string> cut;  // why the stream did not end as the upstream ended it
  const auto agent_side_cut = [&] {
    return answer.stopping() ? "gateway stopped mid-stream" : "client disconnected mid-stream";
  };
  if (first) take_in(*first);
  // The agent has gone, or the server is stopping: the relay ends there.
  if (first && answer.stopping()) cut = agent_side_cut();
  while (!cut) {
    std::optional<UpstreamCall::Event> event = co_await call.next();
    if (!event) break;
    if (auto* end = std::get_if<UpstreamCall::End>(&*event)) {
      if (end->idle) {
        debug_line(log, "ERROR", "[gateway] Stream idle for {}s, giving up", seconds_text(idle));
        log.write("STREAM_TIMEOUT", fmt::format("no data for {}s", seconds_text(idle)));
        cut = fmt::format("Stream idle for {}s", seconds_text(idle));
      } else if (end->error) {
        debug_line(log, "ERROR", "[gateway] Stream read error: {}", *end->error);
        log.write("STREAM_ERROR", *end->error);
        cut = fmt::format("Stream read error: {}", *end->error);
      }
      break;
    }
    auto* chunk = std::get_if<UpstreamCall::Chunk>(&*event);
    if (!chunk) continue;
    // The agent has the chunk before the relay keeps and logs it.
    const bool passed_on = co_await answer.write(chunk->data);
    take_in(chunk->data);
    if (!passed_on || answer.stopping()) cut = agent_side_cut();
  }
  co_await call.finish();
  if (cut) {
    answer.abort();
  } else {
    // The agent has the whole answer before the relay logs and records it.
    co_await answer.finish();
  }

  const std::uint64_t duration = elapsed_ms(exchange.start);
  log.write("STREAM_END", fmt::format("chunks={} total_bytes={}", chunks, accumulated.size()));
  debug_line(log, "GATEWAY", "stream_complete: status={} duration={}ms size={}", exchange.status, duration,
             accumulated.size());
  log.write("STREAM_COMPLETE", fmt::format("model={} status={} duration={}ms size={}", exchange.model, exchange.status,
                                           duration, accumulated.size()));
  if (state.uploader) {
    const bool with_events = state.capture_bodies;
    // The summary now; the document of the events (for the captured body) when it is uploaded.
    StreamDigest digest = digest_sse(accumulated, false);
    GatewayRecord record;
    record.request_id = runtime::uuid_v4();
    record.model = digest.summary.model.value_or(exchange.model);
    record.status = exchange.status;
    record.duration_ms = duration;
    record.usage = digest.summary.usage;
    record.stop_reason = digest.summary.stop_reason;
    record.stream = true;
    // The model API's own error text comes first; a stream broken off without one says why.
    record.error = stream_error_message(accumulated, digest.summary, exchange.status);
    if (!record.error) record.error = std::move(cut);
    record.started_at = rfc3339(exchange.started_at);
    record.captured_request = std::move(exchange.captured_request);
    if (with_events) record.captured_response = std::make_shared<CapturedEvents>(std::move(accumulated));
    state.uploader->enqueue(std::move(record));
  }
}

// The value of a non-streamed answer's body, for the log and the record.
Json interpret_answer(GatewayLog& log, std::string_view body) {
  if (body.empty()) {
    debug_line(log, "GATEWAY", "response: empty response body");
    return nullptr;
  }
  if ((body.size() >= 6 && body.starts_with("event:")) || (body.size() >= 5 && body.starts_with("data:"))) {
    debug_line(log, "GATEWAY", "response: detected SSE format in non-streaming request");
    return sse_to_json(body);
  }
  JsonParse parsed = parse_json_text(body);
  if (parsed.value) return std::move(*parsed.value);
  const std::string preview = text::decode_utf8_lossy(text::utf8_prefix(body, 200));
  debug_line(log, "ERROR", "[gateway] Failed to parse response as JSON: {}. Preview: {}", parsed.error, preview);
  return Json{{"parse_error", parsed.error}, {"raw_preview", preview}, {"raw_length", body.size()}};
}

runtime::Task<void> forward_other(GatewayState& state, runtime::HttpRequest& request, runtime::ResponseStream& answer) {
  state.log->write("FORWARD", fmt::format("non-messages endpoint: {}", request.path.empty() ? "/" : request.path));
  const bool with_body = request.method != "GET" && request.method != "DELETE";
  UpstreamCall call(true);
  call.start(*state.http, upstream_request(state, request, with_body));
  std::string failure;
  std::optional<UpstreamCall::Head> head = co_await read_head(call, failure);
  if (!head) {
    co_await call.finish();
    const runtime::HttpResponse refusal = runtime::HttpResponse::text(502, fmt::format("Upstream error: {}", failure));
    co_await answer.respond(refusal);
    co_return;
  }
  std::optional<std::string> body = co_await read_whole_answer(call, failure);
  co_await call.finish();
  if (!body) {
    const runtime::HttpResponse refusal = runtime::HttpResponse::text(502, "Failed to read response");
    co_await answer.respond(refusal);
    co_return;
  }
  const runtime::HttpResponse relayed{head->status, answer_headers(head->headers), std::move(*body)};
  co_await answer.respond(relayed);
}

runtime::Task<void> forward_messages(GatewayState& state, runtime::HttpRequest& request,
                                     runtime::ResponseStream& answer, Exchange& exchange) {
  GatewayLog& log = *state.log;
  // The summary is read straight from the text: the pull reader checks it and reads the summary at
  // a fraction of a document's cost for a long conversation.
  const MessagesRequestRead read = read_messages_request(request.body);
  if (!read.summary) {
    debug_line(log, "ERROR", "[gateway] Invalid JSON in request: {}", read.error);
    const runtime::HttpResponse refusal = runtime::HttpResponse::text(400, "Invalid JSON in request");
    co_await answer.respond(refusal);
    co_return;
  }
  const MessagesRequestSummary& summary = *read.summary;
  log.write("BODY", log_text({"model=", summary.model, " stream=", summary.stream ? "true" : "false",
                              " messages=", Decimal(summary.messages), " max_tokens=", Decimal(summary.max_tokens)}));
  if (state.capture_bodies && (log.is_open() || state.uploader)) {
    // The request goes upstream first: its copy is redacted (once, for the log line and the
    // record) by the log's writer or the upload, whichever comes to it first.
    auto captured = std::make_shared<CapturedBody>(request.body);
    log.write_captured("BODY_FULL", captured);
    if (state.uploader) exchange.captured_request = std::move(captured);
  }
  exchange.model = summary.model;

  services::HttpRequest upstream = upstream_request(state, request, true);
  if (!summary.stream) upstream.time_limit = state.tuning.message_limit;
  UpstreamCall call(!summary.stream);
  call.start(*state.http, std::move(upstream));
  std::string failure;
  std::optional<UpstreamCall::Head> head = co_await read_head(call, failure);
  if (!head) {
    co_await call.finish();
    debug_line(log, "ERROR", "[gateway] Failed to forward request: {}", failure);
    const runtime::HttpResponse refusal = runtime::HttpResponse::text(502, fmt::format("Upstream error: {}", failure));
    co_await answer.respond(refusal);
    co_return;
  }
  exchange.status = head->status;

  if (summary.stream) {
    log.write("STREAM_START", fmt::format("model={}", summary.model));
    runtime::HttpHeaders headers = answer_headers(head->headers);
    // A first chunk that came with the head goes out with it.
    std::optional<std::string> first = call.take_ready_chunk();
    const std::string_view first_text = first ? std::string_view(*first) : std::string_view();
    if (!co_await answer.start(head->status, std::move(headers), first_text)) {
      co_await call.finish();
      co_return;
    }
    co_await relay_stream(state, call, answer, exchange, std::move(first));
    co_return;
  }

  std::optional<std::string> body = co_await read_whole_answer(call, failure);
  co_await call.finish();
  if (!body) {
    debug_line(log, "ERROR", "[gateway] Failed to read response: {}", failure);
    const runtime::HttpResponse refusal = runtime::HttpResponse::text(502, "Failed to read upstream response");
    co_await answer.respond(refusal);
    co_return;
  }
  const std::uint64_t duration = elapsed_ms(exchange.start);
  const std::string response_line = log_text(
      {"status=", Decimal(exchange.status), " duration=", Decimal(duration), "ms size=", Decimal(body->size())});
  debug_line(log, "GATEWAY", "response: {}", response_line);
  log.write("RESPONSE", response_line);
  // The answer is read as JSON only for what needs its value: the captured body, the record, the
  // debug log's lines about it.
  if (state.capture_bodies || state.uploader || debug_logger::is_enabled()) {
    const Json value = interpret_answer(log, *body);
    std::optional<std::string> redacted;
    if (state.capture_bodies) redacted = redact::redact_secrets(compact_json(value));
    if (state.uploader) {
      GatewayRecord record;
      record.request_id = runtime::uuid_v4();
      const Json* model = value.is_object() && value.contains("model") ? &value["model"] : nullptr;
      record.model = model && model->is_string() ? model->get<std::string>() : exchange.model;
      record.status = exchange.status;
      record.duration_ms = duration;
      if (value.is_object() && value.contains("usage")) extract_usage(value["usage"], record.usage);
      if (value.is_object() && value.contains("stop_reason") && value["stop_reason"].is_string()) {
        record.stop_reason = value["stop_reason"].get<std::string>();
      }
      record.stream = false;
      record.error = upstream_error_message(value, exchange.status);
      record.started_at = rfc3339(exchange.started_at);
      record.captured_request = std::move(exchange.captured_request);
      if (redacted) record.response_body = redacted_body(*redacted);
      state.uploader->enqueue(std::move(record));
    }
    if (redacted) log.write("RESPONSE_BODY", std::move(*redacted));
  }
  const runtime::HttpResponse relayed{head->status, answer_headers(head->headers), std::move(*body)};
  co_await answer.respond(relayed);
}

void write_warning(const GatewayTuning& tuning, std::string_view line) {
  if (tuning.warn) {
    tuning.warn(line);
    return;
  }
  const std::string text = std::string(line) + "\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

// --- The gateway log -----------------------------------------------------------------------------

// How long the writer lets lines gather after the first one before it writes them, and how many
// may wait before it writes at once.
constexpr std::chrono::milliseconds kLogGatherWindow{10};
constexpr std::size_t kLogEagerLines = 256;

struct GatewayLog::Impl {
  struct Line {
    output::TimePoint time;
    std::string category;  // a debug log component for a debug line
    std::string message;
    bool debug = false;
    bool sse = false;                        // `message` is a chunk of a stream, to split and redact (write_sse)
    std::shared_ptr<CapturedBody> captured;  // the message, redacted here (write_captured)
  };

  explicit Impl(std::optional<output::LogFile> opened) : file(std::move(opened)) {
    writer = std::thread([this] { run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    wake.notify_all();
    if (writer.joinable()) writer.join();
  }

  // A stream's chunk does not wake an idle writer: its lines wait for the stream's next line of
  // another kind (its end, at the latest), or for a full batch. The relay thread then wakes no
  // other thread while a stream goes on, and the writer takes the stream's lines in few batches.
  void add(Line line) {
    bool kick = false;
    {
      std::lock_guard lock(mutex);
      const bool sse = line.sse;
      queue.push_back(std::move(line));
      ++queued;
      kick = (writer_idle && !sse) || queue.size() >= kLogEagerLines;
      if (kick) writer_idle = false;
    }
    if (kick) wake.notify_all();
  }

  void flush() {
    std::unique_lock lock(mutex);
    const std::uint64_t target = queued;
    hurry = true;
    wake.notify_all();
    written_up_to.wait(lock, [&] { return written >= target; });
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      writer_idle = queue.empty();
      wake.wait(lock, [&] { return !queue.empty() || closing; });
      if (queue.empty()) return;
      // Lets more lines gather, unless someone waits for them or many wait already.
      wake.wait_for(lock, kLogGatherWindow, [&] { return closing || hurry || queue.size() >= kLogEagerLines; });
      hurry = false;
      std::vector<Line> batch = std::exchange(queue, {});
      lock.unlock();
      write_out(batch);
      const std::size_t count = batch.size();
      const bool large = std::any_of(batch.begin(), batch.end(), [](const Line& line) {
        return line.captured && line.captured->size() >= runtime::large_body_bytes;
      });
      batch.clear();
      // A large body's text, document and copies are all freed only now.
      if (large) runtime::trim_heap_soon();
      lock.lock();
      written += count;
      written_up_to.notify_all();
    }
  }

  void write_out(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& line : lines) {
      if (line.debug) {
        debug_logger::log(line.category, line.message);
        continue;
      }
      if (line.sse) {
        const std::string time = output::local_time_of_day_millis(line.time);
        for_each_sse_line(line.message, [&](std::string_view sse_line) {
          if (!sse_line.starts_with("event:") && !sse_line.starts_with("data:")) return;
          text += fmt::format("[{}] [SSE] {}\n", time, redact::redact_secrets(sse_line));
        });
        continue;
      }
      const std::string& message = line.captured ? line.captured->redacted_text() : line.message;
      text += fmt::format("[{}] [{}] {}\n", output::local_time_of_day_millis(line.time), line.category, message);
    }
    if (file && !text.empty()) file->write(text);
  }

  std::optional<output::LogFile> file;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable written_up_to;
  std::vector<Line> queue;
  std::uint64_t queued = 0;
  std::uint64_t written = 0;
  bool writer_idle = false;
  bool hurry = false;
  bool closing = false;
  std::thread writer;  // last: it starts once the rest is ready
};

GatewayLog::GatewayLog(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GatewayLog::~GatewayLog() = default;

std::shared_ptr<GatewayLog> GatewayLog::open() {
  return std::make_shared<GatewayLog>(std::make_unique<Impl>(debug_logger::init_gateway_log()));
}

std::shared_ptr<GatewayLog> GatewayLog::none() {
  return std::make_shared<GatewayLog>(std::make_unique<Impl>(std::nullopt));
}

void GatewayLog::write(std::string_view category, std::string message) {
  if (!impl_->file) return;
  impl_->add({output::system_now(), std::string(category), std::move(message), false});
}

void GatewayLog::write_sse(std::string chunk) {
  if (!impl_->file) return;
  impl_->add({output::system_now(), std::string(), std::move(chunk), false, true});
}

void GatewayLog::write_captured(std::string_view category, std::shared_ptr<CapturedBody> body) {
  if (!impl_->file) return;
  impl_->add({output::system_now(), std::string(category), std::string(), false, false, std::move(body)});
}

void GatewayLog::debug(std::string_view component, std::string message) {
  if (!debug_logger::is_enabled()) return;
  impl_->add({output::system_now(), std::string(component), std::move(message), true});
}

void GatewayLog::flush() {
  impl_->flush();
}

bool GatewayLog::is_open() const {
  return impl_->file.has_value();
}

std::optional<std::string> GatewayLog::path() const {
  if (!impl_->file) return std::nullopt;
  return impl_->file->path().string();
}

// --- The handler ---------------------------------------------------------------------------------

runtime::Task<void> proxy_handler(std::shared_ptr<GatewayState> state, runtime::HttpRequest& request,
                                  runtime::ResponseStream& answer) {
  Exchange exchange;
  exchange.start = Clock::now();
  exchange.started_at = std::chrono::system_clock::now();
  // Only an origin-form target is appended to the upstream address: "@host/…", an absolute URL
  // or "*" would let the request name what it is sent to.
  if (!request.target.starts_with('/')) {
    const runtime::HttpResponse refusal = runtime::HttpResponse::text(400, "Invalid request target");
    co_await answer.respond(refusal);
    co_return;
  }
  const std::string path = request.path.empty() ? "/" : request.path;
  std::string line = log_text({request.method, " ", path});
  debug_line(*state->log, "GATEWAY", "request: {}", line);
  state->log->write("REQUEST", std::move(line));
  if (request.method == "POST" && path == "/v1/messages") {
    co_await forward_messages(*state, request, answer, exchange);
  } else {
    co_await forward_other(*state, request, answer);
  }
}

// --- The gateway and its supervisor --------------------------------------------------------------

struct LlmGateway::Core {
  Core(runtime::Runtime& runtime, GatewayTuning tuning)
      : runtime(runtime),
        // Stopped only once the server has stopped and given its requests their grace; what is
        // left then is the upstream client's own waiting, which a stop ends at once.
        io(std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{
            .io_threads = 1, .blocking_threads = 1, .shutdown_grace = std::chrono::milliseconds(0)})),
        tuning(std::move(tuning)),
        exits(runtime::Channel<std::monostate>::open(runtime, 1)) {}

  // A server on `port` serving the gateway; throws std::system_error when it cannot bind.
  std::unique_ptr<runtime::HttpServer> make_server(std::uint16_t port) {
    runtime::HttpServerOptions options;
    options.port = port;
    options.body_limit = kGatewayBodyLimit;
    options.too_large_text = body_too_large_text();
    options.too_large_type = "application/json";
    options.stop_grace = tuning.server_stop_wait;
    options.client_owner = tuning.client_owner;
    auto server = std::make_unique<runtime::HttpServer>(*io, options);
    std::shared_ptr<GatewayState> shared = state;
    server->stream_route("*", "/*", [shared](runtime::HttpRequest& request, runtime::ResponseStream& answer) {
      return proxy_handler(shared, request, answer);
    });
    server->fallback([](const runtime::HttpRequest&) -> runtime::Task<runtime::HttpResponse> {
      co_return runtime::HttpResponse::text(400, "Invalid request target");
    });
    server->start();
    return server;
  }

  // Stops and destroys the current server; blocks (never on an I/O thread).
  void drop_server() {
    std::unique_ptr<runtime::HttpServer> stopping;
    {
      std::lock_guard lock(mutex);
      stopping = std::move(server);
    }
    if (stopping) stopping->stop();
  }

  // The caller's runtime: the supervisor, the uploads and the blocking steps of a stop.
  runtime::Runtime& runtime;
  // The agent's requests and their upstream transfers have an event loop of their own, on one
  // thread: a request then goes from the agent's socket to the upstream's and back without
  // handing work to another thread, which would cost a wake-up (tens of microseconds on an idle
  // machine) at every step. Declared before what runs on it, so it is the last to go.
  std::unique_ptr<runtime::Runtime> io;
  const GatewayTuning tuning;
  std::shared_ptr<GatewayState> state;
  std::mutex mutex;
  std::unique_ptr<runtime::HttpServer> server;
  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> started{false};
  std::atomic<bool> shutdown_sent{false};
  runtime::ShutdownSignal shutdown;
  runtime::ShutdownSignal supervisor_done;
  // The last upload starts once the server has stopped, so that it carries the records of the
  // exchanges that ended during the server's stop.
  runtime::ShutdownSignal upload_stop;
  runtime::ShutdownSignal upload_done;
  bool has_uploader = false;
  runtime::Channel<std::monostate>::Ends exits;  // unexpected ends of the server
};

namespace {

// Rebinds the port after an unexpected end of the server; false after three failed attempts.
runtime::Task<bool> rebind(LlmGateway::Core& core) {
  const std::uint16_t port = core.port;
  const std::string address = fmt::format("127.0.0.1:{}", port);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::chrono::milliseconds wait = attempt * core.tuning.rebind_step;
    if (co_await core.shutdown.wait_for(wait)) co_return false;
    try {
      std::unique_ptr<runtime::HttpServer> server = core.make_server(port);
      {
        std::lock_guard lock(core.mutex);
        core.server = std::move(server);
      }
      debug_logger::log_gateway("restarted", fmt::format("rebound {}", address));
      co_return true;
    } catch (const std::system_error& error) {
      debug_logger::log_error("gateway", fmt::format("rebind attempt {} failed: {}", attempt, error.code().message()));
    }
  }
  co_return false;
}

runtime::Task<void> gateway_supervisor(std::shared_ptr<LlmGateway::Core> core) {
  for (;;) {
    auto first = co_await runtime::first_of(core->shutdown.wait(), core->runtime.shutdown_signal().wait(),
                                            core->exits.receiver.ready());
    if (first.index() != 2 || core->shutdown.triggered()) break;
    core->exits.receiver.try_receive();
    debug_logger::log_error("gateway", "server exited unexpectedly; restarting");
    co_await core->runtime.run_blocking([&core] { core->drop_server(); });
    if (!co_await rebind(*core)) {
      if (core->shutdown.triggered()) break;
      write_warning(core->tuning, fmt::format("Warning: vantrel LLM gateway stopped and could not rebind "
                                              "127.0.0.1:{} — Claude Code requests routed through the proxy will "
                                              "fail",
                                              core->port.load()));
      break;
    }
  }
  co_await core->runtime.run_blocking([&core] {
    core->drop_server();
    core->io->stop();
  });
  core->running = false;
  debug_logger::log_gateway("stopped", "server shutdown");
  core->supervisor_done.trigger();
}

}  // namespace

LlmGateway::LlmGateway(runtime::Runtime& runtime, LlmGatewayConfig config, GatewayTuning tuning)
    : runtime_(runtime), config_(std::move(config)), tuning_(std::move(tuning)) {}

LlmGateway::~LlmGateway() {
  if (!core_) return;
  core_->shutdown.trigger();
  core_->upload_stop.trigger();
}

void LlmGateway::set_upload_context(GatewayUploadContext context) {
  upload_context_ = std::move(context);
}

void LlmGateway::start() {
  if (core_ && core_->running) return;
  auto core = std::make_shared<Core>(runtime_, tuning_);
  std::shared_ptr<services::AsyncHttpTransport> http;
  try {
    services::HttpTransportOptions options;
    options.user_agent = "vantrel-llm-gateway";
    options.timeout = std::chrono::milliseconds(0);  // streams have no overall limit
    options.connect_timeout = tuning_.connect_limit;
    http = std::make_shared<services::AsyncHttpTransport>(*core->io, options);
  } catch (const AppError& error) {
    const std::string message = error.message();
    if (message.starts_with("Failed to create HTTP client")) throw;
    throw AppError::other(fmt::format("Failed to create HTTP client: {}", message));
  }
  std::shared_ptr<GatewayUploader> uploader;
  if (upload_context_) uploader = GatewayUploader::create(runtime_, *upload_context_);
  core->state = std::make_shared<GatewayState>(GatewayState{config_.upstream_url, config_.capture_bodies,
                                                            std::move(http), GatewayLog::open(), uploader, tuning_});
  try {
    core->server = core->make_server(config_.requested_port);
  } catch (const std::system_error& error) {
    throw AppError::other(
        fmt::format("Failed to bind to 127.0.0.1:{}: {}", config_.requested_port, error.code().message()));
  }
  core->port = core->server->port();
  debug_logger::log_gateway("starting", fmt::format("port={}", core->port.load()));
  core->started = true;
  if (uploader) {
    core->has_uploader = true;
    runtime_.spawn([core, uploader]() -> runtime::Task<void> {
      co_await upload_task(core->runtime, uploader, core->upload_stop, core->tuning.upload_interval);
      core->upload_done.trigger();
    });
    debug_logger::log_gateway("upload_task", "flush task started");
  }
  core->running = true;
  runtime_.spawn(gateway_supervisor(core));
  core_ = std::move(core);
}

bool LlmGateway::running() const {
  return core_ && core_->running;
}

std::optional<std::uint16_t> LlmGateway::bound_port() const {
  if (!core_ || !core_->started) return std::nullopt;
  return core_->port.load();
}

std::optional<std::string> LlmGateway::endpoint() const {
  const std::optional<std::uint16_t> port = bound_port();
  if (!port) return std::nullopt;
  return fmt::format("http://127.0.0.1:{}", *port);
}

runtime::Task<void> LlmGateway::shutdown() {
  std::shared_ptr<Core> core = core_;
  if (!core) co_return;
  if (!core->shutdown_sent.exchange(true)) {
    core->shutdown.trigger();
    debug_logger::log_gateway("stopping", "shutdown signal sent");
  }
  co_await core->supervisor_done.wait_for(core->tuning.server_stop_wait);
  core->upload_stop.trigger();
  if (core->has_uploader) co_await core->upload_done.wait_for(core->tuning.upload_stop_wait);
  // The lines of the last exchanges are in the file when the shutdown returns.
  co_await core->runtime.run_blocking([&core] { core->state->log->flush(); });
}

void LlmGateway::flush_log() {
  if (core_) core_->state->log->flush();
}

void LlmGateway::inject_server_exit(const std::function<void()>& while_down) {
  if (!core_) return;
  core_->drop_server();
  if (while_down) while_down();
  core_->exits.sender.try_send(std::monostate{});
}

}  // namespace vantrel::session
