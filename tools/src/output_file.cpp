/*
 * Writes one file front to back through a 4 MiB buffer that is allocated on first use, and leaves
 * skipped ranges as holes. Appends fill the buffer through space(), which flushes when it is full.
 * skip() flushes and then only advances length_; the next flush seeks past the hole before
 * writing. fail() keeps the first error, later flushes drop their data, and finish() reports the
 * error. The destructor removes the file unless finish() succeeded.
 */
#include "output_file.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace tolva {
namespace {

// Large enough that the system-call cost vanishes against the copying.
constexpr std::size_t buffer_size = std::size_t{4} << 20;

// The message has the form "action path: system text", for example "cannot create out.bin:
// Permission denied".
std::string failure(std::string_view action, const std::filesystem::path& path, int error) {
  std::string message(action);
  message += ' ';
  message += path.string();
  message += ": ";
  message += std::generic_category().message(error);
  return message;
}

// write() may stop short or be interrupted; keep going until all is written.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      // Returns the errno of the first failure that is not EINTR, or 0 once every byte is written.
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
  FileDescriptor file;
  for (;;) {
    // open is retried only on EINTR; any other failure leaves errno set for the message below.
    file = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.valid() || errno != EINTR) break;
  }
  if (!file.valid()) return std::unexpected(failure("cannot create", path, errno));
  return OutputFile(path, std::move(file));
}

OutputFile::OutputFile(std::filesystem::path path, FileDescriptor file)
    : path_(std::move(path)), file_(std::move(file)) {}

// The moved-from object is marked finished with nothing buffered, so its destructor never unlinks
// the path the new object now owns.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)),
      length_(other.length_),
      pending_hole_(other.pending_hole_),
      error_(other.error_),
      finished_(std::exchange(other.finished_, true)) {}

OutputFile::~OutputFile() {
  // An object that was never finished, or whose finish failed, closes its descriptor and deletes
  // the file.
  if (finished_) return;
  file_.close();
  ::unlink(path_.c_str());
}

void OutputFile::fail(int error) {
  if (error_ == 0) error_ = error;
}

void OutputFile::flush() {
  // After an error, buffered data is thrown away so that writers can keep appending until finish()
  // reports the error.
  if (error_ != 0 || buffered_ == 0) {
    buffered_ = 0;
    return;
  }
  if (pending_hole_) {
    // Seeking past the end makes the skipped bytes a hole once data follows.
    const auto position = static_cast<off_t>(length_ - buffered_);
    if (::lseek(file_.get(), position, SEEK_SET) < 0) return fail(errno);
    pending_hole_ = false;
  }
  if (const int error = write_all(file_.get(), buffer_.get(), buffered_); error != 0) fail(error);
  buffered_ = 0;
}

char* OutputFile::space(std::size_t& available) {
  // The buffer is not zeroed, because every byte is written by append or a generator before it is
  // flushed.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size);
  if (buffered_ == buffer_size) flush();
  available = buffer_size - buffered_;
  return buffer_.get() + buffered_;
}

void OutputFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t available = 0;
    char* out = space(available);
    const std::size_t take = std::min(available, bytes.size());
    std::memcpy(out, bytes.data(), take);
    buffered_ += take;
    length_ += take;
    bytes.remove_prefix(take);
  }
}

void OutputFile::append_zeros(std::uint64_t count) {
  append_generated(count, [](std::uint64_t, std::span<char> out) {
    std::memset(out.data(), 0, out.size());
  });
}

void OutputFile::append_generated(std::uint64_t count, const DataGenerator& generate) {
  std::uint64_t offset = 0;
  while (offset < count) {
    std::size_t available = 0;
    char* out = space(available);
    // take fits in size_t because it is never more than available.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(available, count - offset));
    generate(offset, std::span<char>(out, take));
    buffered_ += take;
    length_ += take;
    offset += take;
  }
}

void OutputFile::skip(std::uint64_t count) {
  if (count == 0) return;
  // The flush comes first so that bytes already buffered land before the hole.
  flush();
  length_ += count;
  pending_hole_ = true;
}

std::expected<void, std::string> OutputFile::finish() {
  flush();
  // A hole at the end has no data behind it to make the file that long.
  if (error_ == 0 && pending_hole_) {
    // ftruncate extends the file over the trailing hole, and it is retried on EINTR.
    while (::ftruncate(file_.get(), static_cast<off_t>(length_)) != 0) {
      if (errno != EINTR) {
        fail(errno);
        break;
      }
    }
  }
  // A failing close also counts as a write failure.
  if (file_.close() != 0) fail(errno);
  if (error_ != 0) return std::unexpected(failure("cannot write", path_, error_));
  // Only now will the destructor keep the file.
  finished_ = true;
  return {};
}

}  // namespace tolva
