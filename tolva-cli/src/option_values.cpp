/*
 * Validates option numbers: whole_number_from_1 accepts bare decimal digits only, and
 * timeout_option turns its result into seconds or a usage error.
 */
#include "option_values.hpp"

#include <charconv>
#include <string>

namespace tolva::cli {

std::optional<unsigned> whole_number_from_1(std::string_view text) {
  unsigned number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Empty text, a sign, trailing characters, overflow of unsigned and 0 are all refused: "30"
  // gives 30, while "0", "+5" and "5s" give nothing.
  if (text.empty() || text.front() == '-' || text.front() == '+' || error != std::errc() ||
      end != text.data() + text.size() || number == 0) {
    return std::nullopt;
  }
  return number;
}

std::expected<std::chrono::seconds, UsageError> timeout_option(std::string_view command,
                                                              std::optional<std::string_view> value) {
  if (!value) return kDefaultTimeout;
  const std::optional<unsigned> seconds = whole_number_from_1(*value);
  if (!seconds) return std::unexpected(UsageError{std::string(command), "--timeout: SECONDS must be a whole number from 1"});
  return std::chrono::seconds(*seconds);
}

}  // namespace tolva::cli
