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
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/asio.hpp"
#include "services/client/curl_library.hpp"
#include "services/client/http1_exchange.hpp"
#include "services/client/transfer_failure.hpp"
#include "text/url_credentials.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {
namespace {

// Idle handles kept for reuse; more may be lent at once, the extra ones are closed on return.
constexpr std::size_t max_idle_handles = 8;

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

namespace {
// A request's read idle limit on the blocking transfer: curl reports progress at least once a
// second, also while nothing arrives, and the transfer is broken off once no byte has moved for
// the limit.
struct IdleWatch {
  std::chrono::milliseconds limit;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t moved = 0;
  bool expired = false;
};

int watch_idle(void* target, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& watch = *static_cast<IdleWatch*>(target);
  const auto now = std::chrono::steady_clock::now();
  if (received + sent != watch.moved) {
    watch.moved = received + sent;
    watch.last_activity = now;
    return 0;
  }
  if (now - watch.last_activity < watch.limit) return 0;
  watch.expired = true;
  return 1;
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
  std::optional<IdleWatch> idle;
  if (request.read_idle_limit) {
    idle.emplace(IdleWatch{.limit = *request.read_idle_limit});
    curl.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &watch_idle);
    curl.easy_setopt(handle, CURLOPT_XFERINFODATA, &*idle);
    curl.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl.easy_perform(handle);
  if (sink.exceeded() || code == CURLE_FILESIZE_EXCEEDED) {
    throw answer_too_large(request.url, request.max_response_bytes);
  }
  if (idle && idle->expired) {
    throw AppError::network(fmt::format("error sending request for url ({}): operation timed out: no data for {} ms",
                                        text::strip_url_credentials(request.url), idle->limit.count()));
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

// The reason of a transfer that no byte reached for its read idle limit.
constexpr std::string_view kIdleTimeoutReason = "operation timed out: no data for ";
}  // namespace

namespace {
// How long a kept connection may stay unused and still be given a request.
constexpr std::chrono::seconds kIdleConnectionAge{60};
// Kept connections per origin; the oldest goes when one more comes back.
constexpr std::size_t kIdlePerOrigin = 8;
constexpr std::size_t kReadSize = 16 * 1024;
// Reads in a row for one transfer before the others on the strand get their turn.
constexpr int kReadsPerTurn = 64;
// A body up to this size goes out in one write with the head.
constexpr std::size_t kJoinedBody = 64 * 1024;

curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::string curl_reason(CURLcode code) {
  std::string reason = curl_library().easy_strerror(code);
  if (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR) {
    const int error = errno;
    if (error != 0) reason += fmt::format(" ({})", std::strerror(error));
  }
  return reason;
}
}  // namespace

// Everything here runs on `strand`. curl makes each connection (through the proxy the
// environment names, with TLS for https) and the exchange on it is this engine's
// (http1_exchange.hpp): on a kept connection, a request costs the writing of its head and body
// and the reading of its answer, no more.
//
// Each connection lives in a multi handle of its own. curl looks after the connections of one
// multi handle as a cache: when it makes a new one, it closes those that look idle and dead to
// it, and a connection this engine is reading an answer from looks exactly so.
struct AsyncHttpTransport::Engine : std::enable_shared_from_this<Engine> {
  // A connected curl handle, alone in its multi handle. Its socket stays registered with the
  // reactor while the connection lives; curl closes it once the registration has ended.
  struct Connection {
    Connection(const Strand& strand, CURLM* multi, CURL* easy, curl_socket_t fd, std::string origin)
        : multi(multi), easy(easy), descriptor(strand), origin(std::move(origin)) {
      try {
        descriptor.assign(fd);
      } catch (...) {
        close_curl();
        throw;
      }
    }
    ~Connection() {
      if (descriptor.is_open()) descriptor.release();  // its waits end with operation_aborted
      close_curl();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void close_curl() {
      const CurlLibrary& curl = curl_library();
      curl.multi_remove_handle(multi, easy);
      curl.easy_cleanup(easy);
      curl.multi_cleanup(multi);
    }

    // Still open, with nothing unasked for waiting on it.
    bool fit_for_reuse(Clock::time_point now) {
      if (now - idle_since > kIdleConnectionAge) return false;
      char byte = 0;
      std::size_t got = 0;
      return curl_library().easy_recv(easy, &byte, 1, &got) == CURLE_AGAIN;
    }

    CURLM* multi;
    CURL* easy;
    asio::posix::stream_descriptor descriptor;
    const std::string origin;
    Clock::time_point idle_since;
  };

  // Drives curl, on the strand, while it makes one connection.
  struct Connector : std::enable_shared_from_this<Connector> {
    using Done = std::function<void(std::unique_ptr<Connection>, std::optional<std::string>)>;

    struct Socket {
      Socket(const Strand& strand, curl_socket_t fd) : descriptor(strand, fd) {}
      asio::posix::stream_descriptor descriptor;  // never closes it: curl does
      int wanted = 0;
      bool reading = false;
      bool writing = false;
      bool gone = false;
    };

    Connector(const Strand& strand, std::string url) : strand(strand), timer(strand), url(std::move(url)) {}
    ~Connector() { abandon(); }

    // `done` follows once, from a later step of the strand, unless the connector is abandoned
    // first. Throws AppError when curl cannot begin.
    void start(const HttpTransportOptions& options, const HttpUrl& target, std::string key, Done then) {
      const CurlLibrary& curl = curl_library();
      origin = std::move(key);
      done = std::move(then);
      multi = curl.multi_init();
      easy = curl.easy_init();
      if (multi == nullptr || easy == nullptr) {
        throw AppError::network("error building request: cannot create a connection handle");
      }
      curl.multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Connector::on_socket);
      curl.multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
      curl.multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Connector::on_timer);
      curl.multi_setopt(multi, CURLMOPT_TIMERDATA, this);
      const std::string address = fmt::format("{}://{}:{}/", target.scheme, target.host, target.port);
      curl.easy_setopt(easy, CURLOPT_URL, address.c_str());
      curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
      curl.easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
      // TLS offers HTTP/1.1 alone, the protocol spoken on the connection.
      curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      // Through an HTTP proxy, a tunnel: the requests on it are written for the origin.
      curl.easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
      curl.easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
      if (options.connect_timeout) {
        curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(1, options.connect_timeout->count())));
      }
      curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
      curl.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
      if (curl.multi_add_handle(multi, easy) != CURLM_OK) {
        throw AppError::network(transfer_failure(url, "the connection could not be started"));
      }
    }

