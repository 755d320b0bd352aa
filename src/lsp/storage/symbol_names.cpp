/*
 * Keeps lower-cased symbol names by file and answers substring searches from them. A caller notes
 * `generation`, reads the names from a snapshot and hands both to `fill`; until that succeeds
 * `find` gives none and writes only raise the generation. Afterwards `stored_all` and `removed`
 * change the names in place. One shared mutex lets searches run together and gives writers the map
 * alone.
 */
#include "lsp/storage/symbol_names.hpp"

#include <algorithm>
#include <mutex>

#include "text/case.hpp"

namespace vantrel::lsp::storage {

std::uint64_t SymbolNames::generation() const {
  std::shared_lock lock(mutex_);
  return generation_;
}

bool SymbolNames::filled() const {
  std::shared_lock lock(mutex_);
  return filled_;
}

void SymbolNames::fill(FileNames names, std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  // A snapshot read at generation 4 is dropped if a write has made it 5, since it may lack that
  // write.
  if (filled_ || generation_ != seen) return;
  files_ = std::move(names);
  filled_ = true;
}

void SymbolNames::stored(std::string_view path, std::span<const Symbol> symbols) {
  const StoredFile file{path, symbols};
  stored_all(std::span<const StoredFile>(&file, 1));
}

void SymbolNames::stored_all(std::span<const StoredFile> files) {
  auto lower_all = [&] {
    std::vector<Names> names;
    names.reserve(files.size());
    for (const StoredFile& file : files) names.push_back(lowered_names(file.symbols));
    return names;
  };
  // Lowered outside the lock when the mirror is in use; nothing is lowered before the first
  // search (a full scan stores every file of the workspace before anyone searches).
  std::vector<Names> lowered;
  if (filled()) lowered = lower_all();
  std::unique_lock lock(mutex_);
  // Raised even when nothing is filled, to invalidate a fill whose read is under way.
  ++generation_;
  if (!filled_) return;
  if (lowered.size() != files.size()) lowered = lower_all();  // filled meanwhile
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto found = files_.find(files[i].path);
    if (found == files_.end()) {
      files_.emplace(std::string(files[i].path), std::move(lowered[i]));
    } else {
      found->second = std::move(lowered[i]);
    }
  }
}

void SymbolNames::removed(std::string_view path) {
  std::unique_lock lock(mutex_);
  ++generation_;
  if (!filled_) return;
  auto found = files_.find(path);
  if (found != files_.end()) files_.erase(found);
}

namespace {

// The indexes of the names containing `query`, at most `limit` of them.
void find_in(const SymbolNames::Names& names, std::string_view query, std::size_t limit,
             std::vector<std::size_t>& indexes) {
  const std::string& joined = names.joined;
  auto name_end = [&](std::size_t i) { return i + 1 < names.starts.size() ? names.starts[i + 1] : joined.size(); };
  if (query.empty()) {
    for (std::size_t i = 0; i < names.starts.size() && indexes.size() < limit; ++i) indexes.push_back(i);
    return;
  }
  std::size_t from = 0;
  while (indexes.size() < limit) {
    // For names "foo" and "bar", `joined` is "foobar" with starts 0 and 3. Query "ob" hits at 2,
    // in name 0, but would end at 4, past 3, so the search resumes at 3.
    std::size_t hit = joined.find(query, from);
    if (hit == std::string::npos) return;
    // The name the hit starts in; a hit that runs into the next name is no match.
    std::size_t i = static_cast<std::size_t>(std::upper_bound(names.starts.begin(), names.starts.end(), hit) -
                                             names.starts.begin()) -
                    1;
    if (hit + query.size() <= name_end(i)) {
      indexes.push_back(i);
      // Skips the rest of the name, so that a second hit in it does not list it twice.
      from = name_end(i);
    } else {
      from = hit + 1;
    }
  }
}

}  // namespace

std::optional<std::vector<SymbolNames::FileMatches>> SymbolNames::find(std::string_view lowered_query,
                                                                       std::size_t limit) const {
  std::shared_lock lock(mutex_);
  if (!filled_) return std::nullopt;
  std::vector<FileMatches> matches;
  std::size_t count = 0;
  for (const auto& [path, names] : files_) {
    if (count >= limit) break;
    FileMatches file{path, {}};
    // Only the remainder of the limit is passed on: with 10 allowed and 7 found, this file may add
    // 3.
    find_in(names, lowered_query, limit - count, file.indexes);
    count += file.indexes.size();
    if (!file.indexes.empty()) matches.push_back(std::move(file));
  }
  return matches;
}

SymbolNames::Names SymbolNames::lowered_names(std::span<const Symbol> symbols) {
  Names names;
  names.starts.reserve(symbols.size());
  for (const Symbol& symbol : symbols) {
    // The start is taken before the name is appended; an empty name shares its start with the next
    // one.
    names.starts.push_back(static_cast<std::uint32_t>(names.joined.size()));
    names.joined += text::to_lower(symbol.name);
  }
  return names;
}

}  // namespace vantrel::lsp::storage
