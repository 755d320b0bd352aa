#include "services/client/http_transport.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "runtime/asio.hpp"
#include "services/client/curl_library.hpp"
#include "services/client/transfer_failure.hpp"
#include "text/url_credentials.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {
namespace {

// Idle handles kept for reuse; more may be lent at once, the extra ones are closed on return.
constexpr std::size_t max_idle_handles = 8;

// A header line may not carry control characters: they would end the header early.
bool is_valid_header_text(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

AppError invalid_header(std::string_view url, std::string_view name) {
  return AppError::network(fmt::format("error building request for url ({}): invalid HTTP header value for {}",
                                       text::strip_url_credentials(url), name));
}

// "64 MiB", "512 KiB", "100 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kib = 1024;
  constexpr std::size_t mib = 1024 * kib;
  if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
  if (bytes >= kib && bytes % kib == 0) return fmt::format("{} KiB", bytes / kib);
  return fmt::format("{} bytes", bytes);
}

AppError answer_too_large(std::string_view url, std::size_t limit) {
  return AppError::other(fmt::format("The answer from {} is larger than {} and was refused",
                                     text::strip_url_credentials(url), size_text(limit)));
}

class HeaderList {
 public:
  ~HeaderList() { curl_library().slist_free_all(list_); }
  void add(const std::string& line) {
    curl_slist* grown = curl_library().slist_append(list_, line.c_str());
    if (grown == nullptr) throw AppError::network("error building request: out of memory");
    list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

void fill_headers(const HttpRequest& request, HeaderList& headers) {
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_text(name) || !is_valid_header_text(value)) throw invalid_header(request.url, name);
    headers.add(name + ": " + value);
  }
  if (request.exact_headers) {
    // The request's own header fields only.
  } else if (request.body) {
    headers.add("Content-Type: application/json");
  } else if (request.method != "GET") {
    // Without this, a POST with no body would go out as an empty form.
    headers.add("Content-Type:");
  }
  if (request.bearer_token) {
    if (!is_valid_header_text(*request.bearer_token)) throw invalid_header(request.url, "Authorization");
    headers.add("Authorization: Bearer " + *request.bearer_token);
  }
  headers.add("Expect:");  // no "100-continue" round trip before large bodies
}

// Where an answer's bytes go: into memory, up to the request's limit. They are kept in blocks of
// at most 1 MiB and joined once the answer is whole, block by block, so that a large answer never
// needs its size twice over (as a growing string would while it moves to a larger buffer).
class BodySink {
 public:
  explicit BodySink(std::size_t limit) : limit_(limit) {}

  // False, and nothing kept, when the bytes would take the answer past the limit.
  bool append(const char* data, std::size_t bytes) {
    if (bytes > limit_ - size_) {
      exceeded_ = true;
      return false;
    }
    size_ += bytes;
    while (bytes > 0) {
      if (blocks_.empty() || blocks_.back().size() == kBlockSize) {
        // The first block grows with the answer, so a small one takes little; later ones are
        // made whole at once.
        blocks_.emplace_back().reserve(blocks_.size() == 1 ? 0 : kBlockSize);
      }
      std::string& block = blocks_.back();
      const std::size_t taken = std::min(bytes, kBlockSize - block.size());
      block.append(data, taken);
      data += taken;
      bytes -= taken;
    }
    return true;
  }

  bool exceeded() const { return exceeded_; }

  std::string take() {
    if (blocks_.size() == 1) return std::move(blocks_.front());
    std::string whole;
    whole.reserve(size_);
    while (!blocks_.empty()) {
      whole += blocks_.front();
      blocks_.pop_front();
    }
    return whole;
  }

 private:
  static constexpr std::size_t kBlockSize = 1024 * 1024;

