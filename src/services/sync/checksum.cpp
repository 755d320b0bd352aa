/*
 * Keeps a key-to-hash table in one JSON file. Both entry points parse the whole file through
 * read_hashes, where a missing file counts as an empty table; save_hash then changes one entry and
 * writes everything back.
 */
#include "services/sync/checksum.hpp"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "errors/app_error.hpp"
#include "services/sync/sync_paths.hpp"

namespace vantrel::services::checksum {

namespace {

// A single value that is not a string rejects the whole file, and the exception leaves save_hash
// before its write. The transparent std::less<> lets load_hash search by string_view without
// building a string.
std::map<std::string, std::string, std::less<>> read_hashes(const std::filesystem::path& path) {
  std::map<std::string, std::string, std::less<>> hashes;
  if (std::optional<std::string> text = read_sync_file(path, max_hashes_file_bytes)) {
    nlohmann::json document;
    try {
      document = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& error) {
      throw AppError::json(error.what());
    }
    if (!document.is_object()) throw AppError::json("invalid type: expected a map of strings");
    for (const auto& item : document.items()) {
      if (!item.value().is_string()) {
        throw AppError::json(fmt::format("invalid type: the value of {} is not a string", item.key()));
      }
      hashes.emplace(item.key(), item.value().get<std::string>());
    }
  }
  return hashes;
}

}  // namespace

std::optional<std::string> load_hash(const std::filesystem::path& path, std::string_view key) {
  const auto hashes = read_hashes(path);
  auto found = hashes.find(key);
  if (found == hashes.end()) return std::nullopt;
  return found->second;
}

void save_hash(const std::filesystem::path& path, std::string_view key, std::string_view hash) {
  auto hashes = read_hashes(path);
  hashes.insert_or_assign(std::string(key), std::string(hash));
  nlohmann::json document(hashes);
  // With the replace handler, invalid UTF-8 in a key or hash is written as U+FFFD; the default
  // handler would throw instead.
  write_sync_file(path, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vantrel::services::checksum
