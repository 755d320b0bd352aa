#pragma once

// Writing TOML documents in one pretty layout. Include only from .cpp files: it brings in the
// whole TOML library.

#include <toml++/toml.h>

#include <string>
#include <string_view>

namespace vantrel::services {

// The document of `table`: at every level the keys in byte order of their names, a table's
// plain values before its sub-tables, every sub-table under its own header line preceded by
// an empty line (also tables that were written inline where they came from), arrays of
// tables as [[header]] blocks, and an array of two or more values one value per line.
// Comments and the formatting of the text the table was read from are not kept.
std::string write_toml_pretty(const toml::table& table);

// A key as TOML writes it: bare when it may be, else a quoted string.
std::string toml_key(std::string_view key);

// A basic (double-quoted) TOML string with the escapes it needs.
std::string toml_string(std::string_view value);

}  // namespace vantrel::services
