#pragma once
// The small references to a user, a project and a repository that other service records embed
// (session rows, blueprints, tasks). None of them is an answer of its own.

#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

// A user as named inside another record. Lists show a user by `name`, else `email`, else "-".
struct UserRef {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;
};

constexpr auto describe(json::Tag<UserRef>) {
  using R = UserRef;
  return json::record("UserRef", json::required("id", &R::id), json::optional("email", &R::email),
                      json::optional("name", &R::name));
}

struct ProjectRef {
  std::string id;
  std::optional<std::string> name;  // display name
  std::optional<std::string> slug;  // short name
};

constexpr auto describe(json::Tag<ProjectRef>) {
  using R = ProjectRef;
  return json::record("ProjectRef", json::required("id", &R::id), json::optional("name", &R::name),
                      json::optional("slug", &R::slug));
}

struct RepositoryRef {
  std::string id;
  std::optional<std::string> name;
};

constexpr auto describe(json::Tag<RepositoryRef>) {
  using R = RepositoryRef;
  return json::record("RepositoryRef", json::required("id", &R::id), json::optional("name", &R::name));
}

}  // namespace vantrel::types::api
