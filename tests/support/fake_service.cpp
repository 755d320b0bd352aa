/*
 * Answers HTTP requests from a table of canned replies and keeps a copy of each request. The
 * server's handler hands a request to take_reply, which under the mutex picks the best route,
 * chooses its next reply and records the request; waiting, dropping and sending happen after the
 * lock is released. FakeRoute calls edit the same table under the same mutex, so routes can change
 * while the server runs. They find their route by index, which stays valid because routes are only
 * ever appended.
 */
#include "support/fake_service.hpp"

#include <algorithm>
#include <stdexcept>

#include "runtime/http_server.hpp"
#include "runtime/runtime.hpp"
#include "text/case.hpp"

namespace vantrel::testing {

namespace {

runtime::HttpResponse to_response(const FakeReply& reply) {
  runtime::HttpResponse response{reply.status, reply.headers, reply.body};
  if (!reply.body.empty() && !response.headers.contains("Content-Type")) {
    response.headers.add("Content-Type", "application/json");
  }
  return response;
}

}  // namespace

nlohmann::json CapturedRequest::json() const {
  return nlohmann::json::parse(body);
}

nlohmann::ordered_json CapturedRequest::to_json() const {
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  for (const auto& [name, value] : query_params) {
    if (!params.contains(name)) params[name] = value;
  }
  nlohmann::ordered_json header_object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : headers) {
    // Lower-casing before the lookup lets fields that differ only in case join: "Accept: a" and
    // "accept: b" become "accept": "a, b".
    const std::string key = text::to_ascii_lower(name);
    header_object[key] = header_object.contains(key) ? header_object[key].get<std::string>() + ", " + value : value;
  }
  return {{"method", method},         {"path", path}, {"query", query}, {"params", params},
          {"headers", header_object}, {"body", body}};
}

// `http` uses `runtime`, so it is declared after it and destroyed before it.
struct FakeService::Server {
  runtime::Runtime runtime{{.io_threads = 2, .blocking_threads = 1, .shutdown_grace = std::chrono::seconds(5)}};
  runtime::HttpServer http{runtime, {.body_limit = 64 * 1024 * 1024, .stop_grace = std::chrono::milliseconds(0)}};
};

// The handler is set before start() so that the first request already finds it. It captures
// `this`; the table and mutex are declared before `server_`, so they outlive the server.
FakeService::FakeService() : server_(std::make_unique<Server>()) {
  server_->http.fallback([this](const runtime::HttpRequest& request) -> runtime::Task<runtime::HttpResponse> {
    const FakeReply reply = take_reply(request);
    // The request is already recorded by now, so wait_for_requests can return while the answer is
    // still delayed.
    if (reply.delay.count() > 0) co_await runtime::sleep_for(reply.delay);
    if (reply.drop_connection) co_return runtime::HttpResponse::dropped();
    co_return to_response(reply);
  });
  server_->http.start();
}

FakeService::~FakeService() {
  stop();
}

// The destructor calls this again after an explicit stop, so both calls must tolerate repetition.
void FakeService::stop() {
  server_->http.stop();
  server_->runtime.stop();
}

std::uint16_t FakeService::port() const {
  return server_->http.port();
}

std::string FakeService::url() const {
  return server_->http.base_url();
}

FakeRoute FakeService::on(std::string method, std::string path) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{std::move(method), std::move(path), {}, {}, 0});
  return FakeRoute(*this, routes_.size() - 1);
}

// The caller must hold `mutex_` for as long as it uses the result, since a later on() may
// reallocate `routes_`.
FakeService::Route* FakeService::best_route(const runtime::HttpRequest& request) {
  Route* best = nullptr;
  // Pairs compare the number of query conditions first: a prefix route with one condition, (1, r),
  // beats an exact path with none, (0, r).
  auto rank = [&](const Route& route) {
    return std::make_pair(route.query.size(), runtime::path_match_rank(route.path, request.path));
  };
  for (Route& route : routes_) {
    if (route.method != "*" && route.method != request.method) continue;
    if (runtime::path_match_rank(route.path, request.path) == 0) continue;
    // True for a route without conditions. Extra parameters in the request do not prevent a match.
    const bool query_matches = std::all_of(route.query.begin(), route.query.end(), [&](const auto& condition) {
      return request.query_param(condition.first) == condition.second;
    });
    if (!query_matches) continue;
    // With `>=`, the later of two equally ranked routes replaces the earlier.
    if (best == nullptr || rank(route) >= rank(*best)) best = &route;
  }
  return best;
}

