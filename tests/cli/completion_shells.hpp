#pragma once

// Runs generated completion scripts in the real shells and asks each what it would offer for a
// command line, the way the Tab key would:
//
//   ShellSandbox sandbox;                        // private HOME for the shells' own files
//   auto offered = complete_lines(Shell::Fish, sandbox, script, {"vantrel ses", "vantrel sessions "});
//
// A command line ending in a space completes a new, empty word. Bash's completion function is
// called directly; fish answers `complete -C`; zsh runs interactively on a pseudo-terminal
// (zpty) with `compadd` wrapped to record what it adds; elvish runs interactively under
// `script` (its editor exists only there) and the registered completer is called.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {

enum class Shell { Bash, Zsh, Fish, Elvish };

inline std::string_view shell_name(Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return "bash";
    case Shell::Zsh:
      return "zsh";
    case Shell::Fish:
      return "fish";
    case Shell::Elvish:
      return "elvish";
  }
  return "?";
}

inline std::string sh_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class ShellSandbox {
 public:
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    return dir_.write_file(name, text);
  }
  std::string read(const std::string& name) const { return read_file(dir_.path() / name); }

 private:
  TempDir dir_{"vantrel-shells"};
};

struct CommandOutput {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs `command` with /bin/sh, with HOME and the XDG directories inside the sandbox.
inline CommandOutput run_command(const ShellSandbox& sandbox, const std::string& command) {
  const std::string home = sandbox.dir().string();
  const std::string full =
      "cd " + sh_quoted(home) + " && env HOME=" + sh_quoted(home) + " XDG_CONFIG_HOME=" + sh_quoted(home + "/.config") +
      " XDG_DATA_HOME=" + sh_quoted(home + "/.local/share") + " XDG_STATE_HOME=" + sh_quoted(home + "/.local/state") +
      " XDG_CACHE_HOME=" + sh_quoted(home + "/.cache") + " TERM=xterm sh -c " + sh_quoted(command) + " 2>&1 </dev/null";
  CommandOutput result;
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  size_t read = 0;
  while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), read);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline CommandOutput check_syntax(Shell shell, const ShellSandbox& sandbox, const std::string& script) {
  const std::string file = sh_quoted(sandbox.write("syntax-check", script).string());
  switch (shell) {
    case Shell::Bash:
      return run_command(sandbox, "bash -n " + file);
    case Shell::Zsh:
      return run_command(sandbox, "zsh -n " + file);
    case Shell::Fish:
      return run_command(sandbox, "fish --no-config -n " + file);
    case Shell::Elvish:
      return run_command(sandbox, "elvish -norc -compileonly " + file);
  }
  return {};
}

inline std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  words.push_back(word);  // the word being completed, empty after a trailing space
  return words;
}

inline std::vector<std::string> lines_of(std::string_view text, char stop = '\n') {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const auto cut = line.find(stop); cut != std::string::npos) line.erase(cut);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

using Offers = std::vector<std::vector<std::string>>;

inline std::string file_arg(const std::filesystem::path& path) {
  return sh_quoted(path.string());
}

inline Offers complete_in_bash(const ShellSandbox& sandbox, const std::string& script,
                               const std::vector<std::string>& lines) {
  const auto file = sandbox.write("completion.bash", script);
  Offers offers;
  for (const auto& line : lines) {
    std::string words;
    for (const auto& word : words_of(line)) words += " " + sh_quoted(word);
    const std::string driver = "source " + file_arg(file) + "\nCOMP_WORDS=(" + words +
                               " )\nCOMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\nCOMP_LINE=" + sh_quoted(line) +
                               "\nCOMP_POINT=${#COMP_LINE}\n_" + words_of(line).front() +
                               "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    offers.push_back(lines_of(
        run_command(sandbox, "bash --norc --noprofile " + file_arg(sandbox.write("driver.bash", driver))).output));
  }
  return offers;
}

inline Offers complete_in_fish(const ShellSandbox& sandbox, const std::string& script,
                               const std::vector<std::string>& lines) {
  const auto file = sandbox.write("completion.fish", script);
  Offers offers;
  for (const auto& line : lines) {
    const std::string driver = "source " + file_arg(file) + "\ncomplete -C " + sh_quoted(line) + "\n";
    offers.push_back(lines_of(
        run_command(sandbox, "fish --no-config " + file_arg(sandbox.write("driver.fish", driver))).output, '\t'));
  }
  return offers;
}

