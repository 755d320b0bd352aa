/*
 * Runs the workspace scan over small source trees in a temporary directory and compares the
 * resulting index and the returned counts with what was written. The fixture keeps the index
 * beside the workspace and opens it on first use. Repeated scans in one test share that index,
 * which is how skipping unchanged files, pruning and editor text are checked. Tests that need an
 * empty index delete its directory and reset the handle, and the next use opens a new one.
 */
#include "lsp/index/workspace_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "lsp/index/index_file.hpp"
#include "lsp/storage/index_paths.hpp"
#include "lsp_test_support.hpp"
#include "support/process_threads.hpp"

namespace vantrel::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode keeps the size and hash exactly those of the given content. The stream is a
// temporary, so the file is closed, and therefore complete, when this returns.
void write_source(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A Rust file of exactly `size` bytes defining `name`.
std::string rust_file_of_size(const std::string& name, std::size_t size) {
  // The padding goes into a trailing comment, so the file defines one function whatever its size.
  // The size must be at least the length of this prefix, or resize would cut the definition
  // itself.
  std::string content = "fn " + name + "() {}\n//";
  content.resize(size, 'x');
  return content;
}

class WorkspaceScanTest : public ::testing::Test {
 protected:
  // The workspace lies below a directory named like an excluded one: only what is below the
  // root counts.
  fs::path root() const { return dir_.path() / "build" / "ws"; }

  // Opened on first use and then kept, so a test that resets database_ after deleting the index
  // directory gets an empty index from the next call.
  Database& database() {
    if (!database_) database_ = Database::open(shared_index_path(dir_.path() / "index")).value();
    return *database_;
  }

  // A thread count of 0 selects the default.
  ScanStats scan(unsigned threads = 0) {
    IndexConfig config;
    config.root = root();
    config.scan_threads = threads;
    auto stats = index_workspace(database(), config);
    EXPECT_TRUE(stats.ok());
    return stats.value();
  }

  std::vector<std::string> indexed() { return database().list_files().value(); }

  // Declared before database_ and so destroyed after it: the index is closed before its directory
  // object goes away.
  TempDir dir_;
  std::optional<Database> database_;
};

TEST(IndexConfig, ExcludesByWholeComponentName) {
  auto names = IndexConfig::default_exclude_dirs();
  EXPECT_EQ(names, (std::vector<std::string>{"node_modules", "target", ".git", "vendor", "dist", "build", "__pycache__",
                                             ".next", "coverage"}));
  EXPECT_TRUE(IndexConfig::is_excluded("a/node_modules/b.js", names));
  // An excluded name counts as the last component too, while build.rs and Build below do not match
  // because the comparison takes the whole name and its case.
  EXPECT_TRUE(IndexConfig::is_excluded("/abs/target", names));
  EXPECT_FALSE(IndexConfig::is_excluded("build.rs", names));
  EXPECT_FALSE(IndexConfig::is_excluded("src/Build/x.rs", names));
  EXPECT_FALSE(IndexConfig::is_excluded("../build/x.rs", {}));
  EXPECT_FALSE(IndexConfig::is_excluded("./..", names));
}

TEST_F(WorkspaceScanTest, IndexesWhatTheWalkAllowsAndNothingElse) {
  write_source(root() / "src/lib.rs", "pub fn parse() {}\n");
  write_source(root() / "build.rs", "fn main() {}\n");
  write_source(root() / ".github/scripts/check.ts", "export function check() {}\n");
  write_source(root() / "app/models/user.rb", "class User\nend\n");
  write_source(root() / "README.md", "# not code\n");
  // deep/er/vendor shows that the exclusion holds at any depth, and .git that it does not extend
  // to .github, whose script is indexed.
  for (std::string excluded : {"target", "node_modules", "deep/er/vendor", ".git", "coverage"}) {
    write_source(root() / excluded / "skipped.rs", "fn skipped() {}\n");
  }
  write_source(dir_.path() / "outside/linked.rs", "fn linked() {}\n");
  // Neither the linked directory nor the linked file may be indexed, although both lead to a
  // readable Rust source.
  fs::create_directory_symlink(dir_.path() / "outside", root() / "linked_dir");
  fs::create_symlink(dir_.path() / "outside/linked.rs", root() / "linked.rs");
  // The size limit is inclusive: 1048576 bytes are indexed, and one byte more leaves the file out.
  write_source(root() / "exact.rs", rust_file_of_size("exact", 1024 * 1024));
  write_source(root() / "over.rs", rust_file_of_size("over", 1024 * 1024 + 1));

  ScanStats stats = scan();
  std::vector<std::string> files = indexed();
  EXPECT_EQ(files, (std::vector<std::string>{".github/scripts/check.ts", "app/models/user.rb", "build.rs", "exact.rs",
                                             "src/lib.rs"}));
  EXPECT_EQ(stats.file_count, 5u);
  // Files left out by the rules are not errors, so over.rs does not count here.
  EXPECT_EQ(stats.error_count, 0u);
  EXPECT_EQ(stats.symbol_count, 5u);
  auto metadata = database().get_file_metadata("src/lib.rs").value();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->language, "rust");
  // The hash belongs to the exact text written to src/lib.rs above; changing that text means
  // changing this value.
  EXPECT_EQ(metadata->hash, "e15aa76c42eb11b315dd032de35f539026f74214d64c1c90d531f811644a08e5");
  EXPECT_EQ(database().find_symbols_by_name("parse").value().at(0).path, "src/lib.rs");
}

