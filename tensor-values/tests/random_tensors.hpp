#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "planted_file.hpp"

namespace tolva::test {

struct RandomTensor {
  std::string name;
  std::string dtype;
  std::vector<std::uint64_t> elements;
};

// Values such as weights hold (a normal distribution), with random bit
// patterns among them unless `plain`: NaN, infinities, subnormals, huge values.
std::vector<std::uint64_t> random_elements(const std::string& dtype, std::size_t count, std::mt19937_64& random,
                                           bool plain = false);

// Tensors of every read type with sizes around the float loops' block of
// 2048 elements; the odd-sized U8 first leaves the rest unaligned.
std::vector<RandomTensor> mixed_tensors();

void add_all(PlantedFile& file, const std::vector<RandomTensor>& tensors);

}  // namespace tolva::test
