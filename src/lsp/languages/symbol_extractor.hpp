#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "lsp/records/records.hpp"

namespace vantrel::lsp {

// Turns the content of one source file into its symbols: Rust, TypeScript (with TSX),
// JavaScript and Ruby. The languages' rules are set up once, in `create`; each call then parses
// the content from scratch with a parser of its own inside a ParseArenaScope (parse_arena.hpp),
// walks the tree once and releases parser and tree before returning.
//
// Not thread-safe: a call needs the extractor to itself. Threads that extract in parallel
// each create their own; callers sharing one hold their own lock around the call.
class SymbolExtractor {
 public:
  // Fails with AppError Other only when the tree-sitter runtime refuses a grammar or a
  // grammar lacks a node kind or field its language's rules look at.
  static Result<SymbolExtractor> create();

  SymbolExtractor(SymbolExtractor&&) noexcept;
  SymbolExtractor& operator=(SymbolExtractor&&) noexcept;
  ~SymbolExtractor();

  // The symbols of the file, in the order of the nodes they were recognised at (depth first). `path` decides the
  // language and is copied unchanged into every symbol's location. Never fails: a file of an
  // unknown language, or content that yields no syntax tree, gives an empty list.
  std::vector<Symbol> extract_symbols(std::string_view path, std::string_view content);

 private:
  struct Grammars;
  explicit SymbolExtractor(std::unique_ptr<Grammars> grammars);

  std::unique_ptr<Grammars> grammars_;
};

}  // namespace vantrel::lsp
