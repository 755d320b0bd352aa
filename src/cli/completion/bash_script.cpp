/*
 * Writes the bash completion function for the modelled command tree. Three helpers visit every
 * command and emit `case` branches, which render_bash puts into one template. At completion time
 * the function walks the finished words to find the command path, then checks whether the previous
 * word is an option that takes a value, and otherwise offers the word list of that path.
 */
#include <fmt/format.h>

#include "cli/completion/script_text.hpp"
#include "cli/completion/scripts.hpp"

namespace vantrel::cli::completion {
namespace {

// {"vantrel", "sessions"} becomes `vantrel__sessions`. The branches and the walk must share this
// form, or no `case` matches; the walk starts at the bare program name, which is the id of a
// one-name path.
std::string path_id(const std::vector<std::string>& path) {
  return join(path, "__");
}

// A case pattern matching "<path id> <word>" for each of the words.
std::string patterns(const std::string& id, const std::vector<std::string>& words) {
  std::vector<std::string> alternatives;
  for (const auto& word : words) alternatives.push_back(posix_quoted(id + " " + word));
  return join(alternatives, "|");
}

// The walk over the typed words: descend into subcommands, skip the values of options.
std::string walk_cases(const CompletionCommand& root) {
  std::string cases;
  for_each_command(root, [&](const CompletionCommand& command, const std::vector<std::string>& path) {
    const std::string id = path_id(path);
    for (const auto& sub : command.subcommands) {
      auto sub_path = path;
      sub_path.push_back(sub.name);
      cases += fmt::format("            {}) path={} ;;\n", posix_quoted(id + " " + sub.name),
                           posix_quoted(path_id(sub_path)));
    }
    // The branch moves `i` itself: in `vantrel --org = acme sessions` it goes from 1 to 3, and the
    // loop's own step then lands on `sessions`. A command without such options gets no branch,
    // since a branch needs a pattern.
    if (const auto value_options = command.value_taking_spellings(); !value_options.empty()) {
      // The option's value is the next word, or the one after a lone "=".
      cases += fmt::format("            {}) (( i++ )); [[ \"${{COMP_WORDS[i]}}\" == \"=\" ]] && (( i++ )) ;;\n",
                           patterns(id, value_options));
    }
  });
  return cases;
}

// After an option that takes a value: its possible values, or the default completion.
std::string value_cases(const CompletionCommand& root) {
  std::string cases;
  for_each_command(root, [&](const CompletionCommand& command, const std::vector<std::string>& path) {
    for (const auto& option : command.options) {
      if (option.value != ValueKind::Required) continue;
      const std::string words = patterns(path_id(path), option.spellings());
      // Returning with COMPREPLY still empty lets `-o bashdefault -o default` take over.
      if (option.possible_values.empty()) {
        cases += fmt::format("        {}) return 0 ;;\n", words);
      } else {
        // compgen splits the `-W` list at spaces, so a possible value must not contain one.
        cases += fmt::format(
            "        {})\n            COMPREPLY=( $(compgen -W {} -- \"${{cur}}\") )\n"
            "            return 0 ;;\n",
            words, posix_quoted(join(option.possible_values, " ")));
      }
    }
  });
  return cases;
}

std::string word_lists(const CompletionCommand& root) {
  std::string cases;
  for_each_command(root, [&](const CompletionCommand& command, const std::vector<std::string>& path) {
    cases += fmt::format("        {}) words={} ;;\n", posix_quoted(path_id(path)),
                         posix_quoted(join(command.candidate_words(), " ")));
  });
  return cases;
}

}  // namespace

std::string render_bash(const CompletionCommand& root) {
  const std::string& program = root.name;
  // Shell braces are doubled for fmt. The fragments end their own lines, so `esac` follows a
  // placeholder directly, and an empty fragment still leaves a valid `case`.
  return fmt::format(
      R"(# bash completion for {program}
_{program}() {{
    local cur prev path words i
    COMPREPLY=()
    cur="${{COMP_WORDS[COMP_CWORD]}}"
    prev=""
    if (( COMP_CWORD > 0 )); then prev="${{COMP_WORDS[COMP_CWORD-1]}}"; fi
    # "--org=acme" arrives as three words: --org, =, acme.
    if [[ "${{prev}}" == "=" ]] && (( COMP_CWORD > 1 )); then prev="${{COMP_WORDS[COMP_CWORD-2]}}"; fi
    if [[ "${{cur}}" == "=" ]]; then cur=""; fi

    path={program_quoted}
    for (( i = 1; i < COMP_CWORD; i++ )); do
        case "${{path}} ${{COMP_WORDS[i]}}" in
{walk}        esac
    done

    case "${{path}} ${{prev}}" in
{values}    esac

    case "${{path}}" in
{lists}        *) words="" ;;
    esac
    COMPREPLY=( $(compgen -W "${{words}}" -- "${{cur}}") )
    return 0
}}
complete -F _{program} -o bashdefault -o default {program}
)",
      fmt::arg("program", program), fmt::arg("program_quoted", posix_quoted(program)),
      fmt::arg("walk", walk_cases(root)), fmt::arg("values", value_cases(root)), fmt::arg("lists", word_lists(root)));
}

}  // namespace vantrel::cli::completion
