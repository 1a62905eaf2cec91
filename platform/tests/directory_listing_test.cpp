// The names of a directory, read at once.
#include "tolva/platform/directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "temporary_directory.hpp"
#include "tolva/json/unique_fd.hpp"

namespace tolva {
namespace {

using testing::TemporaryDirectory;
using Type = DirectoryListing::Type;

// Opens with O_DIRECTORY and reads the whole listing; a failed read is reported with its error's
// description.
DirectoryListing listing_of(const TemporaryDirectory& directory) {
  const UniqueFd fd(::open(directory.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto listing = DirectoryListing::read(fd.get());
  EXPECT_TRUE(listing.has_value()) << listing.error().description();
  return std::move(*listing);
}

// Collects every entry by name; a name reported twice fails the test, so duplicated records would
// show.
std::map<std::string, Type> entries_of(const DirectoryListing& listing) {
  std::map<std::string, Type> entries;
  listing.for_each([&](std::string_view name, Type type) {
    EXPECT_TRUE(entries.emplace(std::string(name), type).second) << name;
  });
  return entries;
}

TEST(DirectoryListingTest, TellsEachEntryAndItsType) {
  TemporaryDirectory directory;
  directory.write("config.json", "{}");
  directory.write("sub/inner.json", "{}");
  std::filesystem::create_symlink("config.json", directory.path() / "link.json");
  std::filesystem::create_symlink("nowhere", directory.path() / "dangling.json");
  ASSERT_EQ(::mkfifo((directory.path() / "fifo").c_str(), 0600), 0);
  const DirectoryListing listing = listing_of(directory);

  // Both links are unknown, the dangling one and the one to a regular file alike, since a link's
  // kind is not followed; the fifo is other.
  EXPECT_EQ(entries_of(listing), (std::map<std::string, Type>{{"config.json", Type::regular},
                                                              {"dangling.json", Type::unknown},
                                                              {"fifo", Type::other},
                                                              {"link.json", Type::unknown},
                                                              {"sub", Type::directory}}));
  // find() gives the same types as the walk over every entry.
  EXPECT_EQ(listing.find("config.json"), Type::regular);
  EXPECT_EQ(listing.find("sub"), Type::directory);
  EXPECT_EQ(listing.find("link.json"), Type::unknown);
  // Only whole names of this directory.
  EXPECT_EQ(listing.find("config.jso"), std::nullopt);
  EXPECT_EQ(listing.find("config.json.index"), std::nullopt);
  // inner.json lies in sub: the listing holds only this directory's own names, none from below it.
  EXPECT_EQ(listing.find("inner.json"), std::nullopt);
  EXPECT_EQ(listing.find(""), std::nullopt);
}

// Far more names than one call returns: every one is read, the longest a file
// system allows included.
TEST(DirectoryListingTest, ReadsALargeDirectoryWhole) {
  TemporaryDirectory directory;
  std::map<std::string, Type> written;
  // Every 50th name, six in all (0, 50, ..., 250), is padded with 'x' to 255 bytes, the longest
  // name a record may hold.
  for (int i = 0; i < 300; ++i) {
    std::string name = "model-" + std::to_string(i) + "-of-00300.safetensors";
    if (i % 50 == 0) name.resize(255, 'x');
    directory.write(name, "");
    written.emplace(name, Type::regular);
  }
  const DirectoryListing listing = listing_of(directory);
  // Equal maps mean no name was lost or repeated as the buffer grew across calls.
  EXPECT_EQ(entries_of(listing), written);
  for (const auto& [name, type] : written) EXPECT_EQ(listing.find(name), type) << name;
}

TEST(DirectoryListingTest, AnEmptyDirectoryHasNoEntries) {
  TemporaryDirectory directory;
  const DirectoryListing listing = listing_of(directory);
  // An empty directory yields no entries, and find() answers with nothing rather than an error.
  EXPECT_TRUE(entries_of(listing).empty());
  EXPECT_EQ(listing.find("config.json"), std::nullopt);
}

TEST(DirectoryListingTest, WhatCannotBeListedIsAnError) {
  TemporaryDirectory directory;
  const auto file = directory.write("config.json", "{}");
  const UniqueFd not_directory(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // getdents64 on a regular file fails with ENOTDIR, which read() hands back as its error's code.
  const auto refused = DirectoryListing::read(not_directory.get());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), ENOTDIR);
  // A descriptor of -1 fails the same way, with EBADF.
  const auto closed = DirectoryListing::read(-1);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code(), EBADF);
}

}  // namespace
}  // namespace tolva
