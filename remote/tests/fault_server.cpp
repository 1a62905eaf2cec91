/*
 * Starts the Python fault server as a child process with its log and standard error in a temporary
 * directory, and takes its two ports from its first line of output. The server writes a
 * tab-separated line for each request and each body sent, which log() reads back, so tests can
 * check what the server saw. error() is non-empty when the server did not start.
 */
#include "fault_server.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tolva::test {

FaultServer::FaultServer() {
  // /usr/bin/python3 is used when executable; otherwise posix_spawnp looks "python3" up on PATH.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string script = std::string(TOLVA_REMOTE_TESTS_DIR) + "/fault_server.py";
  process_ =
      std::make_unique<ChildProcess>(std::vector<std::string>{python, script, (dir_.path() / "requests.log").string()},
                                     (dir_.path() / "stderr.log").string());
  // The first line must hold both ports, as "PORT OTHER_PORT", within 10 s; otherwise the server's
  // standard error becomes the error text.
  const auto ports = process_->read_line(std::chrono::seconds(10));
  if (!ports || std::sscanf(ports->c_str(), "%d %d", &port_, &other_port_) != 2) {
    std::ifstream err(dir_.path() / "stderr.log");
    std::stringstream text;
    text << err.rdbuf();
    error_ = "the fault server did not start: " + text.str();
  }
}

std::string FaultServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string FaultServer::other_host_url(const std::string& path) const {
  return "http://127.0.0.2:" + std::to_string(other_port_) + "/" + path;
}

std::vector<FaultLogLine> FaultServer::log(const std::string& prefix, const std::string& event, std::size_t at_least) {
  // The whole file is read again each pass because the server appends as requests come; after 5 s
  // whatever matched is returned, even fewer than at_least.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<FaultLogLine> lines;
  while (true) {
    lines.clear();
    std::ifstream in(dir_.path() / "requests.log");
    std::string text;
    while (std::getline(in, text)) {
      std::vector<std::string> fields;
      std::istringstream split(text);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      // Lines with fewer than four fields, such as one still being written, are skipped.
      if (fields.size() < 4) continue;
      FaultLogLine line;
      line.event = fields[0];
      line.host = fields[1];
      line.path = fields[2];
      // rfind from position 0 is a prefix test: the path must start with "/" and the prefix.
      if (line.path.rfind("/" + prefix, 0) != 0) continue;
      if (!event.empty() && line.event != event) continue;
      // A request line has six fields: event, host, path, range, authorization and time.
      if (line.event == "request" && fields.size() >= 6) {
        line.range = fields[3];
        line.authorization = fields[4];
        line.time = std::stod(fields[5]);
      } else if (line.event == "sent") {
        // For "sent" the fourth field is the count of body bytes written; stoull throws when it is
        // not a number.
        line.sent = std::stoull(fields[3]);
      }
      lines.push_back(std::move(line));
    }
    if (lines.size() >= at_least || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tolva::test
