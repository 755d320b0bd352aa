#pragma once

// Symbols of Rust files: functions, methods with the type of their impl block, structs,
// enums, traits, modules, constants and statics, type aliases and macros. Rust is the one
// language whose symbols carry a doc comment and a visibility.

#include "lsp/languages/syntax.hpp"

namespace vantrel::lsp::rust {

const syntax::LanguageRules& rules();

// The text of the definition's visibility modifier ("pub", "pub(super)", …), if it has one.
std::optional<std::string> visibility(TSNode definition, const syntax::Source& source);

// The doc comments ("///", "//!", "/**", "/*!") written directly above the definition, in
// source order and joined by newlines; none when there are none.
std::optional<std::string> doc_comment(TSNode definition, const syntax::Source& source);

}  // namespace vantrel::lsp::rust
