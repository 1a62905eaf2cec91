#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tolva::test {

using Shape = std::vector<std::uint64_t>;
using Inventory = std::map<std::string, Shape>;

// The tensors a safetensors file's header names, with their shapes, read
// back from the file as the writer lays headers out (compact JSON, names
// without escapes). Empty when the file cannot be read or parsed.
Inventory header_shapes(const std::filesystem::path& path);

// The total number of elements of the tensors whose names start with `prefix`.
std::uint64_t parameters(const Inventory& tensors, const std::string& prefix = "");

}  // namespace tolva::test
