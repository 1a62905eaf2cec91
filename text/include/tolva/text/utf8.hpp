#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva {

// Where and how a byte string stops being UTF-8.
struct Utf8Error {
  // Length of the longest valid prefix: the offset of the bad sequence's lead byte.
  std::size_t valid_up_to = 0;
  // Bytes of the bad sequence before the byte that cannot follow them (1 to 3),
  // or nothing when the input ends inside a sequence that was well formed so far.
  std::optional<std::uint8_t> error_len;

  // Writes "Utf8Error { valid_up_to: 5, error_len: Some(1) }" (or "error_len: None").
  void render(std::string& out) const;

  bool operator==(const Utf8Error&) const = default;
};

// Checks that `bytes` are well-formed UTF-8; the first failure, or nothing.
std::optional<Utf8Error> check_utf8(std::string_view bytes) noexcept;

// `bytes` as UTF-8 with each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of `code_point`; a surrogate or a value above
// U+10FFFF, which have no encoding, is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tolva
