/*
 * Builds small directory trees and checks which stacks and indicators the detector reports for
 * them. A table maps file names to contents; lay_out() writes each row into a fresh temporary
 * directory and detect() reads it back. Stack names are compared without regard to order,
 * indicators in exact order. Further tests plant manifests that can't be read as small regular
 * UTF-8 files and expect an Io error in place of a partial result. The last one runs detection
 * from the working directory.
 */
#include "services/project/stack_detector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "errors/app_error.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;
using vantrel::testing::ScopedCwd;
using vantrel::testing::TempDir;

// An indicator for the framework itself: the empty third field means no variant.
StackIndicator base(std::string file, std::string framework) {
  return {std::move(file), std::move(framework), std::nullopt};
}
// An indicator for a variant found within a framework, such as hotwire within rails. It follows
// the base indicator of the same framework in the expected lists.
StackIndicator variant(std::string file, std::string framework, std::string name) {
  return {std::move(file), std::move(framework), std::move(name)};
}

// One layout and what detection must report for it. Plain rails or plain rust gives an indicator
// but no stack name, so the two lists can differ in length.
struct StackCase {
  std::string name;
  std::map<std::string, std::string> files;  // a name ending in "/" is an empty directory
  std::vector<std::string> stacks;
  std::vector<StackIndicator> indicators;
};

// Creates the directories itself only for names ending in "/". For a nested file such as
// config/application.rb, making the parent is left to write_file().
void lay_out(const TempDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    if (name.ends_with('/'))
      fs::create_directories(dir.path() / name);
    else
      dir.write_file(name, content);
  }
}

const std::string rails_gemfile = "source 'https://rubygems.org'\ngem 'rails', '~> 7.1'\n";

// Markers are searched as text. "config.api_only = false" still gives rails-api, axum-extra counts
// as axum, and package.json needs "next" with its quotes, so the script "next dev" doesn't count.
// Prisma and supabase matter only beside next, and a .kamal directory is reported under
// config/deploy.yml. The application.rb that starts with 0xff would fail the detection if it were
// read, so that row passes only because it is skipped without a rails Gemfile.
TEST(StackDetector, AppliesItsRulesToEachLayout) {
  // An api directory is chosen before backend even when it holds no Gemfile, so a rails app in
  // backend then goes unseen. Findings from a subdirectory are named relative to it: api/Gemfile
  // is reported as "Gemfile". In the last row rails and hotwire therefore appear twice among the
  // indicators, once for the top and once for api, while rails-hotwire is listed once among the
  // stacks.
  const std::vector<StackCase> cases = {
      {"empty directory", {}, {}, {}},
      {"plain rails", {{"Gemfile", rails_gemfile}}, {}, {base("Gemfile", "rails")}},
      {"turbo-rails alone counts as rails",
       {{"Gemfile", "gem 'turbo-rails'\n"}},
       {"rails-hotwire"},
       {base("Gemfile", "rails"), variant("Gemfile", "rails", "hotwire")}},
      {"api_only anywhere in application.rb",
       {{"Gemfile", rails_gemfile + "gem 'stimulus-rails'\n"},
        {"config/application.rb", "config.api_only = false\n"},
        {".kamal/", ""}},
       {"rails-hotwire", "rails-api", "rails-kamal"},
       {base("Gemfile", "rails"), variant("Gemfile", "rails", "hotwire"),
        variant("config/application.rb", "rails", "api-only"), base("config/deploy.yml", "kamal")}},
      {"application.rb without a rails Gemfile is never read",
       {{"config/application.rb", "\xff api_only"}, {"config/deploy.yml", "service: x\n"}},
       {},
       {}},
      {"prisma without next", {{"package.json", R"({"dependencies": {"prisma": "5"}})"}}, {}, {}},
      {"next with a prisma schema and supabase",
       {{"package.json", R"({"dependencies": {"next": "14", "@supabase/supabase-js": "2"}})"},
        {"prisma/schema.prisma", "model User {}\n"}},
       {"nextjs-prisma", "nextjs-supabase"},
       {base("package.json", "nextjs"), variant("package.json", "nextjs", "prisma"),
        variant("package.json", "nextjs", "supabase")}},
      {"next word unquoted is not next", {{"package.json", R"({"scripts": {"dev": "next dev"}})"}}, {}, {}},
      {"cargo without a web framework",
       {{"Cargo.toml", "[package]\nname = \"x\"\n"}},
       {},
       {base("Cargo.toml", "rust")}},
      {"cargo with axum",
       {{"Cargo.toml", "[dependencies]\naxum = \"0.7\"\n"}},
       {"rust-axum"},
       {base("Cargo.toml", "rust"), variant("Cargo.toml", "rust", "axum")}},
      {"cargo with axum-extra and actix-web",
       {{"Cargo.toml", "axum-extra = \"0.9\"\nactix-web = \"4\"\n"}},
       {"rust-axum", "rust-actix"},
       {base("Cargo.toml", "rust"), variant("Cargo.toml", "rust", "axum"), variant("Cargo.toml", "rust", "actix")}},
      {"api wins over backend even when it is not rails",
       {{"api/package.json", "{}"}, {"backend/Gemfile", rails_gemfile}, {"frontend/", ""}},
       {},
       {}},
      {"rails api with a dashboard",
       {{"api/Gemfile", rails_gemfile}, {"api/config/application.rb", "config.api_only = true\n"}, {"dashboard/", ""}},
       {"rails-nextjs"},
       {base("Gemfile", "rails"), variant("config/application.rb", "rails", "api-only")}},
      {"rails at the top and in backend with a front-end file",
       {{"Gemfile", rails_gemfile}, {"backend/Gemfile", rails_gemfile}, {"frontend", "not a directory"}},
       {"rails-nextjs"},
       {base("Gemfile", "rails"), base("Gemfile", "rails")}},
      {"every finding in order",
       {{"Gemfile", "gem 'turbo-rails'\n"},
        {"config/deploy.yml", "service: app\n"},
        {"package.json", R"({"next": 1, "prisma": 2})"},
        {"Cargo.toml", "actix-web"},
        {"api/Gemfile", "gem 'stimulus-rails'\n"},
        {"frontend/", ""}},
       {"rails-hotwire", "rails-kamal", "nextjs-prisma", "rust-actix", "rails-nextjs"},
       {base("Gemfile", "rails"), variant("Gemfile", "rails", "hotwire"), base("config/deploy.yml", "kamal"),
        base("package.json", "nextjs"), variant("package.json", "nextjs", "prisma"), base("Cargo.toml", "rust"),
        variant("Cargo.toml", "rust", "actix"), base("Gemfile", "rails"), variant("Gemfile", "rails", "hotwire")}},
  };
  for (const auto& row : cases) {
    TempDir dir;
    lay_out(dir, row.files);
    StackDetection detection = stack_detector::detect(dir.path());
    // The matcher ignores order but counts repeats, so a stack reported twice would fail.
    EXPECT_THAT(detection.stacks, UnorderedElementsAreArray(row.stacks)) << row.name;
    EXPECT_EQ(detection.indicators, row.indicators) << row.name;
  }
}

