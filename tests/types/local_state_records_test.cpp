// The sidecar's pid file and status, the control messages, the instance registry file, the
// agent's live session file, the update cache and the release feed.

#include <gtest/gtest.h>

#include "types/api/control_messages.hpp"
#include "types/api/daemon_status.hpp"
#include "types/api/github_release.hpp"
#include "types/api/pid_file.hpp"
#include "types/api/registry_entry.hpp"
#include "types/api/session_file.hpp"
#include "types/api/update_cache.hpp"
#include "types/record_test_helpers.hpp"

namespace vantrel::types::api {
namespace {

using testing::error_of;
using testing::fixture_text;

// Sets only what the expected text below shows as given. The optional ids stay empty and are
// written as null, and both flags keep their default of false.
DaemonStatus status_with_nulls() {
  DaemonStatus status;
  status.pid = 1;
  status.org_id = "o";
  status.capture_mode = "full";
  status.uptime_secs = 5;
  return status;
}

// Must match `status_with_nulls()` key by key. The control message test also reuses it without its
// opening brace, so it has to stay one object that starts with `{`.
constexpr std::string_view status_with_nulls_text =
    R"({"pid":1,"session_id":null,"org_id":"o","project_id":null,"capture_mode":"full","sensitive":false,)"
    R"("uptime_secs":5,"claude_pid":null,"is_leader":false})";

// ---- pid file ------------------------------------------------------------------------------------

TEST(PidFile, OlderFilesReadWithDefaults) {
  // `start_ticks`, `cwd` and `claude_pid` are absent here and read as 0, empty and unset. An empty
  // `exe_canonical` is accepted as a value.
  auto file = json::read_bytes<PidFile>(R"({"pid":7,"started_at_unix":10,"exe_canonical":"","socket_path":"/r/s"})");
  ASSERT_TRUE(file) << error_of(file);
  EXPECT_EQ(file->pid, 7u);
  EXPECT_EQ(file->start_ticks, 0u);
  EXPECT_EQ(file->cwd, "");
  EXPECT_FALSE(file->claude_pid);

  // The array form follows the field order, and the three trailing fields may be left off just
  // like their keys.
  auto short_array = json::read_bytes<PidFile>(R"([7,10,"/bin/v","/r/s"])");
  ASSERT_TRUE(short_array) << error_of(short_array);
  EXPECT_EQ(short_array->exe_canonical, "/bin/v");
}

TEST(PidFile, RoundTripsEveryKeyInOrder) {
  // The positional values follow the written key order, so moving a field in the struct changes
  // both this line and the expected text.
  PidFile file{42, 1700000000, "/usr/bin/vantrel", "/run/v/a.sock", 12345, "/w", 99};
  std::string text = json::write_compact(file);
  EXPECT_EQ(text, R"({"pid":42,"started_at_unix":1700000000,"exe_canonical":"/usr/bin/vantrel",)"
                  R"("socket_path":"/run/v/a.sock","start_ticks":12345,"cwd":"/w","claude_pid":99})");
  auto back = json::read_bytes<PidFile>(text);
  ASSERT_TRUE(back) << error_of(back);
  EXPECT_EQ(back->claude_pid, 99u);
  EXPECT_EQ(back->start_ticks, 12345u);

  file.claude_pid.reset();
  // An unset `claude_pid` is written as null, not left out, so a file that this code writes has
  // all seven keys.
  EXPECT_TRUE(json::write_compact(file).ends_with(R"("claude_pid":null})"));
}

TEST(PidFile, RefusesAMissingSocket) {
  // The socket path has no default. An empty `exe_canonical` passes because the key is there; the
  // missing key is noticed at the closing brace, column 48.
  EXPECT_EQ(error_of(json::read_bytes<PidFile>(R"({"pid":7,"started_at_unix":1,"exe_canonical":""})")),
            "missing field `socket_path` at line 1 column 48");
}

// ---- daemon status and control messages -----------------------------------------------------------

TEST(DaemonStatus, WritesEveryKeyWithNulls) {
  EXPECT_EQ(json::write_compact(status_with_nulls()), status_with_nulls_text);
}

// An absent `is_leader` reads as false and an absent session id as unset. An absent `sensitive` is
// an error, so a reader can't mistake silence for "not sensitive".
TEST(DaemonStatus, ReadsWithoutLeaderFlagButNotWithoutSensitive) {
  auto status =
      json::read_text<DaemonStatus>(R"({"pid":1,"org_id":"o","capture_mode":"full","sensitive":true,"uptime_secs":5})");
  ASSERT_TRUE(status) << error_of(status);
  EXPECT_FALSE(status->is_leader);
  EXPECT_FALSE(status->service_session_id);
  EXPECT_EQ(error_of(json::read_text<DaemonStatus>(R"({"pid":1,"org_id":"o","capture_mode":"full","uptime_secs":5})")),
            "missing field `sensitive` at line 1 column 60");
}

TEST(ControlMessages, WriteTheirTagFirst) {
  EXPECT_EQ(json::write_compact(ControlRequest::Status), R"({"op":"status"})");
  EXPECT_EQ(json::write_compact(ControlRequest::Stop), R"({"op":"stop"})");
  EXPECT_EQ(json::write_compact(ControlResponse{ControlResponse::Stopping{}}), R"({"kind":"stopping"})");
  EXPECT_EQ(json::write_compact(ControlResponse{ControlResponse::Error{"bad request: x"}}),
            R"({"kind":"error","message":"bad request: x"})");
  // The status fields share one object with the tag. Dropping the first character of the expected
  // text removes its brace, and the rest follows directly after the `kind` member.
  EXPECT_EQ(json::write_compact(ControlResponse{status_with_nulls()}),
            R"({"kind":"status",)" + std::string(status_with_nulls_text.substr(1)));
}

TEST(ControlMessages, StatusAnswerRoundTripsAsOneFlatObject) {
  DaemonStatus status = status_with_nulls();
  status.service_session_id = "s";
  status.claude_pid = 77;
  status.is_leader = true;
  // The line break stands for the end of a message line; the reader accepts it as trailing white
  // space.
  auto answer = read_control_response(json::write_compact(ControlResponse{status}) + "\n");
  ASSERT_TRUE(answer) << error_of(answer);
  ASSERT_TRUE(answer->status());
  EXPECT_EQ(answer->status()->service_session_id, "s");
  EXPECT_EQ(answer->status()->claude_pid, 77u);
  EXPECT_TRUE(answer->status()->is_leader);
}

// The tag may come after the other keys, so the reader can't decide on the variant from the first
// key alone. Unknown keys are skipped, whatever they hold.
TEST(ControlMessages, ReadTheTagWhereverItStands) {
  auto error = read_control_response(R"({"message":"x","kind":"error"})");
  ASSERT_TRUE(error) << error_of(error);
  ASSERT_TRUE(error->error());
  EXPECT_EQ(error->error()->message, "x");

  auto stopping = read_control_response(R"(  {"kind":"stopping","extra":[1]}  )");
  ASSERT_TRUE(stopping) << error_of(stopping);
  EXPECT_TRUE(stopping->is_stopping());

  auto stop = read_control_request(R"({"anything":{"at":"all"},"op":"stop"})");
  ASSERT_TRUE(stop) << error_of(stop);
  EXPECT_EQ(*stop, ControlRequest::Stop);

  // In array form the tag comes first and the status fields follow in order. Eight values are
  // given for nine fields: the last, `is_leader`, is left off and reads as false.
  auto array_status = read_control_response(R"(["status",1,null,"o",null,"full",false,5,null])");
  ASSERT_TRUE(array_status) << error_of(array_status);
  // Falls back to an empty status so that a wrong variant shows up as a failed comparison, not as
  // a null dereference.
  EXPECT_EQ(json::write_compact(array_status->status() ? *array_status->status() : DaemonStatus{}),
            status_with_nulls_text);

  auto array_error = read_control_response(R"(["error","boom"])");
  ASSERT_TRUE(array_error && array_error->error());
  EXPECT_EQ(array_error->error()->message, "boom");
}

TEST(ControlMessages, RefusalTexts) {
  struct Case {
    std::string_view line;
    std::string_view error;
    // Chooses the reader: true for requests, false for responses.
    bool request;
  };
  // A tag is matched exactly, so `Stop` is unknown. An array's length is counted after the tag has
  // been taken off, which is why `["error"]` has length 0. In the last case the required keys sit
  // one level too deep, so the reader finds no `pid` by the time it reaches the outer brace at
  // column 105.
  for (
      const Case& c : {
          Case{R"({"op":"Stop"})", "unknown variant `Stop`, expected one of `status`, `stop` at line 1 column 12",
               true},
          Case{R"({"op":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 7", true},
          Case{R"({"stop":null})", "missing field `op` at line 1 column 13", true},
          Case{R"({"op":"stop","op":"stop"})", "duplicate field `op` at line 1 column 17", true},
          Case{"[]", "missing field `op` at line 1 column 2", true},
          Case{R"("stop")",
               "invalid type: string \"stop\", expected internally tagged enum ControlRequest at line 1 "
               "column 6",
               true},
          Case{R"({"kind":"gone"})",
               "unknown variant `gone`, expected one of `status`, `stopping`, `error` at line 1 column 14", false},
          Case{R"({"kind":"error"})", "missing field `message` at line 1 column 16", false},
          Case{R"({"kind":"error","message":"a","message":"b"})", "duplicate field `message` at line 1 column 44",
               false},
          Case{R"(["error"])",
               "invalid length 0, expected struct variant ControlResponse::Error with 1 element at line 1 "
               "column 9",
               false},
          // The status keys nested under a further key are not the flat status answer.
          Case{
              R"({"kind":"status","status":{"pid":1,"org_id":"o","capture_mode":"full","sensitive":false,"uptime_secs":5}})",
              "missing field `pid` at line 1 column 105", false},
      }) {
    std::string got = c.request ? error_of(read_control_request(c.line)) : error_of(read_control_response(c.line));
    EXPECT_EQ(got, c.error) << c.line;
  }
}

// ---- registry ----------------------------------------------------------------------------------------

TEST(Registry, UnreadableTextIsAnEmptyRegistry) {
  // Broken text, a wrong top-level type and an entry with missing fields all give an empty list
  // instead of an error. One incomplete entry is enough to lose the whole list.
  for (std::string_view text : {"", "[]", "   \n", "{bad", "[{\"key\":\"k\"}]", "{}"}) {
    EXPECT_TRUE(read_registry_entries(text).empty()) << text;
  }
  EXPECT_EQ(write_registry_entries({}), "[]");
}

// The payload is kept as generic JSON, so an object and an array both survive the round trip.
// Writing does normalise the rest: an absent `exe_canonical` comes back as an empty string, and an
// absent payload as null.
TEST(Registry, EntriesKeepTheirPayloadUnchanged) {
  auto entries = read_registry_entries(
      R"([{"key":"101","pid":101,"start_ticks":5,"started_at_unix":9,"payload":{"port":4100}},)"
      R"({"key":"b","pid":2,"start_ticks":6,"exe_canonical":"/bin/v","started_at_unix":9,"payload":[1,2]},)"
      R"({"key":"c","pid":3,"start_ticks":7,"started_at_unix":9}])");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].payload, nlohmann::json({{"port", 4100}}));
  EXPECT_EQ(entries[0].exe_canonical, "");
  EXPECT_EQ(entries[1].payload, nlohmann::json::array({1, 2}));
  EXPECT_TRUE(entries[2].payload.is_null());
  EXPECT_EQ(
      write_registry_entries(entries),
      R"([{"key":"101","pid":101,"start_ticks":5,"exe_canonical":"","started_at_unix":9,"payload":{"port":4100}},)"
      R"({"key":"b","pid":2,"start_ticks":6,"exe_canonical":"/bin/v","started_at_unix":9,"payload":[1,2]},)"
      R"({"key":"c","pid":3,"start_ticks":7,"exe_canonical":"","started_at_unix":9,"payload":null}])");
}

