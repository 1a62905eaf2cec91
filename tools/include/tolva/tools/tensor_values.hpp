#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tolva {

// Writes the bytes of a tensor's data that start at byte `offset` of the
// tensor into `out`. The writer calls it for consecutive ranges of any size.
using DataGenerator = std::function<void(std::uint64_t offset, std::span<char> out)>;

// The data of one tensor, given by the caller: exactly its bytes (as many as
// the tensor occupies), or a generator.
struct TensorValues {
  std::string name;
  std::variant<std::string, DataGenerator> data;
};

// The pattern repeated from the tensor's first byte (the last repetition cut
// short); an empty pattern gives zeros.
DataGenerator repeated_bytes(std::string pattern);

// Random finite values of the element type: floating-point values of
// magnitude between 2^-7 and 2 (the 8-bit E4M3 and E5M2 types: 2^-3 to 2;
// F8_E8M0: 2^-7 to 2^0) with random signs and mantissas, never NaN, infinite
// or zero; integers of any value; BOOL 0 or 1;
// F4 and F6 (which have no NaN or infinity) random bits. The bytes depend only
// on the seed and the offset, so any range can be made on its own.
DataGenerator random_values(std::string_view dtype, std::uint64_t seed);

// The values' bytes in the machine's order, which is the file's little-endian
// order on every machine this runs on.
template <typename T>
std::string bytes_of(std::span<const T> values) {
  std::string bytes(values.size_bytes(), '\0');
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size_bytes());
  return bytes;
}

}  // namespace tolva