  std::size_t limit_;
  std::size_t size_ = 0;
  std::deque<std::string> blocks_;
  bool exceeded_ = false;
};

size_t append_body(char* data, size_t size, size_t count, void* target) {
  try {
    // curl turns a short write into CURLE_WRITE_ERROR.
    return static_cast<BodySink*>(target)->append(data, size * count) ? size * count : 0;
  } catch (...) {
    return 0;
  }
}

void set_method_and_body(CURL* handle, const HttpRequest& request) {
  const CurlLibrary& curl = curl_library();
  if (request.method == "GET" && !request.body) {
    curl.easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method == "HEAD") {
    // An answer to HEAD has no body, whatever its length field says; nor has the request.
    curl.easy_setopt(handle, CURLOPT_NOBODY, 1L);
    return;
  }
  if (request.method != "POST") curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.body || request.method == "POST") {
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
    curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  }
}

// The text of a failed transfer. The classification of network errors looks for "timed out" and
// "connection refused" in it, so those words are guaranteed where they apply.
std::string describe_failure(CURL* handle, CURLcode code, const char* error_buffer, const std::string& url) {
  std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_library().easy_strerror(code);
  if (code == CURLE_OPERATION_TIMEDOUT && reason.find("timed out") == std::string::npos) {
    reason = "operation timed out: " + reason;
  }
  long os_errno = 0;
  curl_library().easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  if (code == CURLE_COULDNT_CONNECT && os_errno == ECONNREFUSED) reason = "connection refused: " + reason;
  return fmt::format("error sending request for url ({}): {}", text::strip_url_credentials(url),
                     text::strip_url_credentials_in_text(reason));
}

// Collects the head of an answer from curl's header lines.
struct HeadParser {
  // The head once it is complete: true the first time only.
  bool take_header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (complete) return false;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      // A new answer begins (after an interim one): its status, no fields yet.
      fields.clear();
      const std::size_t space = line.find(' ');
      status = 0;
      if (space != std::string_view::npos) {
        for (char c : line.substr(space + 1, 3)) {
          if (c < '0' || c > '9') break;
          status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
        }
      }
      return false;
    }
    if (line.empty()) {
      complete = status >= 200;
      return complete;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
      fields.back().second += ' ';
      fields.back().second += text::trim_ascii_white_space(line);  // an old-style continuation
      return false;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    fields.emplace_back(std::string(line.substr(0, colon)),
                        std::string(text::trim_ascii_white_space(line.substr(colon + 1))));
    return false;
  }

  std::uint16_t status = 0;
  HttpTransferReceiver::Headers fields;
  bool complete = false;
};

}  // namespace

struct HttpTransport::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;

  ~Pool() {
    for (CURL* handle : idle) curl_library().easy_cleanup(handle);
  }

  CURL* acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    CURL* handle = curl_library().easy_init();
    if (handle == nullptr) throw AppError::network("error building request: cannot create a connection handle");
    return handle;
  }

  void release(CURL* handle) {
    std::lock_guard lock(mutex);
    if (idle.size() < max_idle_handles) {
      idle.push_back(handle);
    } else {
      curl_library().easy_cleanup(handle);
    }
  }

  // Lends one handle for the length of a request; its open connections stay with it.
  class Lease {
   public:
    explicit Lease(Pool& pool) : pool_(pool), handle_(pool.acquire()) { curl_library().easy_reset(handle_); }
    ~Lease() { pool_.release(handle_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_; }

   private:
    Pool& pool_;
    CURL* handle_;
  };
};

HttpTransport::HttpTransport(HttpTransportOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  // Fail now, not on the first request, if curl cannot start.
  CURL* first = curl_library().easy_init();
  if (first == nullptr) throw AppError::other("Failed to create HTTP client: libcurl could not create a handle");
  pool_->release(first);
}

HttpTransport::~HttpTransport() = default;

