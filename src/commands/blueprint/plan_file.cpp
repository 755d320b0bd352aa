#include "commands/blueprint/plan_file.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "commands/blueprint/blueprint.hpp"
#include "commands/blueprint/context.hpp"
#include "commands/blueprint/repo_files.hpp"
#include "commands/command_output.hpp"
#include "config/path_component.hpp"
#include "errors/app_error.hpp"
#include "output/terminal_text.hpp"
#include "services/client/api_client.hpp"
#include "services/client/blueprint_endpoints.hpp"
#include "services/sync/backup.hpp"
#include "services/sync/checksum.hpp"
#include "text/case.hpp"
#include "text/char_class.hpp"
#include "text/sha256.hpp"
#include "text/text_file.hpp"

namespace vantrel::commands::blueprint {
namespace {

using output::Color;
using output::Style;

constexpr std::size_t kSlugBytes = 80;

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The largest plan file that is kept as a backup before it is replaced.
constexpr std::size_t kPlanBackupCap = std::size_t{64} << 20;

// When the plan file on disk is not what an export last wrote there (its hash is not the one
// recorded under `hash_key`) and not what is about to be written, a copy of it is kept in
// ".claude/.backups/plan-{slug}/" first, as the resource synchronisation keeps its files: the
// copy's path. Throws when it cannot be kept, so that the file is not replaced.
std::optional<std::filesystem::path> keep_own_edits(const std::filesystem::path& top, const std::string& file_name,
                                                    const std::string& content, const std::filesystem::path& hashes,
                                                    const std::string& hash_key) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A linked directory on the way is refused by the write; nothing is copied in from elsewhere.
  for (const fs::path& dir : {top / ".claude", top / ".claude" / "work"}) {
    if (fs::symlink_status(dir, error).type() != fs::file_type::directory) return std::nullopt;
  }
  const fs::path path = top / ".claude" / "work" / file_name;
  text::FileRead existing =
      text::read_regular_file(path, {.max_bytes = kPlanBackupCap, .final_link = text::FinalLink::refuse, .owner = {}});
  if (existing.failure == text::FileReadFailure::too_large) {
    throw AppError::other(
        fmt::format("Failed to write plan file {}: {} (it is kept as it is)", path.string(), existing.message));
  }
  // Missing, a link or no regular file: nothing of the user's to keep (a link is replaced).
  if (!existing.content || *existing.content == content) return std::nullopt;
  std::optional<std::string> recorded;
  try {
    recorded = services::checksum::load_hash(hashes, hash_key);
  } catch (const AppError&) {
    // An unreadable record counts as none: the copy is kept.
  }
  if (recorded == text::sha256_hex(*existing.content)) return std::nullopt;
  const std::string slug = file_name.substr(0, file_name.size() - std::string_view(".md").size());
  return services::backup::create_backup(top / ".claude" / ".backups", *existing.content, slug,
                                         std::chrono::system_clock::now());
}

}  // namespace

