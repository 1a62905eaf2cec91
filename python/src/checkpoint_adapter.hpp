#pragma once

// The one place where the extension calls the libraries to check a checkpoint
// and list its tensors. Everything here is plain C++: it neither knows Python
// nor needs the GIL.

#include <optional>
#include <string>

#include "scan_control.hpp"

namespace tolva::python {

// A checked directory: what `tolva check --json [--values] [--strict]
// DIRECTORY` prints for it, without its final line feed, and the "ok" of its
// first line, which most callers read alone.
struct CheckedDirectory {
  bool ok = false;
  std::string json;
};

// Empty when `control.cancel` stopped the value scan. Never throws but
// std::bad_alloc.
std::optional<CheckedDirectory> check_directory(const std::string& directory, bool values, bool strict,
                                                ScanControl& control);

// What `tolva list --json [--stats] PATH` prints, without its final line feed;
// empty when cancelled.
std::optional<std::string> tensor_listing_json(const std::string& path, bool stats, ScanControl& control);

}  // namespace tolva::python
