#pragma once

// Symbols of Ruby files: classes, modules, instance and class methods with the name of their
// enclosing class or module (the nearest one around, as written: a qualified name such as
// Admin::User included; none at the top level), constants, and attributes declared with
// attr_reader, attr_writer and attr_accessor.

#include "lsp/languages/syntax.hpp"

namespace vantrel::lsp::ruby {

// The rules for the Ruby grammar; fails when the grammar lacks a kind or field they use.
Result<std::unique_ptr<syntax::LanguageRules>> make_rules(const TSLanguage* language);

}  // namespace vantrel::lsp::ruby
