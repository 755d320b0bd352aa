// The streamed answers of runtime::HttpServer (ResponseStream).

#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <string_view>

#include "runtime/http_server_state.hpp"

namespace vantrel::runtime {

namespace http = beast::http;
using http_internal::header_text;
using http_internal::send_buffers;
using http_internal::send_message;
using http_internal::write_response;

// Sends the status line and headers of a chunked answer, with the first chunk if there is one.
// Returns false when an answer has already begun or the send fails.
Task<bool> ResponseStream::start(int status, HttpHeaders headers, std::string_view first_chunk) {
  if (impl_.started) co_return false;
  // Set before the first suspension, so a failed start is not tried again; broken then stops later
  // writes.
  impl_.started = true;
  http::response<http::empty_body> message;
  message.version(11);
  message.result(static_cast<unsigned>(status));
  for (const auto& [name, value] : headers) message.insert(name, value);
  // A stopping server does not keep the connection open for another request.
  impl_.keep_alive = impl_.keep_alive && !impl_.state.stopping;
  message.keep_alive(impl_.keep_alive);
  message.chunked(true);
  http::response_serializer<http::empty_body> serializer(message);
  if (first_chunk.empty()) {
    impl_.broken = static_cast<bool>(co_await send_message(impl_.state, impl_.connection, serializer, true));
    co_return !impl_.broken;
  }
  // The buffers only refer to this text, so it has to live until the send below is done. Header
  // and chunk go out in one call.
  const std::string head = header_text(serializer);
  const auto both =
      beast::buffers_cat(asio::buffer(head), http::make_chunk(asio::buffer(first_chunk.data(), first_chunk.size())));
  impl_.broken = static_cast<bool>(co_await send_buffers(impl_.state, impl_.connection, both));
  co_return !impl_.broken;
}

Task<bool> ResponseStream::write(std::string_view data) {
  // A write without a start begins a 200 answer by itself.
  if (!impl_.started && !co_await start(200)) co_return false;
  if (impl_.broken || impl_.finished) co_return false;
  // In chunked coding a chunk of size zero ends the body, so empty data must not be sent as one.
  if (data.empty()) co_return true;
  const auto chunk = http::make_chunk(asio::buffer(data.data(), data.size()));
  impl_.broken = static_cast<bool>(co_await send_buffers(impl_.state, impl_.connection, chunk));
  co_return !impl_.broken;
}

Task<bool> ResponseStream::finish() {
  if (!impl_.started && !co_await start(200)) co_return false;
  if (impl_.broken) co_return false;
  // A second finish sends nothing and still succeeds.
  if (impl_.finished) co_return true;
  impl_.finished = true;
  const auto last = http::make_chunk_last();
  impl_.broken = static_cast<bool>(co_await send_buffers(impl_.state, impl_.connection, last));
  co_return !impl_.broken;
}

Task<bool> ResponseStream::respond(const HttpResponse& response) {
  if (impl_.started) co_return false;
  impl_.started = true;
  // With both flags set, a later start or write returns false and finish has no last chunk to
  // send.
  impl_.finished = true;
  impl_.keep_alive = impl_.keep_alive && !impl_.state.stopping;
  const bool written = co_await write_response(impl_.state, impl_.connection, response, impl_.keep_alive);
  impl_.broken = !written;
  co_return written;
}

void ResponseStream::abort() {
  // Only sets a flag; nothing is sent or closed here.
  impl_.aborted = true;
}

bool ResponseStream::stopping() const {
  return impl_.state.stopping;
}

}  // namespace vantrel::runtime
