#include "local_directory_source.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <utility>

#include "tolva/platform/memory_mapping.hpp"
#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva {
namespace {

// A file of the model directory: "DIR/NAME", or NAME alone for an empty directory name.
std::string path_in(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

SourceFailure io_failure(std::string_view what, int error_number) {
  return SourceFailure{error_number == ENOENT ? SourceFailure::Kind::absent : SourceFailure::Kind::io,
                       error_number, what, {}};
}

}  // namespace

LocalDirectorySource::LocalDirectorySource(std::string path) : path_(std::move(path)) {
  if (!path_.empty()) fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
}

// O_NONBLOCK keeps a FIFO from blocking the open; anything but a regular file is refused.
std::expected<LocalDirectorySource::OpenedFile, SourceFailure> LocalDirectorySource::open_regular_file(
    std::string_view name) const {
  const std::string file(name);
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  const int fd = fd_.valid() ? ::openat(fd_.get(), file.c_str(), kFlags) : ::open(path_in(path_, name).c_str(), kFlags);
  if (fd < 0) return std::unexpected(io_failure("cannot open", errno));
  UniqueFd opened(fd);
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) return std::unexpected(io_failure("cannot read", errno));
  if (!S_ISREG(status.st_mode)) return std::unexpected(SourceFailure{SourceFailure::Kind::not_regular, 0, "", {}});
  return OpenedFile{std::move(opened), static_cast<std::uint64_t>(status.st_size)};
}

std::expected<SourceBytes, SourceFailure> LocalDirectorySource::read_whole(std::string_view name, std::uint64_t) {
  auto file = open_regular_file(name);
  if (!file) return std::unexpected(std::move(file.error()));
  // One of a usual size is mapped with the headers; a small one is read, a
  // huge one (surely malformed) paged in only as far as its reader gets.
  if (file->size > WholeFile::kReadLimit && file->size <= WholeFile::kMappedAtOnceLimit) {
    const auto bytes = arena_.map_to_read(file->fd.get(), file->size);
    if (!bytes) return std::unexpected(io_failure("cannot read", bytes.error().code()));
    return SourceBytes{*bytes, file->size, true};
  }
  auto whole = WholeFile::load(std::move(file->fd), file->size);
  if (!whole) return std::unexpected(io_failure("cannot read", whole.error().code()));
  const WholeFile& kept = read_.emplace_back(std::move(*whole));
  return SourceBytes{kept.bytes(), kept.bytes().size(), kept.mapped()};
}

// Only its length and header: unmapping costs with the size of the mapping,
// and a header is a few kilobytes of a file of gigabytes.
std::expected<SourceBytes, SourceFailure> LocalDirectorySource::read_header(std::string_view name) {
  auto file = open_regular_file(name);
  if (!file) return std::unexpected(std::move(file.error()));
  std::uint64_t length = file->size;
  if (file->size >= 8) {
    std::array<std::uint8_t, 8> first{};
    ssize_t got = 0;
    do {
      got = ::pread(file->fd.get(), first.data(), first.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(io_failure("cannot read", errno));
    // A file that shrank meanwhile is mapped whole: the parse then tells what is wrong.
    if (got == 8) length = TensorIndex::header_bytes(first, file->size);
  }
  // A small header is read, as a small file is: a checker of many small
  // checkpoints then maps and unmaps nothing for each.
  if (length <= WholeFile::kReadLimit) {
    auto head = WholeFile::read_head(file->fd.get(), length);
    if (!head) return std::unexpected(io_failure("cannot read", head.error().code()));
    return SourceBytes{read_.emplace_back(std::move(*head)).bytes(), file->size};
  }
  const auto bytes = arena_.map_to_read(file->fd.get(), length);
  if (!bytes) return std::unexpected(io_failure("cannot map", bytes.error().code()));
  return SourceBytes{*bytes, file->size, true};
}

// The values are read only as they are scanned: nothing is paged in now.
std::expected<FileMapping, SourceFailure> LocalDirectorySource::map_whole(std::string_view name) {
  auto file = open_regular_file(name);
  if (!file) return std::unexpected(std::move(file.error()));
  auto mapping = MemoryMapping::map(file->fd.get(), file->size);
  if (!mapping) return std::unexpected(io_failure("cannot map", mapping.error().code()));
  return FileMapping(std::move(*mapping));
}

const DirectoryListing* LocalDirectorySource::listing() {
  if (!listed_) {
    listed_ = true;
    if (fd_.valid()) {
      if (auto read = DirectoryListing::read(fd_.get())) listing_.emplace(std::move(*read));
    }
  }
  return listing_ ? &*listing_ : nullptr;
}

// A link, or an entry whose type the listing does not tell, is looked at.
bool LocalDirectorySource::is_regular_or_link_to_one(std::string_view name, DirectoryListing::Type type) const {
  if (type != DirectoryListing::Type::unknown) return type == DirectoryListing::Type::regular;
  const std::string file(name);
  struct stat status {};
  return ::fstatat(fd_.get(), file.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
}

bool LocalDirectorySource::exists(std::string_view name) {
  // The listing knows the names of the directory itself, not those further down.
  if (const DirectoryListing* names = listing(); names != nullptr && !name.contains('/')) {
    const auto type = names->find(name);
    if (!type) return false;
    if (*type != DirectoryListing::Type::unknown) return true;
  }
  const std::string file(name);
  struct stat status {};
  return fd_.valid() ? ::fstatat(fd_.get(), file.c_str(), &status, 0) == 0
                     : ::stat(path_in(path_, name).c_str(), &status) == 0;
}

// Regular files, symbolic links followed; none when the directory cannot be listed.
std::optional<std::vector<std::string>> LocalDirectorySource::list_files(std::string_view suffix) {
  std::vector<std::string> names;
  if (const DirectoryListing* entries = listing()) {
    entries->for_each([&](std::string_view name, DirectoryListing::Type type) {
      if (name.ends_with(suffix) && is_regular_or_link_to_one(name, type)) names.emplace_back(name);
    });
    std::sort(names.begin(), names.end());
    return names;
  }
  // A directory that could not be opened may still be listed by its path (one
  // that can be searched but not opened: then the listing fails as well).
  DIR* listing = ::opendir(path_.empty() ? "." : path_.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(suffix)) continue;
    // The listing tells the type of most entries; links and the rest are looked at.
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      regular = ::fstatat(::dirfd(listing), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
    }
    if (regular) names.emplace_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tolva
