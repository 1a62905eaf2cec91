// tolva_bench_check_loop DIRECTORY CALLS [--values]
// Calls check_checkpoint on DIRECTORY CALLS times in this process and prints
// "<seconds per call> <findings of the last report> <CPU seconds per call>":
// the C++ side of the Python package's in-process benchmark
// (bench/python.sh), which times tolva.check the same way. The CPU time is
// what other work on a shared machine stretches least.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "tolva/models/checkpoint_check.hpp"

namespace {

double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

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
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) findings = tolva::check_checkpoint(directory, options).findings.size();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double cpu = cpu_seconds() - cpu_start;
  std::printf("%.9f %zu %.9f\n", elapsed.count() / static_cast<double>(calls), findings,
              cpu / static_cast<double>(calls));
  return 0;
}
