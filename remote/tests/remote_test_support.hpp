#pragma once

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace tolva::test
