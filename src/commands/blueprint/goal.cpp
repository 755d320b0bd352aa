// Where the goal of `blueprint create` comes from: --from, the goal words, or the user's editor.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "commands/blueprint/create.hpp"
#include "errors/app_error.hpp"
#include "runtime/process.hpp"
#include "runtime/unique_fd.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::commands::blueprint {
namespace {

namespace fs = std::filesystem;

AppError editor_failed(std::string_view reason) {
  return AppError::other(fmt::format("Editor failed: {}", reason));
}

// The whole file the user named; a FIFO or a link is fine, as for any file argument.
std::string read_goal_file(const std::string& path) {
  const runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) throw AppError::other(fmt::format("Failed to read file '{}': {}", path, system_message(errno)));
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw AppError::other(fmt::format("Failed to read file '{}': {}", path, system_message(errno)));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  if (!text::is_valid_utf8(content)) {
    throw AppError::other(fmt::format("Failed to read file '{}': the file is not valid UTF-8", path));
  }
  return content;
}

// A variable's value split into words as a shell would split a simple command, without running
// one: blanks separate words, single quotes keep everything, double quotes keep all but a
// backslash before one of \ " $ `, and a backslash outside quotes keeps the next character.
// Nothing is expanded. None for an unterminated quote.
std::optional<std::vector<std::string>> shell_words(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t close = value.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word += value.substr(i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size() &&
            std::string_view("\\\"$`").find(value[i + 1]) != std::string_view::npos)
          ++i;
        word += value[i];
      }
      if (i >= value.size()) return std::nullopt;
    } else if (c == '\\' && i + 1 < value.size()) {
      word += value[++i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The editor's words: the variable's value as one program when it names an executable file
// (a path with blanks in it), else its words ("code --wait", "'/opt/My Editor/ed' -f").
std::vector<std::string> editor_words() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || text::is_blank(value)) continue;
    const std::string whole(value);
    if (whole.find('/') != std::string::npos && ::access(whole.c_str(), X_OK) == 0 && fs::is_regular_file(whole)) {
      return {whole};
    }
    std::optional<std::vector<std::string>> words = shell_words(whole);
    if (!words) throw editor_failed(fmt::format("${} has an unterminated quote", name));
    if (words->empty()) continue;
    return std::move(*words);
  }
  return {"vi"};
}

// A private directory for the editor's file (and any backup or swap file it makes beside it),
// removed with everything in it.
class PrivateDirectory {
 public:
  PrivateDirectory() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-goal-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw editor_failed(system_message(errno));
    path_ = pattern;
  }
  ~PrivateDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_new_file(const fs::path& path, std::string_view text) {
  const runtime::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.open()) throw editor_failed(system_message(errno));
  while (!text.empty()) {
    const ssize_t put = ::write(fd.get(), text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw editor_failed(system_message(errno));
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

std::optional<std::string> edit_text(std::string_view initial) {
  const PrivateDirectory directory;
  const fs::path file = directory.path() / "goal.md";
  write_new_file(file, initial);

  std::vector<std::string> words = editor_words();
  const std::string program = words.front();
  words.erase(words.begin());
  words.push_back(file.string());
  const runtime::ProcessResult run = runtime::run_process(program, words, {.inherit_terminal = true});
  if (!run.started()) throw editor_failed(fmt::format("{}: {}", program, system_message(run.start_error)));
  if (run.term_signal) throw editor_failed(fmt::format("{} was ended by signal {}", program, *run.term_signal));
  if (run.exit_code != 0) {
    throw editor_failed(fmt::format("{} exited with status {}", program, run.exit_code.value_or(-1)));
  }

  // The editor may have replaced the file: read what is at the name now, never through a link.
  const text::FileRead read =
      text::read_utf8_file(file, {.max_bytes = text::default_file_read_cap, .final_link = text::FinalLink::refuse});
  if (!read.content) throw editor_failed(read.message);
  if (*read.content == initial) return std::nullopt;
  return *read.content;
}

std::string without_comment_lines(std::string_view text) {
  std::string kept;
  bool first = true;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.starts_with('#')) {
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return kept;
}

std::string read_goal(const std::vector<std::string>& words, const std::optional<std::string>& from,
                      const output::Terminal& terminal) {
  if (from) {
    std::string content = read_goal_file(*from);
    if (text::is_blank(content)) throw AppError::other(fmt::format("File '{}' is empty", *from));
    return content;
  }
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  if (!text::is_blank(joined)) return joined;
  if (!terminal.stdin_is_terminal()) {
    throw AppError::other("No goal provided. Pass a goal as arguments, use --from <file>, or run interactively.");
  }
  std::optional<std::string> edited = edit_text(kGoalTemplate);
  if (!edited) throw AppError::cancelled();
  std::string goal = without_comment_lines(*edited);
  if (text::is_blank(goal)) throw AppError::cancelled();
  return goal;
}

}  // namespace vantrel::commands::blueprint
