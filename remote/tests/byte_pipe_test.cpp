// The pipe between a transfer and its reader: every byte once, in order,
// whatever the sizes written; a stopped reader stops a waiting writer.
#include "byte_pipe.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tolva {
namespace {

std::vector<std::uint8_t> numbered_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  return bytes;
}

TEST(BytePipe, EveryByteOnceInOrderWhateverThePieces) {
  const std::vector<std::uint8_t> sent = numbered_bytes(100'003);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{6}, std::size_t{7}, std::size_t{4099}, sent.size()}) {
    // Three buffers of 7 bytes: the writer waits on the reader all the time.
    BytePipe pipe(3, 7);
    std::thread writer([&] {
      for (std::size_t at = 0; at < sent.size(); at += piece) {
        ASSERT_TRUE(pipe.write(std::span(sent).subspan(at, std::min(piece, sent.size() - at))));
      }
      pipe.finish_writing();
    });
    std::vector<std::uint8_t> received;
    for (auto bytes = pipe.read(); !bytes.empty(); bytes = pipe.read()) {
      EXPECT_LE(bytes.size(), 7u);
      received.insert(received.end(), bytes.begin(), bytes.end());
    }
    writer.join();
    EXPECT_EQ(received, sent) << piece << "-byte pieces";
    EXPECT_TRUE(pipe.read().empty());
  }
}

TEST(BytePipe, NothingWrittenReadsEmpty) {
  BytePipe pipe(2, 16);
  pipe.finish_writing();
  EXPECT_TRUE(pipe.read().empty());
}

TEST(BytePipe, StoppedReaderStopsAWaitingWriter) {
  BytePipe pipe(2, 4);
  const std::vector<std::uint8_t> sent = numbered_bytes(1000);
  bool written = true;
  std::thread writer([&] {
    // More than the buffers hold: it waits for a reader that stops instead.
    written = pipe.write(sent);
    pipe.finish_writing();
  });
  const auto first = pipe.read();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], sent[0]);
  pipe.stop_reading();
  writer.join();
  EXPECT_FALSE(written);
  EXPECT_FALSE(pipe.write(sent));
}

}  // namespace
}  // namespace tolva