TEST(StackDetector, AManifestThatIsNotUtf8FailsTheWholeDetection) {
  for (const std::string manifest : {"package.json", "Cargo.toml", "Gemfile", "api/Gemfile"}) {
    TempDir dir;
    // The valid rails Gemfile gives detection something to find, so the error shows that earlier
    // findings are thrown away too. When the manifest is "Gemfile" itself, the next line
    // overwrites this entry.
    std::map<std::string, std::string> files{{"Gemfile", rails_gemfile}};
    files[manifest] = "\"next\" \xff\xfe";
    lay_out(dir, files);
    try {
      stack_detector::detect(dir.path());
      // Reached only if detect() returned. ADD_FAILURE records the failure without throwing, so
      // the loop goes on to the next manifest.
      ADD_FAILURE() << manifest << " must fail";
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), AppError::Kind::Io) << manifest;
    }
  }
}

// What a cloned repository can commit in place of a manifest: a link to a device that never
// ends or never answers, a FIFO, a huge file. Each fails the detection at once with its reason,
// never a hang or a read without end.
TEST(StackDetector, AManifestThatIsNoSmallRegularFileFailsAtOnce) {
  // The write end stays open and unused until the test ends. A read from the other end would
  // therefore block; with the write end closed it would see end of file at once.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);  // a silent standard input
  // Linux exposes an open descriptor as a path here, so a symlink can lead to the pipe.
  const std::string silent_input = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
  struct Case {
    std::string manifest;
    // Puts the odd file at the given path. The api/Gemfile case has to create its parent directory
    // first.
    std::function<void(const fs::path&)> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"Cargo.toml", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }, "not a regular file"},
      {"package.json", [&](const fs::path& path) { fs::create_symlink(silent_input, path); }, "not a regular file"},
      {"Gemfile", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"api/Gemfile",
       [](const fs::path& path) {
         fs::create_directories(path.parent_path());
         // 2 << 20 is 2'097'152 bytes, twice the 1 MiB limit. The rails line comes first, so a
         // reader that merely cut the file short would report rails instead of failing.
         std::ofstream(path) << "gem 'rails'\n" << std::string(2 << 20, '#');
       },
       "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.plant(dir.path() / c.manifest);
    try {
      stack_detector::detect(dir.path());
      ADD_FAILURE() << c.manifest << " must fail";
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), AppError::Kind::Io) << c.manifest;
      // A substring match, since the full message may hold more than the reason.
      EXPECT_THAT(error.message(), ::testing::HasSubstr(c.reason)) << c.manifest;
    }
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(StackDetector, DetectsInTheWorkingDirectory) {
  TempDir dir;
  lay_out(dir, {{"Cargo.toml", "axum"}});
  // Declared after dir and so destroyed before it, while the temporary directory still exists.
  ScopedCwd cwd(dir.path());
  EXPECT_EQ(stack_detector::detect_in_current_dir().stacks, std::vector<std::string>{"rust-axum"});
  // A tree without a Gemfile gives no rails result at all, not an empty one.
  EXPECT_EQ(stack_detector::detect_rails(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace vantrel::services
