// tolva_bench_value_scan [--threads N] [--chunk-bytes N] FILE
// Maps a weight file, parses its header and scans every tensor's values,
// then prints one line:
//   "<seconds> <data bytes> <GB/s> <peak anonymous KiB> <base anonymous KiB> <CPU seconds>
//    <nan> <inf> <zeros> <huge>"
// The clock runs from the open to the end of the scan, as the floor's does;
// the CPU seconds are the scan's user and system time, all threads.
// Anonymous memory (RssAnon) is sampled every two milliseconds during the scan;
// the base is its value just before the scan starts (the process, the
// index), so the scan's own memory is the difference.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace {

long anonymous_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  tolva::ValueScanOptions options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      options.threads = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--chunk-bytes") == 0 && i + 1 < argc) {
      options.chunk_bytes = std::strtoull(argv[++i], nullptr, 10);
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: tolva_bench_value_scan [--threads N] [--chunk-bytes N] FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    std::perror(path);
    return 1;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (address == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  auto index = tolva::TensorIndex::parse({static_cast<const std::uint8_t*>(address), size});
  if (!index) {
    std::fprintf(stderr, "%s: not a weight file\n", path);
    return 1;
  }

  const long base = anonymous_kib();
  std::atomic<long> peak{base};
  std::atomic<bool> scanning{true};
  std::thread sampler([&] {
    while (scanning.load()) {
      const long now = anonymous_kib();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const tolva::TensorIndex* files[] = {&*index};
  const auto scan = tolva::scan_values(files, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  const long after = anonymous_kib();
  scanning = false;
  sampler.join();
  if (!scan) return 1;

  std::uint64_t nan = 0, inf = 0, zeros = 0, huge = 0;
  for (const tolva::TensorStatistics& tensor : scan->at(0).tensors) {
    nan += tensor.nan;
    inf += tensor.pos_inf + tensor.neg_inf;
    zeros += tensor.zeros;
    huge += tensor.huge;
  }
  const std::uint64_t bytes = index->data_section().size();
  std::printf("%.6f %llu %.3f %ld %ld %.3f %llu %llu %llu %llu\n", seconds, static_cast<unsigned long long>(bytes),
              static_cast<double>(bytes) / seconds * 1e-9, std::max(peak.load(), after), base, cpu,
              static_cast<unsigned long long>(nan), static_cast<unsigned long long>(inf),
              static_cast<unsigned long long>(zeros), static_cast<unsigned long long>(huge));
  ::munmap(address, size);
  return 0;
}
