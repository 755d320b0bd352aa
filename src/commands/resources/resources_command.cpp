/*
 * Declares the `resources` command family on the command line. Each subcommand gets an argument
 * record from `add_command`, and its options write into the fields of that record; the handler
 * registered with it takes the same record type. The handlers arrive as a parameter whose defaults
 * are the namespaces' own `run` functions, so a caller can replace them one by one. The kind words
 * and the stored enumeration values come from the same descriptor, which ties the two together by
 * index.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/resources/resources.hpp"

namespace vantrel::commands::resources {
namespace {

// The resource kinds' words, in the order of the enumeration's descriptor.
constexpr auto kResourceTypeWords = [] {
  // Has to be constexpr, because its size is the length of the array below. The copied views point
  // into the descriptor's texts and own nothing.
  constexpr auto& words = json::descriptor_of<ResourceType>.words;
  std::array<std::string_view, words.size()> texts{};
  for (std::size_t i = 0; i < words.size(); ++i) texts[i] = words[i].text;
  return texts;
}();

}  // namespace

void add_resources_command(CLI::App& root, cli::TreeState& tree, ResourcesHandlers handlers) {
  CLI::App& resources = cli::make_family(*root.add_subcommand("resources", "Browse, inspect, and import AI resources"));
  // Shared by `list` and `show`. The setter keeps a reference to the record's field, not a copy,
  // so the record must still exist whenever the setter is called.
  auto add_type = [&tree](CLI::App& command, std::optional<ResourceType>& field) {
    // The index counts positions in kResourceTypeWords, which was filled in descriptor order, so
    // the same index picks the matching value. Sorting or filtering that array alone would store
    // the wrong kind.
    cli::add_choice(command, tree, "-t,--type", "Filter by resource type", kResourceTypeWords,
                    [&field](std::size_t index) { field = json::descriptor_of<ResourceType>.words[index].value; });
  };

  auto [list, list_record] = add_command<ResourcesList>(resources, "list", "List resources", tree, handlers.list);
  add_type(list, list_record.type);
  cli::add_text(list, "-o,--org", "Organization slug", list_record.org);
  cli::add_text(list, "-p,--project", "Project slug", list_record.project);

  auto [show, show_record] =
      add_command<ResourcesShow>(resources, "show", "Show resource details", tree, handlers.show);
  cli::add_positional(show, "<NAME>", "Resource name", show_record.name);
  add_type(show, show_record.type);
  cli::add_text(show, "-o,--org", "Organization slug", show_record.org);
  cli::add_text(show, "-p,--project", "Project slug", show_record.project);

  auto [inspect, inspect_record] =
      add_command<ResourcesInspect>(resources, "inspect", "Inspect resource configuration", tree, handlers.inspect);
  cli::add_positional(inspect, "<NAME>", "Resource name", inspect_record.name);
  cli::add_text(inspect, "-o,--org", "Organization slug", inspect_record.org);
  cli::add_text(inspect, "-p,--project", "Project slug", inspect_record.project);

  // Unlike its siblings, `import` takes no organization or project flag; both of its switches
  // start as false.
  auto [importer, import_record] =
      add_command<ResourcesImport>(resources, "import", "Import local resources to vantrel", tree, handlers.importer);
  cli::add_switch(importer, "--auto-import", "Auto-import all without prompting", import_record.auto_import);
  cli::add_switch(importer, "--dry-run", "Dry run - show what would be imported", import_record.dry_run);
}

}  // namespace vantrel::commands::resources