// Unlike the pid file, where `start_ticks` defaults to 0, a registry entry must have it. Read
// through `read_registry_entries`, such an entry would empty the list.
TEST(Registry, AnEntryWithoutStartTicksFails) {
  EXPECT_EQ(error_of(json::read_text<RegistryEntry>(R"({"key":"k","pid":1,"started_at_unix":9})")),
            "missing field `start_ticks` at line 1 column 39");
}

// ---- the agent's live session file -------------------------------------------------------------------

TEST(SessionFile, ReadsTheAgentsRecords) {
  auto busy = json::read_bytes<SessionFile>(fixture_text("session_record_busy.json"));
  ASSERT_TRUE(busy) << error_of(busy);
  EXPECT_EQ(busy->agent_session_id, "043d2c4c-e77e-4d07-bf23-33490e819f97");
  EXPECT_EQ(busy->cwd, "/tmp/ag/sizes-sync/work");
  // The text joins the agent's version and status, both taken from the file.
  EXPECT_EQ(session_file_state_text(*busy), "version=2.1.346 status=busy");

  auto waiting = json::read_bytes<SessionFile>(fixture_text("session_record_waiting.json"));
  ASSERT_TRUE(waiting) << error_of(waiting);
  // The status word is the agent's own and need not match the file name: the waiting record says
  // `idle`.
  EXPECT_EQ(waiting->status, "idle");
}

