#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lsp/records/symbol_kind.hpp"

namespace vantrel::lsp {

// Where a symbol is defined. Positions are syntax-tree points: zero-based rows and zero-based
// byte columns; the end is the position just after the definition's last byte.
struct SymbolLocation {
  std::string path;
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;

  bool operator==(const SymbolLocation&) const = default;
};

// One indexed symbol, as the extractor produces it and the index stores it.
struct Symbol {
  std::string name;
  SymbolKind kind = SymbolKind::Unknown;
  SymbolLocation location;
  // Always written absent; a stored value is read back and kept, but nothing uses it.
  std::optional<std::string> reserved;
  std::optional<std::string> doc_comment;
  std::optional<std::string> visibility;
  // The enclosing type, class or module, where the language gives one.
  std::optional<std::string> container_name;

  bool operator==(const Symbol&) const = default;

  // The key of the symbol in the by-name table: "{name}:{kind}", the name unescaped, so
  // that a function and a method of one name have separate location lists.
  std::string name_key() const;
};

// The by-name key of a name and a kind (what `Symbol::name_key` returns).
std::string symbol_name_key(std::string_view name, SymbolKind kind);

// What the indexer remembers about one file.
struct FileMetadata {
  // The `hash` of a file whose stored symbols came from the editor's text rather than from
  // the file: no content hashes to it, so the next scan reads the file again even when it is
  // unchanged on disk.
  static constexpr std::string_view unsaved_text_hash = "unsaved";

  std::string hash;              // lower-case hexadecimal SHA-256 of the content as indexed
  std::uint64_t mtime = 0;       // modification time, whole seconds since the epoch; 0 unknown
  std::string language;          // "rust", "typescript", "javascript", "ruby" or "unknown"
  std::uint64_t indexed_at = 0;  // when the record was made, whole seconds since the epoch

  bool operator==(const FileMetadata&) const = default;
};

}  // namespace vantrel::lsp
