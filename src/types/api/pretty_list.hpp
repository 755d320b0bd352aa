#pragma once
// A list of records as pretty JSON text, written straight from the caller's elements.

#include <span>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

// "[]" for no elements; otherwise one element per line, two spaces per level.
template <class T>
std::string write_pretty_list(std::span<const T> values) {
  json::Writer out(json::Layout::pretty);
  out.begin_array();
  for (const T& value : values) json::Codec<T>::write(out, value);
  out.end_array();
  return out.take();
}

}  // namespace vantrel::types::api
