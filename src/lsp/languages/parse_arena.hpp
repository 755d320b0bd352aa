#pragma once

#include <cstddef>

namespace vantrel::lsp {

// Memory for one file's parse. While it parses, tree-sitter makes and frees a great many small
// blocks (subtrees, stack nodes, growing arrays); the process heap spends much of a scan's
// processor time on them. With a ParseArenaScope open, the blocks tree-sitter allocates on this
// thread come from a region of the thread's own instead: handed out in order, a block freed or
// grown while it is the last one is taken back or grown where it is, and everything is taken
// back at once when the scope closes.
//
// Everything tree-sitter allocated on this thread inside a scope must be deleted inside it (the
// parser included, since a parser keeps buffers it grew while parsing). Allocations on other
// threads, on this one outside a scope, and blocks that do not fit in the region go to the
// process heap, and freeing them works the same inside a scope or out of it.
//
// Under AddressSanitizer every block has a poisoned gap after it, and freed blocks and a
// closed scope's memory are poisoned, so that a use after free is still reported.
class ParseArenaScope {
 public:
  // Opens a scope on this thread (the first one in the process installs the allocator). A scope
  // opened inside another is inactive and closes without effect.
  ParseArenaScope();
  ~ParseArenaScope();
  ParseArenaScope(const ParseArenaScope&) = delete;
  ParseArenaScope& operator=(const ParseArenaScope&) = delete;

  // False when the blocks go to the process heap: a nested scope, or no region for this thread
  // (the address space could not be reserved, or every region is taken).
  bool active() const { return active_; }

  // True while every block allocated on this thread since the scope opened lies in the region:
  // what tree-sitter made in the scope then needs no freeing, the scope's end takes it all back.
  bool holds_everything() const;

 private:
  bool active_ = false;
};

namespace parse_arena {
// Hands the functions below to tree-sitter, once per process. Called before the process makes
// its first parser (SymbolExtractor::create does), so that no other thread is inside tree-sitter
// while the allocator changes; until then every scope is inactive.
void install_allocator();

// The allocation functions handed to tree-sitter, exposed for the tests.
void* allocate(std::size_t size);
void* allocate_zeroed(std::size_t count, std::size_t size);
void* reallocate(void* block, std::size_t size);
void release(void* block);
// Whether the block lies in one of the threads' regions.
bool owns(const void* block);
// Bytes of this thread's region in use by the open scope (0 when none is open).
std::size_t bytes_in_use();
// Bytes of a region kept mapped between scopes; beyond it, a closing scope returns the pages.
// Most files' parses fit in it, so the next parse on the thread finds its pages resident: at
// 2 MiB the page faults of refilling the region took about 8% of a scan's processor time.
inline constexpr std::size_t kept_bytes = std::size_t{6} << 20;
// The size of one thread's region: a larger block goes to the process heap.
inline constexpr std::size_t region_bytes = std::size_t{256} << 20;
}  // namespace parse_arena

}  // namespace vantrel::lsp
