// Database::all_symbols searches names kept in memory after its first call; every write made
// through the index (or a copy of it) must show in the next search.

#include <gtest/gtest.h>

#include "lsp/storage/database.hpp"
#include "lsp/storage/index_paths.hpp"
#include "lsp_test_support.hpp"

namespace vantrel::lsp {
namespace {

// Every symbol gets the same position, because these tests compare only names and their order.
Symbol function(std::string name, std::string path) {
  return Symbol{std::move(name), SymbolKind::Fn, {std::move(path), 0, 0, 0, 1}};
}

std::vector<std::string> names_found(const Database& database, std::string_view query, std::size_t limit = 100) {
  std::vector<std::string> names;
  // The result gets a name of its own, since looping directly over the value of a temporary could
  // read a destroyed object.
  std::vector<Symbol> symbols = database.all_symbols(query, limit).value();
  for (const Symbol& symbol : symbols) names.push_back(symbol.name);
  return names;
}

TEST(SymbolSearch, FollowsEveryWriteAfterTheFirstSearch) {
  testing::TempDir dir;
  Database database = Database::open(shared_index_path(dir.path())).value();
  ASSERT_TRUE(
      database
          .store_file_symbols("b.rs", std::nullopt, std::vector{function("Alpha", "b.rs"), function("beta", "b.rs")})
          .ok());
  // This first search loads the names into memory, so every later check shows whether a write
  // reached them.
  EXPECT_EQ(names_found(database, "ALP"), std::vector<std::string>{"Alpha"});

  Database copy = database;  // shares the open index and its names
  // Storing a file replaces its earlier symbols, so Alpha and beta both go.
  ASSERT_TRUE(copy.store_file_symbols("b.rs", std::nullopt, std::vector{function("gamma", "b.rs")}).ok());
  EXPECT_EQ(names_found(database, "alp"), std::vector<std::string>{});
  EXPECT_EQ(names_found(database, "gam"), std::vector<std::string>{"gamma"});

  std::vector<FileSymbols> batch = {{"c.rs", std::nullopt, {function("alphabet", "c.rs")}},
                                    {"a.rs", std::nullopt, {function("alpine", "a.rs"), function("zeta", "a.rs")}}};
  ASSERT_TRUE(database.store_files(batch).ok());
  EXPECT_EQ(names_found(database, "alp"), (std::vector<std::string>{"alpine", "alphabet"}));  // path order
  // An empty query matches every name. Path order puts a.rs (alpine, zeta) before b.rs (gamma),
  // and the limit of 3 cuts off alphabet from c.rs.
  EXPECT_EQ(names_found(database, "", 3), (std::vector<std::string>{"alpine", "zeta", "gamma"}));

  ASSERT_TRUE(copy.remove_file("a.rs").ok());
  EXPECT_EQ(names_found(database, "alp"), std::vector<std::string>{"alphabet"});
  EXPECT_EQ(names_found(database, "alp", 0), std::vector<std::string>{});
}

TEST(SymbolSearch, ReopenedIndexFindsWhatWasStored) {
  testing::TempDir dir;
  {
    // The inner scope closes the index before it is opened again, so the names must come from
    // disk.
    Database database = Database::open(shared_index_path(dir.path())).value();
    ASSERT_TRUE(database.store_file_symbols("a.rs", std::nullopt, std::vector{function("Straße", "a.rs")}).ok());
  }
  Database reopened = Database::open(shared_index_path(dir.path())).value();
  // Matching lowers case but does not fold it: "strasse" is not "straße".
  EXPECT_EQ(names_found(reopened, "STRASSE"), std::vector<std::string>{});
  EXPECT_EQ(names_found(reopened, "straß"), std::vector<std::string>{"Straße"});
}

}  // namespace
}  // namespace vantrel::lsp
