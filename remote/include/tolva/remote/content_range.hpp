#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolva {

// A Content-Range field of a byte-range response: "bytes FIRST-LAST/TOTAL",
// "bytes FIRST-LAST/*" (total unknown) or "bytes */TOTAL" (the answer to a
// range the file cannot satisfy).
struct ContentRange {
  struct Span {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive

    friend bool operator==(const Span&, const Span&) = default;
  };
  std::optional<Span> span{};
  std::optional<std::uint64_t> total{};

  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// Parses the field's value (white space around it allowed, the unit
// compared without regard to case). Refused with the reason: anything else,
// numbers beyond 64 bits, a span that ends before it starts or not inside the
// total. Never reads past the view.
[[nodiscard]] std::expected<ContentRange, std::string> parse_content_range(std::string_view value);

}  // namespace tolva
