/*
 * Formats a RemoteError as one line: what and where, then any HTTP status, the detail, and the
 * tries when there was more than one.
 */
#include "tolva/remote/remote_error.hpp"

namespace tolva {

std::string RemoteError::message() const {
  std::string out = "reading " + reading + " from " + url + ": ";
  if (http_status != 0) {
    out += "HTTP " + std::to_string(http_status);
    if (!detail.empty()) out += ", ";
  }
  out += detail;
  if (tries > 1) out += " (after " + std::to_string(tries) + " tries)";
  return out;
}

}  // namespace tolva
