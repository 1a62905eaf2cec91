#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "file_descriptor.hpp"
#include "tolva/tools/tensor_values.hpp"

namespace tolva {

// A file being written front to back through a large buffer. The first
// failure sticks and is reported by finish(); a file that is not finished
// successfully is removed, so no half-written file is left behind.
class OutputFile {
 public:
  // Creates or truncates the file.
  static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void append(std::string_view bytes);
  void append_zeros(std::uint64_t count);
  // `count` bytes from the generator, which is asked for its bytes from 0 on.
  void append_generated(std::uint64_t count, const DataGenerator& generate);
  // Leaves `count` bytes as a hole: they read as zeros and take no disk space.
  void skip(std::uint64_t count);

  // Writes what is buffered, sets the file's length and closes it.
  std::expected<void, std::string> finish();

 private:
  OutputFile(std::filesystem::path path, FileDescriptor file);
  char* space(std::size_t& available);  // the free part of the buffer, flushing when full
  void flush();
  void fail(int error);

  std::filesystem::path path_;
  FileDescriptor file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;   // bytes appended or skipped so far
  bool pending_hole_ = false;  // the file position is behind length_
  int error_ = 0;
  bool finished_ = false;
};

}  // namespace tolva
