/*
 * Writes the fish completion script: a helper function that works out the current command path,
 * followed by `complete` lines for every command. Each line carries a condition that calls the
 * helper and compares its output with one command's path, so fish offers the words of the command
 * being typed and not those of its parents or children.
 */
#include <fmt/format.h>

#include "cli/completion/script_text.hpp"
#include "cli/completion/scripts.hpp"

namespace vantrel::cli::completion {
namespace {

std::vector<std::string> quoted_each(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  for (const auto& word : words) quoted.push_back(fish_quoted(word));
  return quoted;
}

// The function that prints the command being completed, as its names joined by spaces.
std::string path_function(const CompletionCommand& root) {
  std::vector<std::string> subcommand_paths;
  std::vector<std::string> value_options;
  for_each_command(root, [&](const CompletionCommand& command, const std::vector<std::string>& path) {
    const std::string here = join(path, " ");
    for (const auto& sub : command.subcommands) subcommand_paths.push_back(here + " " + sub.name);
    for (const auto& spelling : command.value_taking_spellings()) value_options.push_back(here + " " + spelling);
  });
  // `commandline -opc` gives the finished tokens before the cursor. For `vantrel --org acme
  // sessions` the loop sets skip at `--org`, drops `acme` and ends with the path `vantrel
  // sessions`. An empty list becomes `''`, which matches nothing, because the text in the switch
  // contains at least a space.
  return fmt::format(
      "function __fish_{program}_path\n"
      "    set -l tokens (commandline -opc)\n"
      "    set -l path {program}\n"
      "    set -l skip 0\n"
      "    for token in $tokens[2..-1]\n"
      "        if test $skip -eq 1\n"
      "            set skip 0\n"
      "            continue\n"
      "        end\n"
      "        switch \"$path $token\"\n"
      "            case {subcommands}\n"
      "                set path \"$path $token\"\n"
      "            case {value_options}\n"
      "                set skip 1\n"
      "        end\n"
      "    end\n"
      "    echo $path\n"
      "end\n\n",
      fmt::arg("program", root.name),
      fmt::arg("subcommands", subcommand_paths.empty() ? "''" : join(quoted_each(subcommand_paths), " ")),
      fmt::arg("value_options", value_options.empty() ? "''" : join(quoted_each(value_options), " ")));
}

std::string option_line(const std::string& head, const CompletionOption& option) {
  std::string line = head;
  for (const auto& name : option.short_names) line += " -s " + fish_quoted(name);
  for (const auto& name : option.long_names) line += " -l " + fish_quoted(name);
  line += " -d " + fish_quoted(option.help);
  // `-r` tells fish that the option needs a value; a switch or an optional value goes without it.
  if (option.value == ValueKind::Required) line += " -r";
  // `-f` comes only with a fixed list, so a free-text value can still complete file names.
  if (!option.possible_values.empty()) line += " -f -a " + fish_quoted(join(option.possible_values, " "));
  return line + "\n";
}

std::string command_lines(const std::string& program, const CompletionCommand& command,
                          const std::vector<std::string>& path) {
  // fish splits the output of a command substitution at newlines, not spaces, so a path of several
  // names stays one argument of `test`.
  const std::string condition = fmt::format("test (__fish_{}_path) = \"{}\"", program, join(path, " "));
  const std::string head = fmt::format("complete -c {} -n {}", program, fish_quoted(condition));
  std::string lines;
  // Turns file names off where a subcommand is expected. A command without subcommands gets no
  // such line, which leaves them available for its free-text arguments.
  if (!command.subcommands.empty()) lines += head + " -f\n";
  for (const auto& sub : command.subcommands) {
    lines += fmt::format("{} -f -a {} -d {}\n", head, fish_quoted(sub.name), fish_quoted(sub.about));
  }
  for (const auto& positional : command.positionals) {
    if (positional.possible_values.empty()) continue;
    lines += fmt::format("{} -f -a {} -d {}\n", head, fish_quoted(join(positional.possible_values, " ")),
                         fish_quoted(positional.help));
  }
  for (const auto& option : command.options) lines += option_line(head, option);
  return lines;
}

}  // namespace

std::string render_fish(const CompletionCommand& root) {
  // The helper is defined first, as the conditions of the later lines call it.
  std::string script = fmt::format("# fish completion for {}\n\n", root.name) + path_function(root);
  for_each_command(root, [&](const CompletionCommand& command, const std::vector<std::string>& path) {
    script += command_lines(root.name, command, path);
  });
  return script;
}

}  // namespace vantrel::cli::completion
