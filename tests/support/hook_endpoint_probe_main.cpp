// hook_endpoint_probe: a session's hook endpoint alone, as a process, for the shell cases of the
// hook command and of the agent's hooks.
//
//   hook_endpoint_probe --log events.jsonl [--settings FILE --vantrel PATH] [--reply JSON]
//                       [--service URL --org ORG --session ID [--paths FILE] [--conventions FILE]
//                        [--slow-clock FACTOR]]
//
// Starts a HookService and prints "PORT SECRET" on the first line of standard output. Each
// event the endpoint accepts is appended to the log as one JSON line {"data":…,"event_type":…},
// flushed at once. With --settings, writes the agent's hook settings document for this endpoint,
// with PATH as the executable of the hook commands. With --reply, every accepted event is
// answered with that JSON text (a HookReply) instead of an empty 200. With --service, the
// endpoint runs the session's own event handling instead: an event buffer that uploads to the
// service at URL (organisation ORG, service session ID), a subagent tracker and a transcript path
// channel whose messages go to --paths as JSON lines {"id","kind","path"}; at SIGTERM or SIGINT
// the buffer makes its last upload before the probe exits. With --conventions (a JSON array of
// playbook conventions), prompts are checked against them by the agent on PATH, and breaches are
// reported to the service. With --slow-clock, the buffer's flush rules see time pass FACTOR times
// slower (a case that needs the 7 s flush not to come while a slow agent runs). Runs until
// SIGTERM or SIGINT.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "session/event_buffer.hpp"
#include "session/hook_event_handling.hpp"
#include "session/hook_service.hpp"
#include "session/hook_settings.hpp"
#include "text/text_file.hpp"
#include "types/api/hook_event_request.hpp"
#include "types/api/playbook.hpp"

namespace {

int usage(const std::string& problem) {
  std::cerr << "hook_endpoint_probe: " << problem
            << "\nusage: hook_endpoint_probe --log FILE [--settings FILE --vantrel PATH] [--reply JSON]"
               " [--service URL --org ORG --session ID [--paths FILE] [--conventions FILE] [--slow-clock FACTOR]]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  std::string log_path, settings_path, vantrel_path, reply_text, service_url, org_id, service_session, paths_path,
      conventions_path;
  long slow_clock = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return usage("missing value for " + std::string(flag));
    if (flag == "--log") {
      log_path = argv[++i];
    } else if (flag == "--settings") {
      settings_path = argv[++i];
    } else if (flag == "--vantrel") {
      vantrel_path = argv[++i];
    } else if (flag == "--reply") {
      reply_text = argv[++i];
    } else if (flag == "--service") {
      service_url = argv[++i];
    } else if (flag == "--org") {
      org_id = argv[++i];
    } else if (flag == "--session") {
      service_session = argv[++i];
    } else if (flag == "--paths") {
      paths_path = argv[++i];
    } else if (flag == "--conventions") {
      conventions_path = argv[++i];
    } else if (flag == "--slow-clock") {
      char* end = nullptr;
      slow_clock = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || slow_clock < 1) return usage("--slow-clock takes a whole number from 1");
    } else {
      return usage("unexpected argument " + std::string(flag));
    }
  }
  if (log_path.empty()) return usage("--log is required");
  if (!settings_path.empty() && vantrel_path.empty()) return usage("--settings needs --vantrel");
  if (!service_url.empty() && (org_id.empty() || service_session.empty())) {
    return usage("--service needs --org and --session");
  }
  std::optional<types::api::HookReply> reply;
  if (!reply_text.empty()) {
    auto parsed = json::read_text<types::api::HookReply>(reply_text);
    if (!parsed) return usage("--reply: " + parsed.error().to_string());
    reply = std::move(parsed).value();
  }
  std::ofstream log(log_path, std::ios::out | std::ios::trunc);
  if (!log) return usage("cannot write " + log_path);

  runtime::Runtime rt({.io_threads = 2, .blocking_threads = 1});
  rt.shutdown_on_signals({SIGTERM, SIGINT});
  std::mutex log_mutex;
  session::HookServiceParts parts;
  const bool handled = !service_url.empty();
  parts.handle_event =
      [&](types::api::HookEventRequest event,
          std::shared_ptr<session::HookServiceState> state) -> runtime::Task<std::optional<types::api::HookReply>> {
    {
      std::lock_guard lock(log_mutex);
      log << types::api::write_hook_event_request(event) << '\n';
      log.flush();
    }
    if (handled) co_return co_await session::handle_hook(std::move(event), std::move(state));
    co_return reply;
  };

  std::ofstream paths_log;
  std::optional<runtime::UnboundedReceiver<session::CompletedSubagent>> completed;
  if (handled) {
    auto client = services::ApiClient::create({.base_url = service_url});
    session::EventBufferOptions options;
    if (slow_clock > 1) {
      options.clock = [start = std::chrono::steady_clock::now(), slow_clock] {
        return start + (std::chrono::steady_clock::now() - start) / slow_clock;
      };
    }
    session::EventBufferHandle buffer = session::EventBufferHandle::spawn(rt, client, org_id, std::move(options));
    buffer.set_service_session_id(service_session);
    buffer.new_conversation_thread();
    parts.event_buffer = buffer;
    auto completed_channel = runtime::unbounded_channel<session::CompletedSubagent>(rt);
    completed.emplace(std::move(completed_channel.second));
    parts.subagent_tracker = std::make_shared<session::SubagentTracker>(rt, std::move(completed_channel.first));
    if (!conventions_path.empty()) {
      text::FileRead read = text::read_utf8_file(conventions_path);
      if (!read.content) return usage("--conventions: " + read.message);
      auto conventions = json::read_text<std::vector<types::api::PlaybookConvention>>(*read.content);
      if (!conventions) return usage("--conventions: " + conventions.error().to_string());
      session::ConventionCheckParts check;
      check.conventions = [list = std::move(conventions).value()]()
          -> runtime::Task<std::optional<std::vector<types::api::PlaybookConvention>>> { co_return list; };
      check.client = client;
      check.org_id = org_id;
      check.challenges = std::make_shared<session::ChallengeTracker>();
      parts.convention_check = std::move(check);
    }
    if (!paths_path.empty()) {
      paths_log.open(paths_path, std::ios::out | std::ios::trunc);
      if (!paths_log) return usage("cannot write " + paths_path);
      parts.transcript_paths = [&](session::TranscriptPathMessage message) {
        const nlohmann::json line = {
            {"kind", message.kind == session::TranscriptPathMessage::Kind::main ? "main" : "subagent"},
            {"path", message.path.string()},
            {"id", message.id}};
        std::lock_guard lock(log_mutex);
        paths_log << line.dump() << '\n';
        paths_log.flush();
        return true;
      };
    }
  }
  std::unique_ptr<session::HookService> hooks = session::HookService::start(rt, std::move(parts));
  if (!settings_path.empty()) {
    std::ofstream settings(settings_path, std::ios::out | std::ios::trunc);
    settings << session::build_hook_settings(hooks->port(), hooks->secret(), vantrel_path).dump();
    if (!settings.flush()) return usage("cannot write " + settings_path);
  }
  std::cout << hooks->port() << ' ' << hooks->secret() << std::endl;
  rt.shutdown_signal().wait_blocking();
  hooks.reset();
  // The buffer's task saw the same signal and makes its last upload; stop() waits for it.
  rt.stop();
  return 0;
}
