/*
 * Prints where one resource comes from and the beginning of its effective content. run opens the
 * scope, lists the kinds that can be inspected, picks the resource by name or slug and collects
 * the whole screen in a buffer. The buffer is printed once at the end, so a failed request or
 * lookup leaves no partial output.
 */
#include <fmt/format.h>

#include "commands/command_output.hpp"
#include "commands/resources/common.hpp"
#include "commands/resources/resources.hpp"
#include "errors/app_error.hpp"
#include "output/output_buffer.hpp"

namespace vantrel::commands::resources::inspect {
namespace {

using output::Color;
using output::Style;
using types::resources::EffectiveResource;
using types::resources::OwnerType;

std::string_view tier_name(OwnerType owner) {
  switch (owner) {
    case OwnerType::Platform:
      return "Platform";
    case OwnerType::Organization:
      return "Organization";
    case OwnerType::Project:
      return "Project";
  }
  // Reached only by a value outside the three cases; it gives the function a result on every path.
  return "Platform";
}

}  // namespace

void run(const ResourcesInspect& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const ResourceScope scope = open_scope(context, args.org, args.project);
  // Tools, workflows and playbooks have no configuration to inspect.
  const std::vector<EffectiveResource> found = services::list_effective_resources(
      *scope.service.client,
      effective_filter(scope, std::vector<ResourceType>{ResourceType::Agent, ResourceType::Skill, ResourceType::Command,
                                                        ResourceType::Rule}));
  // Points into `found`, which must therefore stay alive and unchanged until the screen is built.
  const EffectiveResource* resource = find_resource(found, args.name);
  if (!resource) throw AppError::resource_not_found(args.name);

  const Style dimmed{.dimmed = true};
  const std::string arrow = terminal.paint("->", dimmed);
  output::OutputBuffer screen{.lines = {}, .indent = 0, .level = 1};
  screen.blank().line(terminal.paint(shown(resource->name), Style{.bold = true})).blank();
  screen.line(terminal.paint("Inheritance:", dimmed));
  for (const types::resources::InheritanceChainItem& item : resource->inheritance_chain) {
    // An item without a version shows "-"; otherwise the first 7 characters of its hash are shown.
    const std::string version = item.version_hash ? shown(short_hash(*item.version_hash)) : "-";
    screen.line(fmt::format("  {} {} ({})", arrow,
                            terminal.paint(tier_name(item.owner_type), Style{.color = Color::Cyan}),
                            terminal.paint(version, dimmed)));
  }
  // An empty chain still gets one line, so the heading never stands alone.
  if (resource->inheritance_chain.empty()) screen.line(fmt::format("  {} Platform (base)", arrow));
  screen.blank().line(terminal.paint("Effective configuration:", dimmed)).blank();

  const ContentPreview preview = content_preview(resource->effective_content);
  // Tabs survive here, unlike in the name above, because they carry the content's indentation.
  for (const std::string& line : preview.lines) screen.line(shown_keeping_tabs(line));
  // Content of 53 lines shows 50 and then "... (3 more lines)"; up to 50 lines show no such note.
  if (preview.more > 0) {
    screen.blank().line(terminal.paint(fmt::format("... ({} more lines)", preview.more), dimmed));
  }
  print(terminal, screen.text());
}

}  // namespace vantrel::commands::resources::inspect
