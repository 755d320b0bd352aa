// Organisation, project, repository, resolution and experiment answers of the service.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "types/api/api_response.hpp"
#include "types/api/experiment.hpp"
#include "types/api/organization.hpp"
#include "types/api/project.hpp"
#include "types/api/repository.hpp"
#include "types/api/resolved_context.hpp"

namespace vantrel::types::api {
namespace {

// "ok", or the reading error without its position.
template <class T>
std::string outcome_of(std::string_view text) {
  auto result = json::read_text<T>(text);
  if (result) return "ok";
  std::string message = result.error().to_string();
  // An error without a position is kept whole: find then returns npos, and substr with that length
  // takes everything.
  return message.substr(0, message.find(" at line "));
}

// Reads a text that is expected to be valid. On failure it records a test failure with the text
// and the error, then returns a default record, so the test carries on and T must be default
// constructible. ADD_FAILURE is used because the ASSERT macros return without a value and cannot
// stand in a function that returns a record.
template <class T>
T read_record(std::string_view text) {
  auto result = json::read_text<T>(text);
  if (!result) {
    ADD_FAILURE() << text << ": " << result.error().to_string();
    return T{};
  }
  return std::move(result).value();
}

// One row of a table. The texts are owned strings, since rows mix plain literals with texts put
// together by repository() and experiment().
struct Case {
  std::string input;
  std::string expected;  // "ok" or the error without its position
};

// Taking the outcome as a function pointer lets one plain function serve every record type;
// callers pass outcome_of for the type under test. The input is printed on failure because all
// rows share this line.
void check_table(const std::vector<Case>& cases, std::string (*outcome)(std::string_view)) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// ---- ProjectResolution ---------------------------------------------------------------------------

TEST(ProjectResolution, ReadsEveryShapeOfVerdict) {
  // Only matched is required, which is why the one-element array [true] is a complete verdict.
  // What is present must still be whole: each candidate in projects needs its organization, and a
  // matched project needs its slug.
  check_table(
      {
          {R"({"data":{"matched":false}})", "ok"},
          {R"({"data":{}})", "missing field `matched`"},
          {R"({"data":{"matched":null}})", "invalid type: null, expected a boolean"},
          {R"({"data":[true]})", "ok"},
          {R"({"data":{"matched":false,"ambiguous":true,"projects":[{"id":"p","name":"P","slug":"p"}]}})",
           "missing field `organization`"},
          {R"({"data":{"matched":true,"project":{"id":"p","name":"P"}}})", "missing field `slug`"},
          {R"([])", "invalid length 0, expected struct ProjectResolutionResponse with 1 element"},
      },
      &outcome_of<ProjectResolutionResponse>);
}

TEST(ProjectResolution, MatchedAnswerNamesOrganisationAndProject) {
  // The unknown key is skipped together with everything nested in it. The project comes as an
  // array inside a keyed object, so the choice between keys and positions is made per record, not
  // once for the whole text.
  auto answer = read_record<ProjectResolutionResponse>(R"({"data":{
      "matched": true, "unknown": {"deep": [1, 2]},
      "organization": {"id": "o1", "name": "Acme", "slug": "acme"},
      "project": ["p1", "Web", "web"],
      "resolution_method": "legacy_slug_match"}})");
  const ProjectResolution& r = answer.data;
  EXPECT_TRUE(r.matched);
  // Both optionals are dereferenced below, so the test has to stop here if either is unset.
  ASSERT_TRUE(r.organization && r.project);
  EXPECT_EQ(r.organization->slug, "acme");
  EXPECT_EQ(r.project->id, "p1");
  EXPECT_EQ(r.project->slug, "web");
  EXPECT_EQ(r.resolution_method, "legacy_slug_match");
  EXPECT_FALSE(r.is_ambiguous());
  EXPECT_FALSE(r.projects || r.suggestions || r.message);
}

