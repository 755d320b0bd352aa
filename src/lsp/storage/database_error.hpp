#pragma once

#include <fmt/format.h>

#include <string_view>

#include "errors/app_error.hpp"

namespace vantrel::lsp::storage {

// "{context}: {detail}" as an index-store failure ("Database error: …" when shown).
inline AppError database_error(std::string_view context, std::string_view detail) {
  return AppError::database(fmt::format("{}: {}", context, detail));
}

// The detail of a table that could not be opened when the index file was opened.
inline constexpr std::string_view missing_table_text = "the table is missing from the index file";

}  // namespace vantrel::lsp::storage
