#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tolva/json/json_reader.hpp"
#include "tolva/json/memory_source.hpp"
#include "tolva/json/unexpected_value.hpp"

namespace tolva {

// Typed optional members of the configuration readers of the other
// libraries' files: each read once (a second occurrence is a duplicate),
// null standing for absent, as Python's None does.
using ConfigReader = JsonReader<MemorySource>;

template <class T>
struct ConfigField {
  std::optional<T> value;
  bool seen = false;
};

namespace config_types {
inline constexpr std::string_view kSize = "u64";
inline constexpr std::string_view kNumber = "f64";
inline constexpr std::string_view kFlag = "a boolean";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kObject = "a map";
inline constexpr std::string_view kSequence = "a sequence";
}  // namespace config_types

// The value after the colon into `field`.
template <class T>
[[nodiscard]] bool read_config_field(ConfigReader& reader, std::string_view key, ConfigField<T>& field) {
  if (field.seen) return reader.fail_without_position(duplicate_field_message(key));
  field.seen = true;
  bool is_null = false;
  if (!reader.read_null(is_null)) return false;
  if (is_null) return true;
  T value{};
  bool read = false;
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    read = reader.read_u64(value, config_types::kSize);
  } else if constexpr (std::is_same_v<T, double>) {
    read = reader.read_f64(value, config_types::kNumber);
  } else if constexpr (std::is_same_v<T, bool>) {
    read = reader.read_bool(value, config_types::kFlag);
  } else {
    read = reader.read_string(value, config_types::kString);
  }
  if (!read) return false;
  field.value = std::move(value);
  return true;
}

// An object after the colon, or null (nothing read into it); `member` reads
// the colon and the value of each key.
template <class Member>
[[nodiscard]] bool read_config_object(ConfigReader& reader, Member&& member) {
  bool is_null = false;
  if (!reader.read_null(is_null)) return false;
  if (is_null) return true;
  return reader.read_object(config_types::kObject, member);
}

}  // namespace tolva