TEST_F(WorkspaceScanTest, RescanParsesOnlyChangedContent) {
  write_source(root() / "a.rs", "fn alpha() {}\n");
  write_source(root() / "b.rs", "fn beta() {}\n");
  write_source(root() / "c.rs", "fn gamma() {}\n");
  EXPECT_EQ(scan().symbol_count, 3u);

  ScanStats unchanged = scan();
  // The file count covers every file the walk finds, while the symbol count covers only files
  // parsed in this scan, hence 3 and 0.
  EXPECT_EQ(unchanged.file_count, 3u);
  EXPECT_EQ(unchanged.symbol_count, 0u);

  utimbuf old_times{1000, 1000};
  ASSERT_EQ(::utime((root() / "a.rs").c_str(), &old_times), 0);  // touched, same content
  write_source(root() / "b.rs", "fn beta() {}\nfn delta() {}\n");
  // The changed file gets a time far in the past, so a scan that looked only for newer times would
  // miss it.
  ASSERT_EQ(::utime((root() / "b.rs").c_str(), &old_times), 0);  // changed, old time
  ScanStats changed = scan();
  EXPECT_EQ(changed.file_count, 3u);
  // Both symbols come from b.rs, beta and delta. a.rs adds none, since its content is the same
  // under a new time.
  EXPECT_EQ(changed.symbol_count, 2u);
  EXPECT_EQ(database().find_symbols_by_name("delta").value().size(), 1u);
}

TEST_F(WorkspaceScanTest, PrunesFilesThatAreGoneIncludingNeverSavedOnes) {
  write_source(root() / "kept.rs", "fn kept() {}\n");
  write_source(root() / "gone.rs", "fn gone() {}\n");
  scan();
  Symbol draft{"draft", SymbolKind::Fn, {"draft.rs", 0, 0, 0, 13}};
  // draft.rs gets symbols in the index without ever existing on disk.
  ASSERT_TRUE(database().store_file_symbols("draft.rs", std::nullopt, std::vector<Symbol>{draft}).ok());
  fs::remove(root() / "gone.rs");

  scan();
  EXPECT_EQ(indexed(), std::vector<std::string>{"kept.rs"});
  EXPECT_TRUE(database().find_symbols_by_name("gone").value().empty());
  EXPECT_TRUE(database().find_symbols_by_name("draft").value().empty());
  // The files that own symbols are listed separately, so that symbols left behind without a file
  // entry would show.
  EXPECT_EQ(database().list_symbol_files().value(), std::vector<std::string>{"kept.rs"});
}

