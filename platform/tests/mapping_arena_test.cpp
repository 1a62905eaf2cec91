// The arena that maps the heads of a check's files and releases them at once.
#include "tolva/platform/mapping_arena.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "temporary_directory.hpp"
#include "tolva/json/unique_fd.hpp"

namespace tolva {
namespace {

using testing::TemporaryDirectory;

std::string text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class MappingArenaTest : public ::testing::Test {
 protected:
  UniqueFd open_file(const std::string& name, const std::string& content) {
    const auto path = directory_.write(name, content);
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  TemporaryDirectory directory_;
};

// Heads of several files, each of its own length, side by side: every one
// reads as its file, also after those mapped later.
TEST_F(MappingArenaTest, MapsTheHeadsOfSeveralFilesSideBySide) {
  MappingArena arena;
  const std::vector<std::string> contents = {std::string(10000, 'a') + "end", "short", std::string(4096, 'c'),
                                             std::string(5000, 'd')};
  // The files written first, so that nothing else is mapped between the heads.
  std::vector<UniqueFd> files;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    files.push_back(open_file(std::string("f").append(std::to_string(i)), contents[i]));
  }
  std::vector<std::span<const std::uint8_t>> heads;
  heads.reserve(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // All of the first files, the first half of the last.
    const std::uint64_t length = i + 1 < contents.size() ? contents[i].size() : contents[i].size() / 2;
    auto head = arena.map_to_read(files[i].get(), length);
    ASSERT_TRUE(head.has_value()) << head.error().description();
    heads.push_back(*head);
  }
  for (std::size_t i = 0; i + 1 < contents.size(); ++i) EXPECT_EQ(text_of(heads[i]), contents[i]);
  EXPECT_EQ(text_of(heads.back()), contents.back().substr(0, 2500));
  // Side by side, each from a page boundary, each below the one before.
  EXPECT_EQ(heads[1].data() + 4096, heads[0].data());
  EXPECT_EQ(heads[2].data() + 4096, heads[1].data());
  EXPECT_EQ(heads[3].data() + 4096, heads[2].data());
}

TEST_F(MappingArenaTest, AnEmptyHeadIsAnEmptyView) {
  MappingArena arena;
  const UniqueFd empty = open_file("empty", "");
  auto head = arena.map_to_read(empty.get(), 0);
  ASSERT_TRUE(head.has_value()) << head.error().description();
  EXPECT_TRUE(head->empty());
  const UniqueFd next = open_file("next", "next");
  EXPECT_EQ(text_of(arena.map_to_read(next.get(), 4).value()), "next");
}

// A head whose place is taken is mapped elsewhere, and the heads after it
// go beside it; every one reads as its file.
TEST_F(MappingArenaTest, AHeadWhosePlaceIsTakenStartsAnotherRun) {
  MappingArena arena;
  const std::string large(5 * 4096 + 7, 'L');
  const UniqueFd large_fd = open_file("large", large);
  const UniqueFd small_fd = open_file("small", "small");
  const auto first_small = arena.map_to_read(small_fd.get(), 5).value();
  // The page below the first head, taken by something else.
  void* below = const_cast<std::uint8_t*>(first_small.data()) - 4096;
  void* taken = ::mmap(below, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(taken, below);
  const auto head = arena.map_to_read(large_fd.get(), large.size()).value();
  const auto second_small = arena.map_to_read(small_fd.get(), 5).value();
  EXPECT_EQ(text_of(head), large);
  EXPECT_EQ(text_of(first_small), "small");
  EXPECT_EQ(text_of(second_small), "small");
  EXPECT_NE(head.data(), below);
  EXPECT_EQ(second_small.data() + 4096, head.data());
  ::munmap(taken, 4096);
}

// Released with the arena: nothing of it is mapped any more.
TEST_F(MappingArenaTest, DestroyingTheArenaUnmapsEveryHead) {
  const UniqueFd fd = open_file("file", std::string(3 * 4096, 'x'));
  std::vector<const std::uint8_t*> heads;
  {
    MappingArena arena;
    for (int i = 0; i < 3; ++i) heads.push_back(arena.map_to_read(fd.get(), 3 * 4096).value().data());
  }
  for (const std::uint8_t* head : heads) {
    // A page that is mapped is refused as a place for a new mapping.
    void* probe = ::mmap(const_cast<std::uint8_t*>(head), 4096, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_EQ(probe, static_cast<const void*>(head));
    if (probe != MAP_FAILED) ::munmap(probe, 4096);
  }
}

// A failed mapping is told, and the heads mapped before and after it still read.
TEST_F(MappingArenaTest, AFailedMappingLeavesTheOthersReadable) {
  MappingArena arena;
  const UniqueFd fd = open_file("file", "contents");
  const auto before = arena.map_to_read(fd.get(), 8).value();
  const auto failed = arena.map_to_read(-1, 8);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), EBADF);
  const auto after = arena.map_to_read(fd.get(), 8).value();
  EXPECT_EQ(text_of(before), "contents");
  EXPECT_EQ(text_of(after), "contents");
}

TEST_F(MappingArenaTest, MovedArenaKeepsItsMappings) {
  MappingArena arena;
  const UniqueFd fd = open_file("file", "contents");
  const auto head = arena.map_to_read(fd.get(), 8).value();
  MappingArena moved(std::move(arena));
  MappingArena assigned;
  assigned = std::move(moved);
  EXPECT_EQ(text_of(head), "contents");
  // The emptied arenas map afresh.
  EXPECT_EQ(text_of(arena.map_to_read(fd.get(), 4).value()), "cont");
}

}  // namespace
}  // namespace tolva
