#include "random_tensors.hpp"

#include <algorithm>
#include <bit>

#include "reference_statistics.hpp"

namespace tolva::test {

// Values such as weights hold (a normal distribution), with random bit
// patterns among them unless `plain`: NaN, infinities, subnormals, huge values.
std::vector<std::uint64_t> random_elements(const std::string& dtype, std::size_t count, std::mt19937_64& random,
                                           bool plain) {
  std::normal_distribution<double> weight(0.25, 2.0);
  std::vector<std::uint64_t> elements;
  const unsigned width = element_width(dtype);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t noise = random() & (width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1);
    if (!plain && random() % 4 == 0) {
      elements.push_back(noise);
      continue;
    }
    const double value = weight(random);
    if (dtype == "F64") elements.push_back(std::bit_cast<std::uint64_t>(value));
    else if (dtype == "F32") elements.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
    else if (dtype == "BF16") elements.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value)) >> 16);
    else if (dtype == "F16") elements.push_back(std::bit_cast<std::uint16_t>(static_cast<_Float16>(value)));
    else if (dtype == "I32") elements.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(value * 1000)));
    else elements.push_back(noise);
  }
  return elements;
}

// Tensors of every read type with sizes around the float loops' block of
// 2048 elements; the odd-sized U8 first leaves the rest unaligned.
std::vector<RandomTensor> mixed_tensors() {
  std::mt19937_64 random(20261213);
  std::vector<RandomTensor> tensors;
  const std::pair<const char*, std::size_t> plan[] = {
      {"U8", 7},     {"F32", 1},       {"F32", 2049},   {"BF16", 5003}, {"F16", 4096}, {"F64", 2047},
      {"F8_E4M3", 999}, {"F8_E5M2", 1000}, {"I32", 333}, {"I16", 17},   {"U64", 9},    {"F32", 10007},
      {"BF16", 1},   {"I8", 3},        {"F64", 3},      {"U16", 2},     {"I64", 5},    {"U32", 4},
  };
  for (const auto& [dtype, count] : plan) {
    tensors.push_back({"t" + std::to_string(tensors.size()), dtype, random_elements(dtype, count, random)});
  }
  // Blocks without a single special value take a shorter way.
  for (const char* dtype : {"F32", "BF16", "F16", "F64"}) {
    tensors.push_back({"plain" + std::to_string(tensors.size()), dtype, random_elements(dtype, 4099, random, true)});
  }
  // Zeroed runs: whole blocks of +0 take a shortcut, which a block that
  // starts with zeros but holds one other value anywhere must not take.
  for (const char* dtype : {"F32", "BF16", "F16", "F64"}) {
    std::vector<std::uint64_t> elements = random_elements(dtype, 20011, random);
    std::fill(elements.begin(), elements.begin() + 16384, 0);
    for (const std::size_t at : {4095u, 8191u + 2048u, 12289u}) elements[at] = 1;  // the smallest subnormal
    tensors.push_back({"zeroed" + std::to_string(tensors.size()), dtype, std::move(elements)});
  }
  return tensors;
}

void add_all(PlantedFile& file, const std::vector<RandomTensor>& tensors) {
  for (const RandomTensor& tensor : tensors) {
    file.add(tensor.name, tensor.dtype, {tensor.elements.size()},
             little_endian(tensor.elements, element_width(tensor.dtype)));
  }
}

}  // namespace tolva::test
