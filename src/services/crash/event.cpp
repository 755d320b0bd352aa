/*
 * Turns a captured event and its envelope into the one-line JSON text that the reporter queues.
 * The helpers each build one nested part, and the renderer adds optional parts only when the event
 * has them. Nothing is kept between calls.
 */
#include "services/crash/event.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <nlohmann/json.hpp>

namespace vantrel::services::crash {
namespace {

using Json = nlohmann::ordered_json;

// The chain arrives with the error first, so [error, cause] becomes [cause, error].
Json exception_values(const std::vector<ExceptionInfo>& chain) {
  Json values = Json::array();
  for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
    values.push_back({{"type", link->type}, {"value", link->value}});
  }
  return values;
}

// Addresses are written as hex text: an offset of 6699 becomes "0x1a2b".
Json stack_trace(const std::vector<StackFrame>& stack) {
  Json frames = Json::array();
  for (auto frame = stack.rbegin(); frame != stack.rend(); ++frame) {
    frames.push_back({{"package", frame->module}, {"instruction_addr", fmt::format("{:#x}", frame->offset)}});
  }
  return {{"frames", frames}};
}

// Which system the program runs on; nothing about the machine's owner.
Json os_context() {
  utsname system{};
  // When the system cannot be queried, the name alone is sent, so the event still goes out.
  if (uname(&system) != 0) return {{"name", "Linux"}};
  return {{"name", system.sysname}, {"kernel_version", system.release}, {"machine", system.machine}};
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warning:
      return "warning";
    case Level::Error:
      return "error";
    case Level::Fatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "error";
}

std::string render_event_json(const CrashEvent& event, const EventEnvelope& envelope) {
  Json document = {
      {"event_id", envelope.event_id},
      {"timestamp", envelope.timestamp},
      {"platform", "native"},
      {"level", level_name(event.level)},
      {"logger", "vantrel"},
      {"release", envelope.release},
      {"environment", envelope.environment},
      {"tags", event.tags},
  };
  // A message event has no chain, so the member is left out instead of holding an empty list.
  if (!event.exceptions.empty()) document["exception"] = {{"values", exception_values(event.exceptions)}};
  if (event.message) document["message"] = {{"formatted", *event.message}};
  if (event.user_email) document["user"] = {{"email", *event.user_email}};
  document["contexts"] = {{"os", os_context()}};
  if (!event.stack.empty()) document["stacktrace"] = stack_trace(event.stack);
  // Texts from the outside may hold invalid UTF-8; they are sent with replacement characters.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vantrel::services::crash
