/*
 * Prints the facts of one effective resource. The scope is opened first, then the effective
 * resources are listed, narrowed by kind if one was given, and the name is looked up in that list.
 * The facts are gathered into one string, so they are printed together or, when the lookup fails,
 * not at all.
 */
#include <fmt/format.h>

#include "commands/command_output.hpp"
#include "commands/resources/common.hpp"
#include "commands/resources/resources.hpp"
#include "errors/app_error.hpp"

namespace vantrel::commands::resources::show {

using output::Color;
using output::Style;
using types::resources::EffectiveResource;

void run(const ResourcesShow& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const ResourceScope scope = open_scope(context, args.org, args.project);
  const Style cyan{.color = Color::Cyan};
  // Comes after open_scope, so an error thrown there is not preceded by this line.
  print(terminal, fmt::format("Fetching resource {}...\n\n", terminal.paint(shown(args.name), cyan)));

  // Without `--type` the optional stays empty, which is distinct from a list holding no kinds.
  std::optional<std::vector<ResourceType>> types;
  if (args.type) types = std::vector<ResourceType>{*args.type};
  const std::vector<EffectiveResource> found =
      services::list_effective_resources(*scope.service.client, effective_filter(scope, std::move(types)));
  // Points into `found`, which must therefore outlive all uses of `resource` below.
  const EffectiveResource* resource = find_resource(found, args.name);
  if (!resource) throw AppError::resource_not_found(args.name);

  std::string text = terminal.paint(shown(resource->name), Style{.bold = true}) + "\n\n";
  text += fmt::format("Type:     {}\n", terminal.paint(json::word_of(resource->resource_type), cyan));
  text += fmt::format("Slug:     {}\n", shown(resource->slug));
  text += fmt::format("Category: {}\n", shown(resource->category));
  text += fmt::format("Version:  {}\n", shown(short_hash(resource->effective_version_hash)));
  // A missing and an empty description are treated alike: no heading is printed.
  if (resource->description && !resource->description->empty()) {
    text += "\n" + terminal.paint("Description:", Style{.bold = true}) + "\n" + shown(*resource->description) + "\n";
  }
  if (!resource->tags.empty()) {
    text += "\nTags: " + terminal.paint(joined_texts(resource->tags), Style{.dimmed = true}) + "\n";
  }
  // Repeats the name as typed, so someone who typed a slug gets the slug back.
  text += "\nInspect configuration with: " +
          terminal.paint(fmt::format("vantrel resources inspect {}", shown(args.name)), cyan) + "\n";
  print(terminal, text);
}

}  // namespace vantrel::commands::resources::show
