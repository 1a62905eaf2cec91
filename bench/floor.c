/* The floor of an inspector run: open MODEL_DIRECTORY/model.safetensors, map
 * it, read the 8-byte little-endian header length and every header byte, then
 * exit. Plain C, linked statically: the least a process can do for this work,
 * so whatever the inspector takes beyond it is its own. */

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: tolva_bench_floor MODEL_DIRECTORY\n", stderr);
    return 2;
  }
  static const char file_name[] = "/model.safetensors";
  char path[4096];
  const size_t directory_length = strlen(argv[1]);
  if (directory_length + sizeof file_name > sizeof path) {
    fputs("tolva_bench_floor: path too long\n", stderr);
    return 2;
  }
  memcpy(path, argv[1], directory_length);
  memcpy(path + directory_length, file_name, sizeof file_name);

  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0 || status.st_size < 8) {
    perror(path);
    return 1;
  }
  const uint64_t size = (uint64_t)status.st_size;
  void* address = mmap(NULL, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (address == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  const uint8_t* bytes = address;
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | bytes[i];
  if (length > size - 8) length = size - 8;
  /* Every header byte is read; the sum keeps the reads from being optimised away. */
  uint64_t sum = 0;
  for (uint64_t i = 0; i < length; ++i) sum += bytes[8 + i];
  volatile uint64_t sink = sum;
  (void)sink;
  munmap(address, size);
  return 0;
}
