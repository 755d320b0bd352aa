/*
 * Searches a project directory for Rails, Next.js and Rust markers and gathers them into one
 * StackDetection. detect() passes a single collector through four detectors in turn; each leaves
 * it untouched when its marker is missing, and otherwise appends findings and derives slugs,
 * mostly from the variants of those findings. A manifest is tested for existence before it is
 * read, so an absent one is skipped, while one that is there but yields no text ends the whole
 * detection with an exception.
 */
#include "services/project/stack_detector.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "errors/app_error.hpp"
#include "text/text_file.hpp"

namespace vantrel::services::stack_detector {
namespace {

namespace fs = std::filesystem;

// Any kind of entry counts, links are followed, and an entry whose metadata cannot be read
// counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::string read_text(const fs::path& path) {
  text::FileRead file = text::read_utf8_file(path);
  // The exception passes through every detector, so the findings collected so far are dropped with
  // the collector.
  if (!file.content) throw AppError::io(file.message);
  return std::move(*file.content);
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

StackIndicator finding(std::string file, std::string framework, std::optional<std::string> variant = std::nullopt) {
  return StackIndicator{std::move(file), std::move(framework), std::move(variant)};
}

class Detection {
 public:
  void add_slug(std::string_view slug) {
    if (std::find(result_.stacks.begin(), result_.stacks.end(), slug) == result_.stacks.end()) {
      result_.stacks.emplace_back(slug);
    }
  }
  // Appends without looking for duplicates: Rails both at the top and in api/ gives two equal
  // "Gemfile" findings, because detect_rails names files relative to the directory it was given.
  void add_indicators(const std::vector<StackIndicator>& indicators) {
    result_.indicators.insert(result_.indicators.end(), indicators.begin(), indicators.end());
  }
  // The slug of every finding with `variant`.
  void add_slug_for_variant(const std::vector<StackIndicator>& indicators, std::string_view variant,
                            std::string_view slug) {
    for (const auto& indicator : indicators) {
      // A base finding has no variant, and an empty optional equals no string, so it never yields
      // a slug here.
      if (indicator.variant == variant) add_slug(slug);
    }
  }
  // Moves the result out, so this must be the last call on the collector.
  StackDetection take() { return std::move(result_); }

 private:
  StackDetection result_;
};

void detect_top_level_rails(const fs::path& dir, Detection& detection) {
  auto rails = detect_rails(dir);
  if (!rails) return;
  detection.add_indicators(*rails);
  detection.add_slug_for_variant(*rails, "hotwire", "rails-hotwire");
  detection.add_slug_for_variant(*rails, "api-only", "rails-api");
  // Reached only once Rails was found: a Kamal configuration in any other project adds nothing.
  if (path_exists(dir / "config" / "deploy.yml") || path_exists(dir / ".kamal")) {
    detection.add_slug("rails-kamal");
    detection.add_indicators({finding("config/deploy.yml", "kamal")});
  }
}

void detect_nextjs(const fs::path& dir, Detection& detection) {
  if (!path_exists(dir / "package.json")) return;
  std::string manifest = read_text(dir / "package.json");
  // The quotes are part of the search, so a dependency such as "next-auth" alone does not count as
  // Next.js.
  if (!contains(manifest, "\"next\"")) return;
  std::vector<StackIndicator> nextjs{finding("package.json", "nextjs")};
  if (contains(manifest, "\"prisma\"") || path_exists(dir / "prisma" / "schema.prisma")) {
    nextjs.push_back(finding("package.json", "nextjs", "prisma"));
  }
  // The text is left open after the slash, so any package of that scope matches, for example
  // "@supabase/supabase-js".
  if (contains(manifest, "\"@supabase/")) nextjs.push_back(finding("package.json", "nextjs", "supabase"));
  detection.add_indicators(nextjs);
  // Prisma and Supabase together give both slugs; a project with neither keeps its base finding
  // but gets no slug.
  detection.add_slug_for_variant(nextjs, "prisma", "nextjs-prisma");
  detection.add_slug_for_variant(nextjs, "supabase", "nextjs-supabase");
}

void detect_rust(const fs::path& dir, Detection& detection) {
  if (!path_exists(dir / "Cargo.toml")) return;
  std::string manifest = read_text(dir / "Cargo.toml");
  std::vector<StackIndicator> rust{finding("Cargo.toml", "rust")};
  // Both tests are independent, so a manifest naming both frameworks gets two variants and later
  // two slugs.
  if (contains(manifest, "axum")) rust.push_back(finding("Cargo.toml", "rust", "axum"));
  if (contains(manifest, "actix-web")) rust.push_back(finding("Cargo.toml", "rust", "actix"));
  detection.add_indicators(rust);
  detection.add_slug_for_variant(rust, "axum", "rust-axum");
  detection.add_slug_for_variant(rust, "actix", "rust-actix");
}

// A Rails back end in api/ (or else backend/) with a front end beside it. The first of the two
// directories that exists is the back end, Rails or not.
void detect_rails_with_front_end(const fs::path& dir, Detection& detection) {
  fs::path back_end = path_exists(dir / "api") ? dir / "api" : dir / "backend";
  if (!path_exists(back_end)) return;
  auto rails = detect_rails(back_end);
  if (!rails) return;
  detection.add_indicators(*rails);
  // Only this slug comes from a nested back end. Its variants stay visible as findings, so an
  // API-only Rails application in api/ does not add "rails-api".
  if (path_exists(dir / "dashboard") || path_exists(dir / "frontend")) detection.add_slug("rails-nextjs");
}

}  // namespace

StackDetection detect_in_current_dir() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) throw AppError::io(error);
  return detect(cwd);
}

StackDetection detect(const fs::path& dir) {
  Detection detection;
  detect_top_level_rails(dir, detection);
  detect_nextjs(dir, detection);
  detect_rust(dir, detection);
  detect_rails_with_front_end(dir, detection);
  return detection.take();
}

std::optional<std::vector<StackIndicator>> detect_rails(const fs::path& dir) {
  if (!path_exists(dir / "Gemfile")) return std::nullopt;
  std::string gemfile = read_text(dir / "Gemfile");
  if (!contains(gemfile, "rails")) return std::nullopt;
  // From here on the list holds at least this base finding, so callers tell "no Rails" by the
  // empty optional and never by an empty list.
  std::vector<StackIndicator> rails{finding("Gemfile", "rails")};
  if (contains(gemfile, "turbo-rails") || contains(gemfile, "stimulus-rails")) {
    rails.push_back(finding("Gemfile", "rails", "hotwire"));
  }
  // The existence test must come first, since read_text throws when it gets no content and this
  // file is optional.
  if (path_exists(dir / "config" / "application.rb") &&
      contains(read_text(dir / "config" / "application.rb"), "api_only")) {
    rails.push_back(finding("config/application.rb", "rails", "api-only"));
  }
  return rails;
}

}  // namespace vantrel::services::stack_detector
