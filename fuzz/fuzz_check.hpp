#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A broken invariant ends the run like a crash, so that libFuzzer keeps the
// input and stops; the message says which invariant and shows the values.
#define FUZZ_CHECK(condition, detail)                                                       \
  do {                                                                                      \
    if (!(condition)) ::tolva::fuzz::check_failed(#condition, __FILE__, __LINE__, (detail)); \
  } while (false)

namespace tolva::fuzz {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line, std::string_view detail) {
  std::fprintf(stderr, "\n==fuzz invariant broken== %s:%d: %s\n  %.*s\n", file, line, condition,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tolva::fuzz
