#include "lsp/languages/parse_arena.hpp"

#include <sys/mman.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(VANTREL_ASAN_BUILD)
#include <sanitizer/asan_interface.h>
#define VANTREL_ARENA_POISON 1
#else
#define VANTREL_ARENA_POISON 0
#endif

namespace vantrel::lsp {

namespace parse_arena {
namespace {

// Every thread's region lies in one reservation made when the allocator is installed, so that
// whether a block belongs to a region is one comparison whichever thread frees it.
constexpr std::size_t region_count = 64;
constexpr std::size_t header_bytes = 8;                           // the block's capacity, just before it
constexpr std::size_t gap_bytes = VANTREL_ARENA_POISON ? 16 : 0;  // poisoned after each block
constexpr std::size_t alignment = 16;                             // as malloc's

std::atomic<char*> reservation_begin{nullptr};
std::atomic<char*> reservation_end{nullptr};

// One bit per region not taken by a thread. Trivial to destroy, so that a thread ending late
// in the process's exit can still hand its region back.
std::atomic<std::uint64_t> free_regions{0};
static_assert(region_count == 64);

// This thread's region. Trivial, so that reaching it costs no initialisation check.
struct Region {
  char* begin = nullptr;
  char* end = nullptr;
  char* cursor = nullptr;   // where the next block's header goes
  char* high = nullptr;     // the furthest the cursor went in the open scope
  char* touched = nullptr;  // the end of the pages that may still be resident
  unsigned depth = 0;       // scopes open on this thread
  bool spilled = false;     // the open scope sent a block to the heap
};
thread_local Region region;

// Hands this thread's region back when the thread ends.
struct RegionOwner {
  std::size_t index = region_count;
  ~RegionOwner() {
    if (index == region_count) return;
    madvise(region.begin, static_cast<std::size_t>(region.touched - region.begin), MADV_DONTNEED);
    region = Region{};
    free_regions.fetch_or(std::uint64_t{1} << index, std::memory_order_release);
  }
};
thread_local RegionOwner region_owner;

[[noreturn]] void out_of_memory(std::size_t size) {
  std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes\n", size);
  std::abort();
}

void* heap_allocate(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr && size != 0) out_of_memory(size);
  return block;
}

void poison([[maybe_unused]] const char* from, [[maybe_unused]] std::size_t bytes) {
#if VANTREL_ARENA_POISON
  ASAN_POISON_MEMORY_REGION(from, bytes);
#endif
}

void unpoison([[maybe_unused]] const char* from, [[maybe_unused]] std::size_t bytes) {
#if VANTREL_ARENA_POISON
  ASAN_UNPOISON_MEMORY_REGION(from, bytes);
#endif
}

// A block's capacity is rounded so that header, capacity and gap together stay a multiple of
// the alignment: with the cursor at 8 past an aligned address, every block starts aligned.
constexpr std::size_t capacity_for(std::size_t size) {
  std::size_t total = (header_bytes + std::max<std::size_t>(size, 1) + gap_bytes + alignment - 1) & ~(alignment - 1);
  return total - header_bytes - gap_bytes;
}

std::size_t& capacity_of(char* block) {
  return *reinterpret_cast<std::size_t*>(block - header_bytes);
}

bool in_region(const char* block) {
  return block >= region.begin && block < region.end;
}

bool is_last(char* block) {
  return block + capacity_of(block) + gap_bytes == region.cursor;
}

// A new block at the cursor, or nullptr when the region has no room for it.
char* bump(std::size_t size) {
  if (size > region_bytes) return nullptr;
  std::size_t capacity = capacity_for(size);
  std::size_t room = static_cast<std::size_t>(region.end - region.cursor);
  if (header_bytes + capacity + gap_bytes > room) return nullptr;
  char* header = region.cursor;
  char* block = header + header_bytes;
  unpoison(header, header_bytes + capacity);
  poison(block + capacity, gap_bytes);
  capacity_of(block) = capacity;
  region.cursor = block + capacity + gap_bytes;
  region.high = std::max(region.high, region.cursor);
  return block;
}

// Grows or shrinks the last block where it is; false when the region has no room.
bool resize_last(char* block, std::size_t size) {
  std::size_t capacity = capacity_for(size);
  if (capacity > static_cast<std::size_t>(region.end - block) - gap_bytes) return false;
  char* old_end = region.cursor;
  unpoison(block, capacity);
  capacity_of(block) = capacity;
  region.cursor = block + capacity + gap_bytes;
  poison(block + capacity,
         gap_bytes + (old_end > region.cursor ? static_cast<std::size_t>(old_end - region.cursor) : 0));
  region.high = std::max(region.high, region.cursor);
  return true;
}

void* tree_sitter_malloc(std::size_t size) {
  return allocate(size);
}
void* tree_sitter_calloc(std::size_t count, std::size_t size) {
  return allocate_zeroed(count, size);
}
void* tree_sitter_realloc(void* block, std::size_t size) {
  return reallocate(block, size);
}
void tree_sitter_free(void* block) {
  release(block);
}

}  // namespace

void install_allocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* reserved = mmap(nullptr, region_count * region_bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return;  // no regions: every block goes to the heap
    char* begin = static_cast<char*>(reserved);
    free_regions.store(~std::uint64_t{0}, std::memory_order_relaxed);
    reservation_end.store(begin + region_count * region_bytes, std::memory_order_release);
    reservation_begin.store(begin, std::memory_order_release);
    // Called before the process makes its first parser, so no other thread is inside
    // tree-sitter while its allocator changes.
    ts_set_allocator(tree_sitter_malloc, tree_sitter_calloc, tree_sitter_realloc, tree_sitter_free);
  });
}

