/*
 * Exercises the symbol index on disk: what it answers after stores, removals, reopening and
 * damage, and how several processes or handles get along over one file. Each test opens the shared
 * path inside a temporary directory of its own. Some helpers go below the Database, through the
 * LMDB store or LMDB itself, to damage values, write another format or count entries. They need
 * the index closed, and a Database keeps its lock while any copy of the handle lives, so tests
 * wrap handles in blocks to let them go first.
 */
#include "lsp/storage/database.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "lsp/records/record_codec.hpp"
#include "lsp/storage/index_file_stats.hpp"
#include "lsp/storage/index_paths.hpp"
#include "lsp/storage/lmdb_store.hpp"
#include "lsp/storage/stale_indexes.hpp"
#include "lsp_test_support.hpp"

namespace vantrel::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each symbol covers columns 0 to 10 of a single line. Tests can therefore tell two symbols of the
// same name apart by path and line alone.
Symbol symbol(std::string name, SymbolKind kind, std::string path, std::uint32_t line) {
  Symbol s;
  s.name = std::move(name);
  s.kind = kind;
  s.location = {std::move(path), line, 0, line, 10};
  return s;
}

// Keeps the order and the duplicates of the answer, so comparing the result also checks in what
// order locations come and that none is listed twice.
std::vector<std::uint32_t> lines_of(const std::vector<SymbolLocation>& locations) {
  std::vector<std::uint32_t> lines;
  for (const SymbolLocation& location : locations) lines.push_back(location.start_line);
  return lines;
}

std::vector<std::string> paths_of(const std::vector<SymbolLocation>& locations) {
  std::vector<std::string> paths;
  for (const SymbolLocation& location : locations) paths.push_back(location.path);
  return paths;
}

class DatabaseTest : public ::testing::Test {
 protected:
  // Merely names the path. Database::open creates the missing directories, and tests that put
  // files there beforehand create them on their own.
  fs::path shared() const { return dir_.path() / ".claude" / ".vantrel-lsp" / "index.lmdb"; }

  Database open() {
    auto database = Database::open(shared());
    // Reported with ADD_FAILURE because the ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    if (!database) ADD_FAILURE() << database.error().message();
    return std::move(database).value();
  }

  // A process that has ended (and been reaped), so its id names no process.
  static pid_t dead_pid() {
    pid_t child = fork();
    // _exit ends the child at once, without running the exit handlers or flushing the output
    // buffers it inherited from the test program.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child remains as a zombie, and a probe of its id would
    // still find a process.
    waitpid(child, nullptr, 0);
    return child;
  }

  // Runs `body` in a forked child and returns what it wrote to the pipe.
  static std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      std::string answer = body();
      [[maybe_unused]] auto written = write(fds[1], answer.data(), answer.size());
      // The child must not return into the test: it would run the rest of the program a second
      // time and delete the temporary directory its parent still uses.
      _exit(0);
    }
    // The parent's copy of the write end has to be closed first. While any write end is open, the
    // read loop never sees the end of the pipe.
    close(fds[1]);
    std::string answer;
    char buffer[512];
    // Reads up to the end of the pipe before waiting for the child. The other way round, an answer
    // larger than the pipe's buffer would leave both processes waiting for each other.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return answer;
  }

  TempDir dir_;
};

TEST_F(DatabaseTest, OtherProcessesFallBackToTheirOwnFile) {
  Database database = open();
  EXPECT_EQ(database.path(), shared());
  ASSERT_TRUE(fs::exists(shared()));

  // The child reports its own process id next to the path, since the expected file name contains
  // it and the parent does not learn it from in_child.
  auto opened_by_child = [this] {
    auto child_database = Database::open(shared());
    if (!child_database) return "error: " + child_database.error().message();
    return child_database.value().path().string() + "|" + std::to_string(getpid());
  };
  // `database` holds the shared file throughout, so both children have to fall back, each to a
  // name with its own id.
  for (int process = 0; process < 2; ++process) {
    std::string answer = in_child(opened_by_child);
    std::string pid = answer.substr(answer.find('|') + 1);
    EXPECT_EQ(answer.substr(0, answer.find('|')), (shared().parent_path() / ("index-" + pid + ".lmdb")).string());
  }
}

TEST_F(DatabaseTest, SecondOpenInOneProcessUsesTheOwnFileAndAThirdFails) {
  Database first = open();
  Database second = open();
  EXPECT_EQ(second.path(), per_process_index_path(shared(), getpid()));

  // The first handle holds the shared file and the second the file of this process. A third open
  // has nowhere left to go, and its error has to begin with the shared file's part of the story.
  auto third = Database::open(shared());
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().kind(), AppError::Kind::Database);
  EXPECT_TRUE(third.error().message().starts_with("Database error: Failed to open database (shared: "))
      << third.error().message();

  // The lock goes with the last copy of the handle.
  { Database copy = first; }
  // The end of the copy above released nothing, as `first` still held the file. This assignment
  // drops the last handle on it, so the open that follows gets the shared path again.
  first = second;
  EXPECT_EQ(open().path(), shared());
}

TEST_F(DatabaseTest, OpeningRemovesIndexesOfEndedProcessesOnly) {
  fs::create_directories(shared().parent_path());
  pid_t dead = dead_pid();
  // The second name carries a plus sign before the number and is still read as that process.
  // 2147483648 is 2^31, the first value a signed 32-bit process id cannot hold.
  std::vector<std::string> stale = {
      "index-" + std::to_string(dead) + ".lmdb",
      "index-+" + std::to_string(dead) + ".lmdb",
      // Never a process: a probe of 0 would address the own process group, and of numbers
      // beyond 2^31-1 every process or another group.
      "index-0.lmdb",
      "index-2147483648.lmdb",
      "index-3000000000.lmdb",
  };
  // Kept are the files of running processes and names that do not fit the pattern: no digits, a
  // letter behind them, another prefix or another ending. 4294967296 is 2^32 and needs more than
  // 32 bits; unlike 3000000000 in the list above, it has to stay.
  std::vector<std::string> kept = {
      "index-" + std::to_string(getpid()) + ".lmdb",   // own
      "index-" + std::to_string(getppid()) + ".lmdb",  // live
      "index-+.lmdb",
      "index-12a.lmdb",
      "index-4294967296.lmdb",
      "index-.lmdb",
      "other-" + std::to_string(dead) + ".lmdb",
      "index-" + std::to_string(dead) + ".db",
  };
  for (const auto& names : {stale, kept}) {
    for (const std::string& name : names) std::ofstream(shared().parent_path() / name) << "x";
  }
  // The cleanup is part of opening. The returned handle is dropped right here, and what counts is
  // which files are left.
  open();
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(shared().parent_path() / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(shared().parent_path() / name)) << name;
}

