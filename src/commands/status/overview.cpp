#include "commands/status/overview.hpp"

#include <future>
#include <memory>
#include <utility>

#include "commands/status/agents_check.hpp"
#include "commands/status/next_steps.hpp"
#include "commands/status/sidecar_check.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "output/banner.hpp"
#include "output/output_buffer.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "services/instances/sidecar_discovery.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands::status {
namespace {

using Clock = std::chrono::steady_clock;

// The service's requests may run this much past the screen's deadline, so that one still running
// at the deadline is one the screen gave up on, never one that failed by its limit just before.
constexpr std::chrono::milliseconds kLateAnswerGrace{250};

// The sign-in failures after which the overview still shows what it can.
bool absorbed_sign_in_failure(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::NotAuthenticated:
    case AppError::Kind::ConnectionFailed:
    case AppError::Kind::ServerUnavailable:
    case AppError::Kind::Network:
    case AppError::Kind::Cancelled:
      return true;
    default:
      return false;
  }
}

// The terminal of the sign-in guard, which notices when the user is asked something.
class WatchedTerminal final : public output::Terminal {
 public:
  WatchedTerminal(output::Terminal& terminal, std::function<void()> on_question)
      : terminal_(terminal), on_question_(std::move(on_question)) {}

  std::error_code out(std::string_view text) override { return terminal_.out(text); }
  std::error_code err(std::string_view text) override { return terminal_.err(text); }
  bool stdin_is_terminal() const override { return terminal_.stdin_is_terminal(); }
  bool stdout_is_terminal() const override { return terminal_.stdout_is_terminal(); }
  output::OutputMode mode() const override { return terminal_.mode(); }
  std::optional<bool> confirm(std::string_view question, bool default_yes) override {
    on_question_();
    return terminal_.confirm(question, default_yes);
  }
  std::optional<std::size_t> choose(std::string_view question, const std::vector<std::string>& items) override {
    on_question_();
    return terminal_.choose(question, items);
  }
  std::optional<std::string> ask_text(std::string_view question,
                                      std::optional<std::string_view> default_value) override {
    on_question_();
    return terminal_.ask_text(question, default_value);
  }
  std::optional<std::vector<std::size_t>> choose_many(std::string_view question,
                                                      const std::vector<std::string>& items) override {
    on_question_();
    return terminal_.choose_many(question, items);
  }
  bool open_browser(std::string_view address) override { return terminal_.open_browser(address); }

 private:
  output::Terminal& terminal_;
  std::function<void()> on_question_;
};

// The moment the screen stops waiting for the service, and the service's requests with it.
class ServiceDeadline {
 public:
  explicit ServiceDeadline(const OverviewProbes& probes) : probes_(probes) { restart(); }

  void restart() {
    at_ = Clock::now() + probes_.service_time;
    if (probes_.answer_by) probes_.answer_by(at_ + kLateAnswerGrace);
  }
  // While the user answers a question, the service's requests have no deadline.
  void lift() {
    if (probes_.answer_by) probes_.answer_by(std::nullopt);
  }
  Clock::time_point at() const { return at_; }

 private:
  const OverviewProbes& probes_;
  Clock::time_point at_;
};

// Runs the sign-in guard. The deadline starts again after it when the user was asked.
void sign_in(const OverviewProbes& probes, output::Terminal& terminal, ServiceDeadline& deadline) {
  bool asked = false;
  WatchedTerminal watched(terminal, [&] {
    asked = true;
    deadline.lift();
  });
  try {
    probes.account.use_token(probes.ensure_authenticated(watched));
  } catch (const AppError& error) {
    if (!absorbed_sign_in_failure(error)) throw;
  }
  if (asked) deadline.restart();
}

StatusCheck running_instances_line(const OverviewProbes& probes) {
  try {
    return sidecar_check(probes.discover_running());
  } catch (const std::exception&) {
    return sidecar_check(std::nullopt);
  }
}

// The three checks that ask the service, started side by side. The organisations and the
// project's link are asked for once the account check has put its token on the client.
struct ServiceChecks {
  std::future<StatusCheck> auth;
  std::future<StatusCheck> org;
  std::future<StatusCheck> project;
};

std::future<StatusCheck> start_check(runtime::Runtime& runtime, std::function<StatusCheck()> check) {
  return runtime.spawn([&runtime, check = std::move(check)]() -> runtime::Task<StatusCheck> {
    co_return co_await runtime.run_blocking(check);
  });
}

