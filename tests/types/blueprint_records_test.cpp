// Blueprint, epic and task records: reading, the helpers the commands use, and the pretty JSON
// written back for `blueprint … --json`.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record_reading.hpp"
#include "types/api/blueprint.hpp"
#include "types/api/blueprint_task.hpp"
#include "types/api/plan_sync_response.hpp"

namespace vantrel::types::api {
namespace {

using testing::expect_outcomes;
using testing::read_ok;

// Id, name and status are required, and key case matters. With several fields missing the first in
// declared order is named: `{"id":"b"}` lacks both name and status, and the message names name.
// Null is fine for an optional field such as `epic_count`, but not for a number inside `progress`,
// which has a default instead.
TEST(BlueprintSummary, ReadsAndRefuses) {
  expect_outcomes<BlueprintSummary>({
      {R"({"id":"b","name":"N","status":"draft"})", "ok"},
      {R"({"id":"b","name":"N"})", "missing field `status`"},
      {R"({"id":"b"})", "missing field `name`"},
      {R"({"ID":"b","name":"N","status":"draft"})", "missing field `id`"},
      {R"({"id":"b","name":"N","status":"s","epic_count":null})", "ok"},
      {R"({"id":"b","name":"N","status":"s","progress":{"total":null}})", "invalid type: null, expected u32"},
      {R"(["b","N","draft"])", "ok"},
  });
}

TEST(BlueprintSummary, OptionalFieldsAndProgress) {
  const auto bare = read_ok<BlueprintSummary>(R"({"id":"b","name":"N","status":"draft","created_at":"yesterday"})");
  EXPECT_FALSE(bare.slug || bare.description || bare.epic_count || bare.progress || bare.created_by || bare.project);
  EXPECT_EQ(bare.created_at, "yesterday");  // times are text, never parsed

  // The doubled braces are fmt's escapes for literal ones. The single pair takes the JSON under
  // test, so each call varies `progress` alone.
  auto progress_of = [](std::string_view progress) {
    return read_ok<BlueprintSummary>(fmt::format(R"({{"id":"b","name":"N","status":"s","progress":{}}})", progress))
        .progress;
  };
  // Null means no progress at all, while `{}` is a progress record with zeros. Code that prefers
  // the service's figures over the counts depends on that difference.
  EXPECT_FALSE(progress_of("null"));
  const auto empty = progress_of("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total, 0u);
  EXPECT_EQ(empty->percentage, 0.0);
  // The percentage is kept as sent, even above 100; reading doesn't clamp it.
  EXPECT_EQ(progress_of(R"({"percentage":150})")->percentage, 150.0);
  // By position, 10 is the total and 4 the completed count. An empty array is accepted here
  // because the progress fields all have defaults.
  const auto from_array = progress_of("[10,4]");
  EXPECT_EQ(from_array->total, 10u);
  EXPECT_EQ(from_array->completed, 4u);
  EXPECT_EQ(progress_of("[]")->completed, 0u);
}

// Absent lists read as empty, so callers can loop over them without a check, whereas absent single
// values stay unset.
TEST(BlueprintDetail, ReadsWithEmptyListsAndHeldValues) {
  const auto detail = read_ok<BlueprintDetailResponse>(R"({"data":{"id":"b","name":"N","status":"active"}})").data;
  EXPECT_EQ(detail.status, "active");
  EXPECT_TRUE(detail.epics.empty());
  EXPECT_TRUE(detail.source_artifact_ids.empty());
  EXPECT_FALSE(detail.metadata || detail.review || detail.suggestions || detail.content);

  // `metadata`, `review` and `suggestions` take JSON of whatever shape, from a plain string to an
  // object. Null is the exception: it counts as absent rather than being held as a JSON null.
  const auto reviewed = read_ok<BlueprintDetail>(
      R"({"id":"b","name":"N","status":"s","review":"fine","metadata":null,"suggestions":{"a":[1]}})");
  EXPECT_EQ(reviewed.review, nlohmann::json("fine"));
  EXPECT_FALSE(reviewed.metadata);
  EXPECT_EQ(reviewed.suggestions, nlohmann::json::parse(R"({"a":[1]})"));

  // An error deep inside refuses the whole answer: the task `t` without a name, two lists down, is
  // enough. A list may be left out but may not be null.
  expect_outcomes<BlueprintDetailResponse>({
      {R"({"data":{"id":"b","name":"N"}})", "missing field `status`"},
      {R"({"data":{"id":"b","name":"N","status":"s","epics":null}})", "invalid type: null, expected a sequence"},
      {R"({"data":{"id":"b","name":"N","status":"s","source_artifact_ids":null}})",
       "invalid type: null, expected a sequence"},
      {R"({"data":{"id":"b","name":"N","status":"s","epics":[{"id":"e","name":"E","tasks":[{"id":"t"}]}]}})",
       "missing field `name`"},
      {R"({"data":["b","N","s"]})", "ok"},
      {R"({})", "missing field `data`"},
  });
}

TEST(BlueprintEpic, ReadsTasksAndMetadata) {
  const auto epic = read_ok<BlueprintEpic>(R"({"id":"e","name":"E"})");
  EXPECT_FALSE(epic.status || epic.metadata || epic.progress);
  EXPECT_TRUE(epic.tasks.empty());
  // A bare number is held as metadata too, so code using it must check the kind before treating it
  // as an object.
  EXPECT_EQ(read_ok<BlueprintEpic>(R"({"id":"e","name":"E","metadata":7})").metadata, nlohmann::json(7));
  EXPECT_FALSE(read_ok<BlueprintEpic>(R"({"id":"e","name":"E","metadata":null})").metadata);
  // One element can't fill the required name, so the array is refused by length. The 12 in the
  // message is the record's full field count, not the least number needed.
  expect_outcomes<BlueprintEpic>({
      {R"({"id":"e","name":"E","tasks":null})", "invalid type: null, expected a sequence"},
      {R"(["e"])", "invalid length 1, expected struct BlueprintEpic with 12 elements"},
  });
}

TEST(BlueprintTask, SummaryReadsAndRefuses) {
  // The record keeps the status unset and task_status supplies "pending" when asked, so a missing
  // status can still be written back as null.
  const auto task = read_ok<BlueprintTaskSummary>(R"({"id":"t","name":"T"})");
  EXPECT_FALSE(task.status);
  EXPECT_EQ(task_status(task), "pending");
  // `epic` may be null or missing, but once an object is there it must have its id.
  expect_outcomes<BlueprintTaskSummary>({
      {R"({"id":"t"})", "missing field `name`"},
      {R"({"id":"t","name":"T","has_cloud_job":false})", "ok"},
      {R"({"id":"t","name":"T","has_cloud_job":null})", "ok"},
      {R"({"id":"t","name":"T","epic":null})", "ok"},
      {R"({"id":"t","name":"T","epic":{}})", "missing field `id`"},
  });
}

TEST(BlueprintTask, DetailKeepsCriteriaAndReadsReferences) {
  const auto bare = read_ok<BlueprintTaskDetailResponse>(R"({"data":{"id":"t","name":"T"}})").data;
  EXPECT_TRUE(bare.acceptance_criteria.empty() && bare.dependencies.empty() && bare.linked_sessions.empty());

  // Criteria stay as raw JSON, since the service's entries may be strings, objects or other
  // values; acceptance_criterion_text turns them into text later. References can come as objects
  // or as arrays in the order id, name, status, even mixed in one list.
  const auto detail = read_ok<BlueprintTaskDetail>(R"({
      "id":"t","name":"T","status":"blocked","epic":{"id":"e","name":"Setup"},
      "acceptance_criteria":["works",{"description":"fast"},{"other":1},3],
      "dependencies":[{"id":"d0"},["d1","Setup","completed"]],
      "linked_sessions":[{"id":"s","title":"Run","started_at":"x"}]})");
  EXPECT_EQ(task_status(detail), "blocked");  // the listed fields come first, as in a summary
  ASSERT_EQ(detail.acceptance_criteria.size(), 4u);
  EXPECT_EQ(detail.acceptance_criteria[3], nlohmann::json(3));
  ASSERT_EQ(detail.dependencies.size(), 2u);
  EXPECT_FALSE(detail.dependencies[0].name || detail.dependencies[0].status);
  EXPECT_EQ(detail.dependencies[1].name, "Setup");
  EXPECT_EQ(detail.dependencies[1].status, "completed");
  EXPECT_EQ(detail.linked_sessions.at(0).title, "Run");

  // In array form the fourteen summary fields come first, so "d" in the fifteenth place falls on
  // the first field that the detail adds. Adding a summary field would shift it.
  expect_outcomes<BlueprintTaskDetail>({
      {R"({"id":"t"})", "missing field `name`"},
      {R"({"id":"t","name":"T","dependencies":[{"name":"x"}]})", "missing field `id`"},
      {R"(["t","T",null,null,null,null,null,null,null,null,null,null,null,null,"d"])", "ok"},
  });
}

TEST(BlueprintAnswers, ActiveAndListAnswers) {
  // Three ways of saying that nothing is active must give the same result, and none of them is an
  // error.
  for (std::string_view empty : {"{}", "[]", R"({"active_blueprint":null,"user_tasks":[]})"}) {
    const auto answer = read_ok<ActiveBlueprintDetailResponse>(empty);
    EXPECT_FALSE(answer.active_blueprint) << empty;
    EXPECT_TRUE(answer.user_tasks.empty()) << empty;
  }
  expect_outcomes<ActiveBlueprintDetailResponse>({
      {R"({"user_tasks":null})", "invalid type: null, expected a sequence"},
  });
  EXPECT_TRUE(read_ok<BlueprintListResponse>(R"({"data":[]})").data.empty());
  // One bad item refuses the whole list: the first two blueprints are complete, but nothing is
  // returned because the third has no name.
  expect_outcomes<BlueprintListResponse>({
      {"{}", "missing field `data`"},
      {R"({"data":[{"id":"a","name":"A","status":"s"},{"id":"b","name":"B","status":"s"},{"id":"c"}]})",
       "missing field `name`"},
  });
  // A bare `[]` isn't an empty task list: it is read as the array form of the envelope, which then
  // lacks its `data`.
  expect_outcomes<BlueprintTaskListResponse>({{R"({"data":[]})", "ok"}, {"[]", "invalid length 0"}});
}

TEST(SyncPlanResponse, AllFourFieldsAreRequired) {
  // This goes through the byte reader and the envelope, while the table below reads the inner
  // record by itself.
  const auto answer =
      json::read_bytes<SyncPlanApiResponse>(R"({"data":{"id":"p","slug":"plan","step_count":3,"created":true}})");
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_TRUE(answer->data.created);
  expect_outcomes<SyncPlanResponse>({
      {R"({"id":"p","slug":"s","step_count":3})", "missing field `created`"},
      {R"({"slug":"s"})", "missing field `id`"},
      {R"({"id":"p","slug":"s","step_count":3,"created":null})", "invalid type: null, expected a boolean"},
  });
}

// ---- Helpers ------------------------------------------------------------------------------------

BlueprintSummary blueprint_with(std::string status, std::optional<std::uint32_t> tasks = {},
                                std::optional<std::uint32_t> done = {},
                                std::optional<BlueprintProgress> progress = {}) {
  BlueprintSummary blueprint;
  // The id has to be built before the next line moves `status` away; in the other order it would
  // be made from a moved-from string.
  blueprint.id = status + "-id";
  blueprint.status = std::move(status);
  blueprint.task_count = tasks;
  blueprint.completed_task_count = done;
  blueprint.progress = progress;
  return blueprint;
}

TEST(BlueprintHelpers, ProgressAsTheCommandsShowIt) {
  struct Case {
    BlueprintSummary blueprint;
    std::string shown;
  };
  // Without a progress record the percentage comes from the counts, and no tasks gives 0% rather
  // than a division by zero. Fractions are cut, not rounded: 2 of 3 is 66.6…% and shows as 66%.
  // With a progress record its three figures replace the counts, so 4 of 4 with 99.9 shows 99%,
  // not a recomputed 100%.
  const Case cases[] = {
      {blueprint_with("active", 4, 1), "1/4 25%"},
      {blueprint_with("active"), "0/0 0%"},
      {blueprint_with("active", 3, 2), "2/3 66%"},
      {blueprint_with("active", 4, 1, BlueprintProgress{3, 1, 33.3}), "1/3 33%"},
      {blueprint_with("active", 0, 0, BlueprintProgress{4, 4, 99.9}), "4/4 99%"},  // the service's figure wins
  };
  for (const Case& c : cases) {
    const ProgressFigures figures = progress_figures(c.blueprint);
    EXPECT_EQ(fmt::format("{}/{} {}%", figures.completed, figures.total, whole_percent(figures.percentage)), c.shown);
  }
  // These values have no counterpart in the unsigned result, and converting them directly would be
  // undefined behaviour. NaN and negatives become 0, and too large a value stops at the greatest
  // 32-bit number.
  EXPECT_EQ(whole_percent(std::nan("")), 0u);
  EXPECT_EQ(whole_percent(-3.5), 0u);
  EXPECT_EQ(whole_percent(1e12), 4294967295u);
}

TEST(BlueprintHelpers, EpicFiguresAndDefaultChoice) {
  // Without counts from the service the total is the length of the task list and the completed
  // count is 0. Once set, the counts win: the list still has 3 tasks, yet the figures become 2 of
  // 5.
  BlueprintEpic epic;
  epic.tasks.resize(3);
  EXPECT_EQ(epic_task_figures(epic), (EpicTaskFigures{0, 3}));
  epic.task_count = 5;
  epic.completed_task_count = 2;
  EXPECT_EQ(epic_task_figures(epic), (EpicTaskFigures{2, 5}));

  // The order of choice is the first active, then the first draft, then the first of the list.
  // Here the draft comes earlier but index 2 is chosen, and of the two active ones the earlier.
  // The result points into the given list, so the list must outlive it.
  const std::vector<BlueprintSummary> drafts_and_active = {blueprint_with("archived"), blueprint_with("draft"),
                                                           blueprint_with("active"), blueprint_with("active")};
  EXPECT_EQ(default_blueprint(drafts_and_active), &drafts_and_active[2]);
  const std::vector<BlueprintSummary> drafts = {blueprint_with("completed"), blueprint_with("draft")};
  EXPECT_EQ(default_blueprint(drafts), &drafts[1]);
  const std::vector<BlueprintSummary> neither = {blueprint_with("Active"), blueprint_with("archived")};
  EXPECT_EQ(default_blueprint(neither), &neither[0]);
  // An empty list gives a null pointer, which callers must check before using the result.
  EXPECT_EQ(default_blueprint({}), nullptr);
}

// These tasks share the id "t" and have no name, so tests tell them apart by status or by address,
// not by id.
BlueprintTaskSummary task_in(std::optional<std::string> status, std::optional<EpicRef> epic = {}) {
  BlueprintTaskSummary task;
  task.id = "t";
  task.status = std::move(status);
  task.epic = std::move(epic);
  return task;
}

TEST(TaskHelpers, StatusCountsTreatUnknownAndMissingAsPending) {
  const std::vector<BlueprintTaskSummary> tasks = {task_in(std::nullopt),  task_in("pending"),   task_in("weird"),
                                                   task_in("in_progress"), task_in("completed"), task_in("completed"),
                                                   task_in("blocked"),     task_in("skipped"),   task_in("Completed")};
  // The figures are pending, in progress, completed, blocked and skipped. The 4 pending are the
  // missing status, "pending", "weird" and "Completed", as case matters; with 1, 2, 1 and 1 they
  // add up to the 9 tasks, so no task is dropped.
  EXPECT_EQ(count_task_statuses(tasks), (TaskStatusCounts{4, 1, 2, 1, 1}));
  EXPECT_EQ(count_task_statuses({}), TaskStatusCounts{});
}

TEST(TaskHelpers, GroupsByEpicInOrderOfFirstOccurrence) {
  // Epics are ordered by their first task, but tasks without an epic form one group at the end:
  // the second task has none, and its group still comes after "e1". Grouping goes by epic id,
  // which joins the first and fourth tasks although just one of them carries the name.
  const std::vector<BlueprintTaskSummary> tasks = {task_in("a", EpicRef{"e2", std::nullopt}), task_in("b"),
                                                   task_in("c", EpicRef{"e1", "One"}),
                                                   task_in("d", EpicRef{"e2", "Two"}), task_in("e")};
  const std::vector<TaskGroup> groups = group_tasks_by_epic(tasks);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].epic_id, "e2");
  EXPECT_EQ(groups[0].epic_name, "Two");  // the first task that names the epic
  // The groups hold pointers to the original tasks, in input order, so the task list must stay
  // alive and unchanged while they are in use.
  EXPECT_EQ(groups[0].tasks, (std::vector<const BlueprintTaskSummary*>{&tasks[0], &tasks[3]}));
  EXPECT_EQ(groups[1].epic_name, "One");
  EXPECT_FALSE(groups[2].epic_id);
  EXPECT_EQ(groups[2].tasks, (std::vector<const BlueprintTaskSummary*>{&tasks[1], &tasks[4]}));
  EXPECT_TRUE(group_tasks_by_epic({}).empty());
}