// The probe of another user's process is refused (EPERM), and that process still runs: its
// index stays. Run as root, the test makes itself that other user: a child that has dropped to
// "nobody" cleans a directory naming this root process.
TEST_F(DatabaseTest, AnotherUsersRunningProcessKeepsItsIndex) {
  fs::path directory = dir_.path() / "indexes";
  fs::create_directories(directory);
  const pid_t dead = dead_pid();
  const bool as_root = ::geteuid() == 0;
  // Without root, process 1 serves as the other user's process, but only if probing it really
  // fails with EPERM. Where the probe is allowed, as when process 1 runs under the same user, the
  // case cannot be set up.
  if (!as_root && !(::kill(1, 0) != 0 && errno == EPERM)) GTEST_SKIP() << "no process of another user to probe";
  // As root the roles are turned round: the test's own process is the one that is probed, by a
  // child that has given up its rights.
  const pid_t other_users = as_root ? ::getpid() : 1;
  const std::string kept = fmt::format("index-{}.lmdb", other_users);
  const std::string stale = fmt::format("index-{}.lmdb", dead);
  for (const std::string& name : {kept, stale}) std::ofstream(directory / name) << "x";

  if (as_root) {
    // The child runs as another user, so it needs to pass through the temporary directory and to
    // delete files in the inner one.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(directory, fs::perms::all);
    const uid_t nobody = 65534;
    std::string answer = in_child([&] {
      // The group goes first, because after setuid the process no longer has the right to change
      // it.
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) return std::string("could not become nobody");
      remove_stale_per_process_indexes(directory);
      return std::string("cleaned");
    });
    // Tells a child that could not change its user apart from a cleanup that wrongly kept or
    // removed a file.
    ASSERT_EQ(answer, "cleaned");
  } else {
    remove_stale_per_process_indexes(directory);
  }
  EXPECT_TRUE(fs::exists(directory / kept));
  EXPECT_FALSE(fs::exists(directory / stale));  // the cleanup did run
}

TEST_F(DatabaseTest, LogsHowItOpened) {
  // Has to exist before the first open, as the lines of both opens are counted.
  testing::CapturedDebugLog log;
  fs::create_directories(shared().parent_path());
  pid_t dead = dead_pid();
  std::ofstream(shared().parent_path() / fmt::format("index-{}.lmdb", dead)) << "x";
  Database first = open();
  Database second = open();
  auto lines = log.lines("LSP_DB");
  // Four lines belong to the first open and three to the second. The second has no stale file to
  // report, since the first has already removed it.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "opening database at " + shared().string());
  EXPECT_EQ(lines[1], fmt::format("removing stale per-process index from dead pid {}", dead));
  EXPECT_EQ(lines[2], "opened shared index with write access");
  EXPECT_EQ(lines[3], "database opened successfully");
  EXPECT_TRUE(lines[5].starts_with("shared index locked (")) << lines[5];
  // Just the start and the end of the line are compared, because the text between the parentheses
  // is the reason the lock failed, which the test does not fix.
  EXPECT_TRUE(
      lines[5].ends_with("), falling back to per-process index " + per_process_index_path(shared(), getpid()).string()))
      << lines[5];
}

TEST_F(DatabaseTest, RefusesASymlinkedIndexDirectory) {
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directories(shared().parent_path().parent_path());
  // The link stands in for the index directory itself; the directory above it is a real one.
  fs::create_directory_symlink(dir_.path() / "elsewhere", shared().parent_path());
  auto database = Database::open(shared());
  ASSERT_FALSE(database.ok());
  EXPECT_EQ(database.error().message(),
            "Database error: index dir " + shared().parent_path().string() + " is a symlink; refusing to use");
  // An error alone would not be enough: nothing may have been written through the link before the
  // refusal.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
}

TEST_F(DatabaseTest, StoringReplacesTheFilesRecords) {
  Database database = open();
  std::vector<Symbol> first = {symbol("parse", SymbolKind::Fn, "a.rs", 1),
                               symbol("Parser", SymbolKind::Struct, "a.rs", 2)};
  FileMetadata metadata{"abc", 10, "rust", 20};
  ASSERT_TRUE(database.store_file_symbols("a.rs", metadata, first).ok());
  // The same store twice must not list a location twice. The file's earlier entries have to leave
  // the by-name list before the new ones join it.
  ASSERT_TRUE(database.store_file_symbols("a.rs", metadata, first).ok());
  EXPECT_EQ(lines_of(database.find_symbols_by_name("parse").value()), std::vector<std::uint32_t>{1});

  // Without metadata the files entry stays; the dropped name leaves its list, which goes.
  std::vector<Symbol> second = {symbol("parse", SymbolKind::Fn, "a.rs", 5)};
  ASSERT_TRUE(database.store_file_symbols("a.rs", std::nullopt, second).ok());
  EXPECT_EQ(database.get_file_metadata("a.rs").value(), metadata);
  EXPECT_EQ(database.file_symbols("a.rs").value(), second);
  EXPECT_EQ(lines_of(database.find_symbols_by_name("parse").value()), std::vector<std::uint32_t>{5});
  EXPECT_TRUE(database.find_symbols_by_name("Parser").value().empty());
  EXPECT_EQ(database.list_files().value(), std::vector<std::string>{"a.rs"});
}