TEST(ProjectResolution, OnlyTrueCountsAsAmbiguous) {
  // A null leaves the field unset, and is_ambiguous() treats that as false.
  EXPECT_FALSE(read_record<ProjectResolution>(R"({"matched":false,"ambiguous":null})").ambiguous.has_value());
  EXPECT_FALSE(read_record<ProjectResolution>(R"({"matched":false,"ambiguous":null})").is_ambiguous());
  // An unset optional does not equal false, so this also proves that an explicit false is kept as
  // a value and not folded into absence.
  EXPECT_EQ(read_record<ProjectResolution>(R"({"matched":false,"ambiguous":false})").ambiguous, false);
  // The two candidates share name and slug and differ in id and organization, so the organization
  // has to be read for each. The second one is positional at both levels, its organization being a
  // nested array.
  auto r = read_record<ProjectResolution>(R"({"matched":false,"ambiguous":true,"projects":[
      {"id":"p1","name":"Web","slug":"web","organization":{"id":"o1","name":"Acme","slug":"acme"}},
      ["p2","Web","web",["o2","Beta","beta"]]]})");
  EXPECT_TRUE(r.is_ambiguous());
  ASSERT_EQ(r.projects->size(), 2u);
  EXPECT_EQ((*r.projects)[1].organization.name, "Beta");
}

TEST(ProjectResolution, UnmatchedAnswerCarriesSuggestionsAndMessage) {
  auto r = read_record<ProjectResolution>(
      R"({"matched":false,"message":"No project","suggestions":[{"id":"o","name":"Acme","slug":"acme"}]})");
  EXPECT_EQ(r.message, "No project");
  ASSERT_EQ(r.suggestions->size(), 1u);
  EXPECT_EQ((*r.suggestions)[0].slug, "acme");
  // An empty list of suggestions stays a set optional with no elements.
  EXPECT_TRUE(read_record<ProjectResolution>(R"({"matched":false,"suggestions":[]})").suggestions->empty());
}

// ---- Organization and the lists --------------------------------------------------------------------

TEST(Organization, ReadsFieldsAndRefusesBadDates) {
  // A date without a time is a valid beginning of a timestamp that stops too soon, hence
  // "premature end of input" and not a complaint about its characters.
  check_table(
      {
          {R"({"id":"o","name":"Acme","slug":"acme"})", "ok"},
          {R"({"id":"o","name":"Acme","slug":"acme","created_at":"2025-03-01"})", "premature end of input"},
          {R"({"id":"o","name":"Acme"})", "missing field `slug`"},
          {R"(["o","Acme","acme"])", "ok"},
      },
      &outcome_of<Organization>);
}

TEST(Organization, KeepsTheServiceWords) {
  // The project_count is the largest value 32 unsigned bits can hold, so this also covers the
  // upper edge of the range.
  auto o = read_record<Organization>(R"({"id":"o","name":"Acme","slug":"acme","permission_level":"org_user",
      "member_count":12,"project_count":4294967295,"created_at":"2025-03-01T10:30:00+01:00"})");
  EXPECT_EQ(o.permission_level, "org_user");
  EXPECT_EQ(o.member_count, 12u);
  EXPECT_EQ(o.project_count, 4294967295u);
  ASSERT_TRUE(o.created_at);
  // The offset is applied and not kept: 10:30 at +01:00 is written back as 09:30Z.
  EXPECT_EQ(json::format_rfc3339(*o.created_at), "2025-03-01T09:30:00Z");
  auto bare = read_record<Organization>(R"({"id":"o","name":"Acme","slug":"acme"})");
  EXPECT_FALSE(bare.created_at || bare.updated_at || bare.permission_level || bare.member_count || bare.project_count);
}

