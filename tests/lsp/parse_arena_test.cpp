#include "lsp/languages/parse_arena.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tree_sitter/api.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lsp/languages/symbol_extractor.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(VANTREL_ASAN_BUILD)
#include <sanitizer/asan_interface.h>
#endif

namespace vantrel::lsp {
namespace {

using namespace parse_arena;

void install() {
  auto extractor = SymbolExtractor::create();  // installs the allocator
  ASSERT_TRUE(extractor) << extractor.error().message();
}

bool aligned(const void* block) {
  return reinterpret_cast<std::uintptr_t>(block) % 16 == 0;
}

bool filled_with(const void* block, std::size_t size, unsigned char byte) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != byte) return false;
  }
  return true;
}

TEST(ParseArena, HandsOutAlignedBlocksThatKeepTheirContent) {
  install();
  ParseArenaScope scope;
  ASSERT_TRUE(scope.active());
  const std::size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 100, 4096, 70000};
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    void* block = allocate(sizes[i]);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(owns(block)) << sizes[i];
    EXPECT_TRUE(aligned(block)) << sizes[i];
    std::memset(block, static_cast<int>(i + 1), sizes[i]);
    blocks.push_back(block);
  }
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_TRUE(filled_with(blocks[i], sizes[i], static_cast<unsigned char>(i + 1))) << sizes[i];
  }

  // Growing a block that is not the last one moves it, content and all; the others stay intact.
  void* grown = reallocate(blocks[3], 5000);
  EXPECT_NE(grown, blocks[3]);
  EXPECT_TRUE(owns(grown));
  EXPECT_TRUE(aligned(grown));
  EXPECT_TRUE(filled_with(grown, sizes[3], 4));
  EXPECT_TRUE(filled_with(blocks[4], sizes[4], 5));

  // The last block grows and shrinks where it is.
  void* last = allocate(40);
  std::memset(last, 0x5A, 40);
  EXPECT_EQ(reallocate(last, 100000), last);
  EXPECT_TRUE(filled_with(last, 40, 0x5A));
  EXPECT_EQ(reallocate(last, 10), last);
  EXPECT_TRUE(filled_with(last, 10, 0x5A));

  // Freeing the last block makes room for the next one at the same place; freeing another one
  // disturbs nothing.
  release(last);
  void* again = allocate(32);
  EXPECT_EQ(again, last);
  release(blocks[5]);
  EXPECT_TRUE(filled_with(blocks[6], sizes[6], 7));

  // Zeroed blocks are zero even where an earlier scope's blocks were.
  std::size_t in_use = bytes_in_use();
  std::memset(again, 0xFF, 32);
  release(again);
  EXPECT_LT(bytes_in_use(), in_use);
  void* zeroed = allocate_zeroed(4, 8);
  EXPECT_TRUE(filled_with(zeroed, 32, 0));
}

TEST(ParseArena, ClosingAScopeTakesEverythingBackAndReusesIt) {
  install();
  void* first = nullptr;
  {
    ParseArenaScope scope;
    ASSERT_TRUE(scope.active());
    EXPECT_LT(bytes_in_use(), 16u);
    first = allocate(64);
    std::memset(first, 0xEE, 64);
    for (int i = 0; i < 1000; ++i) allocate(100);
    EXPECT_GT(bytes_in_use(), 100000u);
  }
  EXPECT_EQ(bytes_in_use(), 0u);
  ParseArenaScope scope;
  void* reused = allocate_zeroed(1, 64);
  EXPECT_EQ(reused, first);
  EXPECT_TRUE(filled_with(reused, 64, 0));
}

TEST(ParseArena, OutsideAScopeOnOtherThreadsAndWhenTooLargeBlocksComeFromTheHeap) {
  install();
  void* before = allocate(48);
  std::memset(before, 0x11, 48);
  EXPECT_FALSE(owns(before));
  {
    ParseArenaScope scope;
    ASSERT_TRUE(scope.active());
    // A heap block made before the scope is grown and freed by the heap.
    void* grown = reallocate(before, 100000);
    EXPECT_FALSE(owns(grown));
    EXPECT_TRUE(filled_with(grown, 48, 0x11));
    release(grown);

    // Another thread, with no scope of its own, allocates from the heap.
    void* elsewhere = nullptr;
    std::thread([&] { elsewhere = allocate(48); }).join();
    EXPECT_FALSE(owns(elsewhere));
    release(elsewhere);

    // A scope inside a scope does nothing: the outer one's blocks survive its end.
    void* outer = allocate(16);
    std::memset(outer, 0x22, 16);
    std::size_t in_use = bytes_in_use();
    {
      ParseArenaScope nested;
      EXPECT_FALSE(nested.active());
      EXPECT_TRUE(owns(allocate(16)));
    }
    EXPECT_GT(bytes_in_use(), in_use);
    EXPECT_TRUE(filled_with(outer, 16, 0x22));

    // A block larger than the region, or a block grown beyond it, goes to the heap.
    void* huge = allocate(region_bytes + 1);
    ASSERT_NE(huge, nullptr);
    EXPECT_FALSE(owns(huge));
    release(huge);
    void* moved = reallocate(outer, region_bytes + 1);
    EXPECT_FALSE(owns(moved));
    EXPECT_TRUE(filled_with(moved, 16, 0x22));
    release(moved);
  }
  void* after = allocate(48);
  EXPECT_FALSE(owns(after));
  release(after);
}

