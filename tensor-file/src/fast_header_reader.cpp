#include "fast_header_reader.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "size_fault.hpp"
#include "tolva/json/plain_text_cursor.hpp"
#include "tolva/tensor-file/element_type.hpp"
#include "tolva/tensor-file/name_table.hpp"

namespace tolva {
namespace {

// The header text's cursor, with its numbers.
class Cursor : public PlainTextCursor {
 public:
  using PlainTextCursor::PlainTextCursor;

  std::uint32_t offset() const { return static_cast<std::uint32_t>(PlainTextCursor::offset()); }

  static constexpr std::uint64_t kZeros = 0x3030303030303030u;  // "00000000"
  // The largest value that eight more digits cannot take past 2^64 - 1.
  static constexpr std::uint64_t kMostBeforeEightDigits = (~std::uint64_t{0} - 99'999'999) / 100'000'000;

  // Whether the eight bytes of `word`, first byte lowest, are all ASCII digits.
  static bool is_eight_digits(std::uint64_t word) {
    return ((word & 0xF0F0F0F0F0F0F0F0u) | (((word + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) ==
           0x3333333333333333u;
  }
  // The value of eight ASCII digits, first byte lowest and most significant.
  static std::uint64_t eight_digits_value(std::uint64_t word) {
    word -= 0x3030303030303030u;
    word = word * 10 + (word >> 8);  // pairs of digits
    return (((word & 0x000000FF000000FFu) * 0x000F424000000064u) +
            (((word >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >> 32;
  }

  // How many of the eight bytes of `word`, first byte lowest, are ASCII digits
  // before the first that is not. A byte is a digit when its high nibble is 3,
  // before and after adding 6; the carry out of a byte above 0xF9 can only
  // disturb the bytes after it, which do not count.
  static unsigned leading_digit_count(std::uint64_t word) {
    constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0u;
    const std::uint64_t off = ((word & kHighNibbles) ^ kZeros) | (((word + 0x0606060606060606u) & kHighNibbles) ^ kZeros);
    // Each byte of `off` >> 4 is below 16: adding 0x7F sets its high bit exactly when it is not 0.
    const std::uint64_t not_digits = ((off >> 4) + 0x7F7F7F7F7F7F7F7Fu) & 0x8080808080808080u;
    return not_digits == 0 ? 8 : static_cast<unsigned>(std::countr_zero(not_digits)) / 8;
  }

  // White space, then an unsigned integer in 64 bits.
  bool take_u64(std::uint64_t& out) {
    skip_space();
    return take_number(out);
  }

  // An unsigned integer in 64 bits, here. What follows is left to the caller,
  // which accepts only a separator there: so a leading zero, a fraction or an
  // exponent fails at the next step.
  bool take_number(std::uint64_t& out) {
    if (p_ == end_) return false;
    unsigned digit = static_cast<unsigned char>(*p_) - unsigned{'0'};
    if (digit > 9) return false;
    std::uint64_t value = digit;
    if (digit == 0) {
      ++p_;
      out = 0;
      return true;
    }
    bool whole_word = false;
    if constexpr (std::endian::native == std::endian::little) {
      if (end_ - p_ >= 8) {
        // Sizes have a few digits, offsets ten or so: the first eight bytes tell at once.
        std::uint64_t word;
        std::memcpy(&word, p_, sizeof word);
        const unsigned digits = leading_digit_count(word);
        if (digits < 8) {
          // Shifted to the top of the word, behind leading zeros.
          out = eight_digits_value((word << (8 * (8 - digits))) | (kZeros >> (8 * digits)));
          p_ += digits;
          return true;
        }
        value = eight_digits_value(word);
        p_ += 8;
        whole_word = true;
        // Then eight at a time while the value has room for them.
        while (end_ - p_ >= 8 && value <= kMostBeforeEightDigits &&
               (std::memcpy(&word, p_, sizeof word), is_eight_digits(word))) {
          value = value * 100'000'000 + eight_digits_value(word);
          p_ += 8;
        }
      }
    }
    if (!whole_word) ++p_;
    while (p_ != end_ && (digit = static_cast<unsigned char>(*p_) - unsigned{'0'}) <= 9) {
      if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value)) return false;
      ++p_;
    }
    out = value;
    return true;
  }

  // Shapes padded with ones, as some writers make them: eight bytes of "1,"
  // at a time leave the count as it is. A size always follows.
  void skip_padding_ones() {
    constexpr std::uint64_t kFourOnes = 0x2C312C312C312C31u;  // "1,1,1,1," in memory order
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t word;
      while (end_ - p_ >= 9 && (std::memcpy(&word, p_, sizeof word), word == kFourOnes)) p_ += 8;
    }
  }

  // The sizes of a shape whose '[' has been taken, up to and with its ']'.
  bool take_sizes(ElementCount& count) {
    if (take(']')) return true;
    for (;;) {
      skip_padding_ones();
      std::uint64_t size = 0;
      if (!take_u64(size)) return false;
      count.multiply(size);
      if (p_ != end_ && *p_ == ',') {  // the usual separator, without white space
        ++p_;
        continue;
      }
      if (take(',')) continue;
      return take(']');
    }
  }

  // The same without white space anywhere, as writers lay shapes out; false,
  // for the general reading to decide, at anything else.
  bool take_compact_sizes(ElementCount& count) {
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_padding_ones();
      std::uint64_t size = 0;
      if (!take_number(size) || p_ == end_) return false;
      count.multiply(size);
      const char next = *p_++;
      if (next == ']') return true;
      if (next != ',') return false;
    }
  }
};

bool read_dtype(Cursor& in, TensorEntry& entry) {
  std::string_view name;
  if (!in.take_string(name)) return false;
  const auto type = element_type_from_name(name);
  if (!type) return false;
  entry.dtype = *type;
  return true;
}

bool read_shape(Cursor& in, TensorEntry& entry, ElementCount& count) {
  if (!in.take('[')) return false;
  entry.shape_at = in.offset();
  return in.take_sizes(count);
}

bool read_offsets(Cursor& in, TensorEntry& entry) {
  return in.take('[') && in.take_u64(entry.start) && in.take(',') && in.take_u64(entry.end) && in.take(']');
}

// {"dtype":"...","shape":[...],"data_offsets":[a,b]}: the keys in this order
// and no white space, as writers lay a tensor out. Each fixed stretch is one
// comparison, where the general form below takes every token on its own.
bool read_compact_tensor(Cursor& in, TensorEntry& entry, ElementCount& count) {
  std::string_view dtype;
  if (!in.take_word("{\"dtype\":") || !in.take_string(dtype)) return false;
  const auto type = element_type_from_name(dtype);
  if (!type) return false;
  entry.dtype = *type;
  if (!in.take_word(",\"shape\":[")) return false;
  entry.shape_at = in.offset();
  return in.take_compact_sizes(count) && in.take_word(",\"data_offsets\":[") && in.take_number(entry.start) &&
         in.take_word(",") && in.take_number(entry.end) && in.take_word("]}");
}

// {"dtype": ..., "shape": [...], "data_offsets": [a, b]}, each key once, in any order.
bool read_tensor(Cursor& in, TensorEntry& entry) {
  in.skip_space();
  const Cursor member_start = in;
  ElementCount count;
  if (read_compact_tensor(in, entry, count)) {
    entry.size_fault = static_cast<std::uint32_t>(size_fault(count, entry));
    return true;
  }
  in = member_start;
  count = ElementCount{};
  if (!in.take('{')) return false;
  enum : unsigned { kDtype = 1, kShape = 2, kOffsets = 4 };
  unsigned seen = 0;
  do {
    if (!in.take('"')) return false;
    unsigned key;
    if (in.take_word("dtype\"")) {
      key = kDtype;
    } else if (in.take_word("shape\"")) {
      key = kShape;
    } else if (in.take_word("data_offsets\"")) {
      key = kOffsets;
    } else {
      return false;
    }
    if ((seen & key) != 0 || !in.take(':')) return false;
    seen |= key;
    const bool read = key == kDtype ? read_dtype(in, entry) : key == kShape ? read_shape(in, entry, count) : read_offsets(in, entry);
    if (!read) return false;
  } while (in.take(','));
  if (seen != (kDtype | kShape | kOffsets) || !in.take('}')) return false;
  entry.size_fault = static_cast<std::uint32_t>(size_fault(count, entry));
  return true;
}

// null, or an object of strings.
bool read_metadata(Cursor& in, std::map<std::string, std::string>& metadata) {
  return in.take_null_or_object([&](std::string_view key) {
    std::string_view value;
    if (!in.take_string(value)) return false;
    metadata.insert_or_assign(std::string(key), std::string(value));
    return true;
  });
}

}  // namespace

bool FastHeaderReader::read(std::string_view text, TensorIndex& index, std::vector<std::uint64_t>& hashes) {
  Cursor in(text);
  if (!in.take('{')) return false;
  bool metadata_seen = false;
  if (!in.take('}')) {
    do {
      std::string_view key;
      in.skip_space();
      const std::uint32_t key_at = in.offset() + 1;
      if (!in.take_string(key) || !in.take(':')) return false;
      if (key == "__metadata__") {
        if (metadata_seen || !read_metadata(in, index.metadata_)) return false;
        metadata_seen = true;
        continue;
      }
      // Filled in place: an entry built aside and copied in stalls on its
      // bit fields, which are written a byte at a time and read back whole.
      TensorEntry& entry = index.entries_.emplace_back();
      entry.name_at = key_at;
      entry.name_size = static_cast<std::uint32_t>(key.size());
      if (!read_tensor(in, entry)) return false;
      hashes.push_back(NameTable::hash(key));
    } while (in.take(','));
    if (!in.take('}')) return false;
  }
  return in.at_end();
}

}  // namespace tolva
