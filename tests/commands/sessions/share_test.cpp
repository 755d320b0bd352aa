// `sessions share`: creating a link (body, lines, terminal requests), listing and revoking.

#include "commands/sessions/share.hpp"

#include "sessions_rig.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::sessions::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// The short id `abcd1234` in the command lines has to be resolved to this full session id, and the
// organisation to "o1", before a request can hit this path. A prefix sent as typed would find no
// answer here.
constexpr std::string_view kSharesPath = "/api/v1/o1/sessions/abcd1234-0000-0000-0000-000000000001/shares";

// The first share is both revoked and marked active, which pins the precedence: a revocation time
// wins over `is_active`. The second leaves out everything but its id and a false `is_active`, so
// it exercises the fallbacks for absent fields.
constexpr std::string_view kTwoShares = R"({"data":[
  {"id":"ab111111-0000","revoked_at":"2026-02-09T00:00:00Z","is_active":true,"share_url":"/s/one",
   "visibility":"public","access_level":"full","view_count":3,"created_at":"2026-02-10T11:00:00.5Z"},
  {"id":"ab222222-0000","is_active":false}]})";

// Registers the three answers a plain share needs: the memberships, the session list that resolves
// the short id, and the created share. A test that calls `fake.on` again for the same method and
// path replaces the answer given here.
class SessionsShare : public SessionsRig {
 protected:
  SessionsShare() {
    one_membership();
    fake.on("GET", std::string(kSessionsPath))
        .reply(200, R"({"data":[{"id":"abcd1234-0000-0000-0000-000000000001"}]})");
    fake.on("POST", std::string(kSharesPath))
        .reply(201, R"({"data":{"id":"sh1","access_level":"transcript","share_token":"secret","share_url":"/s/abc"}})");
  }
  // Reads the body of the latest creation request. `back()` needs at least one recorded POST, so
  // call this only after a run that sent one.
  nlohmann::json sent_body() const { return fake.requests("POST", std::string(kSharesPath)).back().json(); }
};

// Without options the share is for the organisation and lasts seven days: the fixed clock stands
// at 2026-02-10 12:00 UTC, so the expiry sent is 2026-02-17 at the same time. The relative link of
// the answer is put behind VANTREL_WEB_URL.
TEST_F(SessionsShare, CreateOnAPipe) {
  EXPECT_EQ(run("sessions share abcd1234 --org acme --level transcript"),
            "\n"
            "  \u2713 Share link created (org, transcript access, expires in 7d)\n"
            "\n"
            "    http://web.test/s/abc\n"
            "\n"
            "  Manage with: vantrel sessions share abcd1234 --list\n");
  // The JSON library keeps object keys sorted, so the whole body can be compared as text and an
  // extra field would be noticed.
  EXPECT_EQ(sent_body().dump(),
            R"({"access_level":"transcript","expires_at":"2026-02-17T12:00:00+00:00","visibility":"org"})");
  EXPECT_NE(std::find(debug_lines.begin(), debug_lines.end(),
                      "API: creating share: session=abcd1234-0000-0000-0000-000000000001 access_level=transcript"),
            debug_lines.end());

  EXPECT_NE(run("sessions share abcd1234 --expires 0 --access public --level full")
                .find("  \u2713 Share link created (public, full access, never expires)\n"),
            std::string::npos);
  // `--expires 0` leaves the `expires_at` key out of the body altogether instead of sending a null
  // or a zero time.
  EXPECT_EQ(sent_body().dump(), R"({"access_level":"full","visibility":"public"})");
}

TEST_F(SessionsShare, CreateOnATerminalCopiesAndLinks) {
  // The clipboard request and the hyperlink depend on this flag. With it off, as in the pipe test,
  // the same command prints the bare address.
  terminal.stdout_terminal = true;
  const std::string printed = run("sessions share abcd1234");
  // The clipboard request comes first, then the lines with the link as a hyperlink.
  EXPECT_TRUE(printed.starts_with("\x1b]52;c;aHR0cDovL3dlYi50ZXN0L3MvYWJj\x07\n  \u2713 Share link created"))
      << printed;
  // A terminal hyperlink (OSC 8) names the address twice, first as the target and then as the
  // visible text, and a request with an empty target closes it.
  EXPECT_NE(printed.find("    \x1b]8;;http://web.test/s/abc\x1b\\http://web.test/s/abc\x1b]8;;\x1b\\\n"),
            std::string::npos);
  EXPECT_NE(printed.find("\n  Copied to clipboard.\n"), std::string::npos);
}