TEST(TaskHelpers, AssigneeAndCriteriaTexts) {
  BlueprintTaskSummary task;
  EXPECT_FALSE(assignee_name(task));
  // UserRef lists id, email, name. The name is preferred and the email is the fallback; an id
  // alone gives no result, so the caller decides what to show.
  task.assigned_to = UserRef{"u", "a@b.c", std::nullopt};
  EXPECT_EQ(assignee_name(task), "a@b.c");
  task.assigned_to->name = "Ann";
  EXPECT_EQ(assignee_name(task), "Ann");
  task.assigned_to = UserRef{"u", std::nullopt, std::nullopt};
  EXPECT_FALSE(assignee_name(task));

  // A string is its own text and an object gives its `description`. If that isn't a string a fixed
  // text stands in, so a malformed entry can't stop the display. An array is written as compact
  // JSON, with keys sorted because nlohmann::json keeps objects in key order: "a" comes before "b"
  // whatever the input order.
  EXPECT_EQ(acceptance_criterion_text("works"), "works");
  EXPECT_EQ(acceptance_criterion_text(nlohmann::json::parse(R"({"description":"fast","id":1})")), "fast");
  EXPECT_EQ(acceptance_criterion_text(nlohmann::json::parse(R"({"description":5})")), "Unknown criterion");
  EXPECT_EQ(acceptance_criterion_text(nlohmann::json::parse(R"([{"b":1,"a":2.5}])")), R"([{"a":2.5,"b":1}])");
}

