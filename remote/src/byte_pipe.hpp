#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace tolva {

// Bytes handed from one thread to another through a few buffers of a fixed
// size, in order: the writer waits while every buffer is full, the reader
// while none is. So that receiving and reading the bytes overlap, in bounded
// memory.
class BytePipe {
 public:
  BytePipe(std::size_t buffers, std::size_t buffer_bytes);
  BytePipe(const BytePipe&) = delete;
  BytePipe& operator=(const BytePipe&) = delete;

  // Writer: copies the bytes in; false once the reader has stopped.
  bool write(std::span<const std::uint8_t> bytes);
  // Writer: no more bytes (what is buffered is still read).
  void finish_writing();

  // Reader: the next buffer of bytes, which stays valid until the next call;
  // empty once the writer has finished and everything is read.
  std::span<const std::uint8_t> read();
  // Reader: no more reading; the writer's next write fails.
  void stop_reading();

 private:
  void hand_over(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::size_t buffer_bytes_;
  std::size_t first_full_ = 0;  // the ring's next buffer to read
  std::size_t full_ = 0;        // buffers written, not yet read
  bool reading_one_ = false;    // the reader holds first_full_ (counted in full_)
  std::vector<std::uint8_t> filling_;  // the writer's buffer, handed over when full
  bool written_ = false;
  bool stopped_ = false;
};

}  // namespace tolva
