/*
 * Turns a transcript of one JSON record per line into a readable summary, or into token totals per
 * model. Both paths walk the text with for_each_line and pass over records that do not parse or
 * lack the members they need, so a damaged line costs only itself. For the summary, extract
 * gathers task, texts and tool names, and assemble_agent_output lays them out within the size
 * limits. For the totals, collect_model_metrics reads the file, counts each message id once and
 * keeps at most max_models entries.
 */
#include "session/jsonl_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "output/debug_log.hpp"
#include "session/json_members.hpp"
#include "session/transcript_file.hpp"
#include "text/utf8.hpp"

namespace vantrel::session::jsonl_parser {

namespace {

using Json = nlohmann::json;

// Calls `each(line)` for every line split at line feeds, a carriage return before a line feed
// dropped; gives the number of lines.
template <typename F>
std::size_t for_each_line(std::string_view text, F&& each) {
  std::size_t count = 0;
  // Empty text has no lines and a final line feed adds none, but empty lines in between count:
  // "a\r\n\nb" gives "a", "" and "b", so 3.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(count, line);
    ++count;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return count;
}

AgentOutput extract(std::string_view transcript, std::size_t first_line, bool with_task) {
  std::optional<std::string> task;
  std::vector<std::string> texts;
  std::vector<std::string> tools;
  AgentOutput output;
  // The count includes skipped and unreadable lines, so it can serve as `first_line` of a later
  // call: 40 starts at the 41st line.
  output.line_count = for_each_line(transcript, [&](std::size_t index, std::string_view line) {
    if (index < first_line) return;
    // A line that is not JSON gives a discarded value instead of an exception; it has no "type"
    // and is dropped below. Past that check the record is known to be an object.
    const Json record = Json::parse(line.begin(), line.end(), nullptr, false);
    const std::string* type = json_string_member(record, "type");
    if (!type) return;
    // The agent stores copies of what it sent to the model; their tool calls are already counted.
    if (*type == "api-request-blob") return;
    auto message = record.find("message");
    if (message == record.end() || !message->is_object()) return;
    auto content = message->find("content");
    if (content == message->end()) return;
    // The agent writes a user's prompt as a plain string.
    if (content->is_string()) {
      // Only the first user text becomes the task; later ones are ignored.
      if (with_task && *type == "user" && !task) task = content->get<std::string>();
      return;
    }
    if (!content->is_array()) return;
    for (const Json& element : *content) {
      const std::string* kind = json_string_member(element, "type");
      if (!kind) continue;
      if (*kind == "text") {
        const std::string* text = json_string_member(element, "text");
        if (!text) continue;
        if (*type == "assistant") texts.push_back(*text);
        if (*type == "user" && with_task && !task) task = *text;
      } else if (*kind == "tool_use") {
        // Tool calls are taken whatever the record's type, unlike texts, which must come from the
        // assistant.
        if (const std::string* name = json_string_member(element, "name")) tools.push_back(*name);
      }
    }
  });
  output.text = assemble_agent_output(task, texts, tools);
  return output;
}

std::uint64_t usage_count(const Json& usage, const char* key) {
  auto found = usage.find(key);
  if (found == usage.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // A negative count gives 0 here; converted to unsigned, it would become a huge one. Fractions
  // and values that are no number also end as 0.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return 0;
}

}  // namespace

AgentOutput extract_agent_output(std::string_view transcript) {
  return extract(transcript, 0, true);
}

AgentOutput extract_agent_output_since(std::string_view transcript, std::size_t line_index) {
  return extract(transcript, line_index, false);
}

std::string assemble_agent_output(const std::optional<std::string>& task, const std::vector<std::string>& texts,
                                  const std::vector<std::string>& tools) {
  std::string out;
  if (task && !task->empty()) {
    out += "=== TASK ===\n";
    if (task->size() <= max_task_bytes) {
      out += *task;
      out += "\n";
    } else {
      out += text::utf8_prefix(*task, max_task_bytes);
      out += "\n[... truncated ...]\n";
    }
    out += "\n";
  }
  if (!tools.empty()) {
    std::vector<std::pair<std::string, std::size_t>> counts;
    std::map<std::string, std::size_t> position;
    for (const std::string& name : tools) {
      // `position` maps a name to its index in `counts`, which keeps the order of first use. A
      // known name leaves the map unchanged: Read, Bash, Read gives Read 2, Bash 1.
      auto [at, added] = position.try_emplace(name, counts.size());
      if (added) counts.emplace_back(name, 0);
      ++counts[at->second].second;
    }
    // Equal counts keep the order of first use.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    out += "=== TOOLS USED ===\n";
    for (const auto& [name, count] : counts) out += fmt::format("- {} ({}x)\n", name, count);
    out += "\n";
  }
  if (!texts.empty()) {
    out += "=== AGENT OUTPUT ===\n";
    std::uint64_t total = 0;
    // Only the texts' own bytes are measured, not the headings or the blank lines between them.
    for (const std::string& text : texts) total = saturating_add(total, text.size());
    if (total <= max_output_bytes) {
      for (const std::string& text : texts) {
        out += text;
        out += "\n\n";
      }
    } else {
      auto write_short = [&out](const std::string& text) {
        if (text.size() > max_shortened_text_bytes) {
          out += text::utf8_prefix(text, max_shortened_text_bytes);
          out += "...[truncated]";
        } else {
          out += text;
        }
        out += "\n\n";
      };
      const std::size_t n = texts.size();
      const std::size_t first = std::min(kept_texts_each_end, n);
      for (std::size_t i = 0; i < first; ++i) write_short(texts[i]);
      // The test also keeps the subtraction below from wrapping.
      if (n > 2 * kept_texts_each_end)
        out += fmt::format("[... {} messages omitted ...]\n\n", n - 2 * kept_texts_each_end);
      // The tail takes at most what the head left, so no text is written twice: with one text more
      // than kept_texts_each_end, the tail is just that last text.
      const std::size_t last = std::min(kept_texts_each_end, n - first);
      for (std::size_t i = n - last; i < n; ++i) write_short(texts[i]);
    }
  }
  return out;
}

types::api::ModelMetrics collect_model_metrics(const std::filesystem::path& path, const HomeLookup& home) {
  types::api::ModelMetrics metrics;
  Result<std::string> text = read_transcript(path, std::numeric_limits<std::uint64_t>::max(), home);
  // An unreadable transcript gives empty metrics, not an error.
  if (!text) return metrics;
  std::unordered_set<std::string> counted;
  for_each_line(text.value(), [&](std::size_t, std::string_view line) {
    const Json record = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!record.is_object()) return;
    if (auto side = record.find("isSidechain"); side != record.end() && side->is_boolean() && side->get<bool>()) return;
    auto message = record.find("message");
    if (message == record.end() || !message->is_object()) return;
    const std::string* id = json_string_member(*message, "id");
    const std::string* model = json_string_member(*message, "model");
    auto usage = message->find("usage");
    if (!id || !model || usage == message->end()) return;
    // Several records may carry the same message id; the first complete one counts. The id is
    // stored only after the checks above, so a record without usage does not use it up.
    if (!counted.insert(*id).second) return;
    // The entry is created before the usage is examined, so a model whose usage is no object is
    // still listed, with nothing added.
    types::api::ModelTokenUsage& entry = metrics[*model];
    if (!usage->is_object()) return;
    entry.input_tokens = saturating_add(entry.input_tokens, usage_count(*usage, "input_tokens"));
    entry.output_tokens = saturating_add(entry.output_tokens, usage_count(*usage, "output_tokens"));
    entry.cache_read_tokens = saturating_add(entry.cache_read_tokens, usage_count(*usage, "cache_read_input_tokens"));
    entry.cache_creation_tokens =
        saturating_add(entry.cache_creation_tokens, usage_count(*usage, "cache_creation_input_tokens"));
  });
  if (metrics.size() > max_models) {
    const std::size_t dropped = metrics.size() - max_models;
    output::debug_logger::log_error(
        "JSONL_PARSER",
        fmt::format("model_metrics capped at {}; totals undercounted ({} models dropped)", max_models, dropped));
    // Models are ranked by input plus output tokens, leaving cache tokens out, and the lowest are
    // dropped. The names are copied because entries of `metrics` are erased while this list is
    // walked.
    std::vector<std::pair<std::string, std::uint64_t>> order;
    for (const auto& [name, usage] : metrics)
      order.emplace_back(name, saturating_add(usage.input_tokens, usage.output_tokens));
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = max_models; i < order.size(); ++i) metrics.erase(order[i].first);
  }
  return metrics;
}

}  // namespace vantrel::session::jsonl_parser
