#pragma once

#include <cstdint>

#include "tolva/tensor-file/element_type.hpp"
#include "tolva/tensor-file/tensor_entry.hpp"

namespace tolva {

// The product of a shape's sizes as they are read, each multiplication checked.
struct ElementCount {
  std::uint64_t value = 1;
  bool overflowed = false;

  void multiply(std::uint64_t size) { overflowed |= __builtin_mul_overflow(value, size, &value); }
};

// What is wrong with an entry's size, judged on its own, in the order the
// checks are made; the data-order checks of its offsets come before these.
enum class SizeFault : std::uint8_t {
  None,
  Overflow,     // the element or bit count exceeds 64 bits
  Misaligned,   // the bits do not fill whole bytes
  WrongLength,  // the offsets do not span the bytes the shape needs
};

// For an entry whose type and offsets are known.
inline SizeFault size_fault(const ElementCount& count, const TensorEntry& entry) {
  if (count.overflowed) return SizeFault::Overflow;
  std::uint64_t bits = 0;
  if (__builtin_mul_overflow(count.value, element_bits(entry.dtype), &bits)) return SizeFault::Overflow;
  if (bits % 8 != 0) return SizeFault::Misaligned;
  // Offsets that run backwards are reported as such before this is looked at.
  if (entry.end - entry.start != bits / 8) return SizeFault::WrongLength;
  return SizeFault::None;
}

}  // namespace tolva
