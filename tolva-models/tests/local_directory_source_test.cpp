// Which files a model directory on disk has, as the checks ask.
#include "local_directory_source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "temporary_directory.hpp"

namespace tolva {
namespace {

using testing::TemporaryDirectory;

// A directory with one of each kind of entry.
class LocalDirectorySourceTest : public ::testing::Test {
 protected:
  LocalDirectorySourceTest() {
    directory_.write("config.json", "{}");
    directory_.write("model.safetensors", "");
    directory_.write("sub/inner.safetensors", "");
    directory_.write("dir.safetensors/x", "");
    std::filesystem::create_symlink("model.safetensors", directory_.path() / "link.safetensors");
    std::filesystem::create_symlink("nowhere", directory_.path() / "dangling.safetensors");
    std::filesystem::create_symlink("sub", directory_.path() / "sublink");
    EXPECT_EQ(::mkfifo((directory_.path() / "fifo.safetensors").c_str(), 0600), 0);
  }

  TemporaryDirectory directory_;
};

// As the system tells it, links followed.
TEST_F(LocalDirectorySourceTest, ExistsAsTheSystemTells) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"config.json", true},           {"model.safetensors", true},         {"link.safetensors", true},
      {"dangling.safetensors", false}, {"dir.safetensors", true},           {"fifo.safetensors", true},
      {"sub/inner.safetensors", true}, {"sublink/inner.safetensors", true}, {"sub/absent", false},
      {"open_clip_config.json", false}, {"config.jso", false},
  };
  LocalDirectorySource source(directory_.str());
  for (const auto& [name, expected] : cases) EXPECT_EQ(source.exists(name), expected) << name;
}

// Regular files and links to one, in name order.
TEST_F(LocalDirectorySourceTest, ListsRegularFilesByTheirSuffix) {
  LocalDirectorySource source(directory_.str());
  // Asked after a look-up: the one listing serves both.
  EXPECT_TRUE(source.exists("config.json"));
  EXPECT_EQ(source.list_files(".safetensors"), (std::vector<std::string>{"link.safetensors", "model.safetensors"}));
  EXPECT_EQ(source.list_files(".json"), (std::vector<std::string>{"config.json"}));
  EXPECT_EQ(source.list_files(".bin"), (std::vector<std::string>{}));
}

// A local source maps values rather than streaming them, but can hand a
// file's bytes on in order all the same; a consumer's stop and a missing
// file say why.
TEST_F(LocalDirectorySourceTest, StreamsAFileWhole) {
  LocalDirectorySource source(directory_.str());
  EXPECT_FALSE(source.streams_values());
  std::string received;
  const auto take = [&](std::span<const std::uint8_t> bytes) {
    received.append(bytes.begin(), bytes.end());
    return true;
  };
  const auto streamed = source.stream_whole("config.json", take);
  ASSERT_TRUE(streamed.has_value());
  EXPECT_EQ(*streamed, 2u);
  EXPECT_EQ(received, "{}");
  const auto stopped = source.stream_whole("config.json", [](std::span<const std::uint8_t>) { return false; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(source_failure_message(stopped.error(), "config.json"),
            "cannot read config.json: Operation canceled (os error 125)");
  const auto absent = source.stream_whole("absent.safetensors", take);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().kind, SourceFailure::Kind::absent);
}

// A directory that is not there: nothing exists, nothing is listed.
TEST_F(LocalDirectorySourceTest, AMissingDirectoryHasNoFiles) {
  LocalDirectorySource source((directory_.path() / "absent").string());
  EXPECT_FALSE(source.exists("config.json"));
  EXPECT_EQ(source.list_files(".safetensors"), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace tolva
