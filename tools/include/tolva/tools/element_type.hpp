#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolva {

// The 22 safetensors element-type names, in the format's enumeration order.
std::span<const std::string_view> element_type_names();

// Bits one element of the named type occupies, or nothing for a name outside
// the list (names are matched exactly: "F32", never "f32").
std::optional<std::uint32_t> element_bits(std::string_view dtype);

}  // namespace tolva
