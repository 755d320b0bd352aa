#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "lsp/records/records.hpp"

namespace vantrel::lsp {

namespace storage {
class LmdbStore;
class SymbolNames;
}  // namespace storage

// Where the symbols of a store without metadata come from.
enum class SymbolSource {
  File,        // the file's content: the `files` entry is left as it is
  EditorText,  // an editor's text, maybe never saved: the `files` entry, when there is one,
               // is marked (FileMetadata::unsaved_text_hash) so that the next scan re-reads the
               // file, even after a restart of a server that never saw the document closed
};

// The full replacement of what the index knows about one file (see `store_files`).
struct FileSymbols {
  std::string path;
  std::optional<FileMetadata> metadata;
  std::vector<Symbol> symbols;
  SymbolSource source = SymbolSource::File;  // matters only without metadata
};

// The persistent code index of one workspace, in one LMDB file with these tables:
//   files            file path      -> FileMetadata
//   symbols_by_file  file path      -> the file's symbols, in extraction order
//   symbols_by_name  "{name}:{kind}" -> the locations of every symbol with that key
//   file_numbers     file path      -> the file's number, which the locations carry
//   file_paths       number         -> the file's path
//   format           the version of the record format (see record_codec.hpp), and the next
//                    file number
// For each file F and key K, the list under K holds one location of F per symbol of F with
// that key; a list whose last location goes is deleted. Paths are stored as given. A file in
// another record format is emptied when it is opened (the next scan indexes again): its
// records are never read as this format's.
//
// Several sessions may work in one repository: the first to open the shared file holds it
// (an exclusive file lock) and every other process falls back to a file of its own beside it
// ("index-{pid}.lmdb"); such files of ended processes are deleted at the next open.
//
// Copies share the one open file; its lock is released when the last copy goes. All
// operations are synchronous and safe to call from several threads: reads run beside one
// writer, and writers queue. Every failure is an AppError of kind Database.
class Database {
 public:
  // Opens, creating when needed, the shared index at `shared_path`, or the per-process one
  // beside it when another process holds the shared file.
  static Result<Database> open(const std::filesystem::path& shared_path);

  // The file actually opened: the shared one or this process's own.
  const std::filesystem::path& path() const { return path_; }

  // Replaces everything the index knows about the file. Without metadata the file's `files`
  // entry is left as it was (editor updates carry none).
  Result<void> store_file_symbols(std::string_view path, const std::optional<FileMetadata>& metadata,
                                  std::span<const Symbol> symbols);

  // Replaces the file's symbols with those of an editor's text, in one transaction with the
  // mark on its `files` entry (see SymbolSource::EditorText).
  Result<void> store_editor_symbols(std::string_view path, std::span<const Symbol> symbols);

  // `store_file_symbols` for many files in few transactions: one commit (and one sync to disk)
  // for many files is what makes a full scan fast. A transaction ends early once the by-name
  // lists it has read pass a bound (see database_updates.cpp), so the files may be stored in
  // several commits, in order; on failure, those of the failing commit are not stored.
  Result<void> store_files(std::span<const FileSymbols> files);

  // Forgets one file; a file that was never indexed is no error.
  Result<void> remove_file(std::string_view path);

  // The file's metadata; none when the file is not indexed.
  Result<std::optional<FileMetadata>> get_file_metadata(std::string_view path) const;

  // The file's symbols; empty when the file is not indexed.
  Result<std::vector<Symbol>> file_symbols(std::string_view path) const;

  // Where symbols called `name` are defined. With a kind name, only that kind; without, every
  // kind in the order of SymbolKind except "unknown".
  Result<std::vector<SymbolLocation>> find_symbols_by_name(std::string_view name,
                                                           std::optional<std::string_view> kind = std::nullopt) const;

  // Up to `limit` symbols whose name contains `query` (both lower-cased; an empty query
  // matches all), taken file by file in path order. The first call reads every stored
  // symbol once to keep the names in memory; later calls search those and decode only the
  // files that match.
  Result<std::vector<Symbol>> all_symbols(std::string_view query, std::size_t limit) const;

  // The paths of all files with metadata, in byte order.
  Result<std::vector<std::string>> list_files() const;

  // The paths of all files with stored symbols, in byte order. Besides the scanned files these
  // include documents the editor opened but never saved, which have no metadata.
  Result<std::vector<std::string>> list_symbol_files() const;

  // Stops counting the pages of the index file read so far as this process's memory (they
  // stay in the page cache and are read again when needed); changes nothing stored. For a
  // long run of writes, such as a full scan, which would otherwise come to hold most of the
  // file.
  void release_mapped_pages() const;
  // Below this much resident memory in the process, a long run of writes keeps the pages it
  // read: the next reads need most of them again, and faulting them back in took a tenth of a
  // scan's processor time.
  static constexpr std::size_t mapped_pages_kept_below_bytes = std::size_t{48} << 20;

 private:
  Database(std::filesystem::path path, std::shared_ptr<storage::LmdbStore> store);

  std::filesystem::path path_;
  std::shared_ptr<storage::LmdbStore> store_;
  // The symbol names of the index in memory, for all_symbols; shared by the copies like the
  // store and kept in step by this class's writes.
  std::shared_ptr<storage::SymbolNames> names_;
};

}  // namespace vantrel::lsp
