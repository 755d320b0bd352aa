#include "commands/blueprint/plan_file.hpp"

#include <fmt/format.h>

#include "commands/blueprint/blueprint.hpp"
#include "commands/blueprint/context.hpp"
#include "commands/blueprint/repo_files.hpp"
#include "commands/command_output.hpp"
#include "config/path_component.hpp"
#include "errors/app_error.hpp"
#include "services/client/api_client.hpp"
#include "services/client/blueprint_endpoints.hpp"
#include "text/case.hpp"
#include "text/char_class.hpp"

namespace vantrel::commands::blueprint {
namespace {

using output::Color;
using output::Style;

constexpr std::size_t kSlugBytes = 80;

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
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
  if (auto failure = write_repo_file(top, {".claude", "work"}, file_name, render_plan_file(detail))) {
    if (failure->step == RepoFileFailure::Step::directory) {
      throw AppError::other(fmt::format("Failed to create .claude/work/ directory: {}", failure->reason));
    }
    throw AppError::other(fmt::format("Failed to write plan file {}: {}", path.string(), failure->reason));
  }
  blueprints.client->log("BLUEPRINT", fmt::format("plan file written: {}", path.string()));

  const types::api::ProgressFigures figures = types::api::progress_figures(detail);
  print(terminal, fmt::format("\n  {} Exported blueprint \"{}\" to {}\n  {} epics, {} tasks ({} completed)\n\n",
                              terminal.paint("✓", green), terminal.paint(shown(detail.name), bold),
                              terminal.paint(".claude/work/" + shown(file_name), Style{.color = Color::Cyan}),
                              detail.epics.size(), figures.total, figures.completed));
}

}  // namespace vantrel::commands::blueprint