// An editor's text marks the file so that no content hash matches it; a store from the file
// itself (with metadata) takes the mark away again.
TEST_F(DatabaseTest, EditorSymbolsMarkTheFileForTheNextScan) {
  Database database = open();
  FileMetadata scanned{"abc", 10, "rust", 20};
  ASSERT_TRUE(
      database.store_file_symbols("a.rs", scanned, std::vector{symbol("real", SymbolKind::Fn, "a.rs", 1)}).ok());
  std::vector<Symbol> draft = {symbol("draft", SymbolKind::Fn, "a.rs", 2)};
  ASSERT_TRUE(database.store_editor_symbols("a.rs", draft).ok());
  ASSERT_TRUE(database.store_editor_symbols("a.rs", draft).ok());  // marked once is marked
  // The expected entry differs from the scanned one in the hash alone; the mark must leave the
  // other fields as the scan stored them.
  FileMetadata marked = scanned;
  marked.hash = FileMetadata::unsaved_text_hash;
  EXPECT_EQ(database.get_file_metadata("a.rs").value(), marked);
  EXPECT_EQ(database.file_symbols("a.rs").value(), draft);
  EXPECT_EQ(paths_of(database.find_symbols_by_name("draft").value()), std::vector<std::string>{"a.rs"});

  // A document the scan never saw gets no entry: with none, the scan reads the file anyway.
  ASSERT_TRUE(database.store_editor_symbols("new.rs", std::vector{symbol("fresh", SymbolKind::Fn, "new.rs", 0)}).ok());
  EXPECT_FALSE(database.get_file_metadata("new.rs").value().has_value());
  EXPECT_EQ(database.list_files().value(), std::vector<std::string>{"a.rs"});

  ASSERT_TRUE(
      database.store_file_symbols("a.rs", scanned, std::vector{symbol("real", SymbolKind::Fn, "a.rs", 1)}).ok());
  EXPECT_EQ(database.get_file_metadata("a.rs").value(), scanned);
}

TEST_F(DatabaseTest, SymbolsOfOneFileSharingAKeyAllKeepTheirLocations) {
  Database database = open();
  std::vector<Symbol> symbols = {symbol("initialize", SymbolKind::Method, "a.rb", 3),
                                 symbol("initialize", SymbolKind::Method, "a.rb", 9)};
  ASSERT_TRUE(database.store_file_symbols("a.rb", std::nullopt, symbols).ok());
  ASSERT_TRUE(database
                  .store_file_symbols("b.rb", std::nullopt,
                                      std::vector<Symbol>{symbol("initialize", SymbolKind::Method, "b.rb", 1)})
                  .ok());
  // Storing a.rb again takes its two locations out of the shared list and appends them behind
  // b.rb. That is why b.rb comes first below although it was stored later.
  ASSERT_TRUE(database.store_file_symbols("a.rb", std::nullopt, symbols).ok());
  EXPECT_EQ(paths_of(database.find_symbols_by_name("initialize", "method").value()),
            (std::vector<std::string>{"b.rb", "a.rb", "a.rb"}));
  EXPECT_EQ(lines_of(database.find_symbols_by_name("initialize").value()), (std::vector<std::uint32_t>{1, 3, 9}));

  // Both locations of a.rb have to go, not just the first one found under the key.
  ASSERT_TRUE(database.remove_file("a.rb").ok());
  EXPECT_EQ(paths_of(database.find_symbols_by_name("initialize").value()), std::vector<std::string>{"b.rb"});
}

TEST_F(DatabaseTest, FindingByNameGoesKindByKindAndSkipsUnknown) {
  Database database = open();
  ASSERT_TRUE(
      database
          .store_file_symbols("z.rs", std::nullopt, std::vector<Symbol>{symbol("Thing", SymbolKind::Struct, "z.rs", 1)})
          .ok());
  ASSERT_TRUE(database
                  .store_file_symbols("y.rs", std::nullopt,
                                      std::vector<Symbol>{symbol("Thing", SymbolKind::Fn, "y.rs", 2),
                                                          symbol("Thing", SymbolKind::Unknown, "y.rs", 3)})
                  .ok());
  EXPECT_EQ(paths_of(database.find_symbols_by_name("Thing").value()), (std::vector<std::string>{"y.rs", "z.rs"}));
  EXPECT_EQ(paths_of(database.find_symbols_by_name("Thing", "struct").value()), std::vector<std::string>{"z.rs"});
  // Asked for by its kind, the unknown symbol is found after all.
  EXPECT_EQ(lines_of(database.find_symbols_by_name("Thing", "unknown").value()), std::vector<std::uint32_t>{3});
  EXPECT_TRUE(database.find_symbols_by_name("thing").value().empty());
}

TEST_F(DatabaseTest, AllSymbolsMatchesCaseInsensitivelyUpToTheLimit) {
  Database database = open();
  std::vector<FileSymbols> files;
  for (int f = 0; f < 30; ++f) {
    // The files go in from 29 down to 00. The two-digit numbers make the order of the paths as
    // text the same as the order of the numbers.
    std::string path = fmt::format("src/file{:02}.ts", 29 - f);  // stored out of order
    FileSymbols file{path, std::nullopt, {}};
    for (std::uint32_t s = 0; s < 5; ++s) {
      file.symbols.push_back(symbol(fmt::format("HandleEvent{}", s), SymbolKind::Fn, path, s));
    }
    file.symbols.push_back(symbol("Other", SymbolKind::Class, path, 9));
    files.push_back(std::move(file));
  }
  ASSERT_TRUE(database.store_files(files).ok());

  auto found = database.all_symbols("handleevent", 100).value();
  // Each file has five matching symbols and one called Other that does not match. 100 results
  // therefore take 20 files, file00 to file19 in path order.
  ASSERT_EQ(found.size(), 100u);
  EXPECT_EQ(found.front().location.path, "src/file00.ts");
  EXPECT_EQ(found.back().location.path, "src/file19.ts");
  // 30 files with 6 symbols each make 180, below the limit of 1000, so nothing is cut off.
  EXPECT_EQ(database.all_symbols("", 1000).value().size(), 180u);
  EXPECT_EQ(database.all_symbols("OTHER", 1000).value().size(), 30u);
  EXPECT_TRUE(database.list_files().value().empty());  // no metadata was stored
}

