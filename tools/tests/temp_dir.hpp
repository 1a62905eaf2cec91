#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolva::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the value is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The file's bytes, at most `limit` of them; empty if it cannot be read.
std::string read_file(const std::filesystem::path& path, std::size_t limit = SIZE_MAX);

// True when every byte from `offset` to the end of the file is zero.
bool zeros_from(const std::filesystem::path& path, std::uint64_t offset);

}  // namespace tolva::test
