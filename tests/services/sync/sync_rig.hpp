#pragma once
// A repository directory as the working directory, the fake service with a client on it, and
// SyncPaths whose clock and debug log the test controls, for the synchronisation tests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/client/api_client.hpp"
#include "services/sync/sync_paths.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {}

namespace vantrel::services::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

namespace fs = std::filesystem;

struct SyncRig {
  vantrel::testing::TempDir root{"vantrel-sync"};  // holds repo/ and outside/
  fs::path repo = root.path() / "repo";
  fs::path outside = root.path() / "outside";
  bool made = fs::create_directories(repo) && fs::create_directories(outside);
  vantrel::testing::ScopedCwd cwd{repo};
  vantrel::testing::FakeService fake;
  // "COMPONENT message" per debug line, from the client and from the synchronisation.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} +
                                              std::chrono::hours{14} + std::chrono::minutes{7} +
                                              std::chrono::seconds{55};
  std::shared_ptr<ApiClient> client;
  SyncPaths paths;

  SyncRig() {
    ApiClientOptions options;
    options.base_url = fake.url();
    options.debug_log = sink();
    client = ApiClient::create(std::move(options));
    client->set_token("tok");
    paths = SyncPaths::make(client);
    paths.hooks.now = [this] { return now; };
    paths.hooks.log = sink();
  }

  DebugSink sink() {
    return [log = log](std::string_view component, std::string_view message) {
      log->push_back(std::string(component) + " " + std::string(message));
    };
  }

  bool logged(std::string_view line) const {
    for (const std::string& entry : *log) {
      if (entry == line) return true;
    }
    return false;
  }

  std::string read(const fs::path& relative) const { return vantrel::testing::read_file(repo / relative); }
  void write(const fs::path& relative, std::string_view content) const {
    vantrel::testing::write_file(repo / relative, content);
  }

  // Every path below `dir` (relative to it, sorted), for "nothing else was written" checks.
  static std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> paths;
    if (!fs::exists(dir)) return paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      paths.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

// One effective resource as the service sends it.
inline nlohmann::json effective_resource(std::string_view type, std::string_view slug, std::string_view content,
                                         std::string_view version_hash = "v1") {
  return {{"id", "id-" + std::string(slug)},
          {"name", "Name of " + std::string(slug)},
          {"slug", slug},
          {"resource_type", type},
          {"owner_type", "organization"},
          {"ownership_mode", "inherit"},
          {"status", "published"},
          {"category", "general"},
          {"effective_content", content},
          {"effective_version_hash", version_hash},
          {"inheritance_chain", nlohmann::json::array()}};
}

// A plain resource of GET "/resources".
inline nlohmann::json listed_resource(std::string_view type, std::string_view slug, std::string_view name) {
  return {{"id", "id-" + std::string(slug)},
          {"name", name},
          {"slug", slug},
          {"resource_type", type},
          {"owner_type", "project"},
          {"ownership_mode", "standalone"},
          {"status", "published"},
          {"category", "general"}};
}

inline nlohmann::json envelope(nlohmann::json data) {
  return {{"data", std::move(data)}};
}

}  // namespace vantrel::services::testing
