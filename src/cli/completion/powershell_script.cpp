/*
 * Writes the PowerShell argument completer for the modelled command tree. One walk over the
 * commands fills four lists of hash table entries, keyed by the path and, in three of them, a word
 * after it; the template turns the lists into tables. The generated script block follows the words
 * before the cursor through these tables, then filters either an option's values or the reached
 * command's candidates by the typed prefix.
 */
#include <fmt/format.h>

#include "cli/completion/script_text.hpp"
#include "cli/completion/scripts.hpp"

namespace vantrel::cli::completion {
namespace {

std::string powershell_quoted(std::string_view text) {
  return doubled_quote_quoted(text);
}

std::string result(std::string_view word, std::string_view kind, std::string_view description) {
  // CompletionResult refuses an empty tool tip.
  const std::string tip = description.empty() ? std::string(word) : std::string(description);
  // The arguments are the inserted text, the text shown in the list, the result type and the tool
  // tip. `kind` goes in unquoted because it names an enumeration member.
  return fmt::format("[CompletionResult]::new({0}, {0}, [CompletionResultType]::{1}, {2})", powershell_quoted(word),
                     kind, powershell_quoted(tip));
}

std::string candidates_of(const CompletionCommand& command) {
  std::vector<std::string> results;
  for (const auto& sub : command.subcommands) results.push_back(result(sub.name, "ParameterValue", sub.about));
  for (const auto& positional : command.positionals) {
    for (const auto& value : positional.possible_values)
      results.push_back(result(value, "ParameterValue", positional.help));
  }
  for (const auto& option : command.options) {
    for (const auto& spelling : option.spellings()) results.push_back(result(spelling, "ParameterName", option.help));
  }
  std::string text = "@(\n";
  // Inside `@(...)` each line is a statement whose output joins the array, so these entries need
  // no commas, unlike the words that powershell_list puts on one line.
  for (const auto& line : results) text += "            " + line + "\n";
  return text + "        )";
}

std::string powershell_list(const std::vector<std::string>& words) {
  std::vector<std::string> quoted_words;
  for (const auto& word : words) quoted_words.push_back(powershell_quoted(word));
  return "@(" + join(quoted_words, ", ") + ")";
}

std::string table(const std::vector<std::string>& entries) {
  // With no entries this is still a valid empty hash table. A hash literal with a repeated key
  // doesn't parse, so a path and word may be entered only once per table.
  std::string text = "@{\n";
  for (const auto& entry : entries) text += "        " + entry + "\n";
  return text + "    }";
}

}  // namespace

std::string render_powershell(const CompletionCommand& root) {
  std::vector<std::string> subcommands;
  std::vector<std::string> value_options;
  std::vector<std::string> option_values;
  std::vector<std::string> candidates;
  for_each_command(root, [&](const CompletionCommand& command, const std::vector<std::string>& path) {
    const std::string here = join(path, " ");
    for (const auto& sub : command.subcommands)
      subcommands.push_back(powershell_quoted(here + " " + sub.name) + " = $true");
    for (const auto& option : command.options) {
      // The script skips the word after any key found in `$valueOptions`, so only options that
      // must take a value belong there.
      if (option.value != ValueKind::Required) continue;
      for (const auto& spelling : option.spellings()) {
        value_options.push_back(powershell_quoted(here + " " + spelling) + " = $true");
        // A free-text option stays out of this table, and the script then returns without offering
        // words for its value.
        if (!option.possible_values.empty()) {
          option_values.push_back(powershell_quoted(here + " " + spelling) + " = " +
                                  powershell_list(option.possible_values));
        }
      }
    }
    candidates.push_back(powershell_quoted(here) + " = " + candidates_of(command));
  });

  // The `using` lines must come before any other statement; comments may precede them. An element
  // that ends at or after the cursor is the word being completed: `vantrel sessions` ends at
  // offset 16, so a cursor at 16 leaves the path at `vantrel`, while one at 17, after a space,
  // moves it on to `vantrel sessions`.
  return fmt::format(
      R"(# PowerShell completion for {program}
using namespace System.Management.Automation
using namespace System.Management.Automation.Language

Register-ArgumentCompleter -Native -CommandName {program_quoted} -ScriptBlock {{
    param($wordToComplete, $commandAst, $cursorPosition)

    $subcommands = {subcommands}
    $valueOptions = {value_options}
    $optionValues = {option_values}
    $candidates = {candidates}

    # Walk the words before the cursor: subcommands lead deeper, options skip their values.
    $path = {program_quoted}
    $pending = ''
    $skip = $false
    $elements = $commandAst.CommandElements
    for ($i = 1; $i -lt $elements.Count; $i++) {{
        $element = $elements[$i]
        if ($element.Extent.EndOffset -ge $cursorPosition) {{ break }}
        if ($skip) {{
            $skip = $false
            continue
        }}
        $next = $path + ' ' + $element.Extent.Text
        if ($subcommands.ContainsKey($next)) {{
            $path = $next
        }} elseif ($valueOptions.ContainsKey($next)) {{
            $skip = $true
            $pending = $next
        }}
    }}

    if ($skip) {{
        if ($optionValues.ContainsKey($pending)) {{
            $optionValues[$pending] | Where-Object {{ $_ -like "$wordToComplete*" }} | ForEach-Object {{
                [CompletionResult]::new($_, $_, [CompletionResultType]::ParameterValue, $_)
            }}
        }}
        return
    }}
    if ($candidates.ContainsKey($path)) {{
        $candidates[$path] | Where-Object {{ $_.CompletionText -like "$wordToComplete*" }}
    }}
}}
)",
      fmt::arg("program", root.name), fmt::arg("program_quoted", powershell_quoted(root.name)),
      fmt::arg("subcommands", table(subcommands)), fmt::arg("value_options", table(value_options)),
      fmt::arg("option_values", table(option_values)), fmt::arg("candidates", table(candidates)));
}

}  // namespace vantrel::cli::completion