// The settings every transfer shares: address, protocols, limits, headers, method and body.
namespace {
void configure(CURL* handle, const HttpTransportOptions& options, const HttpRequest& request, curl_slist* headers,
               char* error_buffer) {
  const CurlLibrary& curl = curl_library();
  curl.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  // curl reads 0 as "no limit", so a limit is never below 1 ms.
  std::optional<std::chrono::milliseconds> limit = request.time_limit;
  if (options.timeout.count() > 0) limit = std::min(options.timeout, limit.value_or(options.timeout));
  curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   limit ? static_cast<long>(std::max<std::int64_t>(1, limit->count())) : 0L);
  // Set on every use: the handles are pooled, and 0 restores curl's own connection limit.
  const long connect_limit =
      options.connect_timeout ? static_cast<long>(std::max<std::int64_t>(1, options.connect_timeout->count())) : 0L;
  curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_limit);
  curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  set_method_and_body(handle, request);
}
}  // namespace

HttpResponse HttpTransport::perform(const HttpRequest& request) const {
  const CurlLibrary& curl = curl_library();
  HeaderList headers;
  fill_headers(request, headers);

  Pool::Lease lease(*pool_);
  CURL* handle = lease.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  HttpResponse response;

  configure(handle, options_, request, headers.get(), error_buffer);
  BodySink sink(request.max_response_bytes);
  curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_body);
  curl.easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  // An answer that announces a longer body is refused before any of it is read.
  curl.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));

  const CURLcode code = curl.easy_perform(handle);
  if (sink.exceeded() || code == CURLE_FILESIZE_EXCEEDED) {
    throw answer_too_large(request.url, request.max_response_bytes);
  }
  if (code != CURLE_OK) throw AppError::network(describe_failure(handle, code, error_buffer, request.url));
  response.body = sink.take();

  long status = 0;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<std::uint16_t>(status);
  char* redirect = nullptr;
  if (curl.easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    response.redirect_url = redirect;
  }
  return response;
}

// --- Transfers on the io_context ----------------------------------------------------------------

namespace {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

std::string transfer_failure(const std::string& url, std::string_view reason) {
  return fmt::format("error sending request for url ({}): {}", text::strip_url_credentials(url), reason);
}

// The reason of a transfer that no byte reached for its read idle limit; no text of curl's has it.
constexpr std::string_view kIdleTimeoutReason = "operation timed out: no data for ";
}  // namespace