// A file whose stored symbols came from an editor is read again though its content is what
// the last scan hashed; a document still open is neither read nor pruned.
TEST_F(WorkspaceScanTest, EditorTextIsReplacedByTheFileUnlessTheDocumentIsOpen) {
  write_source(root() / "a.rs", "fn real_a() {}\n");
  write_source(root() / "b.rs", "fn real_b() {}\n");
  scan();
  Symbol draft_a{"draft_a", SymbolKind::Fn, {"a.rs", 0, 0, 0, 15}};
  Symbol draft_b{"draft_b", SymbolKind::Fn, {"b.rs", 0, 0, 0, 15}};
  Symbol unsaved{"unsaved", SymbolKind::Fn, {"new.rs", 0, 0, 0, 15}};
  ASSERT_TRUE(database().store_editor_symbols("a.rs", std::vector{draft_a}).ok());
  ASSERT_TRUE(database().store_editor_symbols("b.rs", std::vector{draft_b}).ok());
  ASSERT_TRUE(database().store_editor_symbols("new.rs", std::vector{unsaved}).ok());

  IndexConfig config;
  config.root = root();
  auto open = [](const std::string& path) { return path == "b.rs" || path == "new.rs"; };
  ScanStats stats = index_workspace(database(), config, open).value();
  // b.rs counts as a file though it was not read; new.rs is not on disk and does not count.
  EXPECT_EQ(stats.file_count, 2u);
  EXPECT_EQ(stats.symbol_count, 1u);  // a.rs alone was read
  EXPECT_EQ(database().file_symbols("a.rs").value().at(0).name, "real_a");
  EXPECT_EQ(database().file_symbols("b.rs").value().at(0).name, "draft_b");
  EXPECT_EQ(database().file_symbols("new.rs").value().at(0).name, "unsaved");

  // Once closed, the next scan takes the file's own symbols and forgets the never-saved one.
  scan();
  EXPECT_EQ(database().file_symbols("b.rs").value().at(0).name, "real_b");
  EXPECT_TRUE(database().file_symbols("new.rs").value().empty());
}

TEST_F(WorkspaceScanTest, ManyFilesOnManyThreadsAreAllStored) {
  constexpr int count = 700;  // several batches
  for (int i = 0; i < count; ++i)
    write_source(root() / ("m" + std::to_string(i) + ".rs"), "fn f" + std::to_string(i) + "() {}\n");
  for (unsigned threads : {1u, 4u}) {
    // Each thread count needs an empty index. With the old one, the second pass would find every
    // file unchanged and report 0 symbols.
    fs::remove_all(dir_.path() / "index");
    database_.reset();
    ScanStats stats = scan(threads);
    EXPECT_EQ(stats.file_count, static_cast<std::size_t>(count));
    EXPECT_EQ(stats.symbol_count, static_cast<std::size_t>(count));
    EXPECT_EQ(indexed().size(), static_cast<std::size_t>(count));
    EXPECT_EQ(database().find_symbols_by_name("f699").value().at(0).path, "m699.rs");
  }
}

// Batches close on their symbols as well as their files: files far beyond a batch's symbols,
// between small ones, are each stored whole, with every by-name location.
TEST_F(WorkspaceScanTest, FilesWithMoreSymbolsThanABatchAreStoredWhole) {
  constexpr int functions = 5000;
  for (std::string big : {"big_a", "big_b"}) {
    std::string content;
    for (int i = 0; i < functions; ++i) content += "fn " + big + "_" + std::to_string(i) + "() {}\n";
    write_source(root() / (big + ".rs"), content);
  }
  // All 50 files define the same name, so the lookup by name below must return 50 locations, with
  // none lost between batches.
  for (int i = 0; i < 50; ++i) write_source(root() / ("s" + std::to_string(i) + ".rs"), "fn shared() {}\n");
  for (unsigned threads : {1u, 3u}) {
    fs::remove_all(dir_.path() / "index");
    database_.reset();
    ScanStats stats = scan(threads);
    EXPECT_EQ(stats.file_count, 52u);
    // Two files of 5000 functions and 50 of one give 10050.
    EXPECT_EQ(stats.symbol_count, 2u * functions + 50u);
    EXPECT_EQ(database().file_symbols("big_a.rs").value().size(), static_cast<std::size_t>(functions));
    EXPECT_EQ(database().find_symbols_by_name("big_b_4999").value().at(0).path, "big_b.rs");
    EXPECT_EQ(database().find_symbols_by_name("shared").value().size(), 50u);
  }
}

