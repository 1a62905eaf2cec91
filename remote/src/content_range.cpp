#include "tolva/remote/content_range.hpp"

#include "field_text.hpp"

namespace tolva {

namespace {

using namespace field_text;

// Turns take_number's two failures into a reason naming the field, such as "first byte does not
// fit in 64 bits" or "no last byte".
std::expected<std::uint64_t, std::string> number(std::string_view& text, std::string_view what) {
  bool overflow = false;
  const auto value = take_number(text, overflow);
  if (overflow) return std::unexpected(std::string(what) + " does not fit in 64 bits");
  if (!value) return std::unexpected("no " + std::string(what));
  return *value;
}

}  // namespace

std::expected<ContentRange, std::string> parse_content_range(std::string_view value) {
  std::string_view text = trim(value);
  constexpr std::string_view kUnit = "bytes";
  if (text.size() < kUnit.size() || !equal_ignoring_case(text.substr(0, kUnit.size()), kUnit)) {
    return std::unexpected("not a byte range");
  }
  text.remove_prefix(kUnit.size());
  // At least one space must follow the unit, so "bytes0-1/2" is refused; further spaces are
  // skipped.
  if (!take(text, ' ')) return std::unexpected("not a byte range");
  while (take(text, ' ')) {
  }

  ContentRange range;
  if (take(text, '*')) {
    if (!take(text, '/')) return std::unexpected("'*' not followed by '/'");
    const auto total = number(text, "total length");
    if (!total) return std::unexpected(total.error());
    if (!text.empty()) return std::unexpected("text after the total length");
    range.total = *total;
    return range;
  }

  const auto first = number(text, "first byte");
  if (!first) return std::unexpected(first.error());
  if (!take(text, '-')) return std::unexpected("no '-' after the first byte");
  const auto last = number(text, "last byte");
  if (!last) return std::unexpected(last.error());
  if (!take(text, '/')) return std::unexpected("no '/' after the last byte");
  if (!take(text, '*')) {
    const auto total = number(text, "total length");
    if (!total) return std::unexpected(total.error());
    range.total = *total;
  }
  if (!text.empty()) return std::unexpected("text after the total length");
  if (*last < *first) return std::unexpected("the last byte comes before the first");
  // Byte positions count from zero, so "bytes 0-99/100" passes and "bytes 0-100/100" is refused;
  // with a '*' total, only last >= first is checked.
  if (range.total && *last >= *range.total) return std::unexpected("the range ends beyond the total length");
  range.span = ContentRange::Span{*first, *last};
  return range;
}

}  // namespace tolva
