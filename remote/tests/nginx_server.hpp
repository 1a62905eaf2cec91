#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace tolva::test {

// One request as nginx logged it.
struct LoggedRequest {
  std::string method;
  std::string uri;
  int status = 0;
  std::uint64_t body_bytes = 0;  // what nginx sent of the body
  std::string range;             // the Range field, "-" when none
  std::string authorization;     // the Authorization field, "-" when none
  std::uint64_t connection = 0;  // nginx's serial number of the connection
};

// Debian's nginx on loopback with a configuration of its own, serving a
// directory over HTTP and HTTPS. The certificate is made for 127.0.0.1 and
// localhost by a certificate authority made for the test (ca_file()).
class NginxServer {
 public:
  // The program, or nothing when nginx is not installed.
  static std::optional<std::string> find_nginx();

  // Starts serving `root`; check error() before use.
  explicit NginxServer(const std::filesystem::path& root);

  const std::string& error() const { return error_; }
  std::string http_url(const std::string& path) const;
  std::string https_url(const std::string& path) const;
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
  // The log of the requests since the last call, waiting briefly for
  // `at_least` of them (nginx writes each line once the answer is sent).
  std::vector<LoggedRequest> take_log(std::size_t at_least = 0);
  // The same, waiting briefly until `complete` holds of the requests taken.
  std::vector<LoggedRequest> take_log_until(const std::function<bool(const std::vector<LoggedRequest>&)>& complete);

 private:
  TempDir dir_;
  int http_port_ = -1;
  int https_port_ = -1;
  std::size_t log_lines_read_ = 0;
  std::unique_ptr<ChildProcess> process_;
  std::string error_;
};

}  // namespace tolva::test