// ---- Writing ------------------------------------------------------------------------------------

TEST(BlueprintJson, BareTaskWritesEveryKeyWithNullsInDeclaredOrder) {
  BlueprintTaskSummary task;
  task.id = "t1";
  task.name = "Write \"docs\"";
  const BlueprintTaskSummary tasks[] = {task};
  // Unset fields are written as null instead of being left out, unlike in ApiResponse, so scripts
  // reading the output find the same keys for each task. The full text is compared because key
  // order and indentation are part of the output.
  EXPECT_EQ(serialize_blueprint_task_summary(tasks),
            "[\n"
            "  {\n"
            "    \"id\": \"t1\",\n"
            "    \"name\": \"Write \\\"docs\\\"\",\n"
            "    \"status\": null,\n"
            "    \"priority\": null,\n"
            "    \"sort_order\": null,\n"
            "    \"assigned_to\": null,\n"
            "    \"epic\": null,\n"
            "    \"estimated_minutes\": null,\n"
            "    \"session_count\": null,\n"
            "    \"has_cloud_job\": null,\n"
            "    \"created_at\": null,\n"
            "    \"updated_at\": null,\n"
            "    \"started_at\": null,\n"
            "    \"completed_at\": null\n"
            "  }\n"
            "]");
  // An empty list stays on one line, without a break between the brackets.
  EXPECT_EQ(serialize_blueprint_task_summary({}), "[]");
}

