/*
 * Turns a git remote URL into a repository path and a workspace name into a slug. Both are pure
 * text functions without file or network access; the path result lasts only as long as the URL's
 * text.
 */
#include "commands/init/init.hpp"
#include "text/case.hpp"
#include "text/char_class.hpp"
#include "text/utf8.hpp"

namespace vantrel::commands::init {
namespace {

// The loop removes repeated suffixes: "acme/api.git.git" becomes "acme/api".
std::string_view without_git_suffixes(std::string_view path) {
  while (path.ends_with(".git")) path.remove_suffix(4);
  return path;
}

}  // namespace

std::optional<std::string_view> repo_path_from_remote(std::string_view url) {
  if (url.size() < 4) return std::nullopt;
  if (url.starts_with("git@")) {
    const std::size_t colon = url.find(':', 4);
    if (colon != std::string_view::npos) return without_git_suffixes(url.substr(colon + 1));
  }
  if (!url.starts_with("https://") && !url.starts_with("http://") && !url.starts_with("ssh://")) return std::nullopt;
  std::string_view rest = url.substr(url.find("://") + 3);
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view path = without_git_suffixes(rest.substr(slash + 1));
  if (path.empty()) return std::nullopt;
  return path;
}

std::string slugify(std::string_view name) {
  const std::string lower = text::to_lower(name);
  std::string slug;
  bool pending_dash = false;
  for (std::size_t at = 0; at < lower.size();) {
    const text::DecodedCharacter character = text::decode_utf8_at(lower, at);
    at += character.length;
    if (!character.valid || !text::is_alphanumeric(character.code_point)) {
      // A separator is only remembered here and written before the next letter or digit: " My
      // App!" gives "my-app", with nothing for the leading space or the final "!".
      pending_dash = !slug.empty();
      continue;
    }
    if (pending_dash) slug += '-';
    pending_dash = false;
    text::append_utf8(slug, character.code_point);
  }
  return slug;
}

}  // namespace vantrel::commands::init