// The text ends with ": {reason}{milliseconds} ms" (a URL inside it cannot make it end so).
bool is_idle_timeout(std::string_view failure) {
  const std::size_t at = failure.rfind(kIdleTimeoutReason);
  if (at < 2 || at == std::string_view::npos || failure.substr(at - 2, 2) != ": ") return false;
  std::string_view rest = failure.substr(at + kIdleTimeoutReason.size());
  if (!rest.ends_with(" ms")) return false;
  rest.remove_suffix(3);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Everything here runs on `strand`, curl's callbacks included (curl calls them from
// curl_multi_socket_action and curl_easy_pause, which only the strand calls).
struct AsyncHttpTransport::Engine : std::enable_shared_from_this<Engine> {
  struct Transfer final : HttpTransfer, std::enable_shared_from_this<Transfer> {
    Transfer(std::weak_ptr<Engine> engine, HttpRequest request, std::shared_ptr<HttpTransferReceiver> receiver)
        : engine(std::move(engine)), request(std::move(request)), receiver(std::move(receiver)) {}

    // Deferred, not posted: from an I/O thread, the strand's step runs on the calling thread as
    // soon as its current step ends, instead of waking another thread for it.
    void resume() override {
      if (std::shared_ptr<Engine> owner = engine.lock()) {
        asio::defer(owner->strand, [owner, self = shared_from_this()] { owner->resume(*self); });
      }
    }
    void cancel() override {
      if (std::shared_ptr<Engine> owner = engine.lock()) {
        asio::defer(owner->strand, [owner, self = shared_from_this()] { owner->cancel(*self); });
      }
    }

    void deliver_head() {
      if (head_delivered) return;
      head_delivered = true;
      receiver->on_head(head.status, std::move(head.fields));
    }

    static size_t header_line(char* data, size_t size, size_t count, void* self) {
      auto& transfer = *static_cast<Transfer*>(self);
      try {
        transfer.last_activity = Clock::now();
        if (transfer.head.take_header_line(std::string_view(data, size * count))) transfer.deliver_head();
        return size * count;
      } catch (...) {
        transfer.failure = std::current_exception();
        return 0;
      }
    }

    static size_t body_piece(char* data, size_t size, size_t count, void* self) {
      auto& transfer = *static_cast<Transfer*>(self);
      try {
        transfer.deliver_head();
        if (!transfer.receiver->on_data(std::string_view(data, size * count))) {
          transfer.paused = true;
          return CURL_WRITEFUNC_PAUSE;
        }
        transfer.last_activity = Clock::now();
        return size * count;
      } catch (...) {
        transfer.failure = std::current_exception();
        return 0;
      }
    }

    const std::weak_ptr<Engine> engine;
    HttpRequest request;
    std::shared_ptr<HttpTransferReceiver> receiver;
    HeaderList headers;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    CURL* handle = nullptr;
    HeadParser head;
    bool head_delivered = false;
    bool paused = false;
    bool ended = false;
    Clock::time_point last_activity = Clock::now();
    std::optional<asio::steady_timer> idle_timer;
    std::exception_ptr failure;
  };

  // A socket curl asked to watch. The descriptor never closes it: curl does.
  //
  // A connection's socket stays registered with the reactor between transfers while curl keeps
  // the connection for reuse (registering and unregistering it costs three system calls per
  // request). That is safe only for the sockets this engine opens and closes for curl
  // (`open_socket`, `close_socket`): their registration always ends before the descriptor is
  // closed, so a number the system hands out again never meets a stale one. Any other socket
  // curl watches (a resolver's wake-up pipe) is let go as soon as curl stops watching it.
  struct Socket {
    Socket(const Strand& strand, curl_socket_t fd) : descriptor(strand, fd) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT
    bool reading = false;
    bool writing = false;
    bool gone = false;
    // The reactor then watches it for writing too, for good: each wait would also end at once
    // on a socket ready to write.
    bool waited_to_write = false;
  };

  Engine(asio::io_context& io, HttpTransportOptions options)
      : strand(asio::make_strand(io)), timer(strand), options(std::move(options)) {}

  ~Engine() { release_curl(); }

  void open() {
    const CurlLibrary& curl = curl_library();
    multi = curl.multi_init();
    if (multi == nullptr) throw AppError::other("Failed to create HTTP client: libcurl could not create a handle");
    curl.multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl.multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl.multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl.multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  void begin(const std::shared_ptr<Transfer>& transfer) {
    if (closed) {
      transfer->ended = true;
      transfer->receiver->on_end(transfer_failure(transfer->request.url, "the transport stopped"));
      return;
    }
    const CurlLibrary& curl = curl_library();
    try {
      fill_headers(transfer->request, transfer->headers);
      transfer->handle = take_handle();
      if (transfer->handle == nullptr) {
        throw AppError::network("error building request: cannot create a connection handle");
      }
    } catch (const AppError& error) {
      transfer->ended = true;
      transfer->receiver->on_end(error.message());
      return;
    }
    CURL* handle = transfer->handle;
    configure(handle, options, transfer->request, transfer->headers.get(), transfer->error_buffer);
    curl.easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's own answer is no head
    curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::header_line);
    curl.easy_setopt(handle, CURLOPT_HEADERDATA, transfer.get());
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::body_piece);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, transfer.get());
    curl.easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &Engine::open_socket);
    curl.easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl.easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &Engine::close_socket);
    curl.easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
    transfers.emplace(handle, transfer);
    if (curl.multi_add_handle(multi, handle) != CURLM_OK) {
      finish(*transfer, transfer_failure(transfer->request.url, "the transfer could not be started"));
      return;
    }
    transfer->last_activity = Clock::now();
    if (transfer->request.read_idle_limit) {
      transfer->idle_timer.emplace(strand);
      watch_idle(transfer);
    }
    // curl asked for a step at once (it does for every new transfer): the request goes out now
    // rather than after a turn of the event loop.
    step_if_due();
  }

  void step_if_due() {
    if (!step_due) return;
    step_due = false;
    act(CURL_SOCKET_TIMEOUT, 0);
  }

  void resume(Transfer& transfer) {
    if (transfer.ended || !transfer.paused) return;
    transfer.paused = false;
    transfer.last_activity = Clock::now();
    // Hands the held piece to the receiver again at once (which may pause once more).
    curl_library().easy_pause(transfer.handle, CURLPAUSE_CONT);
    take_finished();
  }

  void cancel(Transfer& transfer) {
    if (transfer.ended) return;
    finish(transfer, transfer_failure(transfer.request.url, "the receiver stopped the transfer"));
  }

  // No byte for the request's limit, while the receiver was not holding the transfer: it fails.
  void watch_idle(const std::shared_ptr<Transfer>& transfer) {
    const std::chrono::milliseconds limit = *transfer->request.read_idle_limit;
    transfer->idle_timer->expires_at(transfer->last_activity + limit);
    transfer->idle_timer->async_wait([self = shared_from_this(), transfer,
                                      limit](const boost::system::error_code& error) {
      if (error || transfer->ended) return;
      if (transfer->paused) transfer->last_activity = Clock::now();
      if (Clock::now() - transfer->last_activity < limit) return self->watch_idle(transfer);
      self->finish(*transfer,
                   transfer_failure(transfer->request.url, fmt::format("{}{} ms", kIdleTimeoutReason, limit.count())));
    });
  }

  // Takes the transfer out of curl and tells its receiver how it ended.
  void finish(Transfer& transfer, std::optional<std::string> failure) {
    if (transfer.ended) return;
    transfer.ended = true;
    std::shared_ptr<Transfer> keep = transfer.shared_from_this();
    if (transfer.handle != nullptr) {
      const CurlLibrary& curl = curl_library();
      if (multi != nullptr) curl.multi_remove_handle(multi, transfer.handle);
      transfers.erase(transfer.handle);
      // Only a handle whose transfer ran to its end normally is kept; one broken off or left
      // paused is not trusted to start clean after a reset.
      keep_handle(transfer.handle, !failure && !transfer.paused);
      transfer.handle = nullptr;
    }
    if (transfer.idle_timer) transfer.idle_timer->cancel();
    try {
      transfer.receiver->on_end(std::move(failure));
    } catch (...) {
      // The receiver's last word cannot go anywhere else; the transfer is over either way.
    }
  }

  // The transfers curl has completed.
  void take_finished() {
    const CurlLibrary& curl = curl_library();
    int left = 0;
    while (CURLMsg* message = multi != nullptr ? curl.multi_info_read(multi, &left) : nullptr) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* handle = message->easy_handle;
      const CURLcode code = message->data.result;
      const auto found = transfers.find(handle);
      if (found == transfers.end()) continue;
      Transfer& transfer = *found->second;
      std::optional<std::string> failure;
      if (transfer.failure) {
        try {
          std::rethrow_exception(transfer.failure);
        } catch (const AppError& error) {
          failure = error.message();
        } catch (const std::exception& error) {
          failure = transfer_failure(transfer.request.url, error.what());
        } catch (...) {
          failure = transfer_failure(transfer.request.url, "the receiver failed");
        }
      } else if (code != CURLE_OK) {
        failure = describe_failure(handle, code, transfer.error_buffer, transfer.request.url);
      } else {
        try {
          transfer.deliver_head();  // an answer without a body
        } catch (const std::exception& error) {
          failure = transfer_failure(transfer.request.url, error.what());
        }
      }
      finish(transfer, std::move(failure));
    }
  }

  void act(curl_socket_t fd, int events) {
    if (multi == nullptr) return;
    int running = 0;
    curl_library().multi_socket_action(multi, fd, events, &running);
    take_finished();
  }

  void watch(const std::shared_ptr<Socket>& socket, curl_socket_t fd) {
    if ((socket->wanted & CURL_POLL_IN) != 0 && !socket->reading) {
      socket->reading = true;
      socket->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                    [self = shared_from_this(), socket, fd](const boost::system::error_code& error) {
                                      socket->reading = false;
                                      self->on_ready(error, socket, fd, CURL_POLL_IN, CURL_CSELECT_IN);
                                    });
    }
    if ((socket->wanted & CURL_POLL_OUT) != 0 && !socket->writing) {
      socket->writing = true;
      socket->waited_to_write = true;
      socket->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                    [self = shared_from_this(), socket, fd](const boost::system::error_code& error) {
                                      socket->writing = false;
                                      self->on_ready(error, socket, fd, CURL_POLL_OUT, CURL_CSELECT_OUT);
                                    });
    }
  }

  void on_ready(const boost::system::error_code& error, const std::shared_ptr<Socket>& socket, curl_socket_t fd,
                int direction, int event) {
    if (error || socket->gone || (socket->wanted & direction) == 0) return;
    act(fd, event);
    if (!socket->gone) watch(socket, fd);
  }

  void forget(curl_socket_t fd) {
    const auto found = sockets.find(fd);
    if (found == sockets.end()) return;
    std::shared_ptr<Socket> socket = found->second;
    sockets.erase(found);
    socket->gone = true;
    socket->descriptor.release();  // its waits end with operation_aborted
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto& engine = *static_cast<Engine*>(self);
    try {
      if (what == CURL_POLL_REMOVE && !engine.closed && engine.opened.contains(fd)) {
        engine.park(fd);
        return 0;
      }
      if (what == CURL_POLL_REMOVE || engine.closed) {
        engine.forget(fd);
        return 0;
      }
      std::shared_ptr<Socket>& socket = engine.sockets[fd];
      if (!socket) socket = std::make_shared<Socket>(engine.strand, fd);
      socket->wanted = what;
      engine.watch(socket, fd);
      return 0;
    } catch (...) {
      engine.sockets.erase(fd);
      return -1;
    }
  }

  // curl no longer watches a socket it will use again: it stays registered, unwatched. A wait
  // still pending ends as soon as the socket is ready and does nothing, as its direction is no
  // longer wanted. A socket once watched for writing (while it connected) is registered anew.
  void park(curl_socket_t fd) {
    const auto found = sockets.find(fd);
    if (found == sockets.end()) return;
    if (found->second->waited_to_write) return forget(fd);
    found->second->wanted = 0;
  }

  static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto& engine = *static_cast<Engine*>(self);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    try {
      engine.opened.insert(fd);
    } catch (...) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    return fd;
  }

  static int close_socket(void* self, curl_socket_t fd) {
    auto& engine = *static_cast<Engine*>(self);
    engine.forget(fd);
    engine.opened.erase(fd);
    return ::close(fd);
  }

  // curl's one timeout; each call replaces the one before. A wait already set for sooner stays
  // (when it fires early it waits again for the rest): only a nearer time sets the wait again,
  // since moving a pending wait cancels it, a completion through the scheduler.
  static int on_timer(CURLM*, long timeout_ms, void* self) {
    auto& engine = *static_cast<Engine*>(self);
    engine.timer_due.reset();
    if (timeout_ms < 0 || engine.closed) return 0;
    if (timeout_ms == 0) {
      // "At once": straight after this step of the strand (or sooner, see begin), not through
      // the reactor's timers.
      engine.step_due = true;
      asio::defer(engine.strand, [owner = engine.shared_from_this()] { owner->step_if_due(); });
      return 0;
    }
    engine.timer_due = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (!engine.timer_waiting || *engine.timer_due < engine.timer_expiry) engine.wait_for_timeout();
    return 0;
  }

  void wait_for_timeout() {
    timer_waiting = true;
    timer_expiry = *timer_due;
    const std::uint64_t round = ++timer_round;
    timer.expires_at(timer_expiry);
    timer.async_wait([owner = shared_from_this(), round](const boost::system::error_code& error) {
      if (round != owner->timer_round) return;  // replaced by a nearer time
      owner->timer_waiting = false;
      if (error || !owner->timer_due) return;
      if (Clock::now() < *owner->timer_due) return owner->wait_for_timeout();
      owner->timer_due.reset();
      owner->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  // Easy handles of ended transfers, reset and kept for the next ones, so that a transfer does
  // not build a handle from nothing. Connections belong to the multi handle whatever the easy
  // handle; a reset clears every option, so nothing of one request carries over to the next.
  CURL* take_handle() {
    if (spare_handles.empty()) return curl_library().easy_init();
    CURL* handle = spare_handles.back();
    spare_handles.pop_back();
    return handle;
  }

  void keep_handle(CURL* handle, bool clean) {
    const CurlLibrary& curl = curl_library();
    if (!clean || closed || spare_handles.size() >= kSpareHandles) {
      curl.easy_cleanup(handle);
      return;
    }
    curl.easy_reset(handle);
    spare_handles.push_back(handle);
  }

  // The owner has gone: every transfer ends, curl lets go of its sockets.
  void close() {
    closed = true;
    while (!transfers.empty()) {
      std::shared_ptr<Transfer> transfer = transfers.begin()->second;
      finish(*transfer, transfer_failure(transfer->request.url, "the transport stopped"));
    }
    timer_due.reset();
    timer.cancel();
    release_curl();
  }

  void release_curl() {
    closed = true;
    const CurlLibrary* curl = nullptr;
    try {
      curl = &curl_library();
    } catch (...) {
      return;  // curl never started: nothing of it to release
    }
    for (auto& [handle, transfer] : transfers) {
      if (multi != nullptr) curl->multi_remove_handle(multi, handle);
      curl->easy_cleanup(handle);
      transfer->handle = nullptr;
      transfer->ended = true;
    }
    transfers.clear();
    for (CURL* handle : spare_handles) curl->easy_cleanup(handle);
    spare_handles.clear();
    if (multi != nullptr) curl->multi_cleanup(multi);
    multi = nullptr;
    for (auto& [fd, socket] : sockets) {
      socket->gone = true;
      socket->descriptor.release();
    }
    sockets.clear();
  }

  static constexpr std::size_t kSpareHandles = 8;

  Strand strand;
  asio::steady_timer timer;
  std::optional<Clock::time_point> timer_due;  // curl's timeout, none when it has none
  Clock::time_point timer_expiry;              // the wait's expiry while `timer_waiting`
  std::uint64_t timer_round = 0;
  bool timer_waiting = false;
  bool step_due = false;  // curl asked for a step at once, which has not been taken yet
  std::vector<CURL*> spare_handles;
  const HttpTransportOptions options;
  CURLM* multi = nullptr;
  bool closed = false;
  std::map<CURL*, std::shared_ptr<Transfer>> transfers;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  std::set<curl_socket_t> opened;  // the sockets open_socket made that close_socket has not closed
};

AsyncHttpTransport::AsyncHttpTransport(runtime::Runtime& runtime, HttpTransportOptions options)
    : engine_(std::make_shared<Engine>(runtime::RuntimeAccess::io_context(runtime), std::move(options))) {
  engine_->open();
}

AsyncHttpTransport::~AsyncHttpTransport() {
  asio::post(engine_->strand, [engine = engine_] { engine->close(); });
}

std::shared_ptr<HttpTransfer> AsyncHttpTransport::start(HttpRequest request,
                                                        std::shared_ptr<HttpTransferReceiver> receiver) {
  auto transfer = std::make_shared<Engine::Transfer>(engine_, std::move(request), std::move(receiver));
  auto begin = [engine = engine_, transfer] { engine->begin(transfer); };
  // From another task on an I/O thread, the transfer begins at once, on the strand, instead of
  // after a turn of the event loop. From curl's own callbacks (on the strand) it must wait for
  // curl to return.
  if (engine_->strand.running_in_this_thread()) {
    asio::defer(engine_->strand, std::move(begin));
  } else {
    asio::dispatch(engine_->strand, std::move(begin));
  }
  return transfer;
}

}  // namespace vantrel::services
