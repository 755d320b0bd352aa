/*
 * Turns playbook conventions into one Markdown document and keeps it on disk. merge_conventions
 * reduces playbooks to one entry per category and key, render_conventions lays out such a list
 * with its free texts cleaned, and sync_playbooks_md writes the result. It compares the new hash
 * with that of the file on disk, not with the recorded one, so a document edited by hand is
 * written again. The writes go document, hash, then the reference in CLAUDE.md; an unchanged
 * document ends the run before all three.
 */
#include "services/sync/conventions.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <map>
#include <utility>

#include "errors/app_error.hpp"
#include "output/terminal_text.hpp"
#include "services/sync/checksum.hpp"
#include "text/sha256.hpp"
#include "text/text_file.hpp"
#include "text/upper_first.hpp"
#include "text/white_space.hpp"

namespace vantrel::services::resource_sync {
namespace {

using types::api::PlaybookConvention;

// Unicode white space, as the cleaning steps understand it.
#define VANTREL_WHITE_SPACE R"([\t\n\x0B\f\r\x{85}\p{Z}])"

RE2::Options quiet_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// The six cleaning patterns, compiled once on first use and shared.
struct CleaningPatterns {
  RE2 line_breaks{R"([\r\n]+)", quiet_options()};
  // The lazy .*? stops at the first closing mark, so text standing between two comments survives.
  RE2 html_comment{R"((?s)<!--.*?-->)", quiet_options()};
  // Without multi-line mode "^" matches only at the start of the whole text, so a "#" further in
  // is left alone.
  RE2 heading_marker{"^#+" VANTREL_WHITE_SPACE "*", quiet_options()};
  RE2 list_marker{"^" VANTREL_WHITE_SPACE "*-" VANTREL_WHITE_SPACE "*", quiet_options()};
  RE2 asterisks{R"(\*{2,})", quiet_options()};
  RE2 underscores{R"(_{2,})", quiet_options()};
};

const CleaningPatterns& cleaning_patterns() {
  static const CleaningPatterns patterns;
  return patterns;
}

#undef VANTREL_WHITE_SPACE

constexpr std::string_view conventions_log = "SYNC";

// Far beyond any real document or memory file.
constexpr std::size_t max_document_file_bytes = std::size_t{16} << 20;
constexpr std::size_t max_memory_file_bytes = std::size_t{16} << 20;

}  // namespace

// The last convention seen for a category and key wins, but it keeps the place where that pair
// first appeared. If the ordered playbooks give A=1, B=2 and then A=3, the result is A=3, B=2.
std::vector<PlaybookConvention> merge_conventions(std::vector<types::api::Playbook> playbooks) {
  std::vector<std::pair<std::string, std::string>> order;
  std::map<std::pair<std::string, std::string>, PlaybookConvention> latest;
  for (types::api::Playbook& playbook : types::api::platform_playbooks_first(std::move(playbooks))) {
    for (PlaybookConvention& convention : playbook.conventions) {
      // The pair copies both strings, because the next statement moves the convention they come
      // from.
      auto identity = std::make_pair(convention.category, convention.key);
      auto [at, inserted] = latest.insert_or_assign(identity, std::move(convention));
      if (inserted) order.push_back(std::move(identity));
    }
  }
  std::vector<PlaybookConvention> merged;
  merged.reserve(order.size());
  for (const auto& identity : order) merged.push_back(std::move(latest.at(identity)));
  return merged;
}

std::string clean_convention_text(std::string_view text) {
  const CleaningPatterns& patterns = cleaning_patterns();
  std::string cleaned(text);
  // The order matters. Comments go before the markers, so that a marker behind a comment comes to
  // stand at the start, and the heading marker goes before the list marker: "## - **Use** tabs"
  // becomes "*Use* tabs", while "- # x" keeps its "#".
  RE2::GlobalReplace(&cleaned, patterns.line_breaks, " ");
  RE2::GlobalReplace(&cleaned, patterns.html_comment, "");
  RE2::Replace(&cleaned, patterns.heading_marker, "");
  RE2::Replace(&cleaned, patterns.list_marker, "");
  RE2::GlobalReplace(&cleaned, patterns.asterisks, "*");
  RE2::GlobalReplace(&cleaned, patterns.underscores, "_");
  return std::string(text::trim_white_space(cleaned));
}

std::string category_title(std::string_view category) {
  std::string title;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = category.find('_', start);
    // For the last word the length is npos, which substr cuts to what remains; "error_handling"
    // gives "Error", a space and "Handling".
    title += text::upper_first(category.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    title += ' ';
    start = end + 1;
  }
  return title;
}

std::string render_conventions(const std::vector<PlaybookConvention>& conventions) {
  std::vector<std::string> lines = {
      "<!-- PLAYBOOK CONVENTIONS -->",
      "# Team Conventions & Standards",
      "",
      "When the user proposes implementations that deviate from these conventions,",
      "CHALLENGE them informatively - explain why the convention exists and ask",
      "if they want to proceed anyway.",
      "",
  };
  // The keys are views and the groups hold pointers, both into the conventions argument, which
  // must stay unchanged while the map is in use. Categories come out in byte order; within one,
  // the order of the argument is kept.
  std::map<std::string_view, std::vector<const PlaybookConvention*>> by_category;
  for (const PlaybookConvention& convention : conventions) by_category[convention.category].push_back(&convention);

  for (const auto& [category, group] : by_category) {
    lines.push_back(fmt::format("## {}", category_title(category)));
    lines.emplace_back();
    for (const PlaybookConvention* convention : group) {
      lines.push_back(fmt::format("### {}", convention->key));
      lines.push_back(fmt::format("**Standard:** {}", clean_convention_text(convention->value)));
      // An absent text and an empty one are treated alike, so no label is left without content.
      if (convention->rationale && !convention->rationale->empty()) {
        lines.push_back(fmt::format("**Why:** {}", clean_convention_text(*convention->rationale)));
      }
      if (!convention->anti_patterns.empty()) {
        std::string avoid;
        for (std::size_t i = 0; i < convention->anti_patterns.size(); ++i) {
          if (i > 0) avoid += ", ";
          avoid += clean_convention_text(convention->anti_patterns[i]);
        }
        lines.push_back(fmt::format("**Avoid:** {}", avoid));
      }
      if (convention->challenge_message && !convention->challenge_message->empty()) {
        lines.push_back(fmt::format("**Challenge:** {}", clean_convention_text(*convention->challenge_message)));
      }
      lines.emplace_back();
    }
  }
  lines.emplace_back("<!-- END PLAYBOOK CONVENTIONS -->");

  std::string document;
  // Line breaks go between the lines only, so the document ends with the closing marker and no
  // final newline.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) document += '\n';
    document += lines[i];
  }
  return document;
}

