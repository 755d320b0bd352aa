#pragma once

// The framework stacks of a project directory, which choose the organisation's playbooks.
//
// Detection is shallow: a handful of manifest files are read whole and searched for fixed
// substrings (a word in a comment counts too), and a few paths are tested for existence.
// Blocking file reads: asynchronous code runs it on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::services {

// One finding: which file (relative to the scanned directory, with "/"; for the back-end
// directory of a separate front end, relative to that directory) showed which framework.
struct StackIndicator {
  std::string file;
  std::string framework;               // "rails", "nextjs", "rust" or "kamal"
  std::optional<std::string> variant;  // none for the base finding of a framework

  bool operator==(const StackIndicator&) const = default;
};

struct StackDetection {
  // The detected slugs (rust-axum, rust-actix, nextjs-prisma, nextjs-supabase, rails-hotwire,
  // rails-api, rails-kamal, rails-nextjs), each once; their order carries no meaning.
  std::vector<std::string> stacks;
  // The findings in the order they were made.
  std::vector<StackIndicator> indicators;
};

namespace stack_detector {

// Detection in the process's working directory. Throws AppError Io when that directory cannot
// be determined, and as detect() does.
StackDetection detect_in_current_dir();

// Detection in `dir`. Throws AppError Io when a manifest that exists cannot be read as UTF-8
// text; no partial result is returned.
StackDetection detect(const std::filesystem::path& dir);

// The Rails findings of one directory (its Gemfile and config/application.rb), or none when
// it holds no Rails project. Throws as detect() does.
std::optional<std::vector<StackIndicator>> detect_rails(const std::filesystem::path& dir);

}  // namespace stack_detector
}  // namespace vantrel::services
