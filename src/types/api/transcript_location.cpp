/*
 * Finds a session's transcript by rebuilding the directory name the agent forms from the working
 * directory. A path is decoded to code points, which give both the dashed name and, for a long
 * one, the hash after it. The disk is consulted only for names over the limit; for the others the
 * path is pure computation.
 */
#include "types/api/transcript_location.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "text/utf8.hpp"

namespace vantrel::types::api {

namespace {

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// The text's code points; a byte that does not begin a well-formed sequence is one replacement
// character.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedCharacter c = text::decode_utf8_at(text, at);
    points.push_back(c.code_point);
    at += c.length;
  }
  return points;
}

// The agent's string hash: h = h * 31 + unit over the UTF-16 code units, wrapped to a signed
// 32-bit integer; its magnitude is written in base 36.
std::string agent_path_hash(const std::vector<char32_t>& points) {
  std::uint32_t hash = 0;
  // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined.
  auto add_unit = [&](std::uint32_t unit) { hash = hash * 31u + unit; };
  for (char32_t code : points) {
    if (code < 0x10000) {
      add_unit(code);
    } else {
      // Code points above 0xFFFF count as two units, a surrogate pair: U+1F600 adds 0xD83D, then
      // 0xDE00.
      add_unit(0xD800 + ((code - 0x10000) >> 10));
      add_unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  // Widened to 64 bits before it is negated, since the magnitude of -2^31 does not fit a signed
  // 32-bit integer.
  std::int64_t signed_hash = static_cast<std::int32_t>(hash);
  std::uint64_t magnitude = signed_hash < 0 ? static_cast<std::uint64_t>(-signed_hash) : signed_hash;
  constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  // Digits come out lowest first, so each goes in front: "ab" hashes to 97 * 31 + 98 = 3105,
  // written "2e9". The body runs once even for zero, which gives "0".
  do {
    text.insert(text.begin(), digits[magnitude % 36]);
    magnitude /= 36;
  } while (magnitude != 0);
  return text;
}

std::string long_name_prefix(std::string_view name) {
  return std::string(name.substr(0, agent_project_dir_name_limit)) + "-";
}

std::optional<std::filesystem::path> first_directory_with_prefix(const std::filesystem::path& parent,
                                                                 const std::string& prefix) {
  std::error_code error;
  std::filesystem::directory_iterator entries(parent, error);
  if (error) return std::nullopt;
  std::vector<std::string> matches;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && entry.is_directory(error)) matches.push_back(std::move(name));
  }
  if (matches.empty()) return std::nullopt;
  // Directory iteration order is unspecified; taking the smallest name makes the choice
  // repeatable.
  return parent / *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string agent_project_dir_name(std::string_view cwd) {
  std::vector<char32_t> points = code_points(cwd);
  std::string name;
  name.reserve(points.size());
  for (char32_t code : points) name += is_ascii_alphanumeric(code) ? static_cast<char>(code) : '-';
  // The name is pure ASCII by now, so its size in bytes is its count of code points.
  if (name.size() <= agent_project_dir_name_limit) return name;
  return long_name_prefix(name) + agent_path_hash(points);
}

std::filesystem::path agent_projects_dir(const std::filesystem::path& home) {
  return home / ".claude" / "projects";
}

std::filesystem::path find_agent_project_dir(const std::filesystem::path& projects_dir, std::string_view cwd) {
  std::string name = agent_project_dir_name(cwd);
  std::filesystem::path computed = projects_dir / name;
  // A cut name has at least 202 characters, so the length alone tells whether it carries a hash.
  if (name.size() <= agent_project_dir_name_limit) return computed;
  std::error_code error;
  if (std::filesystem::is_directory(computed, error)) return computed;
  // The prefix taken from the cut name equals that of the full one; only the hash is left out of
  // the match.
  return first_directory_with_prefix(projects_dir, long_name_prefix(name)).value_or(computed);
}

std::filesystem::path session_transcript_path(const std::filesystem::path& projects_dir, const SessionFile& session) {
  return find_agent_project_dir(projects_dir, session.cwd) / (session.agent_session_id + ".jsonl");
}

}  // namespace vantrel::types::api
