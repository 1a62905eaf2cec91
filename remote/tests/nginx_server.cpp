#include "nginx_server.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "run_command.hpp"

namespace tolva::test {

namespace {

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// A CA and a server certificate signed by it, with elliptic-curve keys (made
// at once, where RSA keys take a while).
std::string make_certificates(const std::filesystem::path& dir) {
  const auto at = [&](const char* name) { return (dir / name).string(); };
  if (!write_text(dir / "server.ext",
                  "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\n")) {
    return "cannot write server.ext";
  }
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", at("ca.key"),
       "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=tolva test CA", "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", at("server.key"),
       "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-set_serial", "1",
       "-days", "2", "-extfile", at("server.ext"), "-out", at("server.pem")},
  };
  for (const auto& step : steps) {
    const CommandResult result = run_command("/usr/bin/openssl", step);
    if (result.exit_status != 0) return "openssl failed: " + result.err;
  }
  return "";
}

}  // namespace

std::optional<std::string> NginxServer::find_nginx() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

NginxServer::NginxServer(const std::filesystem::path& root) {
  const auto nginx = find_nginx();
  if (!nginx) {
    error_ = "nginx is not installed";
    return;
  }
  if (error_ = make_certificates(dir_.path()); !error_.empty()) return;
  std::filesystem::create_directories(dir_.path() / "tmp");
  const std::string d = dir_.path().string();
  for (int attempt = 0; attempt < 5; ++attempt) {
    http_port_ = free_port();
    https_port_ = free_port();
    std::ostringstream config;
    // One process in the foreground, as whoever runs the tests: every path
    // in the test's directory, none of the system's.
    config << "daemon off;\nmaster_process off;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
           << "events { worker_connections 64; }\n"
           << "http {\n"
           << "  log_format tolva '$connection $request_method $uri $status $body_bytes_sent \"$http_range\" "
              "\"$http_authorization\"';\n"
           << "  access_log " << d << "/access.log tolva;\n"
           << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
           << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
           << "  scgi_temp_path " << d << "/tmp/scgi;\n"
           << "  types { application/json json; }\n  default_type application/octet-stream;\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << http_port_ << ";\n"
           << "    listen 127.0.0.1:" << https_port_ << " ssl;\n"
           << "    ssl_certificate " << d << "/server.pem;\n    ssl_certificate_key " << d << "/server.key;\n"
           << "    root " << root.string() << ";\n"
           << "  }\n}\n";
    write_text(dir_.path() / "nginx.conf", config.str());
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{*nginx, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, d + "/stderr.log");
    // nginx writes its pid file once it listens on every port: a port that
    // another server took between free_port() and now ends it instead (after
    // its own retries), and something else answering there is never taken
    // for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool listening = false;
    while (!listening && process_->running() && std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      listening = std::filesystem::file_size(dir_.path() / "nginx.pid", error) > 0 && !error;
      if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The probes of wait_for_port are logged as nothing: no request is made.
    if (listening && wait_for_port("127.0.0.1", http_port_, std::chrono::seconds(5)) &&
        wait_for_port("127.0.0.1", https_port_, std::chrono::seconds(1))) {
      return;
    }
    process_.reset();  // a port taken between free_port() and nginx: try others
  }
  std::ifstream log(dir_.path() / "error.log");
  std::stringstream text;
  text << log.rdbuf();
  error_ = "nginx did not start: " + text.str();
}

std::string NginxServer::http_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/" + path;
}

std::string NginxServer::https_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + "/" + path;
}

std::vector<LoggedRequest> NginxServer::take_log_until(
    const std::function<bool(const std::vector<LoggedRequest>&)>& complete) {
  std::vector<LoggedRequest> requests = take_log();
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
       !complete(requests) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (LoggedRequest& request : take_log()) requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<LoggedRequest> NginxServer::take_log(std::size_t at_least) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (true) {
    lines.clear();
    std::ifstream log(dir_.path() / "access.log");
    std::string line;
    std::size_t number = 0;
    while (std::getline(log, line)) {
      if (number++ >= log_lines_read_) lines.push_back(line);
    }
    if (lines.size() >= at_least || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  log_lines_read_ += lines.size();
  std::vector<LoggedRequest> requests;
  for (const std::string& line : lines) {
    LoggedRequest request;
    std::istringstream in(line);
    in >> request.connection >> request.method >> request.uri >> request.status >> request.body_bytes;
    std::string rest;
    std::getline(in, rest);
    // ' "RANGE" "AUTHORIZATION"'
    const auto first_open = rest.find('"');
    const auto first_close = rest.find('"', first_open + 1);
    const auto second_open = rest.find('"', first_close + 1);
    const auto second_close = rest.rfind('"');
    if (first_open != std::string::npos && second_close > second_open) {
      request.range = rest.substr(first_open + 1, first_close - first_open - 1);
      request.authorization = rest.substr(second_open + 1, second_close - second_open - 1);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace tolva::test