TEST(BlueprintJson, SummaryWritesProgressAsFloatAndNestedReferences) {
  // The percentage is given as the integer 50 but must be written as 50.0, so that its type in the
  // output doesn't change with its value.
  BlueprintSummary blueprint = blueprint_with("active", 2, 1, BlueprintProgress{2, 1, 50});
  blueprint.name = "Plan";
  blueprint.created_by = UserRef{"u1", std::nullopt, "Ann"};
  const BlueprintSummary list[] = {blueprint};
  const std::string text = serialize_blueprint_summary(list);
  // A contiguous piece is searched for, so the check covers the order of neighbouring keys and the
  // deeper indentation as well as the values.
  EXPECT_NE(text.find("    \"progress\": {\n"
                      "      \"total\": 2,\n"
                      "      \"completed\": 1,\n"
                      "      \"percentage\": 50.0\n"
                      "    },\n"
                      "    \"created_by\": {\n"
                      "      \"id\": \"u1\",\n"
                      "      \"email\": null,\n"
                      "      \"name\": \"Ann\"\n"
                      "    },\n"
                      "    \"project\": null,\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("    \"completed_at\": null\n  }\n]")) << text;

  // JSON has no NaN, so such a percentage is written as null and the document stays valid. Reading
  // it back would fail, though, since a null number in `progress` is refused.
  BlueprintSummary unknown = blueprint;
  unknown.progress->percentage = std::nan("");
  const BlueprintSummary unknown_list[] = {unknown};
  EXPECT_NE(serialize_blueprint_summary(unknown_list).find("\"completed\": 1,\n      \"percentage\": null\n"),
            std::string::npos);
  EXPECT_EQ(serialize_blueprint_summary({}), "[]");
}