// One transaction for many files gives what storing them one by one gives, also when a file
// comes twice and files share names.
TEST_F(DatabaseTest, BatchedStoresEqualStoresOneByOne) {
  auto file = [](std::string path, std::vector<std::pair<std::string, std::uint32_t>> names) {
    FileSymbols f{path, std::nullopt, {}};
    for (auto& [name, line] : names) f.symbols.push_back(symbol(name, SymbolKind::Method, path, line));
    return f;
  };
  std::vector<FileSymbols> initial = {file("a.rb", {{"new", 1}, {"gone", 2}}), file("b.rb", {{"new", 3}})};
  std::vector<FileSymbols> updates = {
      file("a.rb", {{"new", 4}, {"new", 5}}),
      file("c.rb", {{"gone", 6}, {"new", 7}}),
      file("b.rb", {}),
      file("a.rb", {{"gone", 8}}),
      file("d.rb", {{"new", 9}}),
  };
  TempDir other;
  auto one_by_one = Database::open(other.path() / "index.lmdb").value();
  Database batched = open();
  ASSERT_TRUE(one_by_one.store_files(initial).ok());
  ASSERT_TRUE(batched.store_files(initial).ok());
  // The reference index gets each update in a transaction of its own, in the same order. The
  // repeated a.rb makes the order matter.
  for (const FileSymbols& update : updates) {
    ASSERT_TRUE(one_by_one.store_file_symbols(update.path, std::nullopt, update.symbols).ok());
  }
  ASSERT_TRUE(batched.store_files(updates).ok());

  for (const char* name : {"new", "gone"}) {
    auto expected = one_by_one.find_symbols_by_name(name).value();
    EXPECT_EQ(batched.find_symbols_by_name(name).value(), expected) << name;
  }
  // Comparing the two indexes would miss an error that both share, so the outcome is also given in
  // plain values.
  EXPECT_EQ(paths_of(batched.find_symbols_by_name("new").value()), (std::vector<std::string>{"c.rb", "d.rb"}));
  EXPECT_EQ(lines_of(batched.find_symbols_by_name("gone").value()), (std::vector<std::uint32_t>{6, 8}));
  EXPECT_EQ(batched.all_symbols("", 100).value(), one_by_one.all_symbols("", 100).value());
}

TEST_F(DatabaseTest, RemovingForgetsEverythingAndUnknownFilesAreFine) {
  Database database = open();
  // Removing a file that was never stored is a success, so a caller need not look first whether it
  // is known.
  ASSERT_TRUE(database.remove_file("never.rs").ok());
  FileMetadata metadata{"h", 1, "rust", 2};
  ASSERT_TRUE(
      database.store_file_symbols("a.rs", metadata, std::vector<Symbol>{symbol("a", SymbolKind::Fn, "a.rs", 0)}).ok());
  ASSERT_TRUE(database.remove_file("a.rs").ok());
  EXPECT_EQ(database.get_file_metadata("a.rs").value(), std::nullopt);
  EXPECT_TRUE(database.file_symbols("a.rs").value().empty());
  EXPECT_TRUE(database.find_symbols_by_name("a").value().empty());
  EXPECT_TRUE(database.list_files().value().empty());
}

TEST_F(DatabaseTest, KeysBeyondTheStoresLimit) {
  Database database = open();
  // LMDB limits the length of keys, by default to 511 bytes. A name is part of the key in the
  // by-name table but merely a value in the list of its file, so an overlong name is lost to the
  // lookup by name and kept in the file's list.
  std::string long_name(600, 'n');
  std::vector<Symbol> symbols = {symbol(long_name, SymbolKind::Fn, "a.js", 0),
                                 symbol("short", SymbolKind::Fn, "a.js", 1)};
  ASSERT_TRUE(database.store_file_symbols("a.js", std::nullopt, symbols).ok());
  EXPECT_EQ(database.file_symbols("a.js").value(), symbols);
  EXPECT_TRUE(database.find_symbols_by_name(long_name).value().empty());
  // The overlong name must not take the other symbols of its file down with it.
  EXPECT_EQ(lines_of(database.find_symbols_by_name("short").value()), std::vector<std::uint32_t>{1});

  std::string long_path = std::string(600, 'd') + ".js";
  // Here the path itself is the key that is too long. Without it nothing about the file can be
  // recorded, so the store fails as a whole instead of leaving a part out.
  auto stored = database.store_file_symbols(long_path, FileMetadata{},
                                            std::vector<Symbol>{symbol("x", SymbolKind::Fn, long_path, 0)});
  ASSERT_FALSE(stored.ok());
  EXPECT_TRUE(stored.error().message().starts_with("Database error: Failed to insert metadata: "))
      << stored.error().message();
  EXPECT_TRUE(database.find_symbols_by_name("x").value().empty());  // nothing of the call stayed
}

TEST_F(DatabaseTest, IndexSurvivesReopening) {
  FileMetadata metadata{"h", 1, "ruby", 2};
  {
    // The handle has to end with this block. Were it still alive, the second open would get this
    // process's own file, which is empty.
    Database database = open();
    ASSERT_TRUE(
        database.store_file_symbols("a.rb", metadata, std::vector<Symbol>{symbol("A", SymbolKind::Class, "a.rb", 0)})
            .ok());
  }
  Database reopened = open();
  EXPECT_EQ(reopened.get_file_metadata("a.rb").value(), metadata);
  EXPECT_EQ(paths_of(reopened.find_symbols_by_name("A").value()), std::vector<std::string>{"a.rb"});
}

// Overwrites one value of a closed index file with bytes that do not decode.
void corrupt(const fs::path& file, storage::Table table, std::string_view key) {
  // Goes through the store directly, because the Database offers no way to write bytes that do not
  // decode. std::get throws if the open failed, and open_tables returns a value just when
  // something went wrong.
  auto opened = storage::LmdbStore::open(file, storage::Access::ReadWrite);
  auto store = std::get<std::shared_ptr<storage::LmdbStore>>(opened);
  ASSERT_FALSE(store->open_tables().has_value());
  auto txn = std::get<storage::Transaction>(store->begin_write());
  ASSERT_EQ(txn.put(*store->table(table), key, std::string("\xFF\xFF", 2)), MDB_SUCCESS);
  ASSERT_EQ(txn.commit(), MDB_SUCCESS);
}

