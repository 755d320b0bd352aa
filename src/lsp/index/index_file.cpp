/*
 * Takes one file from disk to the index: read and hash it, compare with the stored hash, extract
 * symbols, store. index_file runs the whole chain, while the workspace scan calls the reading and
 * extracting steps itself and stores the results in batches. The text from stored_path is the key
 * for both the hash lookup and the stored records, so both must use the same form.
 */
#include "lsp/index/index_file.hpp"

#include <sys/stat.h>

#include <chrono>

#include "lsp/documents/document_paths.hpp"
#include "lsp/index/content_hash.hpp"
#include "lsp/languages/language.hpp"
#include "output/debug_log.hpp"
#include "text/utf8.hpp"

namespace vantrel::lsp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view index_file_log = "INDEX";

// Whole seconds since the epoch; 0 before it.
std::uint64_t seconds_since_epoch(std::int64_t seconds) {
  // A negative count would wrap to a huge value in the unsigned result.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::uint64_t modification_time(const fs::path& file) {
  struct stat info {};
  // A failed stat gives time 0 instead of failing the file, whose bytes have already been read by
  // then.
  if (::stat(file.c_str(), &info) != 0) return 0;
  return seconds_since_epoch(info.st_mtim.tv_sec);
}

std::uint64_t now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return seconds_since_epoch(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace

std::string stored_path(const fs::path& root, const fs::path& file) {
  fs::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
  // For root "/w", "/w/a.c" gives "a.c", while "/x/a.c" gives "../x/a.c" and keeps its full path.
  // An empty result means that no relative form exists.
  bool under_root = !relative.empty() && *relative.begin() != "..";
  const fs::path& chosen = under_root ? relative : file;
  return text::decode_utf8_lossy(chosen.generic_string());
}

Result<std::optional<FileContent>> read_changed_file(const Database& database, const fs::path& root,
                                                     const fs::path& file, IndexMode mode) {
  std::string path = stored_path(root, file);
  output::debug_log(index_file_log, "indexing {}", path);
  auto bytes = read_file_bytes(file, text::FinalLink::refuse);
  if (!bytes) return bytes.error();
  std::string hash = content_hash(bytes.value());
  // Under Always the database is not consulted, so a failing lookup cannot stop the file.
  if (mode == IndexMode::SkipUnchanged) {
    auto stored = database.get_file_metadata(path);
    if (!stored) return stored.error();
    if (stored.value() && stored.value()->hash == hash) {
      output::debug_log(index_file_log, "skipping unchanged: {}", path);
      // Success holding an empty optional means unchanged, which callers must keep apart from an
      // error.
      return std::optional<FileContent>();
    }
  }
  return std::optional<FileContent>(FileContent{std::move(path), std::move(bytes.value()), std::move(hash)});
}

FileSymbols extract_file(SymbolExtractor& extractor, const fs::path& file, FileContent content) {
  FileMetadata metadata{std::move(content.hash), modification_time(file),
                        std::string(language_name(detect_language(file))), now_seconds()};
  // The extractor still needs the path here, so it is moved out only in the next statement.
  std::vector<Symbol> symbols = extractor.extract_symbols(content.path, content.bytes);
  return FileSymbols{std::move(content.path), std::move(metadata), std::move(symbols)};
}

Result<std::size_t> index_file(Database& database, SymbolExtractor& extractor, const fs::path& root,
                               const fs::path& file, IndexMode mode) {
  auto content = read_changed_file(database, root, file, mode);
  if (!content) return content.error();
  // Nothing is stored for an unchanged file, so its earlier records stay as they are.
  if (!content.value()) return std::size_t{0};
  FileSymbols records = extract_file(extractor, file, std::move(*content.value()));
  auto stored = database.store_file_symbols(records.path, records.metadata, records.symbols);
  if (!stored) return stored.error();
  return records.symbols.size();
}

}  // namespace vantrel::lsp
