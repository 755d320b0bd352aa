#include "lsp/languages/symbol_extractor.hpp"

#include <fmt/format.h>
#include <tree_sitter/api.h>

#include <filesystem>
#include <limits>

#include "lsp/languages/language.hpp"
#include "lsp/languages/ruby.hpp"
#include "lsp/languages/rust.hpp"
#include "lsp/languages/syntax.hpp"
#include "lsp/languages/typescript.hpp"
#include "output/debug_log.hpp"

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_ruby(void);
}

namespace vantrel::lsp {

namespace {

constexpr std::string_view log_component = "PARSER";

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct QueryDeleter {
  void operator()(TSQuery* query) const { ts_query_delete(query); }
};
struct CursorDeleter {
  void operator()(TSQueryCursor* cursor) const { ts_query_cursor_delete(cursor); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;
using QueryPtr = std::unique_ptr<TSQuery, QueryDeleter>;
using CursorPtr = std::unique_ptr<TSQueryCursor, CursorDeleter>;
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

// A query compiled for one grammar, with the rule number of each of its capture ids.
struct CompiledQuery {
  QueryPtr query;
  std::vector<int> capture_codes;
  const syntax::LanguageRules* rules = nullptr;
};

std::string_view query_error_name(TSQueryError error) {
  switch (error) {
    case TSQueryErrorSyntax:
      return "Invalid syntax";
    case TSQueryErrorNodeType:
      return "Invalid node type";
    case TSQueryErrorField:
      return "Invalid field name";
    case TSQueryErrorCapture:
      return "Invalid capture name";
    case TSQueryErrorStructure:
      return "Impossible pattern";
    case TSQueryErrorLanguage:
      return "Incompatible language";
    case TSQueryErrorNone:
      break;
  }
  return "Unknown error";
}

// "Query error at {row}:{column}. {what}", the row and column one-based.
std::string describe_query_error(std::string_view text, std::uint32_t offset, TSQueryError error) {
  std::size_t row = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++row;
      line_start = i + 1;
    }
  }
  return fmt::format("Query error at {}:{}. {}", row, offset - line_start + 1, query_error_name(error));
}

Result<ParserPtr> make_parser(const TSLanguage* language, std::string_view failure_message) {
  ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), language)) {
    return AppError::other(fmt::format(
        fmt::runtime(failure_message),
        fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}", ts_language_version(language),
                    TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION)));
  }
  return parser;
}

Result<CompiledQuery> compile_query(const TSLanguage* language, const syntax::LanguageRules& rules,
                                    std::string_view failure_message) {
  std::uint32_t error_offset = 0;
  TSQueryError error = TSQueryErrorNone;
  QueryPtr query(ts_query_new(language, rules.query_text.data(), static_cast<std::uint32_t>(rules.query_text.size()),
                              &error_offset, &error));
  if (!query) {
    return AppError::other(
        fmt::format(fmt::runtime(failure_message), describe_query_error(rules.query_text, error_offset, error)));
  }
  CompiledQuery compiled{std::move(query), {}, &rules};
  std::uint32_t capture_count = ts_query_capture_count(compiled.query.get());
  for (std::uint32_t id = 0; id < capture_count; ++id) {
    std::uint32_t length = 0;
    const char* name = ts_query_capture_name_for_id(compiled.query.get(), id, &length);
    int code = rules.capture_code(std::string_view(name, length));
    compiled.capture_codes.push_back(code);
    // Captures that only shape a pattern ("fn.def", "const.value") need not be recorded;
    // the patterns still match exactly as written.
    if (code == syntax::ignored_capture) ts_query_disable_capture(compiled.query.get(), name, length);
  }
  return compiled;
}

bool ends_with_tsx_or_jsx(std::string_view path) {
  return path.size() > 3 && (path.ends_with(".tsx") || path.ends_with(".jsx"));
}

}  // namespace

struct SymbolExtractor::Grammars {
  ParserPtr rust_parser;
  CompiledQuery rust_query;
  ParserPtr typescript_parser;
  ParserPtr tsx_parser;
  CompiledQuery typescript_query;
  CompiledQuery tsx_query;
  ParserPtr ruby_parser;
  CompiledQuery ruby_query;
  CursorPtr cursor{ts_query_cursor_new()};
  std::vector<syntax::Capture> captures;  // reused for every match

  std::vector<Symbol> extract(Language language, std::string_view path, std::string_view content);
  void run_query(const CompiledQuery& query, TSNode root, const syntax::Source& source, std::vector<Symbol>& symbols);
};

