/*
 * Prints a project's effective resources grouped by kind. run opens the scope, requests either one
 * kind or all of them, sorts the answer into one bucket per heading and prints the filled buckets
 * in heading order. The buckets hold pointers, so the answer must outlive them.
 */
#include <fmt/format.h>

#include <array>

#include "commands/command_output.hpp"
#include "commands/resources/common.hpp"
#include "commands/resources/resources.hpp"

namespace vantrel::commands::resources::list {
namespace {

using output::Color;
using output::Style;
using types::resources::EffectiveResource;

// The heading of each kind, in the order of the kinds.
constexpr std::array<std::string_view, 7> kHeadings = {
    "Agents:", "Skills:", "Commands:", "Tools:", "Workflows:", "Rules:", "Playbooks:"};

}  // namespace

void run(const ResourcesList& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const ResourceScope scope = open_scope(context, args.org, args.project);
  const std::string label = args.type ? std::string(json::word_of(*args.type)) : "all";
  print(terminal, fmt::format("Fetching {} resources for {}/{}...\n\n", label,
                              terminal.paint(shown(scope.org), Style{.color = Color::Cyan}),
                              terminal.paint(shown(scope.project), Style{.color = Color::Cyan})));

  // Stays empty when no kind was asked for, so the request carries no kind filter at all, which
  // differs from sending an empty list.
  std::optional<std::vector<ResourceType>> types;
  if (args.type) types = std::vector<ResourceType>{*args.type};
  const std::vector<EffectiveResource> found =
      services::list_effective_resources(*scope.service.client, effective_filter(scope, std::move(types)));
  if (found.empty()) {
    print(terminal, terminal.paint("No resources found", Style{.dimmed = true}) + "\n");
    return;
  }

  // One bucket per heading, so adding a heading also adds its bucket.
  std::array<std::vector<const EffectiveResource*>, kHeadings.size()> kinds;
  for (const EffectiveResource& resource : found) {
    // The kind's numeric value is the index, so kHeadings must keep the order of the enumeration:
    // value 0 lands under "Agents:". A value of 7 or more makes `at` throw instead of writing past
    // the array. Within a bucket the service's order is kept.
    kinds.at(static_cast<std::size_t>(resource.resource_type)).push_back(&resource);
  }
  std::string text;
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    // Kinds without resources get no heading, so a request for one kind normally prints a single
    // group.
    if (kinds[kind].empty()) continue;
    text += terminal.paint(kHeadings[kind], Style{.bold = true}) + "\n";
    for (const EffectiveResource* resource : kinds[kind]) {
      text += fmt::format("  {} {}\n", terminal.paint("•", Style{.dimmed = true}),
                          terminal.paint(shown(resource->name), Style{.color = Color::Cyan}));
      if (resource->description && !resource->description->empty()) {
        text += "    " + terminal.paint(shown(*resource->description), Style{.dimmed = true}) + "\n";
      }
    }
    text += "\n";
  }
  print(terminal, text);
}

}  // namespace vantrel::commands::resources::list
