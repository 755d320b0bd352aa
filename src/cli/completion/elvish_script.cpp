/*
 * Writes the Elvish completer for the modelled command tree. tables_of makes one walk over the
 * commands and turns them into the entries of four maps, keyed by the path and, in three of them,
 * a word after it; render_elvish places these maps in a fixed template. The generated function
 * follows the finished words through the maps, then puts out either an option's values or the
 * candidates of the path it reached.
 */
#include <fmt/format.h>

#include "cli/completion/script_text.hpp"
#include "cli/completion/scripts.hpp"

namespace vantrel::cli::completion {
namespace {

std::string single_quoted(std::string_view text) {
  return doubled_quote_quoted(text);
}

std::string list(const std::vector<std::string>& words) {
  std::vector<std::string> quoted_words;
  for (const auto& word : words) quoted_words.push_back(single_quoted(word));
  return "[" + join(quoted_words, " ") + "]";
}

// A map literal with one entry per line; `[&]` when empty.
std::string map(const std::vector<std::string>& entries) {
  // Brackets with nothing between them would be an empty list in Elvish, not a map.
  if (entries.empty()) return "[&]";
  std::string text = "[\n";
  for (const auto& entry : entries) text += "        " + entry + "\n";
  return text + "    ]";
}

// The strings are finished Elvish source, such as `&'vantrel sessions'=$true`, so names must be
// quoted before they are stored here.
struct Tables {
  std::vector<std::string> subcommands;    // "path sub" -> $true
  std::vector<std::string> value_options;  // "path --org" -> $true
  std::vector<std::string> option_values;  // "path --type" -> [agent skill …]
  std::vector<std::string> candidates;     // "path" -> [words]
};

Tables tables_of(const CompletionCommand& root) {
  Tables tables;
  for_each_command(root, [&](const CompletionCommand& command, const std::vector<std::string>& path) {
    const std::string here = join(path, " ");
    for (const auto& sub : command.subcommands)
      tables.subcommands.push_back("&" + single_quoted(here + " " + sub.name) + "=$true");
    for (const auto& option : command.options) {
      // A switch or an optional value doesn't claim the next word, so it gets no entry.
      // `--org=acme` is a single word that matches no key either, and the walk skips nothing after
      // it.
      if (option.value != ValueKind::Required) continue;
      for (const auto& spelling : option.spellings()) {
        tables.value_options.push_back("&" + single_quoted(here + " " + spelling) + "=$true");
        if (!option.possible_values.empty()) {
          tables.option_values.push_back("&" + single_quoted(here + " " + spelling) + "=" +
                                         list(option.possible_values));
        }
      }
    }
    // Added for every command, even one without words, so each path the walk can reach has an
    // entry.
    tables.candidates.push_back("&" + single_quoted(here) + "=" + list(command.candidate_words()));
  });
  return tables;
}

}  // namespace

std::string render_elvish(const CompletionCommand& root) {
  const Tables tables = tables_of(root);
  const std::string completer = root.name + "-completer";
  // The slice `$words[1..-1]` drops the command name and the word being completed. If `$skip` is
  // still set after the loop, that last word is the value of the option in `$pending`; for free
  // text nothing is put out.
  return fmt::format(
      R"(# elvish completion for {program}
# Load it from rc.elv: eval ({program} completions elvish | slurp)

var {completer} = {{|@words|
    var subcommands = {subcommands}
    var value-options = {value_options}
    var option-values = {option_values}
    var candidates = {candidates}

    # $words holds the command name, the finished words and the word being completed.
    var path = {program_quoted}
    var pending = ''
    var skip = $false
    for word $words[1..-1] {{
        if $skip {{
            set skip = $false
            continue
        }}
        var next = $path' '$word
        if (has-key $subcommands $next) {{
            set path = $next
        }} elif (has-key $value-options $next) {{
            set skip = $true
            set pending = $next
        }}
    }}
    if $skip {{
        if (has-key $option-values $pending) {{
            all $option-values[$pending]
        }}
    }} elif (has-key $candidates $path) {{
        all $candidates[$path]
    }}
}}

# The editor's namespace exists only in an interactive shell; resolving it at run time keeps this
# file loadable (and checkable) anywhere.
eval 'set edit:completion:arg-completer[{program}] = ${completer}'
)",
      fmt::arg("program", root.name), fmt::arg("program_quoted", single_quoted(root.name)),
      fmt::arg("completer", completer), fmt::arg("subcommands", map(tables.subcommands)),
      fmt::arg("value_options", map(tables.value_options)), fmt::arg("option_values", map(tables.option_values)),
      fmt::arg("candidates", map(tables.candidates)));
}

}  // namespace vantrel::cli::completion
