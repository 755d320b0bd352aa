#pragma once

// Symbols of Rust files: functions, methods with the type of their impl block, structs,
// enums, traits, modules, constants and statics, type aliases and macros. Rust is the one
// language whose symbols carry a doc comment (the "///", "//!", "/**" and "/*!" comments
// written directly above the definition, in source order and joined by newlines) and a
// visibility (the text of the definition's modifier, such as "pub" or "pub(super)").

#include "lsp/languages/syntax.hpp"

namespace vantrel::lsp::rust {

// The rules for the Rust grammar; fails when the grammar lacks a kind or field they use.
Result<std::unique_ptr<syntax::LanguageRules>> make_rules(const TSLanguage* language);

}  // namespace vantrel::lsp::rust