TEST_F(DatabaseTest, UndecodableValuesAreReportedSkippedOrTreatedAsEmpty) {
  {
    Database database = open();
    for (const char* path : {"a.rs", "b.rs"}) {
      ASSERT_TRUE(database
                      .store_file_symbols(path, FileMetadata{"h", 1, "rust", 2},
                                          std::vector<Symbol>{symbol("same", SymbolKind::Fn, path, 0)})
                      .ok());
    }
  }
  // Both damaged values belong to a.rs: its list of symbols and its metadata. Its entry in the
  // by-name list stays intact, and so does everything of b.rs.
  corrupt(shared(), storage::Table::SymbolsByFile, "a.rs");
  corrupt(shared(), storage::Table::Files, "a.rs");
  Database database = open();

  auto symbols = database.file_symbols("a.rs");
  ASSERT_FALSE(symbols.ok());
  EXPECT_TRUE(symbols.error().message().starts_with("Database error: Failed to deserialize symbols: "));
  auto metadata = database.get_file_metadata("a.rs");
  ASSERT_FALSE(metadata.ok());
  EXPECT_TRUE(metadata.error().message().starts_with("Database error: Failed to deserialize metadata: "));
  EXPECT_EQ(database.all_symbols("", 10).value().size(), 1u);  // b.rs only

  // Removal needs the file's symbols: it fails and keeps the file.
  EXPECT_FALSE(database.remove_file("a.rs").ok());
  // The listing still contains a.rs because it needs the key of the entry, not the value that was
  // damaged.
  EXPECT_EQ(database.list_files().value(), (std::vector<std::string>{"a.rs", "b.rs"}));

  // Storing reads the unreadable old list as empty and replaces it.
  ASSERT_TRUE(
      database.store_file_symbols("a.rs", std::nullopt, std::vector<Symbol>{symbol("same", SymbolKind::Fn, "a.rs", 4)})
          .ok());
  EXPECT_EQ(lines_of(database.find_symbols_by_name("same").value()), (std::vector<std::uint32_t>{0, 4}));
}

// The store writes a by-name list back without splitting it while no location of its own file
// is taken out; the result must be what the decoded list would give: what follows the stored
// elements left out, the order kept, for a list inside its leaf page and one on pages of its own.
TEST_F(DatabaseTest, ListsKeptWholeAreWrittenBackAsDecoded) {
  for (std::size_t stored_count : {1u, 2000u}) {
    SCOPED_TRACE(stored_count);
    // The second round starts from no file at all, so it does not find the lists of the first.
    fs::remove_all(shared().parent_path());
    std::vector<SymbolLocation> stored;
    std::vector<FileSymbols> files;
    for (std::uint32_t i = 0; i < stored_count; ++i) {
      std::string path = fmt::format("old/{}.rs", i);
      stored.push_back({path, i, 0, i, 10});
      files.push_back({path, std::nullopt, {symbol("same", SymbolKind::Fn, path, i)}});
    }
    {
      Database created = open();
      ASSERT_TRUE(created.store_files(files).ok());
    }
    {
      auto store =
          std::get<std::shared_ptr<storage::LmdbStore>>(storage::LmdbStore::open(shared(), storage::Access::ReadWrite));
      ASSERT_FALSE(store->open_tables().has_value());
      auto txn = std::get<storage::Transaction>(store->begin_write());
      MDB_dbi by_name = *store->table(storage::Table::SymbolsByName);
      std::string_view list;
      ASSERT_EQ(txn.get(by_name, "same:fn", list), MDB_SUCCESS);
      // The list is copied before the put, since a view into the map is valid only until the
      // transaction next writes. The extra bytes come behind the counted elements, so readers
      // still decode the list as before.
      std::string value = std::string(list) + "after the elements";
      ASSERT_EQ(txn.put(by_name, "same:fn", value), MDB_SUCCESS);
      ASSERT_EQ(txn.commit(), MDB_SUCCESS);
    }
    Database database = open();
    std::vector<SymbolLocation> expected = stored;
    ASSERT_EQ(database.find_symbols_by_name("same", "fn").value(), expected);
    // new.rs has nothing in the list and is appended to it as it stands, which must drop the stray
    // bytes. old/0.rs then has its own location taken out, so its turn needs the decoded list.
    ASSERT_TRUE(database
                    .store_files(std::vector<FileSymbols>{
                        {"new.rs", std::nullopt, {symbol("same", SymbolKind::Fn, "new.rs", 7)}},
                        {"old/0.rs", std::nullopt, {symbol("same", SymbolKind::Fn, "old/0.rs", 9)}}})
                    .ok());
    expected.push_back({"new.rs", 7, 0, 7, 10});
    // With one stored file this leaves new.rs and old/0.rs. With 2000 it leaves old/1.rs to
    // old/1999.rs in their order, followed by those two.
    expected.erase(expected.begin());
    expected.push_back({"old/0.rs", 9, 0, 9, 10});
    auto found = database.find_symbols_by_name("same", "fn");
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(found.value(), expected);

    // One more append shows that the list written by the batch is itself sound and can be extended
    // again.
    ASSERT_TRUE(database
                    .store_file_symbols("other.rs", std::nullopt,
                                        std::vector<Symbol>{symbol("same", SymbolKind::Fn, "other.rs", 3)})
                    .ok());
    expected.push_back({"other.rs", 3, 0, 3, 10});
    EXPECT_EQ(database.find_symbols_by_name("same", "fn").value(), expected);
  }
}

// The entries of a table of a closed index file.
std::size_t entries_of(const fs::path& file, storage::Table table) {
  auto store = std::get<std::shared_ptr<storage::LmdbStore>>(storage::LmdbStore::open(file, storage::Access::ReadOnly));
  EXPECT_FALSE(store->open_tables().has_value());
  auto txn = std::get<storage::Transaction>(store->begin_read());
  std::size_t count = 0;
  // A table that does not exist counts as empty, so a missing table and one without entries look
  // the same to the caller.
  if (auto dbi = store->table(table)) {
    EXPECT_EQ(txn.entry_count(*dbi, count), MDB_SUCCESS);
  }
  return count;
}

