#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "curl_handles.hpp"
#include "tolva/remote/fetch_request.hpp"
#include "tolva/remote/http_options.hpp"
#include "tolva/remote/remote_error.hpp"

namespace tolva {

// One request's way through libcurl: each attempt (a first try, a retry, the
// second range of a long header) on the same easy handle, the checks of what
// the server answers as the bytes arrive, and the decision once an attempt
// ends. Owned by HttpSource::fetch, which drives the multi handle.
class Transfer {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Next : std::uint8_t { done, retry_later, ask_again };

  Transfer(const FetchRequest& request, const HttpOptions& options);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets the handle up for the next attempt; false when it cannot be (the
  // result then says why).
  [[nodiscard]] bool prepare();
  CURL* easy() const { return easy_.get(); }

  // What follows an attempt that ended with `code`.
  [[nodiscard]] Next finish(CURLcode code, Clock::time_point now);
  Clock::time_point retry_at() const { return retry_at_; }

  std::expected<FetchedFile, RemoteError> take_result();
  void fail(RemoteErrorKind kind, std::string detail);

 private:
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  static int on_connected(void* self, char* conn_primary_ip, char* conn_local_ip, int conn_primary_port,
                          int conn_local_port);
  std::size_t write(const std::uint8_t* data, std::size_t size);
  // Reads the status and the range of an answer, before its first byte is kept.
  void inspect_response();
  void keep_head(const std::uint8_t* data, std::size_t size);
  void keep_whole(const std::uint8_t* data, std::size_t size);
  void pass_on(const std::uint8_t* data, std::size_t size);
  void learn_head_length();
  Next succeed();
  Next retry_or_fail(RemoteErrorKind kind, std::string detail, Clock::time_point now);
  std::optional<std::string> header(const char* name) const;
  RemoteError error(RemoteErrorKind kind, std::string detail) const;
  // Which of the two waits ran out, in words of our own: libcurl's say how
  // many milliseconds passed, which differ from run to run.
  std::string timeout_detail() const;

  const FetchRequest& request_;
  const HttpOptions& options_;
  EasyHandle easy_;
  std::array<char, CURL_ERROR_SIZE> error_text_{};
  int tries_ = 0;  // attempts at the current range

  // The attempt: the range asked for, and what its answer said.
  std::uint64_t range_first_ = 0;
  std::optional<std::uint64_t> range_last_{};
  bool range_asked_ = false;
  std::string range_text_;
  bool connected_ = false;  // a connection (with its TLS handshake) was made or reused
  bool response_seen_ = false;
  long status_ = 0;
  std::uint64_t offset_ = 0;        // the place in the file of the next byte of the body
  std::uint64_t expected_end_ = 0;  // where this answer's body ends in the file
  std::size_t discarded_ = 0;       // bytes of an error page
  bool stopped_ = false;            // ended by this side, having what it needs
  std::optional<RemoteError> failure_{};

  // What the attempts have gathered.
  std::string bytes_;
  std::size_t stage_start_ = 0;  // head: bytes_ before the current range
  std::optional<std::uint64_t> file_size_{};
  std::optional<std::uint64_t> needed_{};  // head: bytes the header needs
  std::uint64_t delivered_ = 0;            // stream: bytes handed on
  Clock::time_point retry_at_{};
  std::optional<std::expected<FetchedFile, RemoteError>> result_{};
};

}  // namespace tolva
