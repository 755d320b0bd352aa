#pragma once

// Records of the commands around the user's own set-up: `auth`, `init`, `update`, `whoami`,
// `feedback` and `completions`.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::cli {

struct AuthLogin {
  friend bool operator==(const AuthLogin&, const AuthLogin&) = default;
};
struct AuthLogout {
  friend bool operator==(const AuthLogout&, const AuthLogout&) = default;
};
struct AuthStatus {
  friend bool operator==(const AuthStatus&, const AuthStatus&) = default;
};
using AuthCommands = std::variant<AuthLogin, AuthLogout, AuthStatus>;

// `vantrel auth <login|logout|status>`.
struct Auth {
  AuthCommands command;
  friend bool operator==(const Auth&, const Auth&) = default;
};

// `vantrel init`.
struct Init {
  bool workspace = false;
  bool yes = false;
  friend bool operator==(const Init&, const Init&) = default;
};

// `vantrel update`.
struct Update {
  bool check = false;
  bool yes = false;
  friend bool operator==(const Update&, const Update&) = default;
};

// `vantrel whoami`.
struct Whoami {
  friend bool operator==(const Whoami&, const Whoami&) = default;
};

// `vantrel feedback [MESSAGE]...`: the words as typed; the dispatcher joins them with spaces.
struct Feedback {
  std::vector<std::string> message;
  friend bool operator==(const Feedback&, const Feedback&) = default;
};

enum class CompletionShell : std::uint8_t { Bash, Elvish, Fish, Powershell, Zsh };

// The shell names on the command line, indexed by the enumeration's value.
inline constexpr std::array<std::string_view, 5> completion_shell_words{"bash", "elvish", "fish",
                                                                         "powershell", "zsh"};

inline constexpr std::string_view word_of(CompletionShell shell) {
  return completion_shell_words[static_cast<std::size_t>(shell)];
}

// `vantrel completions <SHELL>`.
struct Completions {
  CompletionShell shell = CompletionShell::Bash;
  friend bool operator==(const Completions&, const Completions&) = default;
};

}  // namespace vantrel::cli
