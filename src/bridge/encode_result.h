// Turning a binding's C++ result into the JSON the page receives.
//
// Records provide `utils::Json ToJson(const T&)` in their own namespace (found by
// argument-dependent lookup); strings, numbers, booleans, optionals, lists and
// string-keyed maps are encoded here. Lists are always arrays, never null, so the
// page can iterate an empty result without a check.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "utils/json.h"

namespace qel::bridge {

template <typename T>
utils::Json EncodeResult(const T& value);

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace detail

template <typename T>
utils::Json EncodeResult(const T& value) {
  if constexpr (std::is_same_v<T, utils::Json>) {
    return value;
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? EncodeResult(*value) : utils::Json(nullptr);
  } else if constexpr (detail::IsVector<T>::value && !std::is_same_v<T, std::vector<bool>>) {
    utils::Json out = utils::Json::array();
    for (const auto& item : value) out.push_back(EncodeResult(item));
    return out;
  } else if constexpr (detail::IsStringMap<T>::value) {
    utils::Json out = utils::Json::object();
    for (const auto& [key, item] : value) out[key] = EncodeResult(item);
    return out;
  } else if constexpr (requires { ToJson(value); }) {
    return ToJson(value);
  } else {
    static_assert(std::is_arithmetic_v<T> || std::is_convertible_v<T, std::string>,
                  "binding result needs a ToJson(const T&) next to its type");
    return utils::Json(value);
  }
}

}  // namespace qel::bridge
