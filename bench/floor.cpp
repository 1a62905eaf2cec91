// The floor of an inspector run: open MODEL_DIRECTORY/model.safetensors, map
// it, read the 8-byte header length and read every header byte, then exit.
// Whatever the inspector takes beyond this is its own work.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tolva_bench_floor MODEL_DIRECTORY\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/model.safetensors";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size < 8) {
    std::perror(path.c_str());
    return 1;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (address == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(address);
  std::uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | bytes[i];
  if (length > size - 8) length = size - 8;
  // Every header byte is read; the sum keeps the reads from being optimised away.
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < length; ++i) sum += bytes[8 + i];
  volatile std::uint64_t sink = sum;
  (void)sink;
  ::munmap(address, size);
  return 0;
}
