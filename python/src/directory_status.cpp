/*
 * Classifies a path with stat, which follows symbolic links: directory, other entry, or stat's
 * errno.
 */
#include "directory_status.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tolva::python {

int directory_status(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : kNotADirectory;
}

}  // namespace tolva::python
