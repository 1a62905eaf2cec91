/*
 * Reads a safetensors header back into a map from tensor name to shape, and sums element counts
 * over names with a given prefix. header_shapes reads the 8-byte header length, rereads the file
 * up to the end of the header, and scans each entry's dtype marker.
 */
#include "header_shapes.hpp"

#include <cstring>

#include "temp_dir.hpp"

namespace tolva::test {

Inventory header_shapes(const std::filesystem::path& path) {
  const std::string start = read_file(path, 8);
  if (start.size() != 8) return {};
  std::uint64_t length = 0;
  std::memcpy(&length, start.data(), 8);
  const std::string file = read_file(path, 8 + length);
  if (file.size() != 8 + length) return {};
  const std::string header = file.substr(8);
  Inventory tensors;
  // Each entry reads "NAME":{"dtype":"T","shape":[D0,D1],"data_offsets":[...]}.
  static constexpr std::string_view entry_start = "\":{\"dtype\":\"";
  std::size_t at = 0;
  for (;;) {
    const std::size_t marker = header.find(entry_start, at);
    if (marker == std::string::npos) return tensors;
    // The name is the quoted string that ends at the marker. Searching back from marker - 1 finds
    // its opening quote, since names carry no escapes.
    const std::size_t name_start = header.rfind('"', marker - 1);
    const std::string name = header.substr(name_start + 1, marker - name_start - 1);
    const std::size_t open = header.find("\"shape\":[", marker) + 9;
    const std::size_t close = header.find(']', open);
    Shape shape;
    std::string sizes = header.substr(open, close - open);
    // Splits the numbers between the brackets, so 768,3,16,16 gives four sizes. A scalar's empty
    // brackets leave the shape empty.
    while (!sizes.empty()) {
      const std::size_t comma = sizes.find(',');
      shape.push_back(std::stoull(sizes.substr(0, comma)));
      sizes = comma == std::string::npos ? "" : sizes.substr(comma + 1);
    }
    tensors[name] = shape;
    at = close;
  }
}

std::uint64_t parameters(const Inventory& tensors, const std::string& prefix) {
  std::uint64_t total = 0;
  for (const auto& [name, shape] : tensors) {
    if (!name.starts_with(prefix)) continue;
    std::uint64_t count = 1;
    // An empty shape multiplies nothing, so a scalar counts as one element.
    for (std::uint64_t size : shape) count *= size;
    total += count;
  }
  return total;
}

}  // namespace tolva::test
