/*
 * Hands bytes from a writer thread to a reader thread through a ring of buffers guarded by one
 * mutex and one condition variable, which wakes both sides on every change. The writer fills a
 * private buffer and swaps it into the ring when it is full or at finish_writing. The reader frees
 * the buffer it was given only on its next read call, so the span stays valid until then.
 * stop_reading releases a waiting writer and makes later writes fail.
 */
#include "byte_pipe.hpp"

#include <algorithm>

namespace tolva {

// Both sizes are raised to at least one: zero buffer_bytes would make each write turn copy nothing
// and loop forever, and zero buffers would make the ring index divide by zero.
BytePipe::BytePipe(std::size_t buffers, std::size_t buffer_bytes)
    : buffers_(std::max<std::size_t>(buffers, 1)), buffer_bytes_(std::max<std::size_t>(buffer_bytes, 1)) {
  filling_.reserve(buffer_bytes_);
}

// Waits for a free buffer and swaps the one being filled into the ring.
void BytePipe::hand_over(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return stopped_ || full_ < buffers_.size(); });
  if (stopped_) return;
  // The free slot just after the full ones: with three buffers, first_full_ 2 and full_ 1, it is
  // slot 0.
  std::vector<std::uint8_t>& slot = buffers_[(first_full_ + full_) % buffers_.size()];
  slot.swap(filling_);
  ++full_;
  filling_.clear();
  filling_.reserve(buffer_bytes_);
  changed_.notify_all();
}

bool BytePipe::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t count = std::min(bytes.size(), buffer_bytes_ - filling_.size());
    filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    bytes = bytes.subspan(count);
    if (filling_.size() == buffer_bytes_) {
      std::unique_lock lock(mutex_);
      hand_over(lock);
      if (stopped_) return false;
    }
  }
  const std::lock_guard lock(mutex_);
  return !stopped_;
}

void BytePipe::finish_writing() {
  std::unique_lock lock(mutex_);
  if (!filling_.empty()) hand_over(lock);
  written_ = true;
  changed_.notify_all();
}

std::span<const std::uint8_t> BytePipe::read() {
  std::unique_lock lock(mutex_);
  if (reading_one_) {
    // The buffer read last is free again.
    first_full_ = (first_full_ + 1) % buffers_.size();
    --full_;
    reading_one_ = false;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return stopped_ || full_ > 0 || written_; });
  // Empty both when stopped and when the writer has finished with nothing left; reading_one_ stays
  // false, so the next call frees nothing.
  if (stopped_ || full_ == 0) return {};
  reading_one_ = true;
  return buffers_[first_full_];
}

void BytePipe::stop_reading() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

}  // namespace tolva