// A scan runs on the calling thread and at most `scan_threads` - 1 more, the storing of batches
// included (no thread of its own for it); by default on half the cores, at most 4.
TEST_F(WorkspaceScanTest, RunsOnNoMoreThreadsThanAsked) {
  constexpr int count = 600;  // several batches, so that storing happens during the parse
  for (int i = 0; i < count; ++i)
    write_source(root() / ("t" + std::to_string(i) + ".rs"), "fn t" + std::to_string(i) + "() {}\n");
  // hardware_concurrency may return 0 when the number is unknown, so at least one core is assumed.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_GE(default_scan_thread_count(), 1u);
  // For example, 2 cores allow 1 thread, 6 allow 3 and 16 allow 4.
  EXPECT_LE(default_scan_thread_count(), std::min(std::max(cores / 2, 1u), 4u));
  for (unsigned asked : {1u, 3u, 0u}) {
    fs::remove_all(dir_.path() / "index");
    database_.reset();
    (void)database();
    // The index is opened just before this count, so whatever opening it starts is not charged to
    // the scan.
    int before = vantrel::testing::process_thread_count();
    std::mutex mutex;
    std::set<std::thread::id> seen;
    int most = before;
    IndexConfig config;
    config.root = root();
    config.scan_threads = asked;
    // Called by every parsing thread for every file.
    StoredPathFilter watch = [&](const std::string&) {
      // The filter runs on several threads at once, and the lock protects both the set and the
      // maximum.
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
      most = std::max(most, vantrel::testing::process_thread_count());
      // No document is reported as open, so every file is read and parsed.
      return false;
    };
    auto stats = index_workspace(database(), config, watch);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats.value().file_count, static_cast<std::size_t>(count));
    unsigned limit = asked != 0 ? asked : default_scan_thread_count();
    EXPECT_LE(seen.size(), limit) << "asked " << asked;
    EXPECT_TRUE(seen.contains(std::this_thread::get_id()));
    // The calling thread is already part of the count taken before, so asking for 3 allows 2 more
    // and asking for 1 allows none.
    EXPECT_LE(most - before, static_cast<int>(limit) - 1) << "asked " << asked;
    EXPECT_EQ(indexed().size(), static_cast<std::size_t>(count));
  }
}

TEST_F(WorkspaceScanTest, IndexFileStoresOrSkipsByContent) {
  write_source(root() / "one.rs", "fn one() {}\n");
  auto extractor = SymbolExtractor::create().value();
  // The first call stores one symbol, the second finds the content unchanged and returns 0, and
  // Always parses it again regardless.
  EXPECT_EQ(index_file(database(), extractor, root(), root() / "one.rs").value(), 1u);
  EXPECT_EQ(index_file(database(), extractor, root(), root() / "one.rs").value(), 0u);
  EXPECT_EQ(index_file(database(), extractor, root(), root() / "one.rs", IndexMode::Always).value(), 1u);
  EXPECT_EQ(index_file(database(), extractor, root(), root() / "missing.rs").error().message(),
            "Failed to read file: No such file or directory");
  // A path below the root is stored relative to it, without "." components; one outside the root
  // stays absolute.
  EXPECT_EQ(stored_path(root(), root() / "src/./x.rs"), "src/x.rs");
  EXPECT_EQ(stored_path(root(), "/elsewhere/x.rs"), "/elsewhere/x.rs");
}

}  // namespace
}  // namespace vantrel::lsp
