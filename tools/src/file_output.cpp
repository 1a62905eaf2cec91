#include "file_output.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "file_descriptor.hpp"

namespace tolva {
namespace {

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
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int write_zeros(int fd, std::uint64_t count) {
  static constexpr std::array<char, 65536> zeros{};
  while (count > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
    if (const int error = write_all(fd, zeros.data(), chunk); error != 0) return error;
    count -= chunk;
  }
  return 0;
}

int fill_file(FileDescriptor& file, std::string_view contents, std::uint64_t total_size,
              DataFill fill) {
  if (const int error = write_all(file.get(), contents.data(), contents.size()); error != 0) {
    return error;
  }
  const std::uint64_t rest = total_size - contents.size();
  if (fill == DataFill::zeros) {
    if (const int error = write_zeros(file.get(), rest); error != 0) return error;
  } else if (rest > 0) {
    // Extending with ftruncate allocates nothing: the data section is a hole.
    while (::ftruncate(file.get(), static_cast<off_t>(total_size)) != 0) {
      if (errno != EINTR) return errno;
    }
  }
  if (file.close() != 0) return errno;
  return 0;
}

}  // namespace

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view contents,
                                            std::uint64_t total_size, DataFill fill) {
  FileDescriptor file;
  for (;;) {
    file = FileDescriptor(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.valid() || errno != EINTR) break;
  }
  if (!file.valid()) return std::unexpected(failure("cannot create", path, errno));
  if (const int error = fill_file(file, contents, total_size, fill); error != 0) {
    file.close();
    ::unlink(path.c_str());
    return std::unexpected(failure("cannot write", path, error));
  }
  return {};
}

}  // namespace tolva
