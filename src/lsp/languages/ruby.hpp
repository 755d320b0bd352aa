#pragma once

// Symbols of Ruby files: classes, modules, instance and class methods with the name of their
// enclosing class or module, constants, and attributes declared with attr_reader, attr_writer
// and attr_accessor.

#include "lsp/languages/syntax.hpp"

namespace vantrel::lsp::ruby {

const syntax::LanguageRules& rules();

// The name of the nearest class or module around the node, as written (a qualified name
// such as Admin::User included); none at the top level.
std::optional<std::string> enclosing_name(TSNode node, const syntax::Source& source);

}  // namespace vantrel::lsp::ruby