TEST(OrganizationList, EmptyDataIsAnEmptyListAndDataIsRequired) {
  using List = ApiResponse<std::vector<Organization>>;
  EXPECT_TRUE(read_record<List>(R"({"data":[],"meta":{"total":0},"_links":["x"]})").data.empty());
  // A null is not taken for an empty list. In the last row the first organization is complete and
  // the second lacks its slug, which refuses the whole list; no partial result is returned.
  check_table(
      {
          {R"({"data":null})", "invalid type: null, expected a sequence"},
          {R"({"meta":{}})", "missing field `data`"},
          {R"({"data":[{"id":"o","name":"A","slug":"a"},{"id":"o2","name":"B"}]})", "missing field `slug`"},
      },
      &outcome_of<List>);
  EXPECT_EQ(read_record<OrganizationResponse>(R"({"data":{"id":"o","name":"Acme","slug":"acme"}})").data.name, "Acme");
}

// ---- Project --------------------------------------------------------------------------------------

TEST(Project, ReadsFieldsAndDates) {
  // The two bad dates fail differently: month 13 is well formed but out of range, while the bare
  // date ends too early. In the last row `data` is just an unknown key of the project and is
  // skipped, although the same name is the envelope's key in ProjectResponse.
  check_table(
      {
          {R"({"id":"p","name":"Web","slug":"web","organization_id":"o"})", "ok"},
          {R"({"id":"p","name":"Web","slug":"web"})", "missing field `organization_id`"},
          {R"({"id":"p","name":"Web","slug":"web","organization_id":"o","created_at":"2025-13-01T00:00:00Z"})",
           "input is out of range"},
          {R"({"id":"p","name":"Web","slug":"web","organization_id":"o","created_at":"2025-03-01"})",
           "premature end of input"},
          {R"({"id":"p","name":"Web","slug":"web","organization_id":"o","data":{"x":[null]}})", "ok"},
      },
      &outcome_of<Project>);
  EXPECT_EQ(outcome_of<ProjectResponse>(R"({"data":null})"), "invalid type: null, expected struct Project");
  auto p = read_record<ProjectResponse>(
      R"({"data":{"id":"p","name":"Web","slug":"web","organization_id":"o","description":"","project_type":"workspace"}})");
  // An empty description is kept as an empty text; an unset optional would not compare equal to
  // "".
  EXPECT_EQ(p.data.description, "");
  EXPECT_EQ(p.data.project_type, "workspace");
}

// ---- RepositoryInfo and its two envelopes ------------------------------------------------------------

constexpr std::string_view five_texts =
    R"("id":"r","name":"web","remote_url":"https://h/a/web","project_id":"p","organization_id":"o")";

// Builds a repository with its five required texts. The extra members are pasted in directly
// behind them, so a non-empty extra has to begin with a comma.
std::string repository(std::string_view extra = {}) {
  return "{" + std::string(five_texts) + std::string(extra) + "}";
}

TEST(RepositoryInfo, ReadsByTheTable) {
  // When several fields are missing, the first in field order is reported: the third row lacks
  // both name and project_id, and the error names name. A null created_at is unset, but the number
  // 0 is refused and not read as a point in time. By position, five of the seven elements are
  // enough, because the last two are optional.
  check_table(
      {
          {repository(), "ok"},
          {R"({"id":"r","name":"web","remote_url":"u","organization_id":"o"})", "missing field `project_id`"},
          {R"({"id":"r","remote_url":"u","organization_id":"o"})", "missing field `name`"},
          {repository(R"(,"created_at":null)"), "ok"},
          {repository(R"(,"created_at":"2025-03-01"})"), "premature end of input"},
          {repository(R"(,"created_at":0)"),
           "invalid type: integer `0`, expected an RFC 3339 formatted date and time string"},
          {R"({"id":"r","name":"web","remote_url":"u","project_id":"p","organization_id":null})",
           "invalid type: null, expected a string"},
          {R"(["r","web","u","p","o"])", "ok"},
          {R"(["r","web","u","p"])", "invalid length 4, expected struct RepositoryInfo with 7 elements"},
      },
      &outcome_of<RepositoryInfo>);
}

