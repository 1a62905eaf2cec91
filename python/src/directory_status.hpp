#pragma once

// Whether a path given as a model directory is one, looked at without the GIL
// before it is checked: the Python caller then raises what os.stat would.

#include <string>

namespace tolva::python {

// 0 for a directory, kNotADirectory for anything else that is there, else
// the errno of stat (ENOENT, EACCES, ...).
inline constexpr int kNotADirectory = -1;
[[nodiscard]] int directory_status(const std::string& path);

}  // namespace tolva::python