    // No more of curl's work, and no `done`: the connection, made or not, is closed.
    void abandon() {
      finished = true;
      done = nullptr;
      timer.cancel();
      forget_sockets();
      if (multi == nullptr && easy == nullptr) return;
      const CurlLibrary& curl = curl_library();
      if (multi != nullptr && easy != nullptr) curl.multi_remove_handle(multi, easy);
      if (easy != nullptr) curl.easy_cleanup(easy);
      if (multi != nullptr) curl.multi_cleanup(multi);
      multi = nullptr;
      easy = nullptr;
    }

    void forget_sockets() {
      for (auto& [fd, socket] : sockets) {
        socket->gone = true;
        socket->descriptor.release();
      }
      sockets.clear();
    }

    void act(curl_socket_t fd, int events) {
      if (finished) return;
      const std::shared_ptr<Connector> keep = shared_from_this();
      const CurlLibrary& curl = curl_library();
      int running = 0;
      curl.multi_socket_action(multi, fd, events, &running);
      int left = 0;
      while (CURLMsg* message = finished ? nullptr : curl.multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) complete(message->data.result);
      }
    }

    void complete(CURLcode code) {
      finished = true;
      timer.cancel();
      forget_sockets();
      Done then = std::move(done);
      done = nullptr;
      const CurlLibrary& curl = curl_library();
      curl_socket_t fd = CURL_SOCKET_BAD;
      if (code == CURLE_OK) curl.easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &fd);
      if (code != CURLE_OK || fd == CURL_SOCKET_BAD) {
        std::string failure = code != CURLE_OK ? describe_failure(easy, code, error_buffer, url)
                                               : transfer_failure(url, "the connection has no socket");
        abandon();
        if (then) then(nullptr, std::move(failure));
        return;
      }
      // The connection's own from here: curl calls back no more.
      curl.multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
      curl.multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
      CURLM* owned_multi = std::exchange(multi, nullptr);
      CURL* owned_easy = std::exchange(easy, nullptr);
      std::unique_ptr<Connection> connection;
      std::optional<std::string> failure;
      try {
        connection = std::make_unique<Connection>(strand, owned_multi, owned_easy, fd, origin);
      } catch (const std::exception& error) {
        failure = transfer_failure(url, error.what());
      }
      if (then) then(std::move(connection), std::move(failure));
    }

    void watch(const std::shared_ptr<Socket>& socket, curl_socket_t fd) {
      if ((socket->wanted & CURL_POLL_IN) != 0 && !socket->reading) wait_on(socket, fd, false);
      if ((socket->wanted & CURL_POLL_OUT) != 0 && !socket->writing) wait_on(socket, fd, true);
    }

    void wait_on(const std::shared_ptr<Socket>& socket, curl_socket_t fd, bool to_write) {
      (to_write ? socket->writing : socket->reading) = true;
      socket->descriptor.async_wait(
          to_write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
          [self = shared_from_this(), socket, fd, to_write](const boost::system::error_code& error) {
            (to_write ? socket->writing : socket->reading) = false;
            self->on_ready(error, socket, fd, to_write ? CURL_POLL_OUT : CURL_POLL_IN,
                           to_write ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
          });
    }

    void on_ready(const boost::system::error_code& error, const std::shared_ptr<Socket>& socket, curl_socket_t fd,
                  int direction, int event) {
      if (error || finished || socket->gone || (socket->wanted & direction) == 0) return;
      act(fd, event);
      if (!finished && !socket->gone) watch(socket, fd);
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
      auto& connector = *static_cast<Connector*>(self);
      if (connector.finished) return 0;
      try {
        if (what == CURL_POLL_REMOVE) {
          if (const auto found = connector.sockets.find(fd); found != connector.sockets.end()) {
            found->second->gone = true;
            found->second->descriptor.release();
            connector.sockets.erase(found);
          }
          return 0;
        }
        std::shared_ptr<Socket>& socket = connector.sockets[fd];
        if (!socket) socket = std::make_shared<Socket>(connector.strand, fd);
        socket->wanted = what;
        connector.watch(socket, fd);
        return 0;
      } catch (...) {
        connector.sockets.erase(fd);
        return -1;
      }
    }

    static int on_timer(CURLM*, long timeout_ms, void* self) {
      auto& connector = *static_cast<Connector*>(self);
      if (connector.finished) return 0;
      connector.timer.cancel();
      if (timeout_ms < 0) return 0;
      connector.timer.expires_after(std::chrono::milliseconds(timeout_ms));
      connector.timer.async_wait([self = connector.shared_from_this()](const boost::system::error_code& error) {
        if (!error) self->act(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    }

    Strand strand;
    asio::steady_timer timer;
    const std::string url;  // the request's, for error texts
    std::string origin;
    Done done;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool finished = false;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  };

  struct Transfer final : HttpTransfer, std::enable_shared_from_this<Transfer> {
    Transfer(std::weak_ptr<Engine> engine, HttpRequest request, std::shared_ptr<HttpTransferReceiver> receiver)
        : engine(std::move(engine)),
          request(std::move(request)),
          receiver(std::move(receiver)),
          reader(this->request.method == "HEAD") {}

    // Deferred, not posted: from an I/O thread, the strand's step runs on the calling thread as
    // soon as its current step ends, instead of waking another thread for it.
    void resume() override {
      if (std::shared_ptr<Engine> owner = engine.lock()) {
        asio::defer(owner->strand, [owner, self = shared_from_this()] { owner->resume(*self); });
      }
    }
    void cancel() override {
      if (std::shared_ptr<Engine> owner = engine.lock()) {
        asio::defer(owner->strand, [owner, self = shared_from_this()] {
          owner->fail(*self, transfer_failure(self->request.url, "the receiver stopped the transfer"));
        });
      }
    }

    // What goes out: the head (with a short body joined to it), then the body.
    std::string_view unsent() const {
      if (sent < head.size()) return std::string_view(head).substr(sent);
      if (body_joined || !request.body) return {};
      return std::string_view(*request.body).substr(sent - head.size());
    }

    const std::weak_ptr<Engine> engine;
    HttpRequest request;
    std::shared_ptr<HttpTransferReceiver> receiver;
    HttpUrl url;
    std::string head;
    bool body_joined = false;
    std::size_t sent = 0;
    std::shared_ptr<Connector> connector;
    std::unique_ptr<Connection> connection;
    std::uint64_t round = 0;  // changes with the connection: a wait of an earlier one does nothing
    bool reused = false;      // the connection carried a request before
    bool retried = false;
    bool received = false;  // a byte of the answer arrived
    ResponseReader reader;
    std::string input;  // bytes of the answer from `at` on are not read yet
    std::size_t at = 0;
    std::optional<std::string> held;  // the piece the receiver refused
    bool paused = false;
    bool ended = false;
    Clock::time_point last_activity = Clock::now();
    std::optional<Clock::time_point> deadline;
    std::chrono::milliseconds limit{0};
    bool timed = false;  // it has a time limit or a read idle limit, which the watchdog checks
  };

  Engine(asio::io_context& io, HttpTransportOptions options)
      : strand(asio::make_strand(io)), options(std::move(options)), watchdog(strand) {}

  void begin(const std::shared_ptr<Transfer>& transfer) {
    Transfer& t = *transfer;
    if (closed) {
      t.ended = true;
      t.receiver->on_end(TransferFailure{transfer_failure(t.request.url, "the transport stopped")});
      return;
    }
    try {
      std::string why;
      std::optional<HttpUrl> url = split_http_url(t.request.url, why);
      if (!url) throw AppError::network(transfer_failure(t.request.url, why));
      t.url = std::move(*url);
      const bool joined = t.request.body && t.request.method != "HEAD" && t.request.body->size() <= kJoinedBody;
      t.head = request_head(t.request, t.url, options.user_agent, joined ? t.request.body->size() : 0);
      if (t.request.body && t.request.method != "HEAD") {
        if (joined) {
          t.head += *t.request.body;
          t.body_joined = true;
        }
      } else {
        t.body_joined = true;  // nothing follows the head
      }
    } catch (const AppError& error) {
      t.ended = true;
      t.receiver->on_end(TransferFailure{error.message()});
      return;
    }
    running.insert(transfer);
    std::optional<std::chrono::milliseconds> limit = t.request.time_limit;
    if (options.timeout.count() > 0) limit = std::min(options.timeout, limit.value_or(options.timeout));
    if (limit) {
      t.limit = std::max(*limit, std::chrono::milliseconds(1));
      t.deadline = Clock::now() + t.limit;
    }
    if (t.deadline || t.request.read_idle_limit) {
      t.timed = true;
      watch(next_check(t));
    }
    attach(t);
  }

  // A kept connection to the request's origin when one is fit for it, else a new one. An origin's
  // list stays when it is empty: the connection goes back to it when the transfer ends, and each
  // request would otherwise allocate the list and its entry anew.
  void attach(Transfer& t) {
    const std::string origin = t.url.origin();
    if (const auto found = idle.find(origin); found != idle.end()) {
      auto& kept = found->second;
      const Clock::time_point now = Clock::now();
      while (!kept.empty()) {
        std::unique_ptr<Connection> connection = std::move(kept.back());
        kept.pop_back();
        if (!connection->fit_for_reuse(now)) continue;
        use(t, std::move(connection), true);
        return;
      }
    }
    connect(t, origin);
  }

  void connect(Transfer& t, const std::string& origin) {
    auto connector = std::make_shared<Connector>(strand, t.request.url);
    t.connector = connector;
    try {
      connector->start(options, t.url, origin,
                       [owner = shared_from_this(), transfer = t.shared_from_this()](
                           std::unique_ptr<Connection> connection, std::optional<std::string> failure) {
                         owner->connected(*transfer, std::move(connection), std::move(failure));
                       });
    } catch (const AppError& error) {
      fail(t, error.message());
    }
  }

  void connected(Transfer& t, std::unique_ptr<Connection> connection, std::optional<std::string> failure) {
    t.connector.reset();
    if (t.ended) {
      if (connection) keep(std::move(connection));
      return;
    }
    if (!connection) return fail(t, failure.value_or(transfer_failure(t.request.url, "no connection")));
    use(t, std::move(connection), false);
  }

  void use(Transfer& t, std::unique_ptr<Connection> connection, bool reused) {
    t.connection = std::move(connection);
    ++t.round;
    t.reused = reused;
    send(t);
  }

  void send(Transfer& t) {
    const CurlLibrary& curl = curl_library();
    for (;;) {
      const std::string_view rest = t.unsent();
      // The answer cannot be there yet: the wait, which also reports bytes already there, saves a
      // read that would find none.
      if (rest.empty()) return wait(t, asio::posix::stream_descriptor::wait_read);
      std::size_t written = 0;
      errno = 0;
      const CURLcode code = curl.easy_send(t.connection->easy, rest.data(), rest.size(), &written);
      if (code == CURLE_AGAIN) return wait(t, asio::posix::stream_descriptor::wait_write);
      if (code != CURLE_OK) return broken(t, code);
      t.sent += written;
    }
  }

  void receive(Transfer& t) {
    const CurlLibrary& curl = curl_library();
    for (int reads = 0;; ++reads) {
      if (!take(t)) return;
      if (reads == kReadsPerTurn) {
        asio::defer(strand, [owner = shared_from_this(), transfer = t.shared_from_this(), round = t.round] {
          if (!transfer->ended && !transfer->paused && transfer->round == round) owner->receive(*transfer);
        });
        return;
      }
      if (t.at == t.input.size()) {
        t.input.clear();
        t.at = 0;
      } else if (t.at >= kReadSize) {
        t.input.erase(0, t.at);
        t.at = 0;
      }
      std::size_t got = 0;
      errno = 0;
      const CURLcode code = curl.easy_recv(t.connection->easy, scratch, sizeof scratch, &got);
      if (code == CURLE_AGAIN) return wait(t, asio::posix::stream_descriptor::wait_read);
      if (code != CURLE_OK) return broken(t, code);
      if (got == 0) return closed_by_peer(t);
      t.received = true;
      t.last_activity = Clock::now();
      t.input.append(scratch, got);
    }
  }

  // Hands the receiver what has arrived. True when it wants more bytes; false when the transfer
  // ended or the receiver holds it.
  bool take(Transfer& t) {
    try {
      if (t.held) {
        if (!offer(t, *t.held)) return false;
        t.held.reset();
      }
      for (;;) {
        const ResponseReader::Step step = t.reader.next(t.input, t.at);
        switch (step.kind) {
          case ResponseReader::Step::Kind::more:
            return true;
          case ResponseReader::Step::Kind::head:
            t.receiver->on_head(t.reader.status(), t.reader.take_fields());
            continue;
          case ResponseReader::Step::Kind::data:
            if (!offer(t, step.data)) {
              t.held = std::string(step.data);
              return false;
            }
            continue;
          case ResponseReader::Step::Kind::done:
            finish(t, std::nullopt, t.reader.reusable() && t.at == t.input.size());
            return false;
          case ResponseReader::Step::Kind::error:
            fail(t, transfer_failure(t.request.url, t.reader.error()));
            return false;
        }
      }
    } catch (const AppError& error) {
      fail(t, error.message());
    } catch (const std::exception& error) {
      fail(t, transfer_failure(t.request.url, error.what()));
    } catch (...) {
      fail(t, transfer_failure(t.request.url, "the receiver failed"));
    }
    return false;
  }

  bool offer(Transfer& t, std::string_view piece) {
    if (!t.receiver->on_data(piece)) {
      t.paused = true;
      return false;
    }
    t.last_activity = Clock::now();
    return true;
  }

  void closed_by_peer(Transfer& t) {
    if (t.reader.at_close().kind == ResponseReader::Step::Kind::done) return finish(t, std::nullopt);
    if (may_retry(t)) return retry(t);
    fail(t, transfer_failure(t.request.url, t.reader.error()));
  }

  void broken(Transfer& t, CURLcode code) {
    if (may_retry(t)) return retry(t);
    fail(t, transfer_failure(t.request.url, curl_reason(code)));
  }

  // A kept connection that the server closed before answering (as it may close an idle one at any
  // moment): the request goes again, once, on a new connection.
  static bool may_retry(const Transfer& t) { return t.reused && !t.received && !t.retried; }

  void retry(Transfer& t) {
    t.connection.reset();
    ++t.round;
    t.retried = true;
    t.reused = false;
    t.sent = 0;
    t.input.clear();
    t.at = 0;
    t.reader = ResponseReader(t.request.method == "HEAD");
    connect(t, t.url.origin());
  }

  void wait(Transfer& t, asio::posix::stream_descriptor::wait_type direction) {
    t.connection->descriptor.async_wait(direction,
                                        [owner = shared_from_this(), transfer = t.shared_from_this(), round = t.round,
                                         direction](const boost::system::error_code& error) {
                                          if (error || transfer->ended || transfer->round != round) return;
                                          if (direction == asio::posix::stream_descriptor::wait_write) {
                                            owner->send(*transfer);
                                          } else {
                                            owner->receive(*transfer);
                                          }
                                        });
  }

  void resume(Transfer& t) {
    if (t.ended || !t.paused) return;
    t.paused = false;
    t.last_activity = Clock::now();
    receive(t);
  }

  // The time limits: the request's whole limit, and its read idle limit (time the receiver holds
  // the transfer does not count). One watchdog timer serves every transfer instead of a timer
  // each, which cost every request a timer to arm and a cancelled wait to complete through the
  // event loop when it ended: a transfer only sets when it is due, and the watchdog's wait is set
  // again only for a nearer time than it waits for, or when it fires (then for the nearest one
  // left).
  static Clock::time_point next_check(const Transfer& t) {
    Clock::time_point next = t.deadline.value_or(Clock::time_point::max());
    if (t.request.read_idle_limit) next = std::min(next, t.last_activity + *t.request.read_idle_limit);
    return next;
  }

  void watch(Clock::time_point due) {
    if (watched && *watched <= due) return;
    watched = due;
    watchdog.expires_at(due);
    watchdog.async_wait([weak = weak_from_this(), due](const boost::system::error_code& error) {
      const std::shared_ptr<Engine> owner = weak.lock();
      if (error || !owner || owner->watched != due) return;  // replaced by a nearer time
      owner->watched.reset();
      owner->on_watchdog();
    });
  }

  void on_watchdog() {
    const Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<Transfer>> due;
    std::optional<Clock::time_point> next;
    for (const std::shared_ptr<Transfer>& transfer : running) {
      Transfer& t = *transfer;
      if (!t.timed) continue;
      if (t.paused) t.last_activity = now;
      const Clock::time_point check = next_check(t);
      if (check <= now) {
        due.push_back(transfer);
      } else if (!next || check < *next) {
        next = check;
      }
    }
    for (const std::shared_ptr<Transfer>& transfer : due) time_out(*transfer, now);
    if (next) watch(*next);
  }

  void time_out(Transfer& t, Clock::time_point now) {
    if (t.deadline && now >= *t.deadline) {
      return fail(t, transfer_failure(t.request.url,
                                      fmt::format("operation timed out after {} milliseconds", t.limit.count())));
    }
    const std::chrono::milliseconds idle_limit = *t.request.read_idle_limit;
    finish(t, TransferFailure{.text = transfer_failure(t.request.url,
                                                       fmt::format("{}{} ms", kIdleTimeoutReason, idle_limit.count())),
                              .idle_timeout = true});
  }

  // The transfer ends with any failure but its read idle limit.
  void fail(Transfer& t, std::string failure) { finish(t, TransferFailure{std::move(failure)}); }

  // The transfer is over: its connection is kept when the answer left it clean, and its receiver
  // hears how it ended.
  void finish(Transfer& t, std::optional<TransferFailure> failure, bool reusable = false) {
    if (t.ended) return;
    t.ended = true;
    const std::shared_ptr<Transfer> hold = t.shared_from_this();
    if (t.connector) {
      t.connector->abandon();
      t.connector.reset();
    }
    if (t.connection) {
      if (reusable && !failure && !t.paused) {
        keep(std::move(t.connection));
      } else {
        t.connection.reset();
      }
      ++t.round;
    }
    t.held.reset();
    running.erase(hold);
    try {
      t.receiver->on_end(std::move(failure));
    } catch (...) {
      // The receiver's last word cannot go anywhere else; the transfer is over either way.
      output::debug_log("HTTP", "the receiver of a finished transfer failed");
    }
  }

  void keep(std::unique_ptr<Connection> connection) {
    if (closed) return;
    auto& kept = idle[connection->origin];
    if (kept.size() >= kIdlePerOrigin) kept.erase(kept.begin());
    connection->idle_since = Clock::now();
    kept.push_back(std::move(connection));
  }

  // The owner has gone: every transfer ends, every connection closes.
  void close() {
    closed = true;
    watched.reset();
    watchdog.cancel();
    while (!running.empty()) {
      const std::shared_ptr<Transfer> transfer = *running.begin();
      fail(*transfer, transfer_failure(transfer->request.url, "the transport stopped"));
    }
    idle.clear();
  }

  Strand strand;
  const HttpTransportOptions options;
  bool closed = false;
  std::set<std::shared_ptr<Transfer>> running;
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle;
  asio::steady_timer watchdog;
  std::optional<Clock::time_point> watched;  // the watchdog's expiry while it waits
  char scratch[kReadSize];
};

AsyncHttpTransport::AsyncHttpTransport(runtime::Runtime& runtime, HttpTransportOptions options)
    : engine_(std::make_shared<Engine>(runtime::RuntimeAccess::io_context(runtime), std::move(options))) {
  curl_library();  // fails now, not on the first transfer, when curl cannot start
}

AsyncHttpTransport::~AsyncHttpTransport() {
  asio::post(engine_->strand, [engine = engine_] { engine->close(); });
}

std::shared_ptr<HttpTransfer> AsyncHttpTransport::start(HttpRequest request,
                                                        std::shared_ptr<HttpTransferReceiver> receiver) {
  auto transfer = std::make_shared<Engine::Transfer>(engine_, std::move(request), std::move(receiver));
  auto begin = [engine = engine_, transfer] { engine->begin(transfer); };
  // From another task on an I/O thread, the transfer begins at once, on the strand, instead of
  // after a turn of the event loop. From a receiver's own calls (on the strand) it waits for the
  // current step to end.
  if (engine_->strand.running_in_this_thread()) {
    asio::defer(engine_->strand, std::move(begin));
  } else {
    asio::dispatch(engine_->strand, std::move(begin));
  }
  return transfer;
}

}  // namespace vantrel::services