// Only `sessionId` and `cwd` are required, and an absent version or status is shown as `?`. The
// snake-case `session_id` is not accepted as another spelling.
TEST(SessionFile, NeedsTheAgentsOwnKeyNames) {
  auto minimal = json::read_bytes<SessionFile>(R"({"sessionId":"s","cwd":"/w"})");
  ASSERT_TRUE(minimal) << error_of(minimal);
  EXPECT_EQ(session_file_state_text(*minimal), "version=? status=?");
  EXPECT_EQ(error_of(json::read_bytes<SessionFile>(R"({"session_id":"s","cwd":"/w"})")),
            "missing field `sessionId` at line 1 column 29");
}

// ---- update cache and release feed ---------------------------------------------------------------------

TEST(UpdateCache, NothingNewerIsWrittenWithNullAndFalse) {
  // The flag follows from the version alone: with no newer version the key is still written, as
  // null, next to false.
  EXPECT_EQ(json::write_compact(update_cache_after_check(1700000000, std::nullopt)),
            R"({"last_check":1700000000,"latest_version":null,"update_available":false})");
  EXPECT_EQ(json::write_compact(update_cache_after_check(5, "1.2.0")),
            R"({"last_check":5,"latest_version":"1.2.0","update_available":true})");
}

TEST(UpdateCache, AnswersForAnHour) {
  UpdateCache cache = update_cache_after_check(1000, "2.0.0");
  // The limit is inclusive: an age of exactly 3600 seconds is still fresh, and one second more is
  // not.
  EXPECT_TRUE(update_cache_is_fresh(cache, 1000 + 3600));
  EXPECT_FALSE(update_cache_is_fresh(cache, 1000 + 3601));
  EXPECT_TRUE(update_cache_is_fresh(cache, 10));  // a check in the future counts as just made
  EXPECT_EQ(update_cache_offer(cache), "2.0.0");
  // An offer needs both the flag and a version. Clearing the flag hides `2.0.0` although it is
  // still stored, and a set flag without a version offers nothing.
  cache.update_available = false;
  EXPECT_FALSE(update_cache_offer(cache));
  EXPECT_FALSE(update_cache_offer(UpdateCache{1, std::nullopt, true}));
}

