#pragma once
// The envelope in which the service wraps most answers: the payload in `data`, and `meta` and
// `_links` held as read without interpreting them.

#include <nlohmann/json.hpp>
#include <optional>

#include "json/json.hpp"

namespace vantrel::types::api {

template <class T>
struct ApiResponse {
  T data{};
  std::optional<nlohmann::json> meta;
  std::optional<nlohmann::json> links;  // key "_links"
};

// The array form needs only `data`; every payload type shares the name "ApiResponse".
template <class T>
constexpr auto describe(json::Tag<ApiResponse<T>>) {
  using R = ApiResponse<T>;
  return json::record("ApiResponse", json::required("data", &R::data),
                      json::optional("meta", &R::meta).omit_if_absent(),
                      json::optional("_links", &R::links).omit_if_absent());
}

}  // namespace vantrel::types::api
