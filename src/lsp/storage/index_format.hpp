#pragma once

// The format mark of an index file. Internal to the storage folder.
//
// The `format` table holds the version of the record format under `format_key`. The index is
// derived data, so a file in any other format (one from before the mark, whose records carry
// every path in full, or one from a later version) is cut down to an empty store and marked as
// current when it is opened for writing: the next scan indexes the workspace again. Its records
// are never read as if they were in this format.

#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "lsp/storage/lmdb_store.hpp"

namespace vantrel::lsp::storage {

inline constexpr std::string_view format_key = "format";
// The format written by this version: "2". The format before the mark is 1.
inline constexpr std::string_view current_format = "2";
// The next free file number (see file_numbers.hpp), in the same table.
inline constexpr std::string_view next_file_number_key = "next_file_number";

// Marks a new file, or empties and marks one in another format. The format found: the mark, ""
// when there was none (an empty file, or one of format 1).
Result<std::string> ensure_current_format(LmdbStore& store);

}  // namespace vantrel::lsp::storage