namespace {

// Gives this thread a region if it has none yet; false when none is left.
bool claim_region() {
  if (region.begin != nullptr) return true;
  char* base = reservation_begin.load(std::memory_order_acquire);
  if (base == nullptr) return false;
  std::uint64_t free = free_regions.load(std::memory_order_acquire);
  do {
    if (free == 0) return false;
  } while (!free_regions.compare_exchange_weak(free, free & (free - 1), std::memory_order_acquire));
  auto index = static_cast<std::size_t>(__builtin_ctzll(free));
  region_owner.index = index;
  region.begin = base + index * region_bytes;
  region.end = region.begin + region_bytes;
  region.touched = region.begin;
  return true;
}

}  // namespace

void* allocate(std::size_t size) {
  if (region.depth != 0) {
    if (char* block = bump(size)) return block;
    region.spilled = true;
  }
  return heap_allocate(size);
}

void* allocate_zeroed(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) out_of_memory(SIZE_MAX);
  if (region.depth != 0) {
    // The region's memory is reused from scope to scope, so it is cleared here.
    if (char* block = bump(bytes)) return std::memset(block, 0, bytes);
    region.spilled = true;
  }
  void* block = std::calloc(count, size);
  if (block == nullptr && bytes != 0) out_of_memory(bytes);
  return block;
}

void* reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  char* old = static_cast<char*>(block);
  if (!owns(old)) {
    if (region.depth != 0) region.spilled = true;
    void* grown = std::realloc(block, size);
    if (grown == nullptr && size != 0) out_of_memory(size);
    return grown;
  }
  std::size_t capacity = capacity_of(old);
  if (in_region(old) && region.depth != 0 && is_last(old) && resize_last(old, size)) return old;
  if (size <= capacity) return old;
  void* moved = allocate(size);
  std::memcpy(moved, old, capacity);
  release(old);
  return moved;
}

void release(void* block) {
  if (block == nullptr) return;
  char* freed = static_cast<char*>(block);
  if (!owns(freed)) {
    std::free(block);
    return;
  }
  // A block of a closed scope, or of another thread's region, was taken back already.
  if (!in_region(freed) || region.depth == 0) return;
  if (is_last(freed)) {
    region.cursor = freed - header_bytes;
    poison(region.cursor, header_bytes + capacity_of(freed) + gap_bytes);
  } else {
    poison(freed, capacity_of(freed));
  }
}

bool owns(const void* block) {
  const char* at = static_cast<const char*>(block);
  return at >= reservation_begin.load(std::memory_order_relaxed) &&
         at < reservation_end.load(std::memory_order_relaxed);
}

std::size_t bytes_in_use() {
  return region.depth == 0 ? 0 : static_cast<std::size_t>(region.cursor - region.begin);
}

}  // namespace parse_arena

ParseArenaScope::ParseArenaScope() {
  using parse_arena::region;
  if (region.depth != 0 || !parse_arena::claim_region()) return;
  // The first header goes 8 bytes past an aligned address, so that the first block is aligned.
  region.cursor = region.begin + parse_arena::alignment - parse_arena::header_bytes;
  region.high = region.cursor;
  region.depth = 1;
  region.spilled = false;
  active_ = true;
}

bool ParseArenaScope::holds_everything() const {
  return active_ && !parse_arena::region.spilled;
}

ParseArenaScope::~ParseArenaScope() {
  using parse_arena::region;
  if (!active_) return;
  region.depth = 0;
  std::size_t used = static_cast<std::size_t>(region.high - region.begin);
  parse_arena::poison(region.begin, used);
  region.touched = std::max(region.touched, region.high);
  if (used > parse_arena::kept_bytes) {
    madvise(region.begin + parse_arena::kept_bytes, used - parse_arena::kept_bytes, MADV_DONTNEED);
    region.touched = region.begin + parse_arena::kept_bytes;
  }
  region.cursor = region.begin;
  region.high = region.begin;
}

}  // namespace vantrel::lsp