// One interactive zsh for all lines. Completion is skipped while typed keys are pending, so each
// Tab is bound to a widget that marks its end, and the next keys wait for that mark.
inline Offers complete_in_zsh(const ShellSandbox& sandbox, const std::string& script,
                              const std::vector<std::string>& lines) {
  const auto file = sandbox.write("_completion.zsh", script);
  const auto out = [&](std::size_t n) { return (sandbox.dir() / ("zsh-offered-" + std::to_string(n))).string(); };
  std::string driver =
      "zmodload zsh/zpty\n"
      "zpty z zsh -f -i\n"
      "zpty -w z \"PROMPT='> '; unsetopt AUTO_LIST; setopt NO_BEEP\"\n"
      "zpty -w z 'autoload -U compinit && compinit -u -D'\n"
      "zpty -w z " +
      sh_quoted("source " + file_arg(file)) +
      "\n"
      // Record every word that reaches the completion list; calls that only fill arrays pass through.
      "zpty -w z " +
      sh_quoted(
          "compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"$@\";"
          " return $?; fi; local -a __hits; builtin compadd -A __hits \"$@\";"
          " print -rl -- $__hits >> $OUT; builtin compadd \"$@\"; }") +
      "\n"
      "zpty -w z " +
      sh_quoted(
          "__mark_done() { touch $OUT.done }; __complete() { comppostfuncs=(__mark_done);"
          " _main_complete \"$@\" }; zle -C __complete complete-word __complete;"
          " bindkey '^I' __complete") +
      "\n";
  for (std::size_t n = 0; n < lines.size(); ++n) {
    driver += "zpty -w z " + sh_quoted("OUT=" + sh_quoted(out(n))) + "\n";
    driver += "zpty -w -n z " + sh_quoted(lines[n] + "\t") + "\n";
    driver += "for i in {1..250}; do [[ -e " + sh_quoted(out(n) + ".done") + " ]] && break; sleep 0.02; done\n";
    driver += "zpty -w -n z $'\\C-u'\n";
  }
  driver += "zpty -d z\n";
  run_command(sandbox, "zsh -f " + file_arg(sandbox.write("driver.zsh", driver)));
  Offers offers;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    offers.push_back(lines_of(sandbox.read(std::filesystem::path(out(n)).filename().string())));
  }
  return offers;
}

// One interactive elvish for all lines. The completer returns every candidate of the position;
// the editor keeps those that start with the typed word, and so does this driver.
inline Offers complete_in_elvish(const ShellSandbox& sandbox, const std::string& script,
                                 const std::vector<std::string>& lines) {
  const auto file = sandbox.write("completion.elv", script);
  const auto out = [&](std::size_t n) { return "elvish-offered-" + std::to_string(n); };
  std::string input = "eval (slurp < " + file_arg(file) + ")\n";
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string words;
    for (const auto& word : words_of(lines[n])) words += " " + sh_quoted(word);  // plain words: same quoting
    input += "$edit:completion:arg-completer[" + words_of(lines[n]).front() + "]" + words + " | to-lines > " +
             file_arg(sandbox.dir() / out(n)) + "\n";
  }
  input += "exit\n";
  run_command(sandbox,
              "script -qec 'elvish -norc' /dev/null < " + file_arg(sandbox.write("input.elv", input)) + " > /dev/null");
  Offers offers;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string typed = words_of(lines[n]).back();
    std::vector<std::string> matching;
    for (auto& word : lines_of(sandbox.read(out(n)))) {
      if (word.starts_with(typed)) matching.push_back(std::move(word));
    }
    offers.push_back(std::move(matching));
  }
  return offers;
}

// What the shell offers for each of `lines`, in order.
inline Offers complete_lines(Shell shell, const ShellSandbox& sandbox, const std::string& script,
                             const std::vector<std::string>& lines) {
  switch (shell) {
    case Shell::Bash:
      return complete_in_bash(sandbox, script, lines);
    case Shell::Zsh:
      return complete_in_zsh(sandbox, script, lines);
    case Shell::Fish:
      return complete_in_fish(sandbox, script, lines);
    case Shell::Elvish:
      return complete_in_elvish(sandbox, script, lines);
  }
  return {};
}

// What a completion must and must not offer after a command line.
struct CompletionCase {
  std::string line;
  std::vector<std::string> must_offer;
  std::vector<std::string> must_not_offer;
};

inline void expect_offers(Shell shell, const ShellSandbox& sandbox, const std::string& script,
                          const std::vector<CompletionCase>& cases) {
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  const auto offers = vantrel::testing::complete_lines(shell, sandbox, script, lines);
  ASSERT_EQ(offers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const auto& word : cases[i].must_offer)
      EXPECT_THAT(offers[i], ::testing::Contains(word)) << "line: " << cases[i].line;
    for (const auto& word : cases[i].must_not_offer) {
      EXPECT_THAT(offers[i], ::testing::Not(::testing::Contains(word))) << "line: " << cases[i].line;
    }
  }
}

// No PowerShell can be installed here, so its script is checked for structure: every string
// closed, brackets balanced, and the candidate table holding what each position offers.
inline std::string powershell_structure_problem(const std::string& script) {
  std::vector<char> open;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '#') {
      i = script.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '\'') {
      // '' inside a single-quoted string is a quote.
      for (++i; i < script.size(); ++i) {
        if (script[i] == '\'' && (i + 1 >= script.size() || script[i + 1] != '\'')) break;
        if (script[i] == '\'') ++i;
      }
      if (i >= script.size()) return "unterminated single-quoted string";
    } else if (c == '"') {
      for (++i; i < script.size() && script[i] != '"'; ++i) {
        if (script[i] == '`') ++i;
      }
      if (i >= script.size()) return "unterminated double-quoted string";
    } else if (c == '(' || c == '{' || c == '[') {
      open.push_back(c);
    } else if (c == ')' || c == '}' || c == ']') {
      const char expected = c == ')' ? '(' : c == '}' ? '{' : '[';
      if (open.empty() || open.back() != expected) return std::string("unbalanced ") + c + " at " + std::to_string(i);
      open.pop_back();
    }
  }
  return open.empty() ? "" : "unclosed brackets";
}

// The candidates the table lists for one command path.
inline std::string powershell_candidates(const std::string& script, const std::string& path) {
  const auto start = script.find("'" + path + "' = @(");
  if (start == std::string::npos) return {};
  return script.substr(start, script.find("\n        )", start) - start);
}

}  // namespace vantrel::testing
