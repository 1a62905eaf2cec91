/*
 * Reads a directory's raw getdents64 records into one string, then parses them where they lie.
 * read() fills the buffer until the system returns no more, entry_at() decodes the record at a
 * byte offset and gives the offset of the next one, and find() walks entries from offset 0 along
 * those offsets.
 */
#include "tolva/platform/directory_listing.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tolva {

namespace {

// Room for the largest record (a 255-byte name) and then some.
constexpr std::size_t kLeastRoom = 1024;

}  // namespace

std::expected<DirectoryListing, IoError> DirectoryListing::read(int fd) {
  DirectoryListing listing;
  std::string& records = listing.records_;
  std::size_t filled = 0;
  std::size_t room = 2048;  // a model directory's dozen names in one call
  for (;;) {
    // Doubles when less than kLeastRoom is left: with room 2048 and 1500 filled, 548 remains, so
    // room becomes 4096 before the next call.
    if (room - filled < kLeastRoom) room *= 2;
    // Records already read are kept; the new tail is left for getdents64 to write.
    records.resize_and_overwrite(room, [](char*, std::size_t size) { return size; });
    const ssize_t got = ::getdents64(fd, records.data() + filled, room - filled);
    // Zero means the end of the directory has been reached.
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    filled += static_cast<std::size_t>(got);
  }
  records.resize(filled);
  return listing;
}

DirectoryListing::Entry DirectoryListing::entry_at(std::size_t at) const {
  // The record's fields by their offsets: the C library declares no type for them.
  const char* record = records_.data() + at;
  unsigned short length = 0;
  std::memcpy(&length, record + offsetof(dirent64, d_reclen), sizeof length);
  // A length too short to hold a name, or one running past the buffer, gives an empty entry whose
  // next is the buffer's size, which ends find()'s walk.
  if (length <= offsetof(dirent64, d_name) || length > records_.size() - at) return Entry{{}, Type::unknown, records_.size()};
  const auto kind = static_cast<unsigned char>(record[offsetof(dirent64, d_type)]);
  const char* name = record + offsetof(dirent64, d_name);
  Type type = Type::other;
  if (kind == DT_REG) type = Type::regular;
  if (kind == DT_DIR) type = Type::directory;
  if (kind == DT_LNK || kind == DT_UNKNOWN) type = Type::unknown;
  // The name is bounded by its own record, whose bytes after the terminating NUL are padding.
  return Entry{std::string_view(name, ::strnlen(name, length - offsetof(dirent64, d_name))), type, at + length};
}

std::optional<DirectoryListing::Type> DirectoryListing::find(std::string_view name) const {
  std::optional<Type> found;
  for (std::size_t at = 0; at < records_.size() && !found;) {
    const Entry entry = entry_at(at);
    if (entry.name == name) found = entry.type;
    at = entry.next;
  }
  return found;
}

}  // namespace tolva
