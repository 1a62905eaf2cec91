#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nginx_server.hpp"
#include "temp_dir.hpp"
#include "tolva/remote/http_options.hpp"

namespace tolva::test {

// Options for loopback servers: short waits, so that retries and stalls take
// a second or two, not a minute.
inline HttpOptions quick_options() {
  HttpOptions options;
  options.connect_timeout = std::chrono::milliseconds(2'000);
  options.stall_timeout = std::chrono::seconds(1);
  options.first_backoff = std::chrono::milliseconds(10);
  return options;
}

// Sets an environment variable for one scope, giving back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// No proxy from the environment of whoever runs the tests: the servers are on loopback.
struct NoProxies {
  ScopedVariable http{"http_proxy", nullptr}, https{"https_proxy", nullptr}, https_upper{"HTTPS_PROXY", nullptr},
      all{"ALL_PROXY", nullptr}, all_lower{"all_proxy", nullptr};
};

// What every suite against nginx shares: the files that the suite writes are
// served for its length (suites run one at a time), and each test starts
// with nginx's log empty and no proxy. Without nginx the tests are skipped,
// or fail where continuous integration has installed it.
class NginxSuite : public testing::Test {
 protected:
  // From the suite's SetUpTestSuite: `write` puts the files under the root
  // and says what went wrong ("" when nothing did); nginx then serves them.
  static void serve(const std::function<std::string(const std::filesystem::path& root)>& write) {
    served_ = std::make_unique<Served>();
    if (!NginxServer::find_nginx()) return;
    served_->setup_error = write(served_->root.path());
    if (!served_->setup_error.empty()) return;
    served_->nginx = std::make_unique<NginxServer>(served_->root.path());
    served_->setup_error = served_->nginx->error();
  }
  static void TearDownTestSuite() { served_.reset(); }

  void SetUp() override {
    if (!NginxServer::find_nginx()) {
      if (std::getenv("CI") != nullptr) FAIL() << "nginx is not installed (scripts/install-deps installs it)";
      GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs it)";
    }
    ASSERT_EQ(served_->setup_error, "");
    served_->nginx->take_log();
  }

  static NginxServer& nginx() { return *served_->nginx; }
  static std::filesystem::path local(const std::string& path) { return served_->root.path() / path; }

  NoProxies no_proxies_;

 private:
  struct Served {
    TempDir root;
    std::unique_ptr<NginxServer> nginx;
    std::string setup_error;
  };
  static inline std::unique_ptr<Served> served_;
};

}  // namespace tolva::test
