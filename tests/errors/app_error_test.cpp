/*
 * Pins down the texts an AppError gives for each kind, and how a Result carries either a value or
 * an AppError. A table holds one error per kind with its expected texts, and a single loop
 * compares them with what the accessors return. The later tests take what one row per kind cannot
 * show: wording that depends on the status or on the text, the payload accessors, catching as
 * std::exception, and access to a Result. The order of the table matters, because the loop takes
 * the row index as the numeric value of the kind.
 */
#include "errors/app_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/result.hpp"

namespace vantrel {
namespace {

using Kind = AppError::Kind;

// One row of the table: an error made by its factory, the kind it must report, and the text
// expected from each accessor.
struct VariantCase {
  AppError error;
  Kind kind;
  std::string message;
  std::string title;
  std::string friendly;  // empty: equals the message
  std::string diagnostic;
};

// Rows stand in the order of the Kind enumerators, one for each. A new kind needs its row at the
// matching place, or the index check fails for the rows after it.
std::vector<VariantCase> every_variant() {
  // The diagnostic has four shapes. A kind without payload prints its name, a plain string is
  // quoted, as in Git("no repo"), the text of an underlying error stays bare, as in Network(dns
  // failure), and named fields go in braces, as in RateLimited { retry_after: 7 }. The Other row
  // shows that quotes and newlines are escaped in the diagnostic but left as they are in the
  // message.
  return {
      {AppError::not_authenticated(), Kind::NotAuthenticated,
       "Not authenticated\n\n  Set VANTREL_TOKEN for CI environments\n  Or run interactively: vantrel auth login",
       "Error", "", "NotAuthenticated"},
      {AppError::project_not_detected(), Kind::ProjectNotDetected,
       "No git remote detected\n\n  vantrel identifies projects from git remotes.\n  Without one, agent sync and "
       "session tracking are unavailable.\n\n  Add a remote:   git remote add origin <url>\n  Or workspace:   "
       "vantrel init --workspace\n  Or just code:   vantrel code  (will offer setup inline)",
       "Error", "", "ProjectNotDetected"},
      {AppError::restart_after_init(), Kind::RestartAfterInit, "Restarting after workspace init", "Error", "",
       "RestartAfterInit"},
      {AppError::organization_not_found("acme"), Kind::OrganizationNotFound, "Organization not found: acme", "Error",
       "", "OrganizationNotFound(\"acme\")"},
      {AppError::project_not_found("web"), Kind::ProjectNotFound, "Project not found: web", "Error", "",
       "ProjectNotFound(\"web\")"},
      {AppError::ambiguous_project(), Kind::AmbiguousProject,
       "Multiple organizations have projects linked to this repository", "Error", "", "AmbiguousProject"},
      {AppError::no_project_linked("git@h:a/b"), Kind::NoProjectLinked, "No project linked to repository: git@h:a/b",
       "Error", "", "NoProjectLinked(\"git@h:a/b\")"},
      {AppError::resource_not_found("lint"), Kind::ResourceNotFound, "Resource not found: lint", "Error", "",
       "ResourceNotFound(\"lint\")"},
      {AppError::api(499, "Gone fishing"), Kind::Api, "API error (499): Gone fishing", "Error", "Gone fishing",
       "Api { status: 499, message: \"Gone fishing\" }"},
      {AppError::connection_failed("refused", "http://127.0.0.1:9"), Kind::ConnectionFailed,
       "Cannot connect to vantrel", "Cannot connect to vantrel",
       "Cannot connect to vantrel\n\n  Check your internet connection and try again.\n  API: http://127.0.0.1:9",
       "ConnectionFailed { message: \"refused\", base_url: \"http://127.0.0.1:9\" }"},
      {AppError::server_unavailable(503, "down"), Kind::ServerUnavailable, "vantrel is temporarily unavailable",
       "Server temporarily unavailable",
       "vantrel is temporarily unavailable\n\n  The server is experiencing issues. Try again in a few moments.",
       "ServerUnavailable { status: 503, message: \"down\" }"},
      {AppError::auth_expired(), Kind::AuthExpired,
       "Authentication expired\n\n  Run interactively: vantrel auth login\n  Or set VANTREL_TOKEN for CI environments",
       "Error", "", "AuthExpired"},
      {AppError::authorization_pending(), Kind::AuthorizationPending, "Authorization pending - waiting for user",
       "Error", "", "AuthorizationPending"},
      {AppError::auth_timeout(), Kind::AuthTimeout, "Authentication timed out", "Authentication timed out",
       "Authentication timed out\n\n  The verification code expired. Try again.", "AuthTimeout"},
      {AppError::rate_limited(7), Kind::RateLimited, "Rate limited \u2014 try again in 7s", "Rate limited",
       "Too many requests. Please try again in 7 seconds.", "RateLimited { retry_after: 7 }"},
      {AppError::network("dns failure"), Kind::Network, "Network error: dns failure", "Network error",
       "Network error\n\n  dns failure", "Network(dns failure)"},
      {AppError::io("No such file or directory"), Kind::Io, "IO error: No such file or directory", "Error", "",
       "Io(No such file or directory)"},
      {AppError::json("expected value at line 1 column 1"), Kind::Json, "JSON error: expected value at line 1 column 1",
       "Error", "", "Json(expected value at line 1 column 1)"},
      {AppError::yaml("bad indent"), Kind::Yaml, "YAML error: bad indent", "Error", "", "Yaml(bad indent)"},
      {AppError::storage("full"), Kind::Storage, "Storage error: full", "Error", "", "Storage(\"full\")"},
      {AppError::upload("batch"), Kind::Upload, "Upload failed: batch", "Error", "", "Upload(\"batch\")"},
      {AppError::git("no repo"), Kind::Git, "Git error: no repo", "Error", "", "Git(\"no repo\")"},
      {AppError::config("bad toml"), Kind::Config, "Configuration error: bad toml", "Error", "",
       "Config(\"bad toml\")"},
      {AppError::invalid_input("x"), Kind::InvalidInput, "Invalid input: x", "Error", "", "InvalidInput(\"x\")"},
      {AppError::other("plain \"text\"\n"), Kind::Other, "plain \"text\"\n", "Error", "",
       "Other(\"plain \\\"text\\\"\\n\")"},
      {AppError::terminal("raw mode"), Kind::Terminal, "Terminal error: raw mode", "Error", "", "Terminal(raw mode)"},
      {AppError::database("locked"), Kind::Database, "Database error: locked", "Error", "", "Database(\"locked\")"},
      {AppError::cancelled(), Kind::Cancelled, "Operation cancelled", "Error", "", "Cancelled"},
      {AppError::not_implemented("Members are managed on the web"), Kind::NotImplemented,
       "Members are managed on the web", "Error", "", "NotImplemented(\"Members are managed on the web\")"},
  };
}

TEST(AppError, EveryVariantInDeclarationOrderWithItsTexts) {
  const auto cases = every_variant();
  // A missing or surplus row ends the test here, since the index comparison below would then
  // report kinds that are not at fault.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(AppError::kind_count));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const VariantCase& c = cases[i];
    // Puts the name of the kind into the failure output, as the line numbers are the same for each
    // row.
    SCOPED_TRACE(std::string(AppError::kind_name(c.kind)));
    // Row 0 must be the kind with value 0, row 1 the kind with value 1, and so on, so swapping two
    // enumerators is noticed.
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i) << "declaration order";
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    // what() returns a character pointer, so EXPECT_STREQ is needed to compare the text and not
    // the addresses.
    EXPECT_STREQ(c.error.what(), c.message.c_str());
    EXPECT_EQ(c.error.title(), c.title);
    EXPECT_EQ(c.error.friendly_message(), c.friendly.empty() ? c.message : c.friendly);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

TEST(AppError, ApiTitleAndFriendlyMessageTurnAtStatus500) {
  // 500 is the first status with the server wording; the 499 row of the table is the last one
  // without it. The message keeps one form on both sides of that limit.
  const AppError server = AppError::api(500, "boom");
  EXPECT_EQ(server.title(), "Server error");
  EXPECT_EQ(server.friendly_message(), "Server error\n\n  boom\n  Try again in a few moments.");
  EXPECT_EQ(server.message(), "API error (500): boom");
  EXPECT_EQ(server.status(), 500);
  // detail() is the bare text given to the factory, without the prefix that message() puts before
  // it.
  EXPECT_EQ(server.detail(), "boom");
}

TEST(AppError, NetworkClassificationIsCaseSensitiveAndTimeoutFirst) {
  struct Case {
    std::string text;
    std::string title;
    std::string friendly;
  };
  const std::string timed_out =
      "Connection timed out\n\n  The request took too long. Check your connection and try again.";
  const std::string refused = "Connection refused\n\n  Cannot reach the vantrel API. Is the server running?";
  // The second row contains both phrases and must come out as a timeout, even though "connection
  // refused" stands first in the text. The last two rows differ from the known phrases only in
  // their capitals, so they get the general wording, which repeats the text.
  const std::vector<Case> cases = {
      {"operation timed out after 30000 ms", "Connection timed out", timed_out},
      {"connection refused, then timed out", "Connection timed out", timed_out},
      {"tcp connect: connection refused", "Connection refused", refused},
      {"Connection refused", "Network error", "Network error\n\n  Connection refused"},
      {"Timed Out", "Network error", "Network error\n\n  Timed Out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AppError error = AppError::network(c.text);
    EXPECT_EQ(error.title(), c.title);
    EXPECT_EQ(error.friendly_message(), c.friendly);
  }
}

TEST(AppError, PayloadEdgeCases) {
  // Zero is an ordinary waiting time: it is printed and returned as 0, not treated as a missing
  // value.
  EXPECT_EQ(AppError::rate_limited(0).message(), "Rate limited \u2014 try again in 0s");
  EXPECT_EQ(AppError::rate_limited(0).retry_after(), 0u);
  // Other adds no prefix of its own, so an empty text gives an empty message.
  EXPECT_EQ(AppError::other("").message(), "");
  EXPECT_EQ(AppError::connection_failed("x", "http://h").base_url(), "http://h");

  const AppError io = AppError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  // The text for an error code comes from the standard library and differs between platforms, so
  // the expected string is built from the same code instead of being spelled out.
  EXPECT_EQ(io.message(), "IO error: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  ASSERT_TRUE(io.io_code().has_value());
  EXPECT_EQ(*io.io_code(), std::errc::no_such_file_or_directory);

  // Here the caller's wording replaces the library's text, but the code is kept, so a handler can
  // still tell permission_denied from other failures.
  const AppError worded = AppError::io(std::make_error_code(std::errc::permission_denied), "failed to read f: no");
  EXPECT_EQ(worded.message(), "IO error: failed to read f: no");
  EXPECT_TRUE(worded.is(Kind::Io));
  ASSERT_TRUE(worded.io_code().has_value());
  EXPECT_EQ(*worded.io_code(), std::errc::permission_denied);
}

TEST(AppError, IsThrownAndCaughtAsStdException) {
  try {
    throw AppError::project_not_found("web");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Project not found: web");
    // The cast finds the AppError because the exception was caught by reference; catching
    // std::exception by value would have sliced it down to the base.
    const auto* app = dynamic_cast<const AppError*>(&e);
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->is(Kind::ProjectNotFound));
  }
}

TEST(Result, HoldsValueOrErrorAndThrowsOnMissingValue) {
  // A plain value and an AppError both convert to a Result implicitly, so a function can return
  // either one directly.
  Result<int> good = 5;
  ASSERT_TRUE(good);
  EXPECT_EQ(good.value(), 5);

  Result<int> bad = AppError::git("no repo");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::Git);
  EXPECT_EQ(bad.value_or(9), 9);
  // value() on a failed result throws an AppError, so callers test the result first or use
  // value_or, which gave the fallback 9 above.
  EXPECT_THROW(bad.value(), AppError);

  // With no value to convert from, a successful Result<void> has to be made through success().
  Result<void> done = Result<void>::success();
  EXPECT_TRUE(done);
  EXPECT_NO_THROW(done.value());
  Result<void> failed = AppError::cancelled();
  EXPECT_FALSE(failed);
  // There is no value to fetch here, but the call still turns a stored error into an exception.
  EXPECT_THROW(failed.value(), AppError);
}

}  // namespace
}  // namespace vantrel