// The by-name lists name files by numbers: a removed file's number and path go with it, a
// file stored again gets a number never given before, and every answer carries the right path.
TEST_F(DatabaseTest, FileNumbersFollowTheFiles) {
  {
    Database database = open();
    for (const char* path : {"a.rb", "b.rb", "c.rb"}) {
      ASSERT_TRUE(database
                      .store_file_symbols(path, FileMetadata{"h", 1, "ruby", 2},
                                          std::vector<Symbol>{symbol("run", SymbolKind::Method, path, 1)})
                      .ok());
    }
    ASSERT_TRUE(database.remove_file("a.rb").ok());
    // An editor store writes no files entry for this path, but the by-name list needs a number for
    // it all the same. The file therefore gets a new number here.
    ASSERT_TRUE(
        database.store_editor_symbols("a.rb", std::vector<Symbol>{symbol("run", SymbolKind::Method, "a.rb", 5)}).ok());
    ASSERT_TRUE(database.remove_file("c.rb").ok());
    EXPECT_EQ(paths_of(database.find_symbols_by_name("run").value()), (std::vector<std::string>{"b.rb", "a.rb"}));
    EXPECT_EQ(lines_of(database.find_symbols_by_name("run").value()), (std::vector<std::uint32_t>{1, 5}));
  }
  // Three paths were stored and one of them twice, yet two are left. The numbers of the removed
  // c.rb and of the first a.rb must have gone from both tables.
  EXPECT_EQ(entries_of(shared(), storage::Table::FileNumbers), 2u);
  EXPECT_EQ(entries_of(shared(), storage::Table::FilePaths), 2u);

  auto store =
      std::get<std::shared_ptr<storage::LmdbStore>>(storage::LmdbStore::open(shared(), storage::Access::ReadOnly));
  ASSERT_FALSE(store->open_tables().has_value());
  auto txn = std::get<storage::Transaction>(store->begin_read());
  std::vector<std::string> paths;
  std::vector<std::string> keys;
  txn.walk(*store->table(storage::Table::FilePaths), [&](std::string_view key, std::string_view value) {
    // Key and value are views into the map and are copied, so they can be compared after the walk.
    // Returning true asks for the next entry.
    keys.emplace_back(key);
    paths.emplace_back(value);
    return true;
  });
  // b.rb kept number 1; a.rb came back as 3, after c.rb's 2.
  EXPECT_EQ(paths, (std::vector<std::string>{"b.rb", "a.rb"}));
  // The numbers are eight bytes with the highest first, so LMDB's order of keys as bytes is also
  // the order of the numbers. The length is given because the literals contain zero bytes.
  EXPECT_EQ(keys, (std::vector<std::string>{std::string("\0\0\0\0\0\0\0\1", 8), std::string("\0\0\0\0\0\0\0\3", 8)}));
}

// Writes an index file as the format before the format mark wrote it: three tables, every
// location with its path in full, u64 lengths and counts, u32 numbers.
void write_unmarked_index(const fs::path& file) {
  // Both number writers put the lowest byte first: u32 turns 10 into the bytes 10, 0, 0, 0.
  auto u32 = [](std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  auto u64 = [](std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  auto text = [&](std::string& out, std::string_view value) {
    u64(out, value.size());
    out.append(value);
  };
  // A location is its path with an eight-byte length, followed by four u32 values. For "a.rs" that
  // makes 8 + 4 + 16 = 28 bytes, repeated in full wherever the location appears.
  auto location = [&](std::string& out) {
    text(out, "a.rs");
    for (std::uint32_t position : {1u, 0u, 1u, 10u}) u32(out, position);
  };
  std::string metadata;
  text(metadata, std::string(64, 'a'));
  u64(metadata, 1);
  text(metadata, "rust");
  u64(metadata, 2);
  std::string symbols;
  u64(symbols, 1);
  text(symbols, "parse");
  u32(symbols, static_cast<std::uint32_t>(SymbolKind::Fn));
  location(symbols);
  symbols.append(4, '\0');
  std::string locations;
  u64(locations, 1);
  location(locations);

  fs::create_directories(file.parent_path());
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), MDB_SUCCESS);
  // LMDB needs to know before the environment is opened how many named tables it will hold. Three
  // are enough, as this format has no more.
  ASSERT_EQ(mdb_env_set_maxdbs(env, 3), MDB_SUCCESS);
  // With MDB_NOSUBDIR the path is the data file itself and not a directory. MDB_NOLOCK creates no
  // lock file, which is fine as long as nothing else has the index open.
  ASSERT_EQ(mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0644), MDB_SUCCESS);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), MDB_SUCCESS);
  for (auto [table, key, value] : {std::tuple<const char*, std::string, std::string>{"files", "a.rs", metadata},
                                   {"symbols_by_file", "a.rs", symbols},
                                   {"symbols_by_name", "parse:fn", locations}}) {
    MDB_dbi dbi = 0;
    ASSERT_EQ(mdb_dbi_open(txn, table, MDB_CREATE, &dbi), MDB_SUCCESS);
    // Points into the strings of this round of the loop. mdb_put copies them into the transaction,
    // so they need not live until the commit.
    MDB_val k{key.size(), key.data()};
    MDB_val v{value.size(), value.data()};
    ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), MDB_SUCCESS);
  }
  ASSERT_EQ(mdb_txn_commit(txn), MDB_SUCCESS);
  mdb_env_close(env);
}

// Adds a value of 2 MiB to the `files` table of a closed index file, so that its size shows.
void add_filler(const fs::path& file) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), MDB_SUCCESS);
  ASSERT_EQ(mdb_env_set_maxdbs(env, 8), MDB_SUCCESS);
  // The map limits how large the file may grow, so it is set well above the filler and what the
  // index already holds.
  ASSERT_EQ(mdb_env_set_mapsize(env, std::size_t{64} << 20), MDB_SUCCESS);
  ASSERT_EQ(mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0644), MDB_SUCCESS);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), MDB_SUCCESS);
  MDB_dbi dbi = 0;
  // Opened without MDB_CREATE: the table has to be there already, or the helper fails instead of
  // adding one.
  ASSERT_EQ(mdb_dbi_open(txn, "files", 0, &dbi), MDB_SUCCESS);
  std::string key = "filler";
  std::string value(std::size_t{2} << 20, 'f');
  MDB_val k{key.size(), key.data()};
  MDB_val v{value.size(), value.data()};
  ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), MDB_SUCCESS);
  ASSERT_EQ(mdb_txn_commit(txn), MDB_SUCCESS);
  mdb_env_close(env);
}

// The format mark of a closed index file; "" when it has none.
std::string format_mark(const fs::path& file) {
  auto store = std::get<std::shared_ptr<storage::LmdbStore>>(storage::LmdbStore::open(file, storage::Access::ReadOnly));
  EXPECT_FALSE(store->open_tables().has_value());
  auto txn = std::get<storage::Transaction>(store->begin_read());
  std::string_view mark;
  auto table = store->table(storage::Table::Format);
  // A missing table, a missing key and an empty mark all give "". The mark is copied, as the view
  // ends with the transaction.
  if (!table || txn.get(*table, "format", mark) != MDB_SUCCESS) return "";
  return std::string(mark);
}

