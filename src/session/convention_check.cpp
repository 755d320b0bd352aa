/*
 * Judges a submitted prompt against the team's conventions and turns a confirmed breach into a
 * hook reply. Control runs through a chain of early exits (parse, keyword test, cached
 * conventions, timed agent run, confidence, convention lookup, existing override), and leaving at
 * one of them returns nothing, which allows the prompt. What survives is reported to the service
 * when a client and organisation are set, then built into an allow, notice or block response.
 * Notices and blocks are stored in the challenge tracker, if there is one, before the reply is
 * returned.
 */
#include "session/convention_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "output/debug_log.hpp"
#include "runtime/uuid.hpp"
#include "services/client/session_endpoints.hpp"
#include "session/haiku_service.hpp"
#include "text/case.hpp"
#include "text/char_class.hpp"
#include "text/debug_text.hpp"
#include "text/rfc3339.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "types/api/hook_input.hpp"

namespace vantrel::session {
namespace {

constexpr std::string_view convention_check_log = "USER_PROMPT_SUBMIT";
// Inclusive: a confidence of exactly 0.7 still counts as a violation, 0.69 lets the prompt
// through.
constexpr double least_confidence = 0.7;
// Only changes the wording of a notice, not whether one is given.
constexpr double firm_confidence = 0.85;
constexpr std::size_t sanitized_characters = 500;

// The name a challenge is shown under.
std::string convention_name(const types::api::PlaybookConvention& convention) {
  return fmt::format("{}/{}", convention.category, convention.key);
}

// Zero-width characters and direction marks, the word joiner block, the soft hyphen, the byte
// order mark and the variation selectors. They don't show on screen but would split a word that
// sanitize_for_prompt searches for.
bool is_invisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x206F) || c == 0x00AD || c == 0xFEFF ||
         (c >= 0xFE00 && c <= 0xFE0F);
}

// Tab and newline stay so that the layout of a text survives. A carriage return is removed, so
// "\r\n" becomes "\n". The second range is DEL and the C1 controls.
bool is_removed_control(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F);
}

// Replaces every ASCII-case-insensitive occurrence of `word` until none is left.
void replace_ignoring_case(std::string& text, std::string_view word, std::string_view replacement) {
  while (true) {
    // ASCII lowering keeps every byte in its place, so an offset found in the copy is valid in the
    // original. The word must be given in lower case, and the replacement must not contain it in
    // any casing, or the loop would not end.
    const std::string lower = text::to_ascii_lower(text);
    const std::size_t at = lower.find(word);
    if (at == std::string::npos) return;
    text.replace(at, word.size(), replacement);
  }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Going on behind the inserted text keeps a replacement from being searched again, so `to` may
    // contain `from`. An empty `from` would match at every step and must not be passed.
    at += to.size();
  }
}

std::string two_decimals(double value) {
  return fmt::format("{:.2f}", value);
}

}  // namespace

std::string_view enforcement_name(ConventionEnforcement enforcement) {
  switch (enforcement) {
    case ConventionEnforcement::LogOnly:
      return "LogOnly";
    case ConventionEnforcement::Block:
      return "Block";
    case ConventionEnforcement::Challenge:
      return "Challenge";
  }
  return "Challenge";
}

std::string_view enforcement_reason(ConventionEnforcement enforcement) {
  switch (enforcement) {
    case ConventionEnforcement::LogOnly:
      return "Convention deviation detected (challenge_on_deviation=false, log-only)";
    case ConventionEnforcement::Block:
      return "Convention blocked (severity: error)";
    case ConventionEnforcement::Challenge:
      return "Convention challenged";
  }
  return "Convention challenged";
}

// The flag is tested before the severity, so a convention with severity "error" and
// challenge_on_deviation=false is still only logged. Severity is compared trimmed and in lower
// case: " Error " blocks, while a missing or different severity gives a challenge.
ConventionEnforcement enforcement_for(const types::api::PlaybookConvention& convention) {
  if (!convention.challenge_on_deviation) return ConventionEnforcement::LogOnly;
  if (convention.challenge_severity &&
      text::to_ascii_lower(text::trim_white_space(*convention.challenge_severity)) == "error")
    return ConventionEnforcement::Block;
  return ConventionEnforcement::Challenge;
}

