/*
 * Replaces the process with the network-capable program and reports on standard error when the
 * exec fails. The program is chosen from an environment variable, then the installed libexec path,
 * then this program's own directory.
 */
#include "remote_program.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "standard_output.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva::cli {
namespace {

// This program's directory, with a '/' at its end; empty when unknown.
std::string own_directory() {
  std::array<char, 4096> path{};
  // readlink writes no terminating NUL, hence the explicit length. A failure leaves the directory
  // empty, so the fallback names become relative.
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {};
  std::string directory(path.data(), static_cast<std::size_t>(length));
  return directory.substr(0, directory.rfind('/') + 1);
}

}  // namespace

int hand_to_remote_program(char** argv) {
  std::string program;
  if (const char* chosen = std::getenv("TOLVA_REMOTE_PROGRAM"); chosen != nullptr && *chosen != '\0') {
    program = chosen;
  } else {
    // The installation's libexec directory, absolute or beside bin/.
    const std::string directory = own_directory();
    constexpr std::string_view kLibexec = TOLVA_LIBEXEC_DIR;
    program = (kLibexec.starts_with('/') ? std::string(kLibexec) : directory + "../" + std::string(kLibexec)) +
              "/tolva/tolva-remote";
    // When the libexec copy is not executable, the one beside this program is tried; whether that
    // one runs is known only after execv.
    if (::access(program.c_str(), X_OK) != 0) program = directory + "tolva-remote";
  }
  ::execv(program.c_str(), argv);
  // Reached only when execv failed; IoError::last reads the errno it left.
  std::string message = "tolva: URLs are read by " + program + ", which cannot be run: ";
  IoError::last().render_short(message);
  message += '\n';
  write_all(STDERR_FILENO, message);
  return 2;
}

}  // namespace tolva::cli
