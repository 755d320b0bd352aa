// The link cache reader and the pretty TOML writer. The input is read both as a document
// (reading never crashes; a cache that reads writes back to itself) and as a recipe for a
// tree of odd keys and values (what the writer writes is TOML that writes again to the same
// text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <variant>

#include "services/project/repo_cache_format.hpp"
#include "services/project/toml_pretty.hpp"
#include "text/utf8.hpp"

using namespace vantrel::services;

namespace {

toml::table parse_or_abort(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    std::abort();  // the writer produced text that is not TOML
  }
}

// Hands out the fuzzer's bytes as the pieces of a tree.
class Recipe {
 public:
  explicit Recipe(std::string_view bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  uint8_t byte() {
    if (bytes_.empty()) return 0;
    uint8_t value = static_cast<uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }
  std::string text() {
    size_t length = std::min<size_t>(byte() % 8, bytes_.size());
    std::string raw(bytes_.substr(0, length));
    bytes_.remove_prefix(length);
    return vantrel::text::decode_utf8_lossy(raw);
  }
  template <typename T>
  T number() {
    T value{};
    size_t length = std::min(sizeof(T), bytes_.size());
    std::memcpy(&value, bytes_.data(), length);
    bytes_.remove_prefix(length);
    return value;
  }

 private:
  std::string_view bytes_;
};

toml::table build_table(Recipe& recipe, int depth);

void add_value(toml::table& table, Recipe& recipe, int depth) {
  std::string key = recipe.text();
  switch (recipe.byte() % 8) {
    case 0:
      table.insert_or_assign(key, recipe.text());
      break;
    case 1:
      table.insert_or_assign(key, recipe.number<int64_t>());
      break;
    case 2:
      table.insert_or_assign(key, recipe.number<double>());
      break;
    case 3:
      table.insert_or_assign(key, recipe.byte() % 2 == 0);
      break;
    case 4:
      if (depth < 4) table.insert_or_assign(key, build_table(recipe, depth + 1));
      break;
    case 5: {
      toml::array values;
      for (int i = recipe.byte() % 4; i > 0; --i) values.push_back(recipe.text());
      if (recipe.byte() % 2 == 0 && depth < 4) values.push_back(build_table(recipe, depth + 1));
      table.insert_or_assign(key, std::move(values));
      break;
    }
    case 6: {
      toml::array tables;
      for (int i = 1 + recipe.byte() % 3; i > 0 && depth < 4; --i) tables.push_back(build_table(recipe, depth + 1));
      table.insert_or_assign(key, std::move(tables));
      break;
    }
    default:
      table.insert_or_assign(key, toml::date_time{toml::date{2026, 1 + recipe.byte() % 12, 1 + recipe.byte() % 28},
                                                  toml::time{recipe.byte() % 24u, recipe.byte() % 60u, 0, 0}});
  }
}

toml::table build_table(Recipe& recipe, int depth) {
  toml::table table;
  for (int entries = recipe.byte() % 6; entries > 0 && !recipe.empty(); --entries) add_value(table, recipe, depth);
  return table;
}

void check_reader(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error&) {
    return;
  }
  auto read = read_repo_cache(document);
  if (const auto* cache = std::get_if<RepoCache>(&read)) {
    auto again = read_repo_cache(parse_or_abort(write_repo_cache_document(*cache)));
    if (!std::holds_alternative<RepoCache>(again) || std::get<RepoCache>(again) != *cache) std::abort();
  }
}

void check_writer(std::string_view bytes) {
  Recipe recipe(bytes);
  std::string written = write_toml_pretty(build_table(recipe, 0));
  if (write_toml_pretty(parse_or_abort(written)) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_reader(bytes);
  check_writer(bytes);
  return 0;
}
