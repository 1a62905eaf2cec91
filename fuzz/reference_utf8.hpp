#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A plain reference decoder of UTF-8, written from the table of well-formed
// byte sequences, against which the library's own checks are compared.
namespace tolva::fuzz {

struct ReferenceStep {
  bool valid = false;
  char32_t code_point = 0;
  std::size_t length = 1;   // bytes of the character, or of the maximal invalid subpart
  bool truncated = false;   // the input ended inside a sequence that was well formed so far
};

// The character or maximal invalid subpart that starts at `i`.
inline ReferenceStep reference_step(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return {true, lead, 1, false};
  std::size_t need;
  std::uint8_t second_low = 0x80, second_high = 0xBF;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {false, 0, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {false, 0, k, true};
    const std::uint8_t b = byte(i + k);
    const std::uint8_t low = k == 1 ? second_low : 0x80;
    const std::uint8_t high = k == 1 ? second_high : 0xBF;
    if (b < low || b > high) return {false, 0, k, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {true, value, need + 1, false};
}

struct ReferenceUtf8Error {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;
};

inline std::optional<ReferenceUtf8Error> reference_check(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const ReferenceStep step = reference_step(s, i);
    if (!step.valid) {
      if (step.truncated) return ReferenceUtf8Error{i, std::nullopt};
      return ReferenceUtf8Error{i, step.length};
    }
    i += step.length;
  }
  return std::nullopt;
}

inline void reference_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Each maximal invalid subpart replaced by U+FFFD.
inline std::string reference_lossy(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const ReferenceStep step = reference_step(s, i);
    if (step.valid) {
      out.append(s.substr(i, step.length));
    } else {
      reference_append(out, 0xFFFD);
    }
    i += step.length;
  }
  return out;
}

}  // namespace tolva::fuzz
