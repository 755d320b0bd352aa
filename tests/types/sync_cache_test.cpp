// "last-sync.json": written pretty with UTC times, read back, and the test of what changed since.

#include "types/api/sync_cache.hpp"

#include <gtest/gtest.h>

#include "record_reading.hpp"

namespace vantrel::types::api {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
// function that returns one. A bad text marks the test as failed, and the parsed value is still
// handed back.
json::DateTime at(std::string_view text) {
  json::DateTimeParse parsed = json::parse_rfc3339(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value;
}

TEST(SyncCache, WritesPrettyUtcTimesAndReadsThemBack) {
  // The input has an offset and varied fractions on purpose: 10:00 at +02:00 must come out as
  // 08:00Z. Fractions are written with three or six digits as needed, and left out when zero.
  const SyncCache cache{
      at("2025-03-01T10:00:00+02:00"),
      {{"agent:reviewer", at("2025-03-01T08:00:00.250Z")}, {"agent:planner", at("2025-03-01T08:00:00.000001Z")}}};
  const std::string text = serialize_sync_cache(cache);
  EXPECT_EQ(text,
            "{\n"
            "  \"last_sync\": \"2025-03-01T08:00:00Z\",\n"
            "  \"agents\": [\n"
            "    {\n"
            "      \"name\": \"agent:reviewer\",\n"
            "      \"synced_at\": \"2025-03-01T08:00:00.250Z\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"agent:planner\",\n"
            "      \"synced_at\": \"2025-03-01T08:00:00.000001Z\"\n"
            "    }\n"
            "  ]\n"
            "}");
  const SyncCache back = testing::read_ok<SyncCache>(text);
  // The text lost the +02:00 offset, yet the times compare equal because they name the same
  // instant.
  EXPECT_EQ(back.last_sync, cache.last_sync);
  EXPECT_EQ(back.agents.at(1).synced_at, cache.agents[1].synced_at);
  // An empty list stays on one line as `[]`, even in the pretty form.
  EXPECT_EQ(serialize_sync_cache({at("2025-03-01T08:00:00Z"), {}}),
            "{\n  \"last_sync\": \"2025-03-01T08:00:00Z\",\n  \"agents\": []\n}");

  // A time without an offset is refused rather than taken as UTC, and both keys of an entry are
  // required.
  testing::expect_outcomes<SyncCache>({
      {R"({"last_sync":"2025-03-01T10:00:00","agents":[]})", "premature end of input"},
      {R"({"last_sync":"2025-03-01T10:00:00Z"})", "missing field `agents`"},
      {R"({"last_sync":"2025-03-01T10:00:00Z","agents":[{"name":"a"}]})", "missing field `synced_at`"},
  });
}

TEST(SyncCache, WhatNeedsSynchronisingAgain) {
  const SyncCache cache{at("2025-03-01T10:00:00Z"),
                        {{"agent:a", at("2025-03-01T09:00:00Z")}, {"agent:a", at("2025-03-02T09:00:00Z")}}};
  // No cache at all, or a name not found in it, means synchronise, however old the change is.
  EXPECT_TRUE(needs_sync(nullptr, "agent:a", at("2020-01-01T00:00:00Z")));
  EXPECT_TRUE(needs_sync(&cache, "agent:b", at("2020-01-01T00:00:00Z")));
  // Only a strictly later change counts, so an equal time needs nothing. One millisecond more
  // does; had the second entry's time on 2 March been used, that check would give false.
  EXPECT_FALSE(needs_sync(&cache, "agent:a", at("2025-03-01T09:00:00Z")));
  EXPECT_TRUE(needs_sync(&cache, "agent:a", at("2025-03-01T09:00:00.001Z")));  // the first entry counts
}

}  // namespace
}  // namespace vantrel::types::api
