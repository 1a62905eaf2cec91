#pragma once

#include <cstdint>
#include <optional>

#include "tolva/tensor-file/element_type.hpp"
#include "value_summary.hpp"

namespace tolva {

// The bytes one element of a type takes when the scanner reads that type;
// nothing for the types it leaves alone (BOOL, F4, F6, C64, the other F8 kinds).
std::optional<std::uint32_t> scanned_element_bytes(ElementType type);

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
