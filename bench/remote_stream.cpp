// Streams one URL through the HTTP source to a consumer that only counts the
// bytes: the transfer rate that a value scan over HTTP starts from.
//
//   tolva_bench_remote_stream URL [CA_FILE]

#include <chrono>
#include <cstdio>

#include "tolva/remote/http_source.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tolva_bench_remote_stream URL [CA_FILE]\n");
    return 2;
  }
  tolva::HttpOptions options;
  if (argc == 3) options.extra_ca_bundle = argv[2];
  auto source = tolva::HttpSource::create(options);
  if (!source) {
    std::fprintf(stderr, "%s\n", source.error().c_str());
    return 1;
  }
  std::uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto size =
      source->stream_file(argv[1], "the file", [&](std::span<const std::uint8_t> chunk, std::uint64_t, std::uint64_t) {
        bytes += chunk.size();
        return true;
      });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!size) {
    std::fprintf(stderr, "%s\n", size.error().message().c_str());
    return 1;
  }
  std::printf("%llu bytes in %.3f s: %.1f MiB/s\n", static_cast<unsigned long long>(bytes), seconds,
              static_cast<double>(bytes) / seconds / (1024.0 * 1024.0));
  return 0;
}
