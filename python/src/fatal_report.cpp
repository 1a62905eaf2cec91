#include "fatal_report.hpp"

#include "tolva/models/fatal_error.hpp"

namespace tolva {

// Replaces the library's definition of the same function (see fatal_report.hpp).
void fatal_error(std::string_view message, std::source_location) { throw python::FatalReport(std::string(message)); }

}  // namespace tolva