FakeReply FakeService::take_reply(const runtime::HttpRequest& request) {
  FakeReply reply;
  {
    std::lock_guard lock(mutex_);
    CapturedRequest captured;
    static_cast<runtime::HttpRequest&>(captured) = request;
    Route* route = best_route(request);
    captured.matched = route != nullptr;
    if (route == nullptr) {
      reply.status = 404;
      reply.body = error_body("no fake route for " + request.method + " " + request.target);
    } else if (!route->replies.empty()) {
      // With two replies, successive calls use indexes 0, 1, 1, 1. A route without replies keeps
      // the default empty 200.
      reply = route->replies[std::min(route->served, route->replies.size() - 1)];
    }
    if (route) ++route->served;
    requests_.push_back(std::move(captured));
    // Runs under `mutex_`, so an observer that calls requests() or on() on this service would
    // deadlock.
    if (observer_) observer_(requests_.back());
  }
  request_arrived_.notify_all();
  return reply;
}

std::vector<CapturedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<CapturedRequest> FakeService::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<CapturedRequest> selected;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(selected),
               [&](const CapturedRequest& request) { return request.method == method && request.path == path; });
  return selected;
}

// Takes no lock itself because requests() does, and the mutex is not recursive.
std::size_t FakeService::count(std::string_view method, std::string_view path) const {
  return requests(method, path).size();
}

// Also restarts the count wait_for_requests looks at, but routes keep their place in their reply
// sequence.
void FakeService::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return request_arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeService::on_request(std::function<void(const CapturedRequest&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// An empty code is left out, but a `retry_after` of 0 is written because only its presence is
// tested.
std::string FakeService::error_body(const std::string& message, const std::string& code,
                                    std::optional<long long> retry_after) {
  nlohmann::ordered_json error{{"message", message}};
  if (!code.empty()) error["code"] = code;
  if (retry_after) error["retry_after"] = *retry_after;
  return nlohmann::ordered_json{{"error", error}}.dump();
}

FakeRoute& FakeRoute::when_query(std::string name, std::string value) {
  std::lock_guard lock(service_->mutex_);
  service_->routes_[index_].query.emplace_back(std::move(name), std::move(value));
  return *this;
}

FakeRoute& FakeRoute::add(FakeReply reply) {
  std::lock_guard lock(service_->mutex_);
  service_->routes_[index_].replies.push_back(std::move(reply));
  return *this;
}

// Passes the whole vector, not just the last reply, because times() has to insert into it.
template <typename Change>
FakeRoute& FakeRoute::change_last(Change change) {
  std::lock_guard lock(service_->mutex_);
  auto& replies = service_->routes_[index_].replies;
  if (replies.empty()) replies.emplace_back();
  change(replies);
  return *this;
}

FakeRoute& FakeRoute::reply(int status, std::string body) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return add(std::move(reply));
}

FakeRoute& FakeRoute::reply_json(int status, const nlohmann::json& body) {
  return reply(status, body.dump());
}

FakeRoute& FakeRoute::reply_error(int status, const std::string& message, const std::string& code,
                                  std::optional<long long> retry_after) {
  return reply(status, FakeService::error_body(message, code, retry_after));
}

FakeRoute& FakeRoute::drop_connection() {
  FakeReply reply;
  reply.drop_connection = true;
  return add(std::move(reply));
}

FakeRoute& FakeRoute::header(std::string name, std::string value) {
  return change_last([&](std::vector<FakeReply>& replies) { replies.back().headers.add(name, value); });
}

FakeRoute& FakeRoute::delay(std::chrono::milliseconds delay) {
  return change_last([&](std::vector<FakeReply>& replies) { replies.back().delay = delay; });
}

FakeRoute& FakeRoute::times(std::size_t count) {
  // Zero would make `count - 1` wrap to a huge number; times(3) inserts two copies.
  if (count == 0) throw std::invalid_argument("FakeRoute::times needs a count of at least 1");
  return change_last([&](std::vector<FakeReply>& replies) {
    // A copy, because insert must not be given a reference into the vector it grows.
    const FakeReply repeated = replies.back();
    replies.insert(replies.end(), count - 1, repeated);
  });
}

}  // namespace vantrel::testing
