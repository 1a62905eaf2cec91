#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "plain_string_scan.hpp"

namespace tolva {

// A read position in JSON text for the one-pass readers of the forms that
// writers produce (a tensor header, a shard index). Every step either succeeds
// or tells the caller to give up, and none says why: for anything it does not
// take, the exact reader reads the text again and tells what is wrong.
class PlainTextCursor {
 public:
  explicit PlainTextCursor(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }
  bool at_end() {
    skip_space();
    return p_ == end_;
  }
  // White space, then `c`.
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // Exactly these bytes, here.
  bool take_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }
  // White space, then a string without escapes or control bytes; its text, quotes excluded.
  bool take_string(std::string_view& out) {
    if (!take('"')) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(p_);
    const char* stop = p_ + (scan_plain_string(bytes, reinterpret_cast<const std::uint8_t*>(end_)) - bytes);
    if (stop == end_ || *stop != '"') return false;
    out = std::string_view(p_, static_cast<std::size_t>(stop - p_));
    p_ = stop + 1;
    return true;
  }
  // White space, then null or an object whose members `member(key)` reads,
  // each after its key and colon; false as soon as one of them is.
  template <class Member>
  bool take_null_or_object(Member&& member) {
    skip_space();
    if (take_word("null")) return true;
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      std::string_view key;
      if (!take_string(key) || !take(':') || !member(key)) return false;
    } while (take(','));
    return take('}');
  }
  // White space, then a string spelled exactly as `text`, a string that
  // take_string gave: false, and nothing taken, for any other.
  bool take_same_string(std::string_view text) {
    skip_space();
    const std::size_t size = text.size() + 2;
    if (static_cast<std::size_t>(end_ - p_) < size || p_[0] != '"' || p_[size - 1] != '"' ||
        std::memcmp(p_ + 1, text.data(), text.size()) != 0) {
      return false;
    }
    p_ += size;
    return true;
  }

 protected:
  static constexpr bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

  const char* begin_;
  const char* p_;
  const char* end_;
};

}  // namespace tolva
