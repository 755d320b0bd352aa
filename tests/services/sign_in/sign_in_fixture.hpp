#pragma once

// A signed-out user in a private home, the fake service, and a sign-in manager over a client of
// that service whose clock, sleeps and debug log the test controls.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "output/terminal.hpp"
#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "support/fake_service.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services::sign_in_test {

inline constexpr std::int64_t kNow = 1'700'000'000;

class SignInFixture : public ::testing::Test {
 protected:
  SignInFixture() {
    home.set_env("VANTREL_API_URL", fake.url());
    ApiClientOptions options;
    options.base_url = fake.url();
    options.debug_log = [this](std::string_view component, std::string_view message) { record(component, message); };
    api = ApiClient::create(std::move(options));
    auth = std::make_shared<AuthManager>(api, hooks());
  }

  // Each sleep moves the clock on by its length.
  AuthManager::Hooks hooks() {
    return AuthManager::Hooks{
        .now_unix_seconds = [this] { return now; },
        .sleep =
            [this](std::chrono::milliseconds delay) {
              sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
              now += std::chrono::duration_cast<std::chrono::seconds>(delay).count();
            },
        .log = [this](std::string_view component, std::string_view message) { record(component, message); },
    };
  }

  void record(std::string_view component, std::string_view message) {
    std::lock_guard lock(log_mutex);
    log_lines.push_back("[" + std::string(component) + "] " + std::string(message));
  }

  bool logged(const std::string& line) {
    std::lock_guard lock(log_mutex);
    return std::find(log_lines.begin(), log_lines.end(), line) != log_lines.end();
  }

  // A signed-in vault whose access token expires `seconds_left` from now.
  void sign_in(std::int64_t seconds_left, std::optional<std::string> refresh_token = "r1") {
    auth->save_tokens({.access_token = "a1",
                       .refresh_token = std::move(refresh_token),
                       .expires_at = now + seconds_left,
                       .user_email = "ada@example.com"});
    api->clear_token();
  }

  std::size_t refresh_requests() const { return fake.count("POST", "/api/v1/auth/refresh"); }

  vantrel::testing::TempHome home;
  vantrel::testing::FakeService fake;
  std::int64_t now = kNow;
  std::vector<std::int64_t> sleeps;  // seconds
  std::mutex log_mutex;
  std::vector<std::string> log_lines;  // "[COMPONENT] message"
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<AuthManager> auth;

  // The terminal the sign-in talks to: it records what is printed, asked and opened, and gives
  // the scripted answers in order (once they run out, the question cannot be answered).
  output::RecordingTerminal terminal;
  std::string& printed = terminal.written;
  bool& stdin_terminal = terminal.stdin_terminal;
  bool& stdout_terminal = terminal.stdout_terminal;
  std::vector<std::optional<bool>>& answers = terminal.answers;
  std::vector<std::string>& questions = terminal.questions;
  bool& browser_opens = terminal.browser_opens;
  std::vector<std::string>& opened = terminal.opened;
};

// A device-code answer without the complete address: the user code needs percent-encoding.
inline constexpr const char* kDeviceAnswer =
    R"({"device_code":"dev-1","user_code":"AB 12/x","verification_uri":"http://web.test/verify",)"
    R"("expires_in":900,"interval":1})";

// The answer of GET /auth/me.
inline std::string user_answer(std::optional<std::string> name) {
  const std::string name_member = name ? "\"" + *name + "\"" : "null";
  return R"({"user":{"id":"u1","email":"ada@example.com","name":)" + name_member + R"(,"platform_role":"admin"}})";
}

// A token answer of the service.
inline std::string token_answer(const std::string& access, std::optional<std::string> refresh, int expires_in) {
  std::string refresh_member = refresh ? ",\"refresh_token\":\"" + *refresh + "\"" : "";
  return "{\"access_token\":\"" + access + "\"" + refresh_member + ",\"expires_in\":" + std::to_string(expires_in) +
         ",\"token_type\":\"Bearer\"}";
}

}  // namespace vantrel::services::sign_in_test
