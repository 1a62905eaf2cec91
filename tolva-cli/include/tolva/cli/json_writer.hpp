#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/cli/text_output.hpp"

namespace tolva::cli {

// Appends `bytes` as a JSON string: quotes and backslashes escaped, control
// characters as \n, \t, ... or \u00XX, and each invalid UTF-8 sequence
// replaced by U+FFFD, so that the result is always valid JSON in UTF-8.
void append_json_string(std::string& out, std::string_view bytes);
// Appends the shortest text that reads back as the same double; null when not finite.
void append_json_real(std::string& out, double value);

// Compact JSON built front to back; the commas are the writer's business.
class JsonWriter {
 public:
  // Keeps the whole text.
  JsonWriter() = default;
  // Appends to `output`, which hands the text on as containers close.
  explicit JsonWriter(TextOutput& output) : output_(&output) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view value);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  JsonWriter& numbers(std::span<const std::uint64_t> values);  // an array of them
  // The shortest text that reads back as the same double; null when not finite.
  JsonWriter& real(double value);

  // The value, or null.
  JsonWriter& string_or_null(const std::optional<std::string>& value);
  JsonWriter& number_or_null(const std::optional<std::uint64_t>& value);
  JsonWriter& numbers_or_null(const std::optional<std::vector<std::uint64_t>>& values);
  JsonWriter& real_or_null(const std::optional<double>& value);

  // A value that `write(std::string&)` appends already written as JSON, for
  // a renderer whose objects come by the million (its strings through
  // append_json_string, the rest literals it knows to be valid).
  template <class Write>
  JsonWriter& written_value(Write&& write) {
    separate();
    write(output_->text());
    output_->flush_if_large();
    return *this;
  }

  const std::string& text() const { return output_->text(); }

 private:
  // A comma before every value of a container but its first; none after a key.
  void separate();
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);

  TextOutput own_;
  TextOutput* output_ = &own_;
  std::vector<std::uint8_t> container_is_empty_;  // bytes, not bits: read and written for every value
  bool after_key_ = false;
};

}  // namespace tolva::cli