TEST(RepositoryInfo, CreatedAtIsAnInstantInUtc) {
  auto r = read_record<RepositoryInfo>(
      repository(R"(,"session_visibility":"team-only","created_at":"2025-06-30T23:30:00+02:00")"));
  EXPECT_EQ(r.session_visibility, "team-only");
  ASSERT_TRUE(r.created_at);
  // Two hours are taken off for the +02:00 offset, so 23:30 becomes 21:30Z on the same day.
  EXPECT_EQ(json::format_rfc3339(*r.created_at), "2025-06-30T21:30:00Z");
  auto bare = read_record<RepositoryInfo>(repository());
  EXPECT_FALSE(bare.session_visibility || bare.created_at);
}

TEST(RepositoryLookupResponse, NullOrMissingDataIsNoRepository) {
  // Three ways of saying that no repository was found: a null, a missing key even with meta
  // present, and a null in the first slot of an array.
  EXPECT_FALSE(read_record<RepositoryLookupResponse>(R"({"data":null})").data);
  EXPECT_FALSE(read_record<RepositoryLookupResponse>(R"({"meta":{"hint":1}})").data);
  EXPECT_FALSE(read_record<RepositoryLookupResponse>(R"([null])").data);
  // By key, data may be left out, but by position its slot must be there, if only as null. That is
  // why [null] reads and [] does not.
  EXPECT_EQ(outcome_of<RepositoryLookupResponse>(R"([])"),
            "invalid length 0, expected struct RepositoryLookupResponse with 2 elements");
  // Only absence counts as "no repository". One that is present but incomplete is an error, so a
  // damaged answer is not mistaken for an empty lookup.
  EXPECT_EQ(outcome_of<RepositoryLookupResponse>(
                R"({"data":{"id":"r","name":"web","project_id":"p","organization_id":"o"}})"),
            "missing field `remote_url`");
  auto found = read_record<RepositoryLookupResponse>("{\"data\":" + repository() + ",\"meta\":[1]}");
  ASSERT_TRUE(found.data);
  EXPECT_EQ(found.data->remote_url, "https://h/a/web");
  // meta is kept as the JSON that was sent, here an array, with no shape required of it.
  EXPECT_EQ(found.meta, nlohmann::json::array({1}));
}

TEST(RepositoryCreateResponse, DataIsRequired) {
  // The null that means "not found" in a lookup is refused here, since this answer has to carry a
  // repository.
  EXPECT_EQ(outcome_of<RepositoryCreateResponse>(R"({"data":null})"),
            "invalid type: null, expected struct RepositoryInfo");
  EXPECT_EQ(read_record<RepositoryCreateResponse>("{\"data\":" + repository() + ",\"x\":{}}").data.id, "r");
}

// ---- Experiment ------------------------------------------------------------------------------------

constexpr std::string_view experiment_head = R"("id":"e","slug":"faster","agent_name":"reviewer","status":"running")";

// Works like repository(): the required members come first, and a non-empty extra has to bring its
// own leading comma.
std::string experiment(std::string_view extra = {}) {
  return "{" + std::string(experiment_head) + std::string(extra) + "}";
}

TEST(Experiment, ReadsByTheTable) {
  // session_counts may be absent, but when present it needs control, variant and total. The first
  // one missing in that order is reported, so {"variant":1} is refused for control although total
  // is missing as well. In the positional row the null fills the optional slot that comes before
  // the required status.
  check_table(
      {
          {experiment(), "ok"},
          {R"({"id":"e","slug":"s","agent_name":"a"})", "missing field `status`"},
          {R"({"id":"e","agent_name":"a"})", "missing field `slug`"},
          {experiment(R"(,"created_at":1700000000)"),
           "invalid type: integer `1700000000`, expected an RFC 3339 formatted date and time string"},
          {experiment(R"(,"created_at":"yesterday")"), "input contains invalid characters"},
          {experiment(R"(,"session_counts":{"control":1,"total":2})"), "missing field `variant`"},
          {experiment(R"(,"session_counts":{"variant":1})"), "missing field `control`"},
          {R"(["e","s","a",null,"draft"])", "ok"},
      },
      &outcome_of<Experiment>);
  EXPECT_EQ(outcome_of<ExperimentResponse>(R"({})"), "missing field `experiment`");
}

