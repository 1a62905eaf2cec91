// tolva_bench_check_loop DIRECTORY CALLS [--values]
// Calls check_checkpoint on DIRECTORY CALLS times in this process and prints
// "<seconds per call> <findings of the last report>": the C++ side of the
// Python package's in-process benchmark (bench/python.sh), which times
// tolva.check the same way.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tolva/models/checkpoint_check.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "--values")) {
    std::fprintf(stderr, "usage: tolva_bench_check_loop DIRECTORY CALLS [--values]\n");
    return 2;
  }
  const std::string directory = argv[1];
  const long calls = std::strtol(argv[2], nullptr, 10);
  if (calls < 1) {
    std::fprintf(stderr, "tolva_bench_check_loop: CALLS must be at least 1\n");
    return 2;
  }
  const tolva::CheckOptions options{.values = argc == 4};
  std::size_t findings = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) findings = tolva::check_checkpoint(directory, options).findings.size();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.9f %zu\n", elapsed.count() / static_cast<double>(calls), findings);
  return 0;
}
