#pragma once

// Symbols of TypeScript, TSX and JavaScript files: function declarations, functions assigned
// as arrow functions, classes and their methods, interfaces, type aliases, enums, constants and
// modules. The same rules serve the TypeScript and the TSX grammar.

#include "lsp/languages/syntax.hpp"

namespace vantrel::lsp::typescript {

// The rules for the TypeScript or the TSX grammar; fails when the grammar lacks a kind or
// field they use. `grammar_name` names it in the failure.
Result<std::unique_ptr<syntax::LanguageRules>> make_rules(const TSLanguage* language, std::string_view grammar_name);

// Several shapes find the same declaration (an exported function, an exported class, a
// constant holding an arrow function) and yield equal symbols one after the other; keeps the
// first of every run with the same name and start position.
void collapse_adjacent_duplicates(std::vector<Symbol>& symbols);

}  // namespace vantrel::lsp::typescript
