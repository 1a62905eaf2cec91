#pragma once

#include <cstdint>
#include <optional>

#include "tolva/tensor-file/element_type.hpp"
#include "value_summary.hpp"

namespace tolva {

// The bytes one element of a type takes when the scanner reads that type;
// nothing for the types it leaves alone (BOOL, F4, F6, C64, the other F8 kinds).
// Inline: the scan plan asks it of every tensor, and a header may list a million.
inline std::optional<std::uint32_t> scanned_element_bytes(ElementType type) {
  switch (type) {
    case ElementType::U8:
    case ElementType::I8:
    case ElementType::F8_E5M2:
    case ElementType::F8_E4M3:
      return 1;
    case ElementType::I16:
    case ElementType::U16:
    case ElementType::F16:
    case ElementType::BF16:
      return 2;
    case ElementType::I32:
    case ElementType::U32:
    case ElementType::F32:
      return 4;
    case ElementType::F64:
    case ElementType::I64:
    case ElementType::U64:
      return 8;
    // Not read: flags, the sub-byte floats, the F8 kinds without a table, complex pairs.
    case ElementType::BOOL:
    case ElementType::F4:
    case ElementType::F6_E2M3:
    case ElementType::F6_E3M2:
    case ElementType::F8_E8M0:
    case ElementType::F8_E4M3FNUZ:
    case ElementType::F8_E5M2FNUZ:
    case ElementType::C64:
      return std::nullopt;
  }
  return std::nullopt;
}

// How a run of elements may be cut so that the figures stay the same to the
// last bit: summarize_elements of a run equals the in-order merge of the
// summaries of its consecutive pieces of this many elements (the last one
// shorter). 1: pieces of any length (figures without moments); 0: none, the
// run must be summarised whole. For a reader that gets a run in pieces.
std::uint64_t exact_piece_elements(ElementType type);

// The figures of `count` consecutive elements of a scanned type at `data`
// (count times the element's bytes, any alignment).
ValueSummary summarize_elements(ElementType type, const std::uint8_t* data, std::uint64_t count);

// The instruction sets the element loops are built for. A scan takes the
// best the machine runs; the tests try each it runs, since each has loops
// of its own.
enum class InstructionSet { x86_64, x86_64_v3, x86_64_v4 };
InstructionSet best_instruction_set();
ValueSummary summarize_elements(ElementType type, const std::uint8_t* data, std::uint64_t count,
                                InstructionSet set);

}  // namespace tolva