TEST(UpdateCache, ReadingRules) {
  auto cache = json::read_text<UpdateCache>(R"({"last_check":3,"latest_version":null,"update_available":false})");
  ASSERT_TRUE(cache) << error_of(cache);
  EXPECT_FALSE(cache->latest_version);
  // `latest_version` is missing here as well, but it is optional, so the error names the flag.
  EXPECT_EQ(error_of(json::read_text<UpdateCache>(R"({"last_check":3})")),
            "missing field `update_available` at line 1 column 16");
  // An optional field can be left out by key but not skipped by position. The second element is
  // taken as the version, and `false` is refused there.
  EXPECT_EQ(error_of(json::read_text<UpdateCache>(R"([3,false])")),
            "invalid type: boolean `false`, expected a string at line 1 column 8");
}

TEST(ReleaseFeed, PickTable) {
  // The tag also forms the end of the address, which lets the last check below tell which release
  // was picked.
  auto release = [](std::string tag, bool prerelease = false, bool draft = false) {
    return GitHubRelease{tag, "https://example.invalid/" + tag, prerelease, draft};
  };
  struct Case {
    std::vector<GitHubRelease> feed;
    std::optional<std::string> version;
  };
  // Drafts and prereleases are passed over, and so are tags that don't start with a lower-case
  // `v`: `1.4.0`, an empty tag and `V1.0.0` all lose to a later entry. The version is the tag
  // without that letter, so `v1.3.0` gives `1.3.0`. If nothing qualifies, there is no pick.
  for (const Case& c : std::vector<Case>{
           {{}, std::nullopt},
           {{release("1.4.0"), release("v1.3.0")}, "1.3.0"},
           {{release("v2.0.0", false, true), release("v1.9.0")}, "1.9.0"},
           {{release("v2.0.0-rc.1", true), release("v1.9.0")}, "1.9.0"},
           {{release(""), release("V1.0.0"), release("v0.9.1")}, "0.9.1"},
           {{release("v3.0.0", true), release("v2.0.0", false, true)}, std::nullopt},
       }) {
    auto picked = pick_release(c.feed);
    EXPECT_EQ(picked ? std::optional(picked->version) : std::nullopt, c.version);
  }
  auto picked = pick_release({release("v1.3.0")});
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->html_url, "https://example.invalid/v1.3.0");
}

// Keys outside the record, such as `assets` and `body`, are ignored, but a release without `draft`
// fails the whole list, even after a good one. The two text pieces form a single line, so column
// 118 is counted from the start of the list.
TEST(ReleaseFeed, OneBadReleaseFailsTheList) {
  auto feed = json::read_bytes<std::vector<GitHubRelease>>(
      R"([{"tag_name":"v1","html_url":"u","prerelease":false,"draft":false,"assets":[],"body":"notes","id":5}])");
  ASSERT_TRUE(feed) << error_of(feed);
  EXPECT_EQ(feed->size(), 1u);
  EXPECT_EQ(error_of(json::read_bytes<std::vector<GitHubRelease>>(
                R"([{"tag_name":"v1","html_url":"u","prerelease":false,"draft":false},)"
                R"({"tag_name":"v2","html_url":"u","prerelease":false}])")),
            "missing field `draft` at line 1 column 118");
}

}  // namespace
}  // namespace vantrel::types::api
