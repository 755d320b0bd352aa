/*
 * Generates a zsh completion script with one shell function per command, built from that command's
 * options, positionals and subcommands. A command with subcommands also gets a case block that
 * calls its children's functions and a helper that lists their names. Definitions and calls agree
 * because both build their names from the command path with function_name. User-visible text is
 * escaped twice, in this order: first for the separators of the zsh spec, then by posix_quoted for
 * the shell that reads the script.
 */
#include <fmt/format.h>

#include "cli/completion/script_text.hpp"
#include "cli/completion/scripts.hpp"

namespace vantrel::cli::completion {
namespace {

// The path {"vantrel", "sessions", "list"} gives _vantrel__sessions__list. The path has to start
// with the program name, because the last lines of the script call _<program>.
std::string function_name(const std::vector<std::string>& path) {
  return "_" + join(path, "__");
}

// Text inside an _arguments "[description]".
std::string bracketed(std::string_view help) {
  return "[" + escaped(help, "\\[]:") + "]";
}

// Without possible values zsh's default completion takes over. Otherwise {"json", "text"} gives
// (json text); the outer parentheses are added after escaping so that they stay syntax.
std::string value_action(const std::vector<std::string>& possible_values) {
  if (possible_values.empty()) return "_default";
  return "(" + escaped(join(possible_values, " "), "\\():") + ")";
}

// One _arguments spec for one spelling: "-o+" and "--org=" take their value in the same word or
// the next; an optional value ("--resume=-") only in the same word.
std::string spelling_spec(const CompletionOption& option, const std::string& spelling, bool is_long) {
  // The star lets _arguments offer the option again after it has been given once.
  const std::string head = (option.repeatable ? "*" : "") + spelling;
  const std::string description = bracketed(option.help);
  // A short option o with value name ORG and no possible values gives -o+[help]:ORG:_default. For
  // an optional value the extra colon in "::" marks the argument as one that may be absent.
  const std::string value = escaped(option.value_name, "\\:") + ":" + value_action(option.possible_values);
  switch (option.value) {
    case ValueKind::None:
      return head + description;
    case ValueKind::Required:
      return head + (is_long ? "=" : "+") + description + ":" + value;
    case ValueKind::Optional:
      return head + (is_long ? "=-" : "+") + description + "::" + value;
  }
  return head + description;
}

// Names are stored without their dashes. Each spelling gets its own spec, so one short and two
// long names yield three.
std::vector<std::string> option_specs(const CompletionOption& option) {
  std::vector<std::string> specs;
  for (const auto& name : option.short_names) specs.push_back(spelling_spec(option, "-" + name, false));
  for (const auto& name : option.long_names) specs.push_back(spelling_spec(option, "--" + name, true));
  return specs;
}

std::string positional_spec(const CompletionPositional& positional) {
  // Repetition is tested first, so a repeating positional uses the same form whether it is
  // required or not. For the others, one colon means required and two mean optional.
  const std::string colons = positional.repeats ? "*::" : positional.required ? ":" : "::";
  const std::string message = escaped(positional.name, "\\:") + " -- " + escaped(positional.help, "\\:");
  return colons + message + ":" + value_action(positional.possible_values);
}

std::string subcommand_list_function(const CompletionCommand& command, const std::vector<std::string>& path) {
  std::string entries;
  for (const auto& sub : command.subcommands) {
    // _describe splits an entry at its first unescaped colon, so the name's own colons are escaped
    // while the description may keep its colons.
    entries += "        " + posix_quoted(escaped(sub.name, "\\:") + ":" + sub.about) + "\n";
  }
  return fmt::format(
      "{name}_commands() {{\n"
      "    local commands; commands=(\n{entries}    )\n"
      "    _describe -t commands {title} commands \"$@\"\n"
      "}}\n\n",
      fmt::arg("name", function_name(path)), fmt::arg("entries", entries),
      fmt::arg("title", posix_quoted(join(path, " ") + " commands")));
}

std::string dispatch_to_subcommands(const CompletionCommand& command, const std::vector<std::string>& path) {
  std::string branches;
  for (const auto& sub : command.subcommands) {
    // Each branch extends a fresh copy, so one sibling's name does not end up in the next one's
    // path.
    auto sub_path = path;
    sub_path.push_back(sub.name);
    branches += fmt::format("                ({}) {} && ret=0 ;;\n", sub.name, function_name(sub_path));
  }
  // The "*:::" spec leaves only the words after the subcommand in `words`. The child's _arguments
  // expects a command name first, so the name is put back in front and CURRENT moves along by one.
  return fmt::format(
      "    case $state in\n"
      "        (subcommand)\n"
      "            words=($line[1] \"${{words[@]}}\")\n"
      "            (( CURRENT += 1 ))\n"
      "            curcontext=\"${{curcontext%:*:*}}:{context}-command-$line[1]:\"\n"
      "            case $line[1] in\n{branches}            esac\n"
      "            ;;\n"
      "    esac\n",
      fmt::arg("context", join(path, "-")), fmt::arg("branches", branches));
}

std::string command_function(const CompletionCommand& command, const std::vector<std::string>& path) {
  std::vector<std::string> specs;
  for (const auto& option : command.options) {
    for (auto& spec : option_specs(option)) specs.push_back(std::move(spec));
  }
  for (const auto& positional : command.positionals) specs.push_back(positional_spec(positional));
  const bool has_subcommands = !command.subcommands.empty();
  // The first spec offers the subcommand names through the _commands helper. The second sets
  // `state` to subcommand, which must match the pattern in dispatch_to_subcommands.
  if (has_subcommands) {
    specs.push_back(":: :" + function_name(path) + "_commands");
    specs.push_back("*::: :->subcommand");
  }
  std::string arguments;
  for (const auto& spec : specs) arguments += " \\\n        " + posix_quoted(spec);

  // -s accepts clustered short options, -S stops at "--", and -C lets a state action change
  // curcontext, hence the local copy. ret starts at 1 and turns 0 once something has completed,
  // which tells the caller whether there were matches.
  std::string text = fmt::format(
      "{name}() {{\n"
      "    local curcontext=\"$curcontext\" state line ret=1\n"
      "    typeset -A opt_args\n"
      "    _arguments -s -S -C{arguments} && ret=0\n",
      fmt::arg("name", function_name(path)), fmt::arg("arguments", arguments));
  if (has_subcommands) text += dispatch_to_subcommands(command, path);
  text += "    return ret\n}\n\n";
  if (has_subcommands) text += subcommand_list_function(command, path);
  return text;
}

}  // namespace

std::string render_zsh(const CompletionCommand& root) {
  // compinit reads the #compdef tag from the first line of a file, so nothing may come before it.
  std::string script = fmt::format("#compdef {}\n\n# zsh completion for {}\n\n", root.name, root.name);
  // The functions have to be defined before the closing lines, which may call _<program> at once.
  for_each_command(root, [&](const CompletionCommand& command, const std::vector<std::string>& path) {
    script += command_function(command, path);
  });
  // Autoloaded from $fpath the file is the body of _<program>; sourced, it registers itself.
  script += fmt::format(
      "if [ \"$funcstack[1]\" = \"_{0}\" ]; then\n"
      "    _{0} \"$@\"\n"
      "else\n"
      "    compdef _{0} {0}\n"
      "fi\n",
      root.name);
  return script;
}

}  // namespace vantrel::cli::completion
