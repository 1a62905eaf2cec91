/*
 * Builds JSON text in the writer's output buffer. Every value method first calls separate(), which
 * writes a comma before each value but the first in its container and none straight after a key. A
 * stack holds one flag per open array or object; open pushes it and close pops it. So calls must
 * nest properly, and each key must be followed by exactly one value. Closing a container lets the
 * output flush once it has grown large.
 */
#include "tolva/cli/json_writer.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "plain_ascii.hpp"
#include "tolva/cli/number_text.hpp"
#include "tolva/text/utf8.hpp"

namespace tolva::cli {

// Plain printable ASCII with no quote or backslash is copied between quotes untouched. Anything
// else is first made valid UTF-8 by utf8_lossy; then quote, backslash and control bytes are
// escaped, while bytes from 0x80 pass through as UTF-8.
void append_json_string(std::string& out, std::string_view bytes) {
  if (is_plain_ascii<'"', '\\'>(bytes)) {
    out += '"';
    out += bytes;
    out += '"';
    return;
  }
  const std::string text = utf8_lossy(bytes);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Example: begin_object, key("a"), number(1), key("b") gives {"a":1,"b": because only the second
// key finds its container already holding something, and the value after a key only clears
// after_key_.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (container_is_empty_.empty()) return;
  if (!container_is_empty_.back()) output_->text() += ',';
  container_is_empty_.back() = false;
}

JsonWriter& JsonWriter::open(char bracket) {
  separate();
  output_->text() += bracket;
  container_is_empty_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  output_->text() += bracket;
  container_is_empty_.pop_back();
  output_->flush_if_large();
  return *this;
}

JsonWriter& JsonWriter::begin_object() { return open('{'); }
JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::begin_array() { return open('['); }
JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(output_->text(), name);
  output_->text() += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  separate();
  append_json_string(output_->text(), value);
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  separate();
  append_decimal(output_->text(), value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  output_->text() += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  output_->text() += "null";
  return *this;
}

JsonWriter& JsonWriter::numbers(std::span<const std::uint64_t> values) {
  begin_array();
  for (const std::uint64_t value : values) number(value);
  return end_array();
}

// JSON has no NaN or infinity, so those are written as null. Whole numbers under 10000 in
// magnitude take the integer path, and the rest fmt's shortest round-trip form.
void append_json_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
  } else if (!append_small_whole_number(out, value)) {
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}"), value);
  }
}

JsonWriter& JsonWriter::real(double value) {
  separate();
  append_json_real(output_->text(), value);
  return *this;
}

JsonWriter& JsonWriter::string_or_null(const std::optional<std::string>& value) {
  return value ? string(*value) : null();
}

JsonWriter& JsonWriter::number_or_null(const std::optional<std::uint64_t>& value) {
  return value ? number(*value) : null();
}

JsonWriter& JsonWriter::numbers_or_null(const std::optional<std::vector<std::uint64_t>>& values) {
  return values ? numbers(std::span<const std::uint64_t>(*values)) : null();
}

JsonWriter& JsonWriter::real_or_null(const std::optional<double>& value) { return value ? real(*value) : null(); }

}  // namespace tolva::cli
