/*
 * Writes a TOML table as text by recursion into one growing string. write_table_body prints the
 * plain values of a table and then calls write_sections, which opens a header for each sub-table
 * and calls write_table_body again with the longer dotted path. That order is essential, because
 * in TOML a key line belongs to the header last written above it. Both passes sort entries with
 * the same section test, so each entry is written exactly once.
 */
#include "services/project/toml_pretty.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

namespace vantrel::services {
namespace {

bool is_bare_key(std::string_view key) {
  // An empty key has to be quoted, and so does one with a dot: a bare a.b would mean key b inside
  // table a.
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool is_array_of_tables(const toml::node& node) {
  const toml::array* array = node.as_array();
  // An empty array has no element to carry a [[header]], so it counts as a plain value and is
  // written as [].
  return array && !array->empty() && array->is_array_of_tables();
}

bool is_section(const toml::node& node) {
  return node.is_table() || is_array_of_tables(node);
}

std::string header_path(std::string_view parent, std::string_view key) {
  // The parent is already in written form and must not be quoted again: parent a and key b.c give
  // a."b.c".
  return parent.empty() ? toml_key(key) : fmt::format("{}.{}", parent, toml_key(key));
}

std::string inline_value(const toml::node& node);

std::string inline_array(const toml::array& array) {
  std::string text = "[";
  for (size_t i = 0; i < array.size(); ++i) {
    if (i > 0) text += ", ";
    text += inline_value(array[i]);
  }
  return text + "]";
}

// Reached only for tables inside an array that also holds other kinds of values, or inside nested
// arrays; other tables become sections.
std::string inline_table(const toml::table& table) {
  if (table.empty()) return "{}";
  std::string text = "{ ";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) text += ", ";
    first = false;
    text += fmt::format("{} = {}", toml_key(key.str()), inline_value(value));
  }
  return text + " }";
}

// Numbers, booleans, dates and times in the TOML library's own notation.
std::string scalar_value(const toml::node& node) {
  std::ostringstream text;
  node.visit([&](const auto& value) { text << value; });
  return text.str();
}

std::string inline_value(const toml::node& node) {
  // Strings, arrays and tables are handled here so that this file's own quoting and spacing apply
  // at every depth.
  if (const auto* text = node.as_string()) return toml_string(text->get());
  if (const auto* array = node.as_array()) return inline_array(*array);
  if (const auto* table = node.as_table()) return inline_table(*table);
  return scalar_value(node);
}

// The value of a key = value line: an array of two or more values takes one line per value.
std::string line_value(const toml::node& node) {
  const toml::array* array = node.as_array();
  // One value stays on the key's line, as in ["a"]. With two, each gets an indented line ending in
  // a comma, which TOML also allows after the last one; nested arrays stay on one line.
  if (!array || array->size() < 2) return inline_value(node);
  std::string text = "[\n";
  for (const auto& element : *array) text += fmt::format("    {},\n", inline_value(element));
  return text + "]";
}

void start_section(std::string& out, std::string_view header) {
  // The first header of a document without top-level values gets no empty line above it.
  if (!out.empty()) out += "\n";
  out += header;
  out += "\n";
}

void write_table_body(std::string& out, const toml::table& table, std::string_view path);

void write_sections(std::string& out, const toml::table& table, std::string_view path) {
  for (const auto& [key, value] : table) {
    std::string sub_path = header_path(path, key.str());
    if (const auto* sub_table = value.as_table()) {
      // For a.b.c = 1 only [a.b] is written, which defines a as well. An empty table still gets
      // its header, or it would vanish from the output.
      bool has_plain_values = std::any_of(sub_table->begin(), sub_table->end(),
                                          [](const auto& entry) { return !is_section(entry.second); });
      // A table holding only sub-tables needs no header of its own.
      if (has_plain_values || sub_table->empty()) start_section(out, fmt::format("[{}]", sub_path));
      write_table_body(out, *sub_table, sub_path);
    } else if (is_array_of_tables(value)) {
      for (const auto& element : *value.as_array()) {
        // Every element needs its own header, even an empty one, since the number of headers is
        // the number of elements.
        start_section(out, fmt::format("[[{}]]", sub_path));
        write_table_body(out, *element.as_table(), sub_path);
      }
    }
  }
}

void write_table_body(std::string& out, const toml::table& table, std::string_view path) {
  for (const auto& [key, value] : table) {
    if (!is_section(value)) out += fmt::format("{} = {}\n", toml_key(key.str()), line_value(value));
  }
  write_sections(out, table, path);
}

}  // namespace

std::string write_toml_pretty(const toml::table& table) {
  std::string out;
  write_table_body(out, table, "");
  return out;
}

std::string toml_key(std::string_view key) {
  return is_bare_key(key) ? std::string(key) : toml_string(key);
}

std::string toml_string(std::string_view value) {
  std::string text = "\"";
  for (char c : value) {
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\b':
        text += "\\b";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\f':
        text += "\\f";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          text += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          text += c;
        }
    }
  }
  return text + "\"";
}

}  // namespace vantrel::services
