// Reading FakeService routes from JSON (the format is described in README.md).
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "support/fake_service.hpp"

namespace vantrel::testing {

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error("fake routes: " + where + ": " + what);
}

// A misspelled key fails the load with the name of its entry, where it would otherwise be ignored.
void reject_unknown_keys(const Json& object, const std::set<std::string>& known, const std::string& where) {
  for (const auto& [key, value] : object.items()) {
    if (!known.contains(key)) fail(where, "unknown key \"" + key + "\"");
  }
}

// Presence is checked first because `[]` on a const JSON object requires the key to exist. An
// empty string passes.
std::string text_field(const Json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) fail(where, std::string("missing \"") + key + "\"");
  if (!object[key].is_string()) fail(where, std::string("\"") + key + "\" must be a string");
  return object[key].get<std::string>();
}

// An absent key gives `fallback`, which is not checked against `minimum`. A string or a fraction
// such as 2.5 fails with this message, because the type test runs before the value is read.
long long count_field(const Json& object, const char* key, long long fallback, long long minimum,
                      const std::string& where) {
  if (!object.contains(key)) return fallback;
  const Json& value = object[key];
  if (!value.is_number_integer() || value.get<long long>() < minimum) {
    fail(where, std::string("\"") + key + "\" must be an integer of at least " + std::to_string(minimum));
  }
  return value.get<long long>();
}

// An absent key gives no pairs. The JSON type keeps its object keys sorted, so pairs come in key
// order, not in the order they were written.
std::vector<std::pair<std::string, std::string>> string_pairs(const Json& object, const char* key,
                                                              const std::string& where) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!object.contains(key)) return pairs;
  if (!object[key].is_object()) fail(where, std::string("\"") + key + "\" must be an object of strings");
  for (const auto& [name, value] : object[key].items()) {
    if (!value.is_string()) fail(where, std::string("\"") + key + "\" must be an object of strings");
    pairs.emplace_back(name, value.get<std::string>());
  }
  return pairs;
}

// Shared by add_reply and add_route, since a route without "replies" carries the fields of its
// single reply itself.
const std::set<std::string> reply_keys{"status",   "headers",         "body", "body_file",
                                       "delay_ms", "drop_connection", "times"};

// The bytes of a reply's "body_file", exactly as stored (a binary download).
std::string file_body(const Json& spec, const std::string& where) {
  if (!spec["body_file"].is_string()) fail(where, "\"body_file\" must be a path");
  if (spec.contains("body")) fail(where, "\"body\" and \"body_file\" exclude each other");
  // A relative path is resolved against the process's working directory, not the folder of the
  // routes file.
  std::ifstream in(spec["body_file"].get<std::string>(), std::ios::binary);
  if (!in) fail(where, "cannot read \"body_file\" " + spec["body_file"].get<std::string>());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The order of calls matters: reply() or drop_connection() appends the reply, header() and delay()
// change that last one, and times() comes last because it copies the finished reply. With
// "delay_ms" 50 and "times" 3, the route gains three replies that each wait 50 ms.
void add_reply(FakeRoute& route, const Json& spec, const std::string& where) {
  if (!spec.is_object()) fail(where, "a reply must be an object");
  reject_unknown_keys(spec, reply_keys, where);
  if (spec.contains("drop_connection") && !spec["drop_connection"].is_boolean()) {
    fail(where, "\"drop_connection\" must be true or false");
  }
  // A dropped reply does not read its status or body, but headers, delay and times are still
  // applied to it.
  if (spec.value("drop_connection", false)) {
    route.drop_connection();
  } else {
    // A string is sent as its bare text and other JSON is serialised: "ok" sends the two letters
    // without quotes, while {"a": 1} sends {"a":1}. Without a body the text is empty.
    const Json body = spec.value("body", Json(""));
    route.reply(static_cast<int>(count_field(spec, "status", 200, 100, where)),
                spec.contains("body_file") ? file_body(spec, where)
                : body.is_string()         ? body.get<std::string>()
                                           : body.dump());
  }
  for (const auto& [name, value] : string_pairs(spec, "headers", where)) route.header(name, value);
  route.delay(std::chrono::milliseconds(count_field(spec, "delay_ms", 0, 0, where)));
  route.times(static_cast<std::size_t>(count_field(spec, "times", 1, 1, where)));
}

void add_route(FakeService& service, const Json& spec, const std::string& where) {
  if (!spec.is_object()) fail(where, "a route must be an object");
  std::set<std::string> keys = reply_keys;
  keys.insert({"method", "path", "query", "replies"});
  reject_unknown_keys(spec, keys, where);
  FakeRoute route = service.on(text_field(spec, "method", where), text_field(spec, "path", where));
  for (const auto& [name, value] : string_pairs(spec, "query", where)) route.when_query(name, value);
  if (!spec.contains("replies")) {
    // Works on a copy because the document is const. The route-level keys must go, or add_reply
    // would reject them as unknown.
    Json reply = spec;
    for (const char* key : {"method", "path", "query"}) reply.erase(key);
    add_reply(route, reply, where);
    return;
  }
  // With "replies" present, reply fields at route level would have no effect, so they are refused.
  for (const char* key : {"status", "headers", "body", "body_file", "delay_ms", "drop_connection", "times"}) {
    if (spec.contains(key)) fail(where, std::string("\"") + key + "\" belongs inside \"replies\"");
  }
  const Json& replies = spec["replies"];
  // An empty list would leave the route answering with a default 200, so it counts as an error.
  if (!replies.is_array() || replies.empty()) fail(where, "\"replies\" must be a non-empty array");
  for (std::size_t i = 0; i < replies.size(); ++i) {
    add_reply(route, replies[i], where + ", reply " + std::to_string(i + 1));
  }
}

}  // namespace

// Accepts either a bare array of routes or an object whose only key is "routes". Routes are added
// one by one to those already there, so the ones before a faulty entry stay registered when this
// throws.
void FakeService::load_routes(const Json& document) {
  const Json* routes = &document;
  if (document.is_object()) {
    reject_unknown_keys(document, {"routes"}, "document");
    if (!document.contains("routes")) fail("document", "missing \"routes\"");
    routes = &document["routes"];
  }
  if (!routes->is_array()) fail("document", "\"routes\" must be an array");
  for (std::size_t i = 0; i < routes->size(); ++i) {
    add_route(*this, (*routes)[i], "route " + std::to_string(i + 1));
  }
}

void FakeService::load_routes_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("fake routes: cannot read " + file.string());
  Json document;
  try {
    document = Json::parse(in);
  } catch (const Json::parse_error& error) {
    throw std::runtime_error("fake routes: " + file.string() + " is not JSON: " + error.what());
  }
  // Outside the `try`, so errors in the content keep their own message, which names the entry and
  // not the file.
  load_routes(document);
}

}  // namespace vantrel::testing
