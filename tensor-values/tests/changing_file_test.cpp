// The scan's footing under it: a mapped file that shrinks while it is read
// (by the scan, or under a watch), threads that cannot be created, and the
// CPUs the process may use.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "planted_file.hpp"
#include "tolva/platform/file_shrink_watch.hpp"
#include "tolva/tensor-values/usable_cpus.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva::test {
namespace {

// A planted file written to /tmp and mapped shared, with its index over the mapping.
class MappedFile {
 public:
  explicit MappedFile(const std::vector<std::uint8_t>& bytes) {
    char path[] = "/tmp/tolva-values-XXXXXX";
    fd_ = ::mkstemp(path);
    ::unlink(path);
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    size_ = bytes.size();
    data_ = static_cast<std::uint8_t*>(::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0));
    auto parsed = TensorIndex::parse(std::span<const std::uint8_t>(data_, size_));
    EXPECT_TRUE(parsed.has_value());
    if (parsed) index_ = std::move(*parsed);
  }
  ~MappedFile() {
    ::munmap(data_, size_);
    ::close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const TensorIndex& index() const { return index_; }
  const std::uint8_t* data() const { return data_; }
  // Cuts the file to its first page: later reads of the rest fault with SIGBUS.
  void shrink() const { EXPECT_EQ(::ftruncate(fd_, 4096), 0); }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  std::uint8_t* data_ = nullptr;
  TensorIndex index_;
};

// 64 KiB of F32 ones: sixteen chunks of 4 KiB.
std::vector<std::uint8_t> ones_file() {
  PlantedFile planted;
  planted.add("ones", "F32", {16384}, little_endian(std::vector<std::uint64_t>(16384, 0x3f800000), 4));
  planted.index();
  return planted.bytes();
}

bool bus_error_action_is_default() {
  struct sigaction now {};
  ::sigaction(SIGBUS, nullptr, &now);
  return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL;
}

TEST(ChangingFile, FileThatShrinksWhileReadIsReportedAndTheOthersScanned) {
  const std::vector<std::uint8_t> bytes = ones_file();
  const MappedFile shrinking(bytes);
  const MappedFile whole(bytes);
  const std::vector<const TensorIndex*> files = {&shrinking.index(), &whole.index()};
  ValueScanOptions options;
  options.threads = 1;
  options.chunk_bytes = 4096;
  bool shrunk = false;
  // The first report follows the first chunk: the other fifteen of that file are gone.
  options.progress = [&](std::uint64_t, std::uint64_t) {
    if (!shrunk) shrinking.shrink();
    shrunk = true;
  };
  const auto scans = scan_values(files, options);
  ASSERT_TRUE(scans.has_value());
  EXPECT_TRUE((*scans)[0].changed_while_read);
  EXPECT_FALSE((*scans)[0].tensors[0].scanned);
  EXPECT_EQ((*scans)[0].tensors[0].elements, 16384u);
  EXPECT_EQ((*scans)[0].scanned_bytes, 0u);
  EXPECT_FALSE((*scans)[1].changed_while_read);
  EXPECT_TRUE((*scans)[1].tensors[0].scanned);
  EXPECT_EQ((*scans)[1].tensors[0].max, 1.0);
  EXPECT_EQ((*scans)[1].scanned_bytes, 65536u);
  EXPECT_TRUE(bus_error_action_is_default()) << "the scan left its SIGBUS handler behind";
}

TEST(ChangingFileDeathTest, BusErrorOutsideTheReadsStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::vector<std::uint8_t> bytes = ones_file();
        const MappedFile file(bytes);
        const std::vector<const TensorIndex*> files = {&file.index()};
        ValueScanOptions options;
        options.threads = 1;
        options.chunk_bytes = 4096;
        // A fault of the caller's own, not of the scan's reads.
        options.progress = [&](std::uint64_t, std::uint64_t) {
          file.shrink();
          volatile std::uint8_t byte = file.data()[60000];
          (void)byte;
        };
        (void)scan_values(files, options);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

// A watched mapping whose file is cut reads zeros past the cut and says so;
// one whose file stays whole says nothing; the handler goes with the last
// watch, and a fault outside every watch still ends the process.
TEST(ChangingFile, WatchedMappingOfAFileCutShortReadsZerosAndSaysSo) {
  const std::vector<std::uint8_t> bytes = ones_file();
  // A byte that is not zero, past the page that the cut keeps.
  std::size_t at = 60000;
  while (at < bytes.size() && bytes[at] == 0) ++at;
  ASSERT_LT(at, bytes.size());
  {
    const MappedFile whole(bytes);
    const MappedFile cut(bytes);
    FileShrinkWatch watch_whole(std::span<const std::uint8_t>(whole.data(), bytes.size()));
    FileShrinkWatch watch_cut(std::span<const std::uint8_t>(cut.data(), bytes.size()));
    cut.shrink();
    EXPECT_EQ(cut.data()[100], bytes[100]);  // the page the cut kept
    EXPECT_EQ(cut.data()[at], 0);           // past the cut
    EXPECT_EQ(cut.data()[bytes.size() - 1], 0);
    EXPECT_TRUE(watch_cut.shrank());
    EXPECT_EQ(whole.data()[at], bytes[at]);
    EXPECT_FALSE(watch_whole.shrank());
    // A watch moved keeps what it saw; the one moved from watches nothing.
    FileShrinkWatch moved = std::move(watch_cut);
    EXPECT_TRUE(moved.shrank());
    EXPECT_FALSE(watch_cut.shrank());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_FALSE(bus_error_action_is_default());
  }
  EXPECT_TRUE(bus_error_action_is_default()) << "the last watch left its SIGBUS handler behind";
}

TEST(ChangingFileDeathTest, BusErrorOutsideEveryWatchStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::vector<std::uint8_t> bytes = ones_file();
        const MappedFile watched(bytes);
        const MappedFile other(bytes);
        const FileShrinkWatch watch(std::span<const std::uint8_t>(watched.data(), bytes.size()));
        other.shrink();
        volatile std::uint8_t byte = other.data()[60000];
        (void)byte;
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

// While it lives, threads ask for a stack larger than any address space, so
// that creating one fails (as under a process limit, which root ignores).
class ThreadsRefused {
 public:
  ThreadsRefused() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 60);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsRefused() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_{};
};

// Kibibytes of the process's resident memory in the mapping that starts at `address`.
std::uint64_t resident_kib(const void* address) {
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return ~std::uint64_t{0};
  char line[512];
  bool in_mapping = false;
  std::uint64_t kib = ~std::uint64_t{0};
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    unsigned long start = 0;
    unsigned long end = 0;
    if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2 && std::strchr(line, ':') != nullptr &&
        std::strchr(line, '-') < std::strchr(line, ' ')) {
      in_mapping = start == reinterpret_cast<std::uintptr_t>(address);
    } else if (in_mapping && std::sscanf(line, "Rss: %lu kB", &start) == 1) {
      kib = start;
      break;
    }
  }
  std::fclose(smaps);
  return kib;
}