TEST_F(SessionsShare, ALinkCannotCarryItsOwnTerminalRequests) {
  terminal.stdout_terminal = true;
  // The link carries an escape character, a bell and the single-character control U+009B, so both
  // the C0 and the C1 range are covered.
  fake.on("POST", std::string(kSharesPath))
      .reply(201, R"({"data":{"id":"sh1","access_level":"full","share_url":"/s/a\u001b]0;pwned\u0007\u009bb"}})");
  const std::string printed = run("sessions share abcd1234");
  EXPECT_EQ(printed.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(printed.find('\a', printed.find('\a') + 1), std::string::npos);  // only the clipboard request's BEL
  // Only the control characters go; the harmless-looking remainder stays as text. `/s/a`,
  // `]0;pwned` and `b` join to `/s/a]0;pwnedb`, in the hyperlink's target too.
  EXPECT_NE(printed.find("\x1b]8;;http://web.test/s/a]0;pwnedb\x1b\\"), std::string::npos) << printed;
  // The JSON keeps the link as the service sent it; the writer escapes the C0 controls.
  EXPECT_NE(run("sessions share abcd1234 --json").find("\"url\": \"http://web.test/s/a\\u001b]0;pwned\\u0007\u009bb\""),
            std::string::npos);
}

TEST_F(SessionsShare, CreateJsonAndFailures) {
  // An absolute link is passed on unchanged, unlike the relative one above. The level printed is
  // the one the service answered ("summary"), not the one asked for ("full"), while the
  // visibility, absent from the answer, comes from the request's default.
  fake.on("POST", std::string(kSharesPath))
      .reply(201, R"({"data":{"id":"sh1","access_level":"summary","share_url":"https://x.test/s/1"}})");
  EXPECT_EQ(run("sessions share abcd1234 --json --level full"),
            "{\n  \"access_level\": \"summary\",\n  \"id\": \"sh1\",\n  \"url\": \"https://x.test/s/1\",\n"
            "  \"visibility\": \"org\"\n}\n");

  // An answer without a link is an error even with `--json`, and the message must say that the
  // share exists, since a plain failure would invite a second creation.
  fake.on("POST", std::string(kSharesPath)).reply(201, R"({"data":{"id":"sh1","access_level":"full"}})");
  EXPECT_EQ(failure_of("sessions share abcd1234 --json"),
            "Share created, but the API did not return a share URL.\n\nFind the link in the dashboard, or re-run with "
            "a fresh login (only the creator sees the URL).");

  // Created but unreadable: not a "network" failure, which would read as "not sent".
  fake.on("POST", std::string(kSharesPath)).reply(201, R"({"data":{"share_token":"tok-secret-123","id":7}})");
  // The numeric `id` is what makes the answer undecodable; the token beside it is there to check
  // what reaches the debug log.
  const std::string failure = failure_of("sessions share abcd1234");
  EXPECT_EQ(failure.substr(0, 30), "Failed to decode API response:");
  const std::string& logged = debug_lines.back();
  EXPECT_NE(logged.find(R"("share_token":"[REDACTED]")"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("tok-secret-123"), std::string::npos);

  fake.on("POST", std::string(kSharesPath)).reply_error(403, "Only admins can create public shares");
  EXPECT_EQ(failure_of("sessions share abcd1234 --access public"),
            "API error (403): Only admins can create public shares");
}

TEST_F(SessionsShare, AnExpiryPastTheYear9999IsRefusedBeforeSending) {
  EXPECT_EQ(failure_of("sessions share abcd1234 --expires 4294967295").substr(0, 31),
            "Invalid input: --expires 429496");
  // Not even the membership or session lookup is sent, so the expiry has to be worked out before
  // the first request.
  EXPECT_TRUE(fake.requests().empty());
  // 2912402 days after 2026-02-10 is the last day of year 9999, the largest count accepted from
  // that date. The time of day and its milliseconds are carried over.
  EXPECT_EQ(share::expiry_text(2912402, json::parse_rfc3339("2026-02-10T12:00:00.120Z").value),
            "9999-12-31T12:00:00.120+00:00");
  // One day more lands on 10000-01-01, which no longer fits a four-digit year, so it throws even
  // at midnight.
  EXPECT_THROW(share::expiry_text(2912403, json::parse_rfc3339("2026-02-10T00:00:00Z").value), AppError);
}

TEST_F(SessionsShare, ListAsTableAndJson) {
  fake.on("GET", std::string(kSharesPath)).reply(200, std::string(kTwoShares));
  // The share was created 59 minutes and 59.5 seconds before the fixed clock, and ages round down,
  // hence `59m ago`. For the second share the table fills in `org` and 0 where the service sent
  // nothing, and a dash for the rest.
  EXPECT_EQ(run("sessions share abcd1234 --list"),
            "\n"
            "  ID        STATE    VISIBILITY  LEVEL  VIEWS  CREATED  URL\n"
            "  ab111111  revoked  public      full   3      59m ago  http://web.test/s/one\n"
            "  ab222222  expired  org         -      0      -        -\n"
            "\n"
            "  Revoke with: vantrel sessions share abcd1234 --revoke <share_id>\n");
  const nlohmann::json shares = nlohmann::json::parse(run("sessions share abcd1234 --list --json"));
  // Times are written with three digits of fraction when they have one: `.5Z` becomes `.500Z`,
  // while a whole second stays without.
  EXPECT_EQ(shares[0].dump(),
            R"({"access_level":"full","created_at":"2026-02-10T11:00:00.500Z","expires_at":null,"id":"ab111111-0000",)"
            R"("revoked_at":"2026-02-09T00:00:00Z","state":"revoked","url":"http://web.test/s/one","view_count":3,)"
            R"("visibility":"public"})");
  // The JSON does not use the table's fallbacks: an absent visibility or view count is null, so a
  // script can tell it from a real `org` or 0.
  EXPECT_EQ(shares[1]["visibility"], nullptr);
  EXPECT_EQ(shares[1]["view_count"], nullptr);
  EXPECT_EQ(shares[1]["url"], nullptr);

  // An empty list still has to be valid JSON for scripts; only the text form adds advice.
  fake.on("GET", std::string(kSharesPath)).reply(200, R"({"data":[]})");
  EXPECT_EQ(run("sessions share abcd1234 --list --json"), "[]\n");
  EXPECT_EQ(run("sessions share abcd1234 --list"),
            "No shares for this session.\n  Create one with vantrel sessions share abcd1234.\n");
}

TEST_F(SessionsShare, RevokeByPrefix) {
  fake.on("GET", std::string(kSharesPath)).reply(200, std::string(kTwoShares));
  fake.on("DELETE", std::string(kSharesPath) + "/*").reply(200, R"({"data":{"id":"ab222222-0000"}})");
  // The prefix `ab` fits both shares, so nothing may be revoked on a guess.
  EXPECT_EQ(failure_of("sessions share abcd1234 --revoke ab"),
            "Share id prefix 'ab' is ambiguous. Add more characters.");
  // Matching is case-sensitive: the same letters in upper case find no share.
  EXPECT_EQ(failure_of("sessions share abcd1234 --revoke AB222222"),
            "No share matches 'AB222222'. Run `vantrel sessions share abcd1234 --list` to see ids.");
  EXPECT_EQ(fake.count("DELETE", std::string(kSharesPath) + "/ab222222-0000"), 0u);

  EXPECT_EQ(run("sessions share abcd1234 --revoke ab222222"),
            "  \u2713 Share ab222222 revoked \u2014 the link no longer works.\n");
  // The answer is registered with a wildcard, so only the recorded path shows that the prefix was
  // expanded to the full share id.
  const std::vector<vantrel::testing::CapturedRequest> deletes =
      fake.requests("DELETE", std::string(kSharesPath) + "/ab222222-0000");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].header("Authorization"), "Bearer tok");

  const nlohmann::json revoked = nlohmann::json::parse(run("sessions share abcd1234 --revoke ab222222 --json"));
  // The state is derived from the DELETE's answer. That answer holds just an id, with neither a
  // revocation time nor `is_active`, and such a share reads as active.
  EXPECT_EQ(revoked["state"], "active");
}

