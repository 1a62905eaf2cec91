#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolva::python {

// What `tolva-siglip-inspect DIRECTORY` ends with: the vision parameter count
// (status 0), its "Error: " line (status 1), or the message of its fatal
// report (status 101: a size beyond 64 bits).
struct InspectOutcome {
  std::optional<std::uint64_t> parameters;
  std::string message;  // without a line feed
  int status = 0;
};

// The inspector's checks, made as the command makes them (header-only mapping,
// the same order), but never ending the process.
InspectOutcome inspect_checkpoint(const std::string& directory);

}  // namespace tolva::python
