#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tolva/remote/fetch_request.hpp"
#include "tolva/remote/http_options.hpp"
#include "tolva/remote/remote_error.hpp"

namespace tolva {

// Reads files over HTTP and HTTPS (libcurl): many at once, each with its
// retries, redirects, caps and checks of what the server answers. Keeps its
// connections open between calls. Not for use by two threads at once.
class HttpSource {
 public:
  [[nodiscard]] static std::expected<HttpSource, std::string> create(HttpOptions options = {});

  HttpSource(HttpSource&&) noexcept;
  HttpSource& operator=(HttpSource&&) noexcept;
  ~HttpSource();

  // Every request at once; the results in the requests' order.
  [[nodiscard]] std::vector<std::expected<FetchedFile, RemoteError>> fetch(std::span<const FetchRequest> requests);

  // One request of each kind.
  [[nodiscard]] std::expected<std::string, RemoteError> read_file(std::string url, std::string reading,
                                                                  std::uint64_t cap, bool expect_json = false);
  [[nodiscard]] std::expected<FetchedFile, RemoteError> read_head(std::string url, std::string reading,
                                                                  HeadLength head_length);
  // The file's size once every byte has gone to the consumer.
  [[nodiscard]] std::expected<std::uint64_t, RemoteError> stream_file(std::string url, std::string reading,
                                                                      ChunkConsumer consumer);

 private:
  struct State;
  explicit HttpSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolva
