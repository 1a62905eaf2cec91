/*
 * Turns a C library error number into text in two forms: a debug form with the number, a kind name
 * and the quoted message, and a short form of message plus number. kind_name maps listed Linux
 * numbers to fixed names and falls back to Uncategorized. description asks the XSI strerror_r for
 * the library's message and replaces bytes that are not UTF-8. render passes that message through
 * append_quoted so that controls and odd characters are escaped, while render_short appends it as
 * is. last reads errno at the moment of the call, so it must run before anything else can change
 * errno.
 */
#include "tolva/text/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "tolva/text/quoted_text.hpp"
#include "tolva/text/utf8.hpp"
#include "xsi_strerror.hpp"

namespace tolva {

IoError IoError::last() noexcept { return IoError(errno); }

// Some numbers share a name: 1 and 13 both give PermissionDenied, and 38 and 95 both give
// Unsupported. Any unlisted number, zero and negatives included, gives Uncategorized.
std::string_view IoError::kind_name() const noexcept {
  // Linux error numbers.
  switch (code_) {
    case 1: return "PermissionDenied";
    case 2: return "NotFound";
    case 4: return "Interrupted";
    case 7: return "ArgumentListTooLong";
    case 11: return "WouldBlock";
    case 12: return "OutOfMemory";
    case 13: return "PermissionDenied";
    case 16: return "ResourceBusy";
    case 17: return "AlreadyExists";
    case 18: return "CrossesDevices";
    case 20: return "NotADirectory";
    case 21: return "IsADirectory";
    case 22: return "InvalidInput";
    case 26: return "ExecutableFileBusy";
    case 27: return "FileTooLarge";
    case 28: return "StorageFull";
    case 29: return "NotSeekable";
    case 30: return "ReadOnlyFilesystem";
    case 31: return "TooManyLinks";
    case 32: return "BrokenPipe";
    case 35: return "Deadlock";
    case 36: return "InvalidFilename";
    case 38: return "Unsupported";
    case 39: return "DirectoryNotEmpty";
    case 40: return "FilesystemLoop";
    case 95: return "Unsupported";
    case 98: return "AddrInUse";
    case 99: return "AddrNotAvailable";
    case 100: return "NetworkDown";
    case 101: return "NetworkUnreachable";
    case 103: return "ConnectionAborted";
    case 104: return "ConnectionReset";
    case 107: return "NotConnected";
    case 110: return "TimedOut";
    case 111: return "ConnectionRefused";
    case 113: return "HostUnreachable";
    case 115: return "InProgress";
    case 116: return "StaleNetworkFileHandle";
    case 122: return "QuotaExceeded";
    default: return "Uncategorized";
  }
}

std::string IoError::description() const {
  // Unknown numbers still get the library's text ("Unknown error N") along
  // with a non-zero result, so the result is not consulted; the zeroed buffer
  // keeps the text well defined should a library leave it untouched.
  char buffer[128] = {};
  detail::xsi_strerror(code_, buffer, sizeof buffer);
  const void* nul = std::memchr(buffer, '\0', sizeof buffer);
  // If no NUL lies within the 128 bytes, the whole buffer is taken as the text, so the read never
  // runs past it.
  const std::size_t length = nul ? static_cast<const char*>(nul) - buffer : sizeof buffer;
  // The library's message can depend on the locale, so utf8_lossy keeps the result valid UTF-8
  // whatever bytes it holds.
  return utf8_lossy(std::string_view(buffer, length));
}

void IoError::render(std::string& out) const {
  out += "Os { code: ";
  out += std::to_string(code_);
  out += ", kind: ";
  out += kind_name();
  out += ", message: ";
  // Only the debug form quotes the message; for 2 it gives message: "No such file or directory"
  // between the braces.
  append_quoted(out, description());
  out += " }";
}

void IoError::render_short(std::string& out) const {
  out += description();
  out += " (os error ";
  out += std::to_string(code_);
  out += ')';
}

}  // namespace tolva
