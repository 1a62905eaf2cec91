#pragma once

#include <string>

namespace tolva {

// The shortest decimal text that reads back as `value`: fixed notation for
// decimal exponents -5..15 ("1000.0", "0.00001", "12.34"), scientific otherwise
// ("1e+20", "1.5e-7"). Used where a type failure describes a float.
void append_float_text(std::string& out, double value);

}  // namespace tolva
