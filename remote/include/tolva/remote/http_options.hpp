#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tolva {

// How the HTTP(S) source behaves. The defaults suit a model hub over the
// internet; the tests shorten the waits.
struct HttpOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer that receives nothing for this long fails (and is retried).
  // libcurl averages the rate over its last five seconds or so: a stall after
  // some bytes is seen up to that much later.
  std::chrono::seconds stall_timeout{30};
  int max_tries = 3;
  // The wait before the second try; doubled before each further one. A
  // Retry-After from the server replaces it.
  std::chrono::milliseconds first_backoff{1'000};
  // A Retry-After asking for more than this is not waited for: the error is
  // reported at once.
  std::chrono::seconds longest_retry_wait{60};
  long max_redirects = 10;
  // Transfers at once, over all hosts.
  long max_connections = 8;
  // Sent as "Authorization: Bearer", never to another host than the one asked
  // for; never printed.
  std::optional<std::string> token{};
  // Certificates trusted besides the system's store.
  std::optional<std::string> extra_ca_bundle{};
  // Set from anywhere (a signal handler) to stop every transfer within a
  // tenth of a second, a stalled one included: they fail as `stopped`.
  const std::atomic<bool>* cancel = nullptr;
};

// The options of the environment:
//   TOLVA_TOKEN       the token itself;
//   TOLVA_TOKEN_FILE  a file holding it (white space around it ignored), when
//                     TOLVA_TOKEN is not set;
//   CURL_CA_BUNDLE    a PEM file of certificates trusted besides the system's
//                     store; SSL_CERT_FILE when CURL_CA_BUNDLE is not set.
// Proxies come from the usual variables (http_proxy, https_proxy, no_proxy,
// ALL_PROXY), which libcurl reads itself. The error names the variable,
// never the token.
[[nodiscard]] std::expected<HttpOptions, std::string> http_options_from_environment(
    const std::function<const char*(const char*)>& get_variable);
[[nodiscard]] std::expected<HttpOptions, std::string> http_options_from_environment();

// A token is sent in a header: printable ASCII without spaces only.
[[nodiscard]] bool is_valid_token(std::string_view token);

}  // namespace tolva