TEST(BlueprintJson, DetailWritesAllKeysListsAndHeldValues) {
  // The input puts "z" before "a" and sets `review` to null, to show what doesn't survive reading:
  // the key order inside held JSON, and the difference between null and absent.
  const auto detail = read_ok<BlueprintDetail>(
      R"({"id":"b","name":"N","status":"draft","metadata":{"z":1,"a":[true]},"review":null,
          "epics":[{"id":"e","name":"E","tasks":[]}]})");
  const std::string text = serialize_blueprint_detail(detail);
  EXPECT_TRUE(
      text.starts_with("{\n  \"id\": \"b\",\n  \"name\": \"N\",\n  \"status\": \"draft\",\n  \"slug\": null,\n"))
      << text;
  // Record fields keep their declared order, while keys inside `metadata` come out sorted. Held
  // JSON is indented to the depth where it stands, and the unset `review` is written as null just
  // like the fields that weren't in the input.
  EXPECT_NE(text.find("  \"content\": null,\n"
                      "  \"source_artifact_ids\": [],\n"
                      "  \"metadata\": {\n"
                      "    \"a\": [\n"
                      "      true\n"
                      "    ],\n"
                      "    \"z\": 1\n"
                      "  },\n"
                      "  \"suggestions\": null,\n"
                      "  \"review\": null,\n"
                      "  \"reviewed_at\": null,\n"
                      "  \"review_model\": null,\n"
                      "  \"epics\": [\n"
                      "    {\n"
                      "      \"id\": \"e\",\n"),
            std::string::npos)
      << text;
  // The nested empty list is `[]` too, and `epics` is the last key of the detail.
  EXPECT_NE(text.find("      \"updated_at\": null,\n      \"tasks\": []\n    }\n  ]\n}"), std::string::npos) << text;
  // What was written reads back as the same record.
  EXPECT_EQ(serialize_blueprint_detail(read_ok<BlueprintDetail>(text)), text);
}

}  // namespace
}  // namespace vantrel::types::api