std::string slugify(std::string_view name) {
  const std::string mapped = text::replace_non_alphanumeric(text::to_lower(name));
  std::string slug;
  bool previous_dash = false;
  for (char c : mapped) {
    if (c == '-') {
      if (!slug.empty() && !previous_dash) slug.push_back('-');
      previous_dash = true;
    } else {
      slug.push_back(c);
      previous_dash = false;
    }
  }
  if (slug.empty()) return "blueprint";
  if (slug.back() == '-') slug.pop_back();
  if (slug.size() > kSlugBytes) {
    std::size_t cut = kSlugBytes;
    while (cut < slug.size() && is_continuation(slug[cut])) ++cut;
    slug.resize(cut);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  return slug;
}

std::string plan_slug(const types::api::BlueprintDetail& blueprint) {
  if (blueprint.slug && config::safe_path_component(*blueprint.slug) == *blueprint.slug) return *blueprint.slug;
  return slugify(blueprint.name);
}

std::string render_plan_file(const types::api::BlueprintDetail& blueprint) {
  const types::api::ProgressFigures figures = types::api::progress_figures(blueprint);
  std::string text =
      fmt::format("# Plan: {}\n\n**Blueprint**: {}\n**Status**: {}\n", blueprint.name, blueprint.id, blueprint.status);
  text += fmt::format("**Progress**: {}/{} tasks completed\n\n", figures.completed, figures.total);
  if (blueprint.epics.empty()) return text + "No epics defined.\n";
  for (const types::api::BlueprintEpic& epic : blueprint.epics) {
    text += fmt::format("## {}\n\n", epic.name);
    if (epic.tasks.empty()) {
      text += "No tasks.\n\n";
      continue;
    }
    for (const types::api::BlueprintTaskSummary& task : epic.tasks) {
      const bool completed = task.status == "completed";
      const bool suffix = task.status && !completed && *task.status != "pending";
      text += fmt::format("- {} {}{}\n", completed ? "[x]" : "[ ]", task.name,
                          suffix ? fmt::format(" ({})", *task.status) : std::string());
    }
    text += "\n";
  }
  return text;
}

void export_blueprint(const BlueprintExport& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const Style green{.color = Color::Green};
  const Style bold{.bold = true};
  const BlueprintContext blueprints = resolve_context(context);
  std::string id;
  if (args.id) {
    id = *args.id;
  } else {
    const ChosenBlueprint chosen = select_blueprint(*blueprints.client, blueprints.org_id, blueprints.project_id);
    print(terminal, fmt::format("  {} Auto-detected blueprint: {}\n", terminal.paint("✓", green),
                                terminal.paint(shown(chosen.name), bold)));
    id = chosen.id;
  }
  blueprints.client->log("BLUEPRINT", fmt::format("exporting blueprint: org={} id={}", blueprints.org_id, id));
  const types::api::BlueprintDetail detail = services::get_blueprint(*blueprints.client, blueprints.org_id, id).data;

  const std::filesystem::path top = repo_toplevel();
  const std::string file_name = fmt::format("plan-{}.md", plan_slug(detail));
  const std::filesystem::path path = top / ".claude" / "work" / file_name;
  // The service's text cannot replay escape sequences when the file is shown.
  const std::string content = output::document_without_control_characters(render_plan_file(detail));
  const std::filesystem::path hashes = top / ".vantrel" / "cache" / "hashes.json";
  const std::string hash_key = "plan:" + file_name;
  const std::optional<std::filesystem::path> backup = keep_own_edits(top, file_name, content, hashes, hash_key);
  if (auto failure = write_repo_file(top, {".claude", "work"}, file_name, content)) {
    if (failure->step == RepoFileFailure::Step::directory) {
      throw AppError::other(fmt::format("Failed to create .claude/work/ directory: {}", failure->reason));
    }
    throw AppError::other(fmt::format("Failed to write plan file {}: {}", path.string(), failure->reason));
  }
  blueprints.client->log("BLUEPRINT", fmt::format("plan file written: {}", path.string()));
  try {
    services::checksum::save_hash(hashes, hash_key, text::sha256_hex(content));
  } catch (const AppError& error) {
    // Without the record the next export keeps one backup too many; nothing is lost.
    blueprints.client->log("BLUEPRINT", fmt::format("plan hash not recorded: {}", error.message()));
  }
  if (backup) {
    terminal.err(fmt::format("  {} .claude/work/{} held changes of your own: they are kept in {}\n",
                             terminal.paint("⚠", Style{.color = Color::Yellow}), shown(file_name),
                             shown(std::filesystem::relative(*backup, top).string())));
  }

  const types::api::ProgressFigures figures = types::api::progress_figures(detail);
  print(terminal, fmt::format("\n  {} Exported blueprint \"{}\" to {}\n  {} epics, {} tasks ({} completed)\n\n",
                              terminal.paint("✓", green), terminal.paint(shown(detail.name), bold),
                              terminal.paint(".claude/work/" + shown(file_name), Style{.color = Color::Cyan}),
                              detail.epics.size(), figures.total, figures.completed));
}

}  // namespace vantrel::commands::blueprint
