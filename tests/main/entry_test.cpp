/*
 * Checks how the program turns its final outcome into an exit status, a printed line and a crash
 * report, and where the report settings come from. The Conclude tests pass conclude() an exception
 * pointer and a string stream, then read the reports gathered by CapturedReports, which must be
 * installed before the call. The remaining tests cover the text of the error line and the settings
 * read through an injected environment lookup.
 */
#include "main/entry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "main/crash_setup.hpp"
#include "services/crash/reporter.hpp"
#include "support/scoped_env.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::main {
namespace {

using namespace std::chrono_literals;
using vantrel::testing::ScopedEnv;
namespace crash = services::crash;

// The events the process's reporter sends while the test runs.
class CapturedReports {
 public:
  // `guard_` is initialised from `bodies_`, which is therefore declared first. The sender holds
  // its own shared pointer, so the storage stays valid for as long as the sender exists.
  CapturedReports()
      : guard_(crash::install({.endpoint = "http://127.0.0.1:9/crash", .release = "vantrel@0.2.3"},
                              [bodies = bodies_](const std::string&, const std::string& body) {
                                std::lock_guard lock(bodies->mutex);
                                bodies->items.push_back(nlohmann::json::parse(body));
                              })) {}

  // Flushes first, waiting up to two seconds, so that reports still queued are counted. The list
  // is copied under the lock that the sender also takes.
  std::vector<nlohmann::json> events() {
    EXPECT_TRUE(crash::flush(2s));
    std::lock_guard lock(bodies_->mutex);
    return bodies_->items;
  }

 private:
  struct Bodies {
    std::mutex mutex;
    std::vector<nlohmann::json> items;
  };
  std::shared_ptr<Bodies> bodies_ = std::make_shared<Bodies>();
  crash::Guard guard_;
};

// Colour escapes follow the colour rule; with standard output not a terminal they are off
// unless CLICOLOR_FORCE asks for them.
struct PlainColours {
  ScopedEnv force{"CLICOLOR_FORCE", std::nullopt};
  ScopedEnv no_color{"NO_COLOR", "1"};
};

TEST(Conclude, SuccessIsStatusZeroWithNothingPrintedOrReported) {
  CapturedReports reports;
  std::ostringstream errors;
  EXPECT_EQ(conclude(nullptr, errors), 0);
  EXPECT_EQ(errors.str(), "");
  EXPECT_TRUE(reports.events().empty());
}

TEST(Conclude, CancelledIs130WithNothingPrintedOrReported) {
  CapturedReports reports;
  std::ostringstream errors;
  // 130 is the customary shell status for an interrupted program: 128 plus 2, the number of
  // SIGINT.
  EXPECT_EQ(conclude(std::make_exception_ptr(AppError::cancelled()), errors), 130);
  EXPECT_EQ(errors.str(), "");
  EXPECT_TRUE(reports.events().empty());
}

TEST(Conclude, AnyOtherErrorIsReportedThenPrintedWholeAfterTheMark) {
  PlainColours plain;
  CapturedReports reports;
  std::ostringstream errors;
  const AppError error = AppError::not_authenticated();
  // Guards the test's own premise: with a one-line message, the comparison below would not show
  // that later lines are printed too.
  ASSERT_NE(error.message().find('\n'), std::string::npos);  // a message of several lines

  EXPECT_EQ(conclude(std::make_exception_ptr(error), errors), 1);
  EXPECT_EQ(errors.str(), "✗ " + error.message() + "\n");

  const auto events = reports.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "error");
  EXPECT_EQ(events[0]["exception"]["values"].back()["type"], "NotAuthenticated");
  EXPECT_EQ(events[0]["exception"]["values"].back()["value"], error.message());
}

TEST(Conclude, AnUnexpectedExceptionIsACrashWithItsOwnLine) {
  PlainColours plain;
  CapturedReports reports;
  std::ostringstream errors;
  EXPECT_EQ(conclude(std::make_exception_ptr(std::runtime_error("boom")), errors), 1);
  EXPECT_EQ(errors.str(), "✗ Internal error: boom\n");
  const auto events = reports.events();
  ASSERT_EQ(events.size(), 1u);
  // An exception that is not an AppError is reported as "fatal" instead of "error", though the
  // exit status is 1 for both.
  EXPECT_EQ(events[0]["level"], "fatal");
  EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "std::runtime_error");
}

TEST(ErrorLine, MarkAndMessageAreEachRedWhenEscapesAreOn) {
  {
    // The inner block ends this override before PlainColours sets its own values.
    ScopedEnv force("CLICOLOR_FORCE", "1");
    // Mark and message are wrapped separately, each with its own reset, so the space between them
    // stays uncoloured.
    EXPECT_EQ(error_line("no luck"), "\x1b[31m✗\x1b[0m \x1b[31mno luck\x1b[0m\n");
  }
  PlainColours plain;
  EXPECT_EQ(error_line("no luck"), "✗ no luck\n");
  // The ESC and BEL bytes are dropped, so the terminal sequences are left as harmless text such as
  // "]52;c;aGk=" and "[2J". Newlines and the indentation of the last line survive.
  EXPECT_EQ(error_line("API error (400): \x1b]52;c;aGk=\x07\x1b[2J\n\n  two"),
            "✗ API error (400): ]52;c;aGk=[2J\n\n  two\n");
}

config::EnvLookup fixed_env(std::map<std::string, std::string> values) {
  // The closure owns the map, so the lookup outlives this call. An absent name gives nullopt and a
  // present but empty one gives "", a difference the tests below rely on.
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(CrashSetup, ReleaseEnvironmentAndEndpointComeFromTheEnvironment) {
  EXPECT_EQ(release_name(), "vantrel@0.2.3");
  // Equal addresses show that each call returns a reference to the same object.
  EXPECT_EQ(&release_name(), &release_name());

  const auto unset = crash_report_settings(fixed_env({}));
  EXPECT_EQ(unset.release, "vantrel@0.2.3");
  EXPECT_EQ(unset.environment, "production");
  EXPECT_EQ(unset.endpoint, build::default_crash_url);

  EXPECT_EQ(crash_report_settings(fixed_env({{"VANTREL_ENV", "staging"}})).environment, "staging");
  // An empty value counts as set and is kept, while bytes that are not valid UTF-8 fall back to
  // the default on the next line.
  EXPECT_EQ(crash_report_settings(fixed_env({{"VANTREL_ENV", ""}})).environment, "");
  EXPECT_EQ(crash_report_settings(fixed_env({{"VANTREL_ENV", "\xff\xfe"}})).environment, "production");

  EXPECT_EQ(crash_report_settings(fixed_env({{"VANTREL_CRASH_URL", "http://127.0.0.1:4000/e"}})).endpoint,
            "http://127.0.0.1:4000/e");
  // Empty overrides the built-in address; it does not restore it.
  EXPECT_EQ(crash_report_settings(fixed_env({{"VANTREL_CRASH_URL", ""}})).endpoint, "");
}

}  // namespace
}  // namespace vantrel::main