TEST_F(SessionsShare, AFullRevokeIdIsOneSegmentWithoutALookup) {
  fake.on("DELETE", std::string(kSharesPath) + "/*").reply(200, R"({"data":{"id":"x"}})");
  const std::string hostile = "../../../../organizations/x/y/zz";  // 32 bytes
  // The length matters: at 32 bytes the value is taken as a full id and goes straight to the
  // DELETE. A shortened string could be treated as a prefix and looked up, and the test would no
  // longer reach the path encoding.
  ASSERT_EQ(hostile.size(), 32u);
  run("sessions share abcd1234 --revoke " + hostile);
  EXPECT_EQ(fake.count("GET", std::string(kSharesPath)), 0u);
  const std::vector<vantrel::testing::CapturedRequest> all = fake.requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().method, "DELETE");
  // Each slash of the id becomes `%2F`, so the whole value stays one path segment below this
  // session's shares. The dots need no encoding.
  EXPECT_EQ(all.back().path, std::string(kSharesPath) + "/..%2F..%2F..%2F..%2Forganizations%2Fx%2Fy%2Fzz");
}

TEST_F(SessionsShare, AnUnreadableRevokeAnswerIsLoggedWithoutItsToken) {
  fake.on("DELETE", std::string(kSharesPath) + "/*").reply(200, R"({"data":{"share_token":"tok-secret-123"}})");
  // Thirty-six characters count as a full id, so no list is fetched first. Column 40 is the brace
  // that closes the inner object, where the decoder learns that `id` never came.
  EXPECT_EQ(failure_of("sessions share abcd1234 --revoke " + std::string(36, 'f')),
            "Failed to decode API response: missing field `id` at line 1 column 40");
  ASSERT_FALSE(debug_lines.empty());
  EXPECT_EQ(debug_lines.back(),
            "ERROR: [API] Failed to decode response (vantrel::types::api::ShareResponse): missing field `id` at line 1 "
            "column 40\nBody: {\"data\":{\"share_token\":\"[REDACTED]\"}}");
}

}  // namespace
}  // namespace vantrel::commands::sessions::testing
