#pragma once

#include <stdexcept>
#include <string>

namespace tolva::python {

// The libraries end the process through tolva::fatal_error when a size of the
// inspector's checks overflows. Inside an interpreter that must not happen: the
// extension defines fatal_error itself (fatal_report.cpp), and the linker takes
// that definition instead of the library's, so the report becomes this
// exception. RAII in the libraries releases what the interrupted call held.
class FatalReport : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tolva::python