// An index written in another record format (the one before the mark, or one this version does
// not know) is never read as this format: opening it empties it and marks it, the file giving
// back its space, the scan then indexes the workspace again, and the next open keeps what was
// stored.
TEST_F(DatabaseTest, IndexesOfAnotherFormatAreEmptiedNotMisread) {
  auto unmarked = [this] { write_unmarked_index(shared()); };
  auto marked = [this](std::string mark) {
    // First lets the Database write a valid index in the current format, then changes nothing but
    // the mark. Whatever is dropped afterwards is dropped because of the mark, not because it
    // could not be read.
    return [this, mark] {
      {
        Database database = open();
        ASSERT_TRUE(database
                        .store_file_symbols("a.rs", FileMetadata{"h", 1, "rust", 2},
                                            std::vector<Symbol>{symbol("parse", SymbolKind::Fn, "a.rs", 1)})
                        .ok());
      }
      auto store =
          std::get<std::shared_ptr<storage::LmdbStore>>(storage::LmdbStore::open(shared(), storage::Access::ReadWrite));
      ASSERT_FALSE(store->open_tables().has_value());
      auto txn = std::get<storage::Transaction>(store->begin_write());
      ASSERT_EQ(txn.put(*store->table(storage::Table::Format), "format", mark), MDB_SUCCESS);
      ASSERT_EQ(txn.commit(), MDB_SUCCESS);
    };
  };
  struct Case {
    std::string name;
    std::function<void()> write;
  };
  // "2x" begins with the current mark "2", so a comparison of the beginning alone would let it
  // pass. The empty mark checks that an entry without content does not count as a valid one.
  for (const Case& c : {Case{"before the mark", unmarked}, Case{"a later format", marked("3")},
                        Case{"an unknown mark", marked("2x")}, Case{"an empty mark", marked("")}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shared().parent_path());
    c.write();
    add_filler(shared());
    // An ASSERT that fails inside a helper leaves just that helper. Without this check the test
    // would go on with a half-written file.
    if (HasFatalFailure()) return;
    // The two entries are a.rs and the filler. This look at the file must not empty it, or there
    // would be nothing left for the open below to do.
    ASSERT_EQ(std::get<IndexFileCounts>(index_file_stats(shared())).files, 2u);  // as written
    ASSERT_GT(fs::file_size(shared()), std::uintmax_t{2} << 20);
    // A new log for each case, so that the line about the format has to come from this open and
    // not from an earlier one.
    testing::CapturedDebugLog log;
    {
      Database database = open();
      EXPECT_TRUE(database.list_files().value().empty());
      EXPECT_TRUE(database.list_symbol_files().value().empty());
      EXPECT_EQ(database.get_file_metadata("a.rs").value(), std::nullopt);
      EXPECT_TRUE(database.file_symbols("a.rs").value().empty());
      EXPECT_TRUE(database.find_symbols_by_name("parse").value().empty());
      EXPECT_TRUE(database.all_symbols("", 10).value().empty());
      // More than 2 MiB before and less than 1 MiB now: the pages of the filler were given back
      // and not just marked as free inside the file. This already holds while the database is
      // open.
      EXPECT_LT(fs::file_size(shared()), std::uintmax_t{1} << 20);
      auto lines = log.lines("LSP_DB");
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& line) { return line.starts_with("index format "); }));
      ASSERT_TRUE(database
                      .store_file_symbols("b.rs", FileMetadata{"h", 1, "rust", 2},
                                          std::vector<Symbol>{symbol("parse", SymbolKind::Fn, "b.rs", 4)})
                      .ok());
    }
    // Read after the block has closed the database. The next open has to recognise this mark and
    // keep b.rs.
    EXPECT_EQ(format_mark(shared()), "2");
    Database reopened = open();
    EXPECT_EQ(reopened.list_files().value(), std::vector<std::string>{"b.rs"});
    EXPECT_EQ(lines_of(reopened.find_symbols_by_name("parse").value()), std::vector<std::uint32_t>{4});
  }
}

// A batch whose by-name lists pass the bound of one transaction is stored in several, in
// order; the answers, and the names kept in memory for searches, are those of one commit.
TEST_F(DatabaseTest, BatchesWithLargeListsAreStoredInSeveralCommits) {
  Database database = open();
  // A single file with 150000 methods of one name makes one very long by-name list, which each
  // later store of a "new" has to write again.
  FileSymbols big{"big.rb", std::nullopt, {}};
  for (std::uint32_t line = 0; line < 150000; ++line)
    big.symbols.push_back(symbol("new", SymbolKind::Method, "big.rb", line));
  // A span over the one object passes it without copying its symbols.
  ASSERT_TRUE(database.store_files(std::span<const FileSymbols>(&big, 1)).ok());
  // The search comes before the batch on purpose. From here on the batch has to add "zzz" to the
  // names already in memory, or the last search of the test would miss it.
  ASSERT_EQ(database.all_symbols("zzz", 10).value().size(), 0u);  // the names now kept in memory

  std::vector<FileSymbols> batch;
  for (const char* path : {"a.rb", "b.rb", "c.rb"}) {
    batch.push_back(
        {path, std::nullopt, {symbol("new", SymbolKind::Method, path, 1), symbol("zzz", SymbolKind::Method, path, 2)}});
  }
  // big.rb comes last, so the list is still at full length while the three files before it are
  // stored. Replacing its 150000 locations by one then leaves four.
  batch.push_back({"big.rb", std::nullopt, {symbol("new", SymbolKind::Method, "big.rb", 7)}});
  ASSERT_TRUE(database.store_files(batch).ok());

  EXPECT_EQ(paths_of(database.find_symbols_by_name("new").value()),
            (std::vector<std::string>{"a.rb", "b.rb", "c.rb", "big.rb"}));
  EXPECT_EQ(paths_of(database.find_symbols_by_name("zzz").value()), (std::vector<std::string>{"a.rb", "b.rb", "c.rb"}));
  std::vector<std::string> found;
  auto searched = database.all_symbols("zzz", 10);
  ASSERT_TRUE(searched.ok());
  for (const Symbol& s : searched.value()) found.push_back(s.location.path);
  EXPECT_EQ(found, (std::vector<std::string>{"a.rb", "b.rb", "c.rb"}));
}

