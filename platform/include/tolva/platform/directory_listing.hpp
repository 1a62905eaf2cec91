#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tolva/text/io_error.hpp"

namespace tolva {

// The names in a directory, read in two or three calls however many are
// asked about: on a virtual machine a call costs microseconds, and a check
// asks about a dozen names of which most are not there.
class DirectoryListing {
 public:
  // What the listing tells of an entry; `unknown` for a symbolic link (whose
  // target it does not tell) and where the file system does not say.
  enum class Type : std::uint8_t { regular, directory, other, unknown };

  // Every entry of the open directory `fd` from the descriptor's position (a
  // freshly opened one: all of them), which it leaves at the end; the
  // descriptor still serves to open files relative to it.
  static std::expected<DirectoryListing, IoError> read(int fd);

  // The entry of that name, if the directory had one.
  std::optional<Type> find(std::string_view name) const;

  // visit(name, type) for each entry but "." and "..", in the directory's order.
  template <class Visit>
  void for_each(Visit visit) const {
    for (std::size_t at = 0; at < records_.size();) {
      const Entry entry = entry_at(at);
      if (entry.name != "." && entry.name != "..") visit(entry.name, entry.type);
      at = entry.next;
    }
  }

 private:
  struct Entry {
    std::string_view name;
    Type type = Type::unknown;
    std::size_t next = 0;
  };
  Entry entry_at(std::size_t at) const;

  std::string records_;  // as the system wrote them
};

}  // namespace tolva
