/* tolva_bench_value_floor FILE [THREADS]
 * The floor of a value scan: map the file, sum its 64-bit words on all cores
 * (each thread a contiguous slice) and print one line:
 * "<seconds> <bytes> <GB/s> <sum> <CPU seconds>". The clock runs from the
 * open to the end of the last thread's slice, as the scanner driver's does;
 * the CPU seconds are the process's user and system time, all threads. */
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct slice {
  const uint64_t* words;
  size_t count;
  uint64_t sum;
};

static void* sum_words(void* argument) {
  struct slice* slice = argument;
  uint64_t sum = 0;
  for (size_t i = 0; i < slice->count; ++i) sum += slice->words[i];
  slice->sum = sum;
  return NULL;
}

static double seconds_since(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) * 1e-9;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: tolva_bench_value_floor FILE [THREADS]\n");
    return 2;
  }
  long threads = argc > 2 ? atol(argv[2]) : sysconf(_SC_NPROCESSORS_ONLN);
  if (threads < 1) threads = 1;
  if (threads > 256) threads = 256;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0 || status.st_size < 8) {
    perror(argv[1]);
    return 1;
  }
  const size_t size = (size_t)status.st_size;
  void* address = mmap(NULL, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (address == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  posix_madvise(address, size, POSIX_MADV_SEQUENTIAL);
  const size_t words = size / 8;
  struct slice slices[256];
  pthread_t ids[256];
  for (long t = 0; t < threads; ++t) {
    const size_t begin = words * (size_t)t / (size_t)threads;
    const size_t end = words * (size_t)(t + 1) / (size_t)threads;
    slices[t] = (struct slice){(const uint64_t*)address + begin, end - begin, 0};
    if (t > 0) pthread_create(&ids[t], NULL, sum_words, &slices[t]);
  }
  sum_words(&slices[0]);
  uint64_t sum = slices[0].sum;
  for (long t = 1; t < threads; ++t) {
    pthread_join(ids[t], NULL);
    sum += slices[t].sum;
  }
  const double seconds = seconds_since(&start);
  munmap(address, size);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  printf("%.6f %zu %.3f %llu %.3f\n", seconds, size, (double)size / seconds * 1e-9, (unsigned long long)sum, cpu);
  return 0;
}
