#pragma once

#include <string_view>

#include "tolva/models/safetensors_index_file.hpp"

namespace tolva {

// Reads model.safetensors.index.json in one pass where it has the form that
// writers give it: a "metadata" object or null (a "total_size" of plain
// digits, other members strings) and a "weight_map" of plain strings, each
// tensor once, each shard a plain file name, valid UTF-8 throughout. The
// entries view `text`. Anything else, valid or not, is left to the exact
// reader: false, with `out` to be thrown away.
class FastIndexReader {
 public:
  static bool read(std::string_view text, SafetensorsIndexFile& out);
};

}  // namespace tolva
