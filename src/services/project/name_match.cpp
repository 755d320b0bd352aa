/*
 * Ranks projects against a wanted name by adding up points for substring matches. The sort
 * lower-cases the wanted name and splits it into words once, then scores each project with both
 * before ordering them. Scoring lower-cases only the name and slug, so a direct caller must pass
 * lower-case words too.
 */
#include "services/project/name_match.hpp"

#include <algorithm>

#include "text/case.hpp"

namespace vantrel::services {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The pieces between the "-" and "_" of `text`, empty pieces included.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string_view::size_type start = 0;
  while (true) {
    auto end = text.find_first_of("-_", start);
    // At the last piece `end` is npos, and substr cuts the oversized length down to the rest of
    // the text.
    words.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

}  // namespace

std::uint32_t name_match_score(std::string_view name, std::string_view slug, std::string_view wanted,
                               std::span<const std::string> words) {
  const std::string lower_name = text::to_lower(name);
  const std::string lower_slug = text::to_lower(slug);
  std::uint32_t score = 0;
  // The rules add up: wanted "my-api" with slug "my-api" and name "My API" gets 100 + 50, then 10
  // + 5 for "api", so 165; "my" is too short to count.
  if (lower_slug == wanted) score += 100;
  if (contains(lower_slug, wanted) || contains(wanted, lower_slug)) score += 50;
  if (contains(lower_name, wanted)) score += 40;
  for (const std::string& word : words) {
    if (word.size() <= 2) continue;
    if (contains(lower_slug, word)) score += 10;
    if (contains(lower_name, word)) score += 5;
  }
  return score;
}

void sort_by_name_match(std::vector<types::api::Project>& projects, std::string_view wanted) {
  if (projects.size() < 2) return;
  const std::string lower_wanted = text::to_lower(wanted);
  const std::vector<std::string> words = words_of(lower_wanted);
  struct Scored {
    std::uint32_t score;
    types::api::Project project;
  };
  std::vector<Scored> scored;
  scored.reserve(projects.size());
  for (auto& project : projects) {
    std::uint32_t score = name_match_score(project.name, project.slug, lower_wanted, words);
    // The score is taken before this move, which empties the project left in the vector.
    scored.push_back({score, std::move(project)});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.project.name < b.project.name;  // std::string compares bytes as unsigned
  });
  for (std::size_t i = 0; i < scored.size(); ++i) projects[i] = std::move(scored[i].project);
}

}  // namespace vantrel::services