void sync_playbooks_md(const SyncPaths& paths, const std::vector<PlaybookConvention>& conventions) {
  const SyncHooks& hooks = paths.hooks;
  if (conventions.empty()) {
    hooks.log(conventions_log, "No playbook conventions to sync");
    return;
  }
  hooks.log(conventions_log, fmt::format("syncing {} conventions to playbooks.md", conventions.size()));

  // The service's text cannot replay escape sequences when the file is shown.
  const std::string document = output::document_without_control_characters(render_conventions(conventions));
  // Hashes the filtered text, the same bytes that are written below; a hash of the raw rendering
  // would never match the file once a character had been filtered out.
  const std::string hash = text::sha256_hex(document);
  const std::filesystem::path document_path = paths.claude_dir / "playbooks.md";

  // Only hashed, never copied: a link is followed, but no FIFO or device is opened, and a file
  // larger than the cap cannot equal the document.
  text::FileRead existing = text::read_utf8_file(
      document_path, {.max_bytes = max_document_file_bytes, .final_link = text::FinalLink::follow, .owner = {}});
  // A missing or oversized file goes straight to the write. Any other failed read throws, before
  // anything is replaced, and only an equal hash ends the run early.
  if (!existing.missing() && existing.failure != text::FileReadFailure::too_large) {
    if (!existing.content) throw AppError::io(fmt::format("{}: {}", document_path.string(), existing.message));
    if (text::sha256_hex(*existing.content) == hash) {
      hooks.log(conventions_log, "Playbooks unchanged, skipping");
      return;
    }
  }

  write_sync_file(document_path, document);
  // Recorded after the document is written, so that a write that throws leaves no hash for content
  // that never reached the disk.
  checksum::save_hash(paths.hashes_path, "playbooks:conventions", hash);
  hooks.log(conventions_log, "wrote .claude/playbooks.md");

  const std::filesystem::path memory_path = paths.claude_dir / "CLAUDE.md";
  std::string memory = read_sync_file(memory_path, max_memory_file_bytes).value_or(std::string());
  if (memory.find("playbooks.md") != std::string::npos) {
    hooks.log(conventions_log, "CLAUDE.md already references playbooks.md");
    return;
  }
  // An empty memory gets the reference at its very top. Otherwise two line breaks are added unless
  // the text already ends with two, so "a" and "a\n" both gain a pair and "a\n\n" stays as it is.
  if (!memory.empty() && !memory.ends_with("\n\n")) memory += "\n\n";
  memory += claude_md_reference;
  write_sync_file(memory_path, memory);
  hooks.log(conventions_log, "added playbooks.md reference to CLAUDE.md");
}

}  // namespace vantrel::services::resource_sync