ServiceChecks start_service_checks(const OverviewProbes& given, Clock::time_point deadline, runtime::Runtime& runtime) {
  // The checks may outlive the screen (one still waiting at the deadline), so they own what they use.
  auto probes = std::make_shared<OverviewProbes>(given);
  auto token_set = std::make_shared<std::promise<void>>();
  std::shared_future<void> token_ready = token_set->get_future().share();
  const auto after_token = [token_ready, deadline] { token_ready.wait_until(deadline + kLateAnswerGrace); };
  probes->list_organizations = [after_token, list = std::move(probes->list_organizations)] {
    after_token();
    return list();
  };
  probes->project.resolve_project = [after_token,
                                     resolve = std::move(probes->project.resolve_project)](const std::string& name) {
    after_token();
    return resolve(name);
  };
  return ServiceChecks{
      .auth = start_check(runtime,
                          [probes, token_set] {
                            AccountState account;
                            try {
                              account = settle_account(probes->account);
                            } catch (...) {
                              token_set->set_value();
                              throw;
                            }
                            token_set->set_value();
                            return user_check(account, probes->account);
                          }),
      .org = start_check(runtime, [probes] { return org_check(probes->list_organizations); }),
      .project = start_check(runtime, [probes] { return project_check(probes->project); }),
  };
}

StatusCheck answer_by_deadline(std::future<StatusCheck>& check, Clock::time_point deadline) {
  if (check.wait_until(deadline) != std::future_status::ready) return {CheckState::Warning, std::string(kNoAnswer)};
  try {
    return check.get();
  } catch (const std::exception& error) {
    return {CheckState::Warning, error.what()};
  }
}

}  // namespace

void show_overview(const OverviewProbes& probes, output::Terminal& terminal, runtime::Runtime& runtime) {
  ServiceDeadline deadline(probes);
  sign_in(probes, terminal, deadline);
  ServiceChecks checks = start_service_checks(probes, deadline.at(), runtime);

  const output::OutputMode mode = terminal.mode();
  terminal.out("\n");
  terminal.out(output::banner_text(mode));
  // The local checks run while the service is asked.
  const StatusCheck agents = agents_item(probes.working_dir);
  const StatusCheck sidecar = running_instances_line(probes);

  output::OutputBuffer screen{.level = 1};
  screen.blank();
  const StatusCheck auth = answer_by_deadline(checks.auth, deadline.at());
  screen.line(1, format_check_line("auth", auth, mode));
  const StatusCheck org = answer_by_deadline(checks.org, deadline.at());
  screen.line(1, format_check_line("org", org, mode));
  const StatusCheck project = answer_by_deadline(checks.project, deadline.at());
  screen.line(1, format_check_line("project", project, mode));
  screen.line(1, format_check_line("agents", agents, mode));
  screen.line(1, format_check_line("sidecar", sidecar, mode));

  screen.blank();
  screen.line(1, quick_actions_heading(mode));
  for (const NextStepHint& hint : next_step_hints(auth, org, project)) {
    screen.line(1, format_hint_line(hint, mode));
  }
  if (std::error_code error = terminal.out(screen.text())) throw AppError::io(error);
}

OverviewProbes overview_probes(CommandContext& context) {
  // Named handles rather than a structured binding: the probes capture them, and clang before 16
  // (the fuzz build's compiler) cannot capture a structured binding.
  ServiceConnection connection = context.connect();
  std::shared_ptr<services::ApiClient> client = std::move(connection.client);
  std::shared_ptr<services::AuthManager> auth = std::move(connection.auth);
  return OverviewProbes{
      .ensure_authenticated =
          [auth](output::Terminal& terminal) { return services::onboarding::ensure_authenticated(*auth, terminal); },
      .account =
          {
              .env_token = config::env_token,
              .valid_token = [auth] { return auth->get_valid_token(); },
              .use_token = [client](const std::string& token) { client->set_token(token); },
              .current_user = [client] { return services::get_current_user(*client).user; },
          },
      .list_organizations = [client] { return services::list_organizations(*client); },
      .project =
          {
              .detect_project = services::git_detector::detect_project,
              .resolve_project =
                  [client](const std::string& repository_name) {
                    return services::resolve_project(*client, repository_name).data;
                  },
          },
      .discover_running = [] { return services::discover_running(); },
      .working_dir = {},
      .answer_by = [client](std::optional<Clock::time_point> deadline) { client->answer_by(deadline); },
  };
}

}  // namespace vantrel::commands::status
