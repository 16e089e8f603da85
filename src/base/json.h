// Reading and writing JSON without exceptions. jsoncpp throws when a value has an unexpected type,
// even on a plain `value["key"]`, so everything that comes from outside is read through these.
#pragma once

#include <json/json.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace plax::json {

// Nothing when `text` is malformed or nested too deeply. Comments are allowed.
std::optional<Json::Value> parse(std::string_view text);
// As `parse`, and nothing when the root is not an object.
std::optional<Json::Value> parse_object(std::string_view text);

// No white space, members in ascending key order, UTF-8 left as it is.
std::string compact(const Json::Value& value);
// The compact form followed by a line feed.
std::string compact_line(const Json::Value& value);
// One member a line, indented by three blanks, with a final line feed.
std::string styled(const Json::Value& value);

// The member, or null when it is absent or `object` is not an object. Calls can be nested.
const Json::Value& member(const Json::Value& object, std::string_view key);
// The member if it is an array, else an empty array; safe to iterate.
const Json::Value& array(const Json::Value& object, std::string_view key);

namespace detail {
// Each gives nothing for a value that cannot be converted or is out of range.
std::optional<int64_t> to_int64(const Json::Value& value);
std::optional<uint64_t> to_uint64(const Json::Value& value);
}  // namespace detail

template <typename T>
concept Scalar = std::is_arithmetic_v<T> || std::same_as<T, std::string>;

// The lenient conversion. Null is 0, false or "". Integers come from numbers (fractions are cut),
// booleans and texts that begin with a decimal number; booleans and reals from numbers and
// booleans; texts from texts, numbers and booleans. Anything else, or a number that T cannot hold,
// is nothing.
template <Scalar T>
std::optional<T> convert(const Json::Value& value) {
  if (value.isArray() || value.isObject()) return std::nullopt;
  if constexpr (std::same_as<T, std::string>) {
    return value.asString();
  } else if constexpr (std::same_as<T, bool> || std::floating_point<T>) {
    if (value.isString()) return std::nullopt;
    return static_cast<T>(value.asDouble());
  } else {
    const auto wide = [&] {
      if constexpr (std::is_signed_v<T>) {
        return detail::to_int64(value);
      } else {
        return detail::to_uint64(value);
      }
    }();
    if (!wide || !std::in_range<T>(*wide)) return std::nullopt;
    return static_cast<T>(*wide);
  }
}

// The strict conversion: only a text is a text, a boolean a boolean, a number a real, and a whole
// number within T's range an integer.
template <Scalar T>
std::optional<T> exact(const Json::Value& value) {
  bool matches = false;
  if constexpr (std::same_as<T, std::string>) {
    matches = value.isString();
  } else if constexpr (std::same_as<T, bool>) {
    matches = value.isBool();
  } else if constexpr (std::floating_point<T>) {
    matches = value.isNumeric();
  } else {
    matches = value.isIntegral();
  }
  return matches ? convert<T>(value) : std::nullopt;
}

// The member converted leniently; nothing when it is absent, null or cannot be converted.
template <Scalar T>
std::optional<T> find(const Json::Value& object, std::string_view key) {
  const Json::Value& value = member(object, key);
  return value.isNull() ? std::nullopt : convert<T>(value);
}

// The member if it has exactly the type asked for.
template <Scalar T>
std::optional<T> find_exact(const Json::Value& object, std::string_view key) {
  return exact<T>(member(object, key));
}

// `find` with a fallback: `json::get<int>(params, "width")`.
template <Scalar T>
T get(const Json::Value& object, std::string_view key, std::type_identity_t<T> fallback = T()) {
  return find<T>(object, key).value_or(std::move(fallback));
}

// For readers that refuse bad input: false when the member is there but cannot be converted.
// `out` changes only when a value was read.
template <Scalar T>
[[nodiscard]] bool read(const Json::Value& object, std::string_view key, T& out) {
  const Json::Value& value = member(object, key);
  if (value.isNull()) return true;
  std::optional<T> converted = convert<T>(value);
  if (converted) out = std::move(*converted);
  return converted.has_value();
}

}  // namespace plax::json