// With release_read_pages, a mapped file's pages leave the process once read
// (but those a chunk shares with the next); the figures are the same.
TEST(ChangingFile, ReadPagesOfAMappedFileCanBeLetGo) {
  constexpr std::uint64_t kElements = 2u << 20;  // 8 MiB of F32
  PlantedFile planted;
  planted.add("ones", "F32", {kElements}, little_endian(std::vector<std::uint64_t>(kElements, 0x3f800000), 4));
  planted.index();
  const MappedFile file(planted.bytes());
  const TensorIndex* files[] = {&file.index()};
  ValueScanOptions options;
  options.threads = 2;
  options.chunk_bytes = 1u << 20;
  const auto kept = scan_values(files, options);
  ASSERT_TRUE(kept.has_value());
  EXPECT_GE(resident_kib(file.data()), 8192u);
  options.release_read_pages = true;
  const auto released = scan_values(files, options);
  ASSERT_TRUE(released.has_value());
  // Most of it let go: the header's page, those across the chunks'
  // boundaries, and a large folio of the page cache (2 MiB on this kernel)
  // that the kernel may keep mapped whole.
  EXPECT_LE(resident_kib(file.data()), 4096u);
  ASSERT_EQ(released->at(0).tensors.size(), 1u);
  const TensorStatistics& a = kept->at(0).tensors[0];
  const TensorStatistics& b = released->at(0).tensors[0];
  EXPECT_EQ(b.elements, kElements);
  EXPECT_EQ(a.zeros, b.zeros);
  EXPECT_EQ(a.min, b.min);
  EXPECT_EQ(a.max, b.max);
  EXPECT_EQ(a.mean, b.mean);
  EXPECT_EQ(b.mean, 1.0);
}

TEST(ChangingFile, ScanFinishesWhenNoThreadCanBeCreated) {
  const std::vector<std::uint8_t> bytes = ones_file();
  const MappedFile file(bytes);
  const std::vector<const TensorIndex*> files = {&file.index()};
  ValueScanOptions options;
  options.threads = 8;
  options.chunk_bytes = 4096;
  std::expected<std::vector<FileValueScan>, ValueScanCancelled> scans;
  {
    const ThreadsRefused refused;
    scans = scan_values(files, options);
  }
  ASSERT_TRUE(scans.has_value());
  EXPECT_EQ((*scans)[0].tensors[0].zeros, 0u);
  EXPECT_EQ((*scans)[0].tensors[0].min, 1.0);
  EXPECT_EQ((*scans)[0].scanned_bytes, 65536u);
}

std::size_t threads_of_this_process() {
  std::size_t tasks = 0;
  DIR* listing = ::opendir("/proc/self/task");
  if (listing == nullptr) return 0;
  while (const dirent* entry = ::readdir(listing)) tasks += entry->d_name[0] != '.';
  ::closedir(listing);
  return tasks;
}

// Run on a thread bound to one CPU (as taskset binds a process), the
// scanner counts one CPU and starts no helper.
TEST(ChangingFile, ThreadsFollowTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&allowed)));
  std::thread([&] {
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_cpus(), 1u);

    const std::vector<std::uint8_t> bytes = ones_file();
    const MappedFile file(bytes);
    const std::vector<const TensorIndex*> files = {&file.index()};
    const std::size_t before = threads_of_this_process();
    std::size_t during = 0;
    ValueScanOptions options;
    options.chunk_bytes = 4096;
    options.progress = [&](std::uint64_t, std::uint64_t) { during = std::max(during, threads_of_this_process()); };
    ASSERT_TRUE(scan_values(files, options).has_value());
    EXPECT_EQ(during, before);
  }).join();
}

}  // namespace
}  // namespace tolva::test
