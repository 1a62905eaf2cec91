#pragma once

#include <cstdint>
#include <string>

namespace tolva {

// Why a remote file could not be read.
enum class RemoteErrorKind : std::uint8_t {
  absent,       // 404 or 410: the server has no such file
  http_status,  // any other status that is not the file
  network,      // no answer: connection, TLS, timeout, redirects
  too_large,    // over the cap of what may be read
  short_body,   // fewer bytes than announced
  bad_range,    // a missing or inconsistent Content-Range
  html,         // an HTML page where JSON or a weight file was expected
  stopped,      // the consumer of a stream asked to stop
  setup,        // the request could not be made (options, URL)
};

// What was being read, from where, and what went wrong: enough for a finding,
// never the token (the URL is shown without credentials or query).
struct RemoteError {
  RemoteErrorKind kind = RemoteErrorKind::network;
  std::string reading;   // "config.json", "the header of model.safetensors"
  std::string url;       // redacted_url() of the URL asked for
  long http_status = 0;  // the last answer's status; 0 when none came
  std::string detail;    // the network error, or what was wrong with the answer
  int tries = 1;         // how many times it was asked for

  // "reading config.json from https://host/m/config.json: HTTP 503 (after 3 tries)"
  std::string message() const;
};

}  // namespace tolva
