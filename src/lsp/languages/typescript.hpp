#pragma once

// Symbols of TypeScript, TSX and JavaScript files: function declarations, functions assigned
// as arrow functions, classes and their methods, interfaces, type aliases, enums, constants and
// modules. One query serves all of them; it is compiled for the TypeScript and the TSX grammar.

#include "lsp/languages/syntax.hpp"

namespace vantrel::lsp::typescript {

const syntax::LanguageRules& rules();

// Several patterns find the same declaration (an exported function, an exported class, a
// constant holding an arrow function) and yield equal symbols one after the other; keeps the
// first of every run with the same name and start position.
void collapse_adjacent_duplicates(std::vector<Symbol>& symbols);

}  // namespace vantrel::lsp::typescript