// Readers run beside the writer and always see whole commits: every file stored in one
// commit carries the same generation in its symbol's line.
TEST_F(DatabaseTest, ReadersSeeWholeCommitsWhileAWriterWorks) {
  Database database = open();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  auto check = [&](const std::vector<std::uint32_t>& lines) {
    // No lines at all is the state before the first commit. After that there must be two equal
    // ones: 5 and 5 is a whole commit, while 5 and 6, or a single 5, would be a torn one.
    if (!lines.empty() && (lines.size() != 2 || lines[0] != lines[1])) ++torn;
  };
  auto by_name_reader = [&] {
    while (!done) {
      // The readers count what goes wrong in an atomic number, and the test judges it once they
      // are joined.
      auto found = database.find_symbols_by_name("shared");
      if (!found.ok())
        ++torn;
      else
        check(lines_of(found.value()));
    }
  };
  auto walking_reader = [&] {
    while (!done) {
      // Takes another way to the data than the first reader: it goes through the lists of the
      // files and not through a by-name list.
      auto found = database.all_symbols("", 10);
      if (!found.ok()) {
        ++torn;
        continue;
      }
      std::vector<std::uint32_t> lines;
      for (const Symbol& s : found.value()) lines.push_back(s.location.start_line);
      check(lines);
    }
  };
  std::thread first(by_name_reader), second(walking_reader);
  // Kept outside the loop so that a failed store ends the writing, but is reported only after the
  // readers have been joined.
  Result<void> stored = Result<void>::success();
  for (std::uint32_t generation = 0; generation < 60 && stored.ok(); ++generation) {
    std::vector<FileSymbols> files;
    for (const char* path : {"a.ts", "b.ts"}) {
      // Both files carry the number of the round as their line and go into one store_files call.
      // That is what makes two different lines the sign of a split commit.
      files.push_back({path, std::nullopt, {symbol("shared", SymbolKind::Fn, path, generation)}});
    }
    stored = database.store_files(files);
    // Letting go of the mapped pages under the readers' feet changes nothing they see.
    if (generation % 2 == 0) database.release_mapped_pages();
  }
  // The readers are joined before any assertion that ends the test: returning past running
  // threads would crash the whole test program instead of failing this test.
  done = true;
  first.join();
  second.join();
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(torn, 0);
}

// The resident kilobytes of this process's mappings of `file`, from /proc/self/smaps.
std::size_t resident_kib_of(const fs::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  std::size_t total = 0;
  bool in_file = false;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's first line starts with its address range: "start-end perms offset …".
    std::string_view range = std::string_view(line).substr(0, line.find(' '));
    // Lines such as "Rss:" contain no dash, so the first word tells a new mapping from the details
    // of the current one. The cast is needed because isxdigit is undefined for negative char
    // values.
    bool is_range = range.find('-') != std::string_view::npos && std::all_of(range.begin(), range.end(), [](char c) {
                      return c == '-' || std::isxdigit(static_cast<unsigned char>(c));
                    });
    if (is_range) {
      // Holds until the next range line. The space before the path makes sure that the whole path
      // matches and not the end of a longer one.
      in_file = line.ends_with(" " + file.string());
      continue;
    }
    // Skips the four characters of "Rss:"; stoul passes over the blanks and stops before the unit.
    // The file may be mapped more than once, so the values are added up.
    if (in_file && line.starts_with("Rss:")) total += std::stoul(line.substr(4));
  }
  return total;
}

TEST_F(DatabaseTest, ReleasingMappedPagesKeepsEveryRecord) {
  Database database = open();
  // Lists long enough to take pages of their own, read back through the map.
  std::vector<FileSymbols> files;
  // 40 files share the same 200 names, so each name's list has 40 locations. That is the count the
  // lookup of name7 below expects.
  for (int f = 0; f < 40; ++f) {
    std::string path = "src/file" + std::to_string(f) + ".rs";
    std::vector<Symbol> symbols;
    for (std::uint32_t i = 0; i < 200; ++i)
      symbols.push_back(symbol("name" + std::to_string(i), SymbolKind::Fn, path, i));
    files.push_back({path, FileMetadata{"h" + std::to_string(f), 1, "rust", 2}, std::move(symbols)});
  }
  ASSERT_TRUE(database.store_files(files).ok());
  auto read_all = [&] {
    std::vector<std::vector<Symbol>> all;
    for (const FileSymbols& file : files) all.push_back(database.file_symbols(file.path).value());
    return all;
  };
  std::vector<std::vector<Symbol>> before = read_all();
  for (std::size_t i = 0; i < files.size(); ++i) ASSERT_EQ(before[i], files[i].symbols);
  // Shows that pages were resident before the release. Otherwise the zero below would prove
  // nothing.
  ASSERT_GT(resident_kib_of(database.path()), 0u);

  database.release_mapped_pages();
  EXPECT_EQ(resident_kib_of(database.path()), 0u);
  // The pages come back from the file as they are read, with the same content as before.
  EXPECT_EQ(read_all(), before);
  EXPECT_EQ(lines_of(database.find_symbols_by_name("name7", "fn").value()).size(), files.size());

  // Writing after a release starts from the file as stored.
  ASSERT_TRUE(database.remove_file(files[0].path).ok());
  database.release_mapped_pages();
  EXPECT_TRUE(database.file_symbols(files[0].path).value().empty());
  EXPECT_EQ(database.file_symbols(files[1].path).value(), files[1].symbols);
  EXPECT_EQ(database.list_files().value().size(), files.size() - 1);
}

TEST_F(DatabaseTest, StatsCountTablesWithoutTouchingAHeldFile) {
  // The result has three forms: a text when the file cannot be looked at, a mark for a file that
  // is held, and the counts.
  EXPECT_TRUE(std::holds_alternative<std::string>(index_file_stats(shared())));  // no file yet
  {
    Database database = open();
    ASSERT_TRUE(database
                    .store_file_symbols("a.rs", FileMetadata{"h", 1, "rust", 2},
                                        std::vector<Symbol>{symbol("a", SymbolKind::Fn, "a.rs", 0),
                                                            symbol("b", SymbolKind::Fn, "a.rs", 1)})
                    .ok());
    // A held file is reported as locked and not counted, even though the handle belongs to this
    // same process.
    EXPECT_TRUE(std::holds_alternative<IndexFileLocked>(index_file_stats(shared())));
  }
  auto stats = index_file_stats(shared());
  ASSERT_TRUE(std::holds_alternative<IndexFileCounts>(stats));
  EXPECT_EQ(std::get<IndexFileCounts>(stats).files, 1u);
  // The by-name table has one entry for each name and kind, here a and b as functions, while both
  // symbols belong to a single file.
  EXPECT_EQ(std::get<IndexFileCounts>(stats).symbols_by_name, 2u);
  EXPECT_EQ(open().path(), shared());  // the look left no lock behind
}

}  // namespace
}  // namespace vantrel::lsp
