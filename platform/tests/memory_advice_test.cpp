// Advice on file mappings: pages let go leave the process and read back as
// the file, at once or behind a reading.
#include "tolva/platform/memory_advice.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "temporary_directory.hpp"
#include "tolva/json/unique_fd.hpp"
#include "tolva/platform/file_pages_behind.hpp"
#include "tolva/platform/memory_mapping.hpp"

namespace tolva {
namespace {

constexpr std::size_t kPage = 4096;

// How many of the pages of [data, data + bytes) the process has mapped
// (the present bit of /proc/self/pagemap; mincore would tell the page cache's).
std::size_t mapped_pages(const std::uint8_t* data, std::size_t bytes) {
  const UniqueFd pagemap(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
  std::size_t mapped = 0;
  for (std::size_t page = 0; page < bytes / kPage; ++page) {
    std::uint64_t entry = 0;
    const auto at = static_cast<off_t>((reinterpret_cast<std::uintptr_t>(data) / kPage + page) * sizeof entry);
    if (::pread(pagemap.get(), &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry)) return ~std::size_t{0};
    mapped += entry >> 63;
  }
  return mapped;
}

// A file of `bytes` letters in a temporary directory, mapped whole.
struct MappedFile {
  explicit MappedFile(std::size_t bytes) : content(bytes, '\0') {
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    const UniqueFd fd(::open(directory.write("file", content).c_str(), O_RDONLY | O_CLOEXEC));
    auto mapped = MemoryMapping::map(fd.get(), content.size());
    if (!mapped) throw std::runtime_error("cannot map the test file");
    mapping.emplace(std::move(*mapped));
  }
  const std::uint8_t* data() const { return mapping->bytes().data(); }

  testing::TemporaryDirectory directory;
  std::string content;
  std::optional<MemoryMapping> mapping;
};

// The whole pages within the stretch go, the pages that it only partly
// covers stay, and every byte still reads as the file's.
TEST(MemoryAdviceTest, FilePagesLetGoLeaveTheProcessAndReadBackUnchanged) {
  const MappedFile file(16 * kPage);
  const std::string& content = file.content;
  const std::uint8_t* data = file.data();
  // Every page read once, so that each is mapped.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), content.size()), content);
  ASSERT_EQ(mapped_pages(data, content.size()), 16u);

  // From the middle of page 2 to the middle of page 10: pages 3 to 9 go.
  release_file_pages(data + 2 * kPage + 100, 8 * kPage);
  EXPECT_EQ(mapped_pages(data, content.size()), 16u - 7u);
  EXPECT_EQ(mapped_pages(data + 2 * kPage, kPage), 1u);
  EXPECT_EQ(mapped_pages(data + 10 * kPage, kPage), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), content.size()), content);

  // Less than a whole page lets nothing go.
  release_file_pages(data + 100, kPage - 1);
  EXPECT_EQ(mapped_pages(data, kPage), 1u);
}

// A reading front to back lets the pages behind it go 8 MiB at a time, not
// sooner, never those ahead of it; a reading that goes back gets the file's
// bytes; and the whole stretch goes at the end.
TEST(MemoryAdviceTest, PagesBehindAReadingGoEveryEightMebibytes) {
  constexpr std::size_t kStep = std::size_t{8} << 20;
  const MappedFile file(2 * kStep + 4 * kPage);
  const std::string& content = file.content;
  const std::uint8_t* data = file.data();
  const char* text = reinterpret_cast<const char*>(data);
  ASSERT_EQ(std::string(text, content.size()), content);
  const std::size_t pages = content.size() / kPage;
  ASSERT_EQ(mapped_pages(data, content.size()), pages);

  FilePagesBehind behind(std::string_view(text, content.size()));
  behind.read_to(text + kStep - 1);  // short of a step: nothing goes
  EXPECT_EQ(mapped_pages(data, content.size()), pages);
  behind.read_to(text + kStep + 100);  // the pages wholly before it go
  EXPECT_EQ(mapped_pages(data, content.size()), pages - kStep / kPage);
  behind.read_to(nullptr);  // outside the stretch: nothing
  behind.read_to(text + content.size());
  EXPECT_EQ(mapped_pages(data, content.size()), pages - kStep / kPage);
  // Read back, from before where the pages went: the file's bytes.
  EXPECT_EQ(std::string(text, 2 * kPage), content.substr(0, 2 * kPage));
  behind.release_all();
  EXPECT_EQ(mapped_pages(data, content.size()), 0u);
  EXPECT_EQ(std::string(text, content.size()), content);

  FilePagesBehind nothing;
  EXPECT_TRUE(nothing.empty());
  nothing.read_to(text);
  nothing.release_all();
}

}  // namespace
}  // namespace tolva