TEST(Experiment, KeepsValuesAsSent) {
  EXPECT_EQ(read_record<ExperimentResponse>("{\"experiment\":" + experiment() + "}").experiment.agent_name, "reviewer");
  // The two configs are held as raw JSON, so one can be an object and the other an array.
  // session_counts is read by position, in the order control, variant, total.
  auto x = read_record<Experiment>(R"({"id":"e","slug":"s","agent_name":"a","status":"paused",
      "control_config":{"model":"m"},"variant_config":[1,"two"],"created_at":"2025-06-30T23:30:00-02:00",
      "session_counts":[3,4,99],"sufficient_data":null,"extra":{"x":[]}})");
  EXPECT_EQ(x.status, "paused");
  EXPECT_EQ((*x.control_config)["model"], "m");
  EXPECT_EQ(*x.variant_config, nlohmann::json::parse(R"([1,"two"])"));
  // A negative offset moves the time forward: 23:30 at -02:00 is 01:30Z on the next day, which
  // here also crosses into July.
  EXPECT_EQ(json::format_rfc3339(*x.created_at), "2025-07-01T01:30:00Z");
  ASSERT_TRUE(x.session_counts);
  EXPECT_EQ(x.session_counts->control, 3u);
  EXPECT_EQ(x.session_counts->variant, 4u);
  EXPECT_EQ(x.session_counts->total, 99u);  // not checked against the parts
  // This checks that the optional is unset: null means no verdict was given, which is different
  // from a stored false.
  EXPECT_FALSE(x.sufficient_data);
  // A null control_config leaves the optional unset instead of storing a JSON null in it, so
  // testing the optional is enough to know whether there is a config.
  auto bare = read_record<Experiment>(experiment(R"(,"control_config":null,"session_counts":null)"));
  EXPECT_FALSE(bare.project_id || bare.control_config || bare.variant_config || bare.created_at || bare.updated_at ||
               bare.session_counts || bare.sufficient_data);
}

// ---- ResolvedContext (the resolution cache file) ----------------------------------------------------

TEST(ResolvedContext, ReadsTheCacheFile) {
  // project_id is optional but comes before the required project_slug, so the positional form
  // needs a null to hold its place, and three elements stop short of the slug. The trailing
  // cached_at can simply be left off.
  check_table(
      {
          {R"({"org_id":"o","org_name":"A","org_slug":"a","project_slug":"w"})", "ok"},
          {R"({"org_id":"o","org_name":"A","org_slug":"a","project_id":"p"})", "missing field `project_slug`"},
          {R"(["o","A","a",null,"w"])", "ok"},
          {R"(["o","A","a"])", "invalid length 3, expected struct ResolvedContext with 6 elements"},
      },
      &outcome_of<ResolvedContext>);
  auto bare = read_record<ResolvedContext>(
      R"({"org_id":"o","org_name":"A","org_slug":"a","project_id":null,"project_slug":"w"})");
  EXPECT_FALSE(bare.project_id || bare.cached_at);
  // Writing puts out each field in record order and gives unset ones as null. cached_at therefore
  // appears in the output although the text that was read did not have it.
  EXPECT_EQ(json::write_compact(bare),
            R"({"org_id":"o","org_name":"A","org_slug":"a","project_id":null,"project_slug":"w","cached_at":null})");
}

}  // namespace
}  // namespace vantrel::types::api