TEST(ParseArena, AClosingScopeReturnsThePagesBeyondWhatItKeeps) {
  install();
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  char* far_page = nullptr;
  {
    ParseArenaScope scope;
    ASSERT_TRUE(scope.active());
    char* block = static_cast<char*>(allocate(kept_bytes + 16 * page));
    ASSERT_TRUE(owns(block));
    std::memset(block, 1, kept_bytes + 16 * page);
    far_page = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(block) + kept_bytes + 8 * page) & ~(page - 1));
    unsigned char resident = 0;
    ASSERT_EQ(mincore(far_page, page, &resident), 0);
    EXPECT_EQ(resident & 1, 1);
  }
  unsigned char resident = 1;
  ASSERT_EQ(mincore(far_page, page, &resident), 0);
  EXPECT_EQ(resident & 1, 0);
}

TEST(ParseArena, TreeSitterAllocatesFromAnOpenScope) {
  install();
  TSParser* outside = ts_parser_new();
  EXPECT_FALSE(owns(outside));
  {
    ParseArenaScope scope;
    ASSERT_TRUE(scope.active());
    TSParser* inside = ts_parser_new();
    EXPECT_TRUE(owns(inside));
    ts_parser_delete(inside);
    // A parser made before the scope is deleted by the heap.
    ts_parser_delete(outside);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(VANTREL_ASAN_BUILD)
TEST(ParseArena, FreedBlocksAndClosedScopesArePoisoned) {
  install();
  char* kept = nullptr;
  {
    ParseArenaScope scope;
    ASSERT_TRUE(scope.active());
    char* freed = static_cast<char*>(allocate(64));
    kept = static_cast<char*>(allocate(64));
    EXPECT_EQ(__asan_region_is_poisoned(kept, 64), nullptr);
    EXPECT_NE(__asan_region_is_poisoned(kept, 128), nullptr);  // the gap after the block
    release(freed);
    EXPECT_EQ(__asan_address_is_poisoned(freed), 1);
    EXPECT_EQ(__asan_address_is_poisoned(kept), 0);
    // A shrunk last block's former end is poisoned too.
    ASSERT_EQ(reallocate(kept, 16), kept);
    EXPECT_NE(__asan_region_is_poisoned(kept, 40), nullptr);
  }
  EXPECT_EQ(__asan_address_is_poisoned(kept), 1);
}
#endif

// Parses reuse the memory of earlier ones, on many threads at once: every extraction gives
// what the first one gave, hostile content included.
TEST(ParseArena, ExtractionsReusingTheArenaGiveTheSameSymbols) {
  std::string deep_ruby;
  for (int i = 0; i < 500; ++i) deep_ruby += "module M" + std::to_string(i) + "\n";
  deep_ruby += "def inner; end\n";
  for (int i = 0; i < 500; ++i) deep_ruby += "end\n";
  std::string long_rust;
  for (int i = 0; i < 3000; ++i) long_rust += "fn f" + std::to_string(i) + "() { let x = [1, 2, 3]; }\n";
  const std::pair<std::string, std::string> files[] = {
      {"a.rs", long_rust},
      {"b.ts", "export class A { m(): void {} }\ninterface I { x: number }\nfunction g(\xFF\xFE) {"},
      {"c.rb", deep_ruby},
      {"d.tsx", "function W() { return <div>{[1,2].map(x => <b>{x}</b>)}</div>; }\n"},
      {"e.rs", std::string(20000, '{') + "fn lost() {}"},
      {"f.rb", "class C\n  def self.x; end\n  def y?; end\nend\n"},
  };
  auto extract_all = [&](SymbolExtractor& extractor) {
    std::vector<std::vector<Symbol>> all;
    for (const auto& [path, content] : files) all.push_back(extractor.extract_symbols(path, content));
    return all;
  };
  auto created = SymbolExtractor::create();
  ASSERT_TRUE(created) << created.error().message();
  SymbolExtractor extractor = std::move(created).value();
  const auto expected = extract_all(extractor);
  EXPECT_EQ(expected[0].size(), 3000u);
  EXPECT_FALSE(expected[2].empty());
  EXPECT_EQ(extract_all(extractor), expected);

  std::vector<std::vector<std::vector<Symbol>>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] {
      auto own = SymbolExtractor::create();
      if (!own) return;
      for (int round = 0; round < 3; ++round) result = extract_all(own.value());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace vantrel::lsp
