#include "services/client/http_transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "errors/app_error.hpp"
#include "services/client/curl_library.hpp"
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

// One streamed transfer: collects the head from curl's header lines and hands the body on.
struct StreamTransfer {
  using Clock = std::chrono::steady_clock;

  StreamTransfer(HttpStreamReceiver& receiver, std::optional<std::chrono::milliseconds> idle_limit)
      : receiver(receiver), idle_limit(idle_limit), last_activity(Clock::now()) {}

  void deliver_head() {
    if (head_delivered) return;
    head_delivered = true;
    receiver.on_head(status, std::move(fields));
  }

  void take_header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (head_delivered) return;  // trailers of a chunked body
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
      return;
    }
    if (line.empty()) {
      if (status >= 200) deliver_head();
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
      fields.back().second += ' ';
      fields.back().second += text::trim_ascii_white_space(line);  // an old-style continuation
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    fields.emplace_back(std::string(line.substr(0, colon)),
                        std::string(text::trim_ascii_white_space(line.substr(colon + 1))));
  }

  static size_t header_line(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<StreamTransfer*>(self);
    try {
      transfer.last_activity = Clock::now();
      transfer.take_header_line(std::string_view(data, size * count));
      return size * count;
    } catch (...) {
      transfer.failure = std::current_exception();
      return 0;
    }
  }

  static size_t body_piece(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<StreamTransfer*>(self);
    try {
      transfer.deliver_head();
      const bool go_on = transfer.receiver.on_data(std::string_view(data, size * count));
      transfer.last_activity = Clock::now();
      if (go_on) return size * count;
      transfer.stopped = true;
      return 0;
    } catch (...) {
      transfer.failure = std::current_exception();
      return 0;
    }
  }

  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<StreamTransfer*>(self);
    try {
      if (transfer.receiver.cancelled()) {
        transfer.stopped = true;
        return 1;
      }
    } catch (...) {
      transfer.failure = std::current_exception();
      return 1;
    }
    if (transfer.idle_limit && Clock::now() - transfer.last_activity > *transfer.idle_limit) {
      transfer.idle_expired = true;
      return 1;
    }
    return 0;
  }

  HttpStreamReceiver& receiver;
  std::optional<std::chrono::milliseconds> idle_limit;
  Clock::time_point last_activity;
  std::uint16_t status = 0;
  HttpStreamReceiver::Headers fields;
  bool head_delivered = false;
  bool stopped = false;
  bool idle_expired = false;
  std::exception_ptr failure;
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

void HttpTransport::stream(const HttpRequest& request, HttpStreamReceiver& receiver) const {
  const CurlLibrary& curl = curl_library();
  HeaderList headers;
  fill_headers(request, headers);

  Pool::Lease lease(*pool_);
  CURL* handle = lease.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  configure(handle, options_, request, headers.get(), error_buffer);

  StreamTransfer transfer(receiver, request.read_idle_limit);
  curl.easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's own answer is no head
  curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, &StreamTransfer::header_line);
  curl.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &StreamTransfer::body_piece);
  curl.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &StreamTransfer::progress);
  curl.easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl.easy_perform(handle);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (transfer.idle_expired) {
    throw AppError::network(fmt::format("error sending request for url ({}): operation timed out: no data for {} ms",
                                        text::strip_url_credentials(request.url), request.read_idle_limit->count()));
  }
  if (transfer.stopped) {
    throw AppError::network(fmt::format("error sending request for url ({}): the receiver stopped the transfer",
                                        text::strip_url_credentials(request.url)));
  }
  if (code != CURLE_OK) throw AppError::network(describe_failure(handle, code, error_buffer, request.url));
  transfer.deliver_head();
}

}  // namespace vantrel::services