Result<SymbolExtractor> SymbolExtractor::create() {
  output::debug_log(log_component, "initializing symbol extractor");
  auto grammars = std::make_unique<Grammars>();

  // Each step in order; the first failure ends the construction.
  auto rust_parser = make_parser(tree_sitter_rust(), "Failed to set Rust language: {}");
  if (!rust_parser) return rust_parser.error();
  grammars->rust_parser = std::move(rust_parser).value();
  auto rust_query = compile_query(tree_sitter_rust(), rust::rules(), "Failed to create Rust query: {}");
  if (!rust_query) return rust_query.error();
  grammars->rust_query = std::move(rust_query).value();

  auto typescript_parser = make_parser(tree_sitter_typescript(), "Failed to set TypeScript language: {}");
  if (!typescript_parser) return typescript_parser.error();
  grammars->typescript_parser = std::move(typescript_parser).value();
  auto tsx_parser = make_parser(tree_sitter_tsx(), "Failed to set TSX language: {}");
  if (!tsx_parser) return tsx_parser.error();
  grammars->tsx_parser = std::move(tsx_parser).value();
  auto typescript_query =
      compile_query(tree_sitter_typescript(), typescript::rules(), "Failed to create TypeScript query: {}");
  if (!typescript_query) return typescript_query.error();
  grammars->typescript_query = std::move(typescript_query).value();
  auto tsx_query = compile_query(tree_sitter_tsx(), typescript::rules(), "Failed to create TSX query: {}");
  if (!tsx_query) return tsx_query.error();
  grammars->tsx_query = std::move(tsx_query).value();

  auto ruby_parser = make_parser(tree_sitter_ruby(), "Failed to set Ruby language: {}");
  if (!ruby_parser) return ruby_parser.error();
  grammars->ruby_parser = std::move(ruby_parser).value();
  auto ruby_query = compile_query(tree_sitter_ruby(), ruby::rules(), "Failed to create Ruby query: {}");
  if (!ruby_query) return ruby_query.error();
  grammars->ruby_query = std::move(ruby_query).value();

  return SymbolExtractor(std::move(grammars));
}

SymbolExtractor::SymbolExtractor(std::unique_ptr<Grammars> grammars) : grammars_(std::move(grammars)) {}
SymbolExtractor::SymbolExtractor(SymbolExtractor&&) noexcept = default;
SymbolExtractor& SymbolExtractor::operator=(SymbolExtractor&&) noexcept = default;
SymbolExtractor::~SymbolExtractor() = default;

std::vector<Symbol> SymbolExtractor::extract_symbols(std::string_view path, std::string_view content) {
  Language language = detect_language(std::filesystem::path(path));
  output::debug_log(log_component, "extracting symbols from {} ({})", path, language_name(language));
  std::vector<Symbol> symbols;
  if (language == Language::Unknown) {
    output::debug_log(log_component, "unsupported language for {}", path);
  } else {
    symbols = grammars_->extract(language, path, content);
  }
  output::debug_log(log_component, "extracted {} symbols from {}", symbols.size(), path);
  return symbols;
}

std::vector<Symbol> SymbolExtractor::Grammars::extract(Language language, std::string_view path,
                                                       std::string_view content) {
  TSParser* parser = nullptr;
  const CompiledQuery* query = nullptr;
  bool tsx = ends_with_tsx_or_jsx(path);
  switch (language) {
    case Language::Rust:
      parser = rust_parser.get();
      query = &rust_query;
      break;
    case Language::TypeScript:
    case Language::JavaScript:
      parser = tsx ? tsx_parser.get() : typescript_parser.get();
      query = tsx ? &tsx_query : &typescript_query;
      break;
    case Language::Ruby:
      parser = ruby_parser.get();
      query = &ruby_query;
      break;
    case Language::Unknown:
      return {};
  }
  // The runtime counts bytes in 32 bits; larger content cannot be parsed.
  if (content.size() > std::numeric_limits<std::uint32_t>::max()) return {};
  TreePtr tree(ts_parser_parse_string(parser, nullptr, content.data(), static_cast<std::uint32_t>(content.size())));
  if (!tree) return {};

  std::vector<Symbol> symbols;
  run_query(*query, ts_tree_root_node(tree.get()), syntax::Source{path, content}, symbols);
  if (language == Language::TypeScript || language == Language::JavaScript) {
    typescript::collapse_adjacent_duplicates(symbols);
  }
  return symbols;
}

void SymbolExtractor::Grammars::run_query(const CompiledQuery& query, TSNode root, const syntax::Source& source,
                                          std::vector<Symbol>& symbols) {
  ts_query_cursor_exec(cursor.get(), query.query.get(), root);
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor.get(), &match)) {
    captures.clear();
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      const TSQueryCapture& capture = match.captures[i];
      int code = query.capture_codes[capture.index];
      if (code != syntax::ignored_capture) captures.push_back({code, capture.node});
    }
    query.rules->apply_match(captures, source, symbols);
  }
}

}  // namespace vantrel::lsp
