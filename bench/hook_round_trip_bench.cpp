// The hook command's round trip: `vantrel internal hook-handler` posting a 2 KB event to a hook
// endpoint, beside `curl` posting the same body to the same endpoint, each run in turn the same
// number of times (standard output on /dev/null). curl posts the request body the hook command
// builds from the agent's input, so both make the same accepted exchange with the endpoint. Prints each median and the
// ratio of the two (the aim: vantrel's median at most curl's).
//
//   hook_round_trip_bench <path of vantrel> [runs]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "session/hook_service.hpp"
#include "spawn_timing.hpp"

using vantrel::bench::median;
using vantrel::bench::run_once;

namespace {

// A PostToolUse input of about 2 KB.
std::string event_input() {
  std::string content(1700, 'x');
  return R"({"session_id":"043d2c4c-e77e-4d07-bf23-33490e819f97","transcript_path":"/home/dev/.claude/projects/)"
         R"(-home-dev-proj/043d2c4c-e77e-4d07-bf23-33490e819f97.jsonl","cwd":"/home/dev/proj","hook_event_name":)"
         R"("PostToolUse","tool_name":"Read","tool_input":{"file_path":"/home/dev/proj/notes.txt"},)"
         R"("tool_response":{"type":"text","file":{"content":")" +
         content + R"("}},"tool_use_id":"toolu_1","duration_ms":3})";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <vantrel> [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
  char directory_template[] = "/tmp/vantrel-hook-bench.XXXXXX";
  const char* directory = ::mkdtemp(directory_template);
  if (!directory) return 1;
  // The agent's input for vantrel; for curl, the body vantrel makes of it (curl cannot wrap it).
  const std::string input = std::string(directory) + "/in.json";
  const std::string body = std::string(directory) + "/body.json";
  std::ofstream(input) << event_input();
  std::ofstream(body) << R"({"data":)" << event_input() << R"(,"event_type":"PostToolUse"})";

  vantrel::runtime::Runtime runtime;
  auto hooks = vantrel::session::HookService::start(runtime);
  const std::string port = std::to_string(hooks->port());
  ::setenv("VANTREL_HOOK_SECRET", hooks->secret().c_str(), 1);

  const std::vector<std::string> vantrel{argv[1],  "internal", "hook-handler", "--event", "PostToolUse",
                                         "--port", port,       "--timeout",    "9"};
  const std::vector<std::string> curl{"curl",
                                      "-s",
                                      "-f",
                                      "-X",
                                      "POST",
                                      "-H",
                                      "X-Hook-Secret: " + hooks->secret(),
                                      "-H",
                                      "Content-Type: application/json",
                                      "--data-binary",
                                      "@" + body,
                                      "http://127.0.0.1:" + port + "/hook"};
  for (int i = 0; i < 10; ++i) {  // warm the page cache
    run_once(vantrel, input);
    run_once(curl, body);
  }
  std::vector<double> vantrel_times;
  std::vector<double> curl_times;
  for (int i = 0; i < runs; ++i) {
    vantrel_times.push_back(run_once(vantrel, input));
    curl_times.push_back(run_once(curl, body));
  }
  hooks.reset();
  ::unlink(input.c_str());
  ::unlink(body.c_str());
  ::rmdir(directory);
  const double vantrel_median = median(vantrel_times);
  const double curl_median = median(curl_times);
  std::printf("vantrel internal hook-handler  median %.2f ms over %d round trips (2 KB event)\n", vantrel_median, runs);
  std::printf("curl -X POST                   median %.2f ms over %d round trips (same body)\n", curl_median, runs);
  std::printf("ratio                          %.2f (target: at most 1)\n", vantrel_median / curl_median);
  return 0;
}