bool has_tech_keywords(std::string_view prompt) {
  const std::string lower = text::to_lower(prompt);
  // These words match as substrings, so "reinstalling" is caught by "install". The short words
  // further down would hit too much that way ("use" in "user", "add" in "address"), so they are
  // compared with whole words.
  for (std::string_view word :
       {"implement", "install", "configure", "library", "framework", "database", "deploy", "package", "dependency",
        "twilio", "mysql", "sqlite", "mongo", "redis", "postgres", "sendgrid", "stripe", "azure"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  std::size_t at = 0;
  std::size_t word_start = 0;
  auto is_short_word = [](std::string_view word) {
    for (std::string_view candidate : {"auth", "use", "add", "gem", "sms", "aws", "npm", "gcp"}) {
      if (word == candidate) return true;
    }
    return false;
  };
  while (at < lower.size()) {
    const text::DecodedCharacter c = text::decode_utf8_at(lower, at);
    // A decoded length of 0 counts as one byte, so the loop moves forward on input that does not
    // decode.
    const std::size_t length = c.length == 0 ? 1 : c.length;
    // An undecodable byte ends a word just as punctuation or a space does. For "add, then" the
    // comma closes the word "add", and the next word starts right behind it. Two separators in a
    // row give an empty word, which matches no candidate.
    if (!c.valid || !text::is_alphanumeric(c.code_point)) {
      if (is_short_word(std::string_view(lower).substr(word_start, at - word_start))) return true;
      word_start = at + length;
    }
    at += length;
  }
  // The loop tests a word only when a separator follows it, so the last word of a prompt such as
  // "send an sms" is tested here.
  return is_short_word(std::string_view(lower).substr(word_start));
}

std::string sanitize_for_prompt(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (std::size_t at = 0; at < input.size();) {
    const text::DecodedCharacter c = text::decode_utf8_at(input, at);
    const std::size_t length = c.length == 0 ? 1 : c.length;
    // Removal comes before the marker search below: a zero-width space inside "[internal" would
    // otherwise hide the marker from it.
    if (!c.valid || (!is_invisible(c.code_point) && !is_removed_control(c.code_point)))
      text.append(input.substr(at, length));
    at += length;
  }
  replace_ignoring_case(text, "[internal", "[SANITIZED");
  replace_ignoring_case(text, "[end internal", "[END SANITIZED");
  // Escaping comes before the cut, so the limit counts the escaped text. 200 "<" grow to 800
  // characters, of which 500 remain, that is 125 "&lt;".
  replace_all(text, "<", "&lt;");
  replace_all(text, ">", "&gt;");
  replace_all(text, "```", "'''");
  return std::string(text::first_characters(text, sanitized_characters));
}

ConventionResponse build_convention_response(std::string_view, const types::api::ConventionAnalysis& analysis,
                                             const types::api::PlaybookConvention& convention) {
  const ConventionEnforcement enforcement = enforcement_for(convention);
  if (enforcement == ConventionEnforcement::LogOnly) {
    output::debug_log(convention_check_log,
                      "convention {}/{} is log-only (challenge_on_deviation=false), allowing through",
                      convention.category, convention.key);
    // The caller has already sent the override report by this point, so a log-only breach reaches
    // the service although the prompt passes.
    return ConventionAllow{};
  }
  const std::string category = sanitize_for_prompt(convention.category);
  const std::string key = sanitize_for_prompt(convention.key);
  const std::string rationale = sanitize_for_prompt(convention.rationale.value_or("Team standard"));
  // The leading space belongs to the part, so the sentence reads "This request (mysql) conflicts"
  // with a value and "This request conflicts" without one.
  const std::string proposed_part =
      analysis.proposed_value ? fmt::format(" ({})", sanitize_for_prompt(*analysis.proposed_value)) : std::string();

  if (enforcement == ConventionEnforcement::Block) {
    const std::string standard = sanitize_for_prompt(convention.value);
    std::string reason = fmt::format(
        "[vantrel] Prompt blocked by team convention {}/{} (severity: error).\n\nThis request{} conflicts with the "
        "team standard: {}\nRationale: {}\n\nHow to proceed:\n1. Rephrase your request to follow the team standard "
        "({}), or\n2. Ask a playbook admin to record an override or lower this convention's severity in the vantrel "
        "dashboard (Playbooks \xE2\x86\x92 Conventions).\n\nThis deviation has been logged.",
        category, key, proposed_part, standard, rationale, standard);
    // Only the reason holds sanitized text. The id and values go along unchanged, for the
    // challenge record.
    return ConventionBlock{std::move(reason), convention.id, convention.value, analysis.proposed_value};
  }

  // A notice offers the agent's suggested alternative when there is one, whereas a block names the
  // convention's own value.
  const std::string standard = sanitize_for_prompt(analysis.suggested_alternative.value_or(convention.value));
  // Strictly above 0.85 is firm, so exactly 0.85 still reads "may conflict with".
  const std::string_view verb = analysis.confidence > firm_confidence ? "conflicts with" : "may conflict with";
  std::string notice = fmt::format(
      "---\n[Team Convention Notice]\n\nThis request{} {} a team convention.\n\nConvention: {}/{}\nTeam standard: "
      "{}\nRationale: {}\n\nUse AskUserQuestion to offer the user a choice:\n1. Follow the team convention (use "
      "{})\n2. "
      "Proceed with their request (will be logged as exception)\n\nIf they choose option 2, include \"[Override: "
      "{}/{}]\" in your response.\n---",
      proposed_part, verb, category, key, standard, rationale, standard, category, key);
  // The caller reads these four keys through a const object, where operator[] requires the key to
  // exist. A missing proposed value is therefore stored as null and not left out.
  nlohmann::json object = {
      {"context", std::move(notice)},
      {"convention_id", convention.id},
      {"proposed_value", analysis.proposed_value ? nlohmann::json(*analysis.proposed_value) : nlohmann::json(nullptr)},
      {"convention_value", convention.value}};
  return ConventionModify{std::move(object)};
}

runtime::Task<std::string> ChallengeTracker::record_challenge(std::string convention_id, std::string proposed_value,
                                                              std::string convention_value, std::string message,
                                                              std::string agent_session_id,
                                                              std::string convention_name) {
  // Read once and used for both created_at and raised_at, so the text and the instant that
  // window() sorts by describe the same moment.
  const auto now = std::chrono::system_clock::now();
  PendingChallenge challenge{fmt::format("chal_{}", runtime::uuid_v4()),
                             std::move(convention_id),
                             std::move(proposed_value),
                             std::move(convention_value),
                             std::move(message),
                             std::move(agent_session_id),
                             text::format_rfc3339(now, text::UtcSuffix::z),
                             std::move(convention_name),
                             now};
  // Copied before the record is moved into the map, because the id is needed as key and as return
  // value. The record is complete before the lock is taken, so the lock covers only the insertion.
  const std::string id = challenge.id;
  runtime::AsyncRwLock::Guard guard = co_await lock_.lock();
  records_.insert_or_assign(id, std::move(challenge));
  co_return id;
}

runtime::Task<std::vector<PendingChallenge>> ChallengeTracker::challenges() {
  runtime::AsyncRwLock::Guard guard = co_await lock_.lock_shared();
  std::vector<PendingChallenge> all;
  // The map is ordered by id, and ids are random, so this list is not in the order of raising;
  // window() gives that order.
  for (const auto& entry : records_) all.push_back(entry.second);
  co_return all;
}

runtime::Task<ChallengeTracker::Window> ChallengeTracker::window(
    std::optional<std::chrono::system_clock::time_point> after, std::size_t limit) {
  const auto earlier = [](const PendingChallenge* a, const PendingChallenge* b) {
    // Ids are unique as map keys, so the tie-break gives every pair of records a definite order.
    return a->raised_at != b->raised_at ? a->raised_at < b->raised_at : a->id < b->id;
  };
  Window found;
  std::vector<const PendingChallenge*> first;  // sorted, at most `limit`
  runtime::AsyncRwLock::Guard guard = co_await lock_.lock_shared();
  for (const auto& entry : records_) {
    const PendingChallenge* challenge = &entry.second;
    // `after` itself is excluded, so a reader can pass the instant of the last challenge it saw
    // and get the later ones.
    if (after && challenge->raised_at <= *after) continue;
    ++found.count;
    // With limit 0 the challenges are only counted. This must come before the size test, which
    // would otherwise call back() on an empty vector.
    if (limit == 0) continue;
    // Once full, the vector takes a challenge only if it is earlier than the latest one kept,
    // which is dropped for it. With limit 2 and challenges raised at 5, 3 and 4 it goes from [5]
    // to [3, 5] to [3, 4], while count reaches 3.
    if (first.size() == limit) {
      if (!earlier(challenge, first.back())) continue;
      first.pop_back();
    }
    first.insert(std::upper_bound(first.begin(), first.end(), challenge, earlier), challenge);
  }
  found.first.reserve(first.size());
  // The pointers lead into records_, so the copies are made while the shared lock is still held.
  for (const PendingChallenge* challenge : first) found.first.push_back(*challenge);
  co_return found;
}

namespace {
// The shared_ptr is taken by value, so the coroutine itself keeps the conventions alive while it
// waits for the lock. Returning a copy lets the caller run the agent without holding the lock.
runtime::Task<std::optional<std::vector<types::api::PlaybookConvention>>> copy_conventions(
    std::shared_ptr<services::PlaybookCache::Conventions> conventions) {
  runtime::AsyncRwLock::Guard guard = co_await conventions->lock.lock_shared();
  std::optional<std::vector<types::api::PlaybookConvention>> copy = conventions->list;
  co_return copy;
}
}  // namespace

// Leaves parts.runtime null and the limit at its default. The caller must set the runtime before
// check_prompt_conventions uses the parts.
ConventionCheckParts convention_check_parts(services::PlaybookCache cache, std::shared_ptr<services::ApiClient> client,
                                            std::optional<std::string> org_id,
                                            std::shared_ptr<ChallengeTracker> challenges) {
  ConventionCheckParts parts;
  parts.conventions = [conventions = cache.conventions] { return copy_conventions(conventions); };
  parts.is_overridden = [cache](std::string_view id, std::string_view proposed, std::string_view value) {
    return cache.is_overridden(id, proposed, value);
  };
  parts.client = std::move(client);
  parts.org_id = std::move(org_id);
  parts.challenges = std::move(challenges);
  return parts;
}

// Both arguments are references that are read across suspensions, so they must outlive the task.
runtime::Task<std::optional<types::api::HookReply>> check_prompt_conventions(const nlohmann::json& raw,
                                                                             const ConventionCheckParts& parts) {
  json::ReadResult<types::api::UserPromptSubmitEvent> read = types::api::read_user_prompt_submit_event(raw);
  if (!read) {
    output::debug_log("HOOK_SERVICE", "failed to parse UserPromptSubmitEvent: {}", read.error().to_string());
    co_return std::nullopt;
  }
  const types::api::UserPromptSubmitEvent event = std::move(read).value();
  const std::string& agent_session_id = event.common.agent_session_id;
  output::debug_log(convention_check_log, "checking prompt: {} chars (session={})", event.prompt.size(),
                    agent_session_id);
  // The cheap text test comes first, so most of the work, including the lock and the agent run, is
  // skipped for a prompt without a keyword.
  if (!has_tech_keywords(event.prompt)) {
    output::debug_log(convention_check_log, "fast path: no tech keywords, allowing through");
    co_return std::nullopt;
  }
  std::optional<std::vector<types::api::PlaybookConvention>> conventions;
  if (parts.conventions) conventions = co_await parts.conventions();
  if (!conventions || conventions->empty()) {
    output::debug_log(convention_check_log, "no conventions cached, allowing through");
    co_return std::nullopt;
  }
  output::debug_log(convention_check_log, "checking against {} conventions", conventions->size());

  std::optional<types::api::ConventionAnalysis> analysis;
  std::string failure;
  bool failed = false;
  try {
    runtime::Runtime& runtime = *parts.runtime;
    const std::string& prompt = event.prompt;
    const std::vector<types::api::PlaybookConvention>& list = *conventions;
    // An empty result means that the time limit ran out, while a failed run arrives as an
    // exception; the two are logged differently below.
    analysis = co_await haiku_service::within<types::api::ConventionAnalysis>(
        parts.limit, [&](std::shared_ptr<runtime::StopRequest> stop) {
          return haiku_service::check_conventions(runtime, prompt, list, std::move(stop));
        });
  } catch (const std::exception& error) {
    // A separate flag, because what() may return an empty text and so cannot tell whether the run
    // failed.
    failed = true;
    failure = error.what();
  }
  if (failed) {
    output::debug_logger::log_error(convention_check_log,
                                    fmt::format("Haiku check failed, allowing through: {}", failure));
    co_return std::nullopt;
  }
  if (!analysis) {
    output::debug_logger::log_error(convention_check_log, "Haiku check timed out, allowing through");
    co_return std::nullopt;
  }
  if (!analysis->violated || analysis->confidence < least_confidence) {
    output::debug_log(convention_check_log, "no violation detected or low confidence (violated={}, confidence={})",
                      analysis->violated, two_decimals(analysis->confidence));
    co_return std::nullopt;
  }
  if (!analysis->convention_id) {
    output::debug_logger::log_error(convention_check_log, "violation detected but no convention_id, allowing through");
    co_return std::nullopt;
  }
  // Searched in the same copy that the agent was given, so an id that the agent made up ends here.
  // The pointer stays valid because the copy is not changed afterwards.
  const types::api::PlaybookConvention* convention = nullptr;
  for (const auto& candidate : *conventions) {
    if (candidate.id == *analysis->convention_id) {
      convention = &candidate;
      break;
    }
  }
  if (convention == nullptr) {
    output::debug_logger::log_error(convention_check_log,
                                    fmt::format("convention {} not found in cache", *analysis->convention_id));
    co_return std::nullopt;
  }
  // An override is tied to a proposed value, so without one this test is skipped and the check
  // goes on.
  if (analysis->proposed_value && parts.is_overridden &&
      parts.is_overridden(convention->id, *analysis->proposed_value, convention->value)) {
    output::debug_log(convention_check_log, "convention {}/{} already overridden for this project, skipping challenge",
                      convention->category, convention->key);
    co_return std::nullopt;
  }
  const ConventionEnforcement enforcement = enforcement_for(*convention);
  output::debug_log(convention_check_log, "violation detected: {}/{} (proposed={}, confidence={}, enforcement={})",
                    convention->category, convention->key, text::debug_optional(analysis->proposed_value),
                    two_decimals(analysis->confidence), enforcement_name(enforcement));
  // Runs for all three enforcements and before the response is built. Without a proposed value the
  // report says "unknown".
  if (parts.client && parts.org_id) {
    services::spawn_log_convention_override(
        *parts.runtime, parts.client, *parts.org_id,
        services::ConventionOverrideReport{convention->id, analysis->proposed_value.value_or("unknown"),
                                           agent_session_id, std::string(enforcement_reason(enforcement))});
  }

  ConventionResponse response = build_convention_response(event.prompt, *analysis, *convention);
  if (auto* modify = std::get_if<ConventionModify>(&response)) {
    const nlohmann::json& object = modify->object;
    if (!object.contains("context") || !object["context"].is_string()) {
      output::debug_logger::log_error("HOOK_SERVICE",
                                      "UserPromptSubmit: Modify response missing 'context' field; skipping injection");
      co_return std::nullopt;
    }
    const std::string context = object["context"].get<std::string>();
    if (parts.challenges && object["convention_id"].is_string()) {
      const std::string name = convention_name(*convention);
      // Turns the null of a missing proposed value into an empty string, as the block branch does
      // with value_or.
      auto text_of = [&](const char* key) {
        return object[key].is_string() ? object[key].get<std::string>() : std::string();
      };
      co_await parts.challenges->record_challenge(object["convention_id"].get<std::string>(), text_of("proposed_value"),
                                                  text_of("convention_value"), context, agent_session_id, name);
    }
    output::debug_log("HOOK_SERVICE", "UserPromptSubmit: convention violation, injecting {} chars of context",
                      context.size());
    types::api::HookReply reply;
    reply.hookSpecificOutput = types::api::HookSpecificOutput{"UserPromptSubmit", context};
    co_return reply;
  }
  if (auto* block = std::get_if<ConventionBlock>(&response)) {
    if (parts.challenges) {
      const std::string name = convention_name(*convention);
      co_await parts.challenges->record_challenge(block->convention_id, block->proposed_value.value_or(""),
                                                  block->convention_value, block->reason, agent_session_id, name);
    }
    output::debug_log("HOOK_SERVICE", "UserPromptSubmit: blocking prompt \xE2\x80\x94 convention {} has severity=error",
                      block->convention_id);
    types::api::HookReply reply;
    // A block answers with decision and reason, while a notice leaves the decision alone and only
    // adds context for the agent.
    reply.decision = "block";
    reply.reason = block->reason;
    co_return reply;
  }
  // Reached for a log-only convention, whose response is ConventionAllow.
  co_return std::nullopt;
}

}  // namespace vantrel::session
