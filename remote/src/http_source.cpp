/*
 * Runs a batch of FetchRequests at once on the one libcurl multi handle kept in State between
 * calls. fetch makes one Transfer per request and loops: it performs, collects finished handles,
 * and asks each Transfer whether it is done, must start again at once, or must wait for its retry
 * time. Due retries are restarted, and curl_multi_poll sleeps until the nearest one or for one
 * second. Results come from the Transfers in request order.
 */
#include "tolva/remote/http_source.hpp"

#include <algorithm>
#include <mutex>

#include "curl_handles.hpp"
#include "tolva/remote/url_text.hpp"
#include "transfer.hpp"

namespace tolva {

struct HttpSource::State {
  HttpOptions options;
  MultiHandle multi;
};

namespace {

// libcurl's global set-up, once per process (it is not safe to run twice at once).
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  // call_once keeps the first result, so a failed set-up is not tried again and every create sees
  // the same code.
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

}  // namespace

HttpSource::HttpSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpSource::HttpSource(HttpSource&&) noexcept = default;
HttpSource& HttpSource::operator=(HttpSource&&) noexcept = default;
HttpSource::~HttpSource() = default;

std::expected<HttpSource, std::string> HttpSource::create(HttpOptions options) {
  if (const CURLcode code = global_init(); code != CURLE_OK) {
    return std::unexpected(std::string("libcurl could not start: ") + curl_easy_strerror(code));
  }
  // create takes any HttpOptions, not only those from the environment, so the token is checked
  // here too.
  if (options.token && !is_valid_token(*options.token)) {
    return std::unexpected("the token holds spaces or characters a header cannot carry");
  }
  // Zero or fewer tries becomes one, so each request is asked for at least once.
  if (options.max_tries < 1) options.max_tries = 1;
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->multi.reset(curl_multi_init());
  if (!state->multi) return std::unexpected("libcurl could not make a multi handle");
  curl_multi_setopt(state->multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, state->options.max_connections);
  return HttpSource(std::move(state));
}

std::vector<std::expected<FetchedFile, RemoteError>> HttpSource::fetch(std::span<const FetchRequest> requests) {
  using Clock = Transfer::Clock;
  CURLM* multi = state_->multi.get();
  std::vector<std::unique_ptr<Transfer>> transfers;
  std::vector<Transfer*> in_multi;
  std::vector<Transfer*> waiting;
  std::size_t pending = 0;

  // A false return means the Transfer will not run and callers leave it out of pending; when
  // adding it to the multi fails, it is failed and finished here.
  const auto start = [&](Transfer* transfer) {
    if (!transfer->prepare()) return false;
    if (curl_multi_add_handle(multi, transfer->easy()) != CURLM_OK) {
      transfer->fail(RemoteErrorKind::setup, "libcurl could not start the transfer");
      (void)transfer->finish(CURLE_OK, Clock::now());
      return false;
    }
    in_multi.push_back(transfer);
    return true;
  };
  const auto remove = [&](Transfer* transfer) {
    curl_multi_remove_handle(multi, transfer->easy());
    std::erase(in_multi, transfer);
  };

  for (const FetchRequest& request : requests) {
    transfers.push_back(std::make_unique<Transfer>(request, state_->options));
    // A request that could not start is never counted, but its Transfer stays, so its error still
    // comes back in its place.
    if (start(transfers.back().get())) ++pending;
  }

  const std::atomic<bool>* cancel = state_->options.cancel;
  const auto stop_all = [&](RemoteErrorKind kind, const std::string& detail) {
    // Iterates a copy, because remove erases from in_multi; waiting Transfers are not in the
    // multi, so they are only failed and finished.
    for (Transfer* transfer : std::vector<Transfer*>(in_multi)) {
      remove(transfer);
      transfer->fail(kind, detail);
      (void)transfer->finish(CURLE_OK, Clock::now());
    }
    for (Transfer* transfer : waiting) {
      transfer->fail(kind, detail);
      (void)transfer->finish(CURLE_OK, Clock::now());
    }
  };

  while (pending > 0) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      stop_all(RemoteErrorKind::stopped, "cancelled");
      break;
    }
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      stop_all(RemoteErrorKind::setup, std::string("libcurl: ") + curl_multi_strerror(code));
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
      remove(transfer);
      // The Transfer was taken from the handle's private pointer and removed from the multi first,
      // so ask_again can add the same handle again.
      switch (transfer->finish(result, Clock::now())) {
        case Transfer::Next::done:
          --pending;
          break;
        case Transfer::Next::ask_again:
          if (!start(transfer)) --pending;
          break;
        case Transfer::Next::retry_later:
          waiting.push_back(transfer);
          break;
      }
    }
    if (pending == 0) break;

    const auto now = Clock::now();
    // The poll wakes at least each second, or sooner at the earliest retry still ahead: a retry
    // due in 300 ms gives a 300 ms wait.
    auto wake = now + std::chrono::seconds(1);
    for (auto it = waiting.begin(); it != waiting.end();) {
      Transfer* transfer = *it;
      if (transfer->retry_at() <= now) {
        it = waiting.erase(it);
        if (!start(transfer)) --pending;
      } else {
        wake = std::min(wake, transfer->retry_at());
        ++it;
      }
    }
    // A retry 2500 ms away gives a poll of 1000 ms without a cancel flag and 100 ms with one;
    // activity on a transfer ends it sooner.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    // A cancel is looked at after each wait: then a short one.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 0, cancel ? 100 : 1000)),
                    nullptr);
  }
  // Every handle still added leaves the multi before the Transfers are destroyed at return.
  for (Transfer* transfer : std::vector<Transfer*>(in_multi)) remove(transfer);

  std::vector<std::expected<FetchedFile, RemoteError>> results;
  results.reserve(transfers.size());
  // transfers was filled in request order, so each request gets exactly one result in its own
  // place.
  for (const auto& transfer : transfers) results.push_back(transfer->take_result());
  return results;
}

std::expected<std::string, RemoteError> HttpSource::read_file(std::string url, std::string reading, std::uint64_t cap,
                                                              bool expect_json) {
  FetchRequest request{.url = std::move(url),
                       .kind = FetchKind::whole,
                       .reading = std::move(reading),
                       .cap = cap,
                       .expect_json = expect_json};
  auto results = fetch(std::span(&request, 1));
  if (!results.front()) return std::unexpected(std::move(results.front().error()));
  return std::move(results.front()->bytes);
}

std::expected<FetchedFile, RemoteError> HttpSource::read_head(std::string url, std::string reading,
                                                              HeadLength head_length) {
  FetchRequest request{.url = std::move(url),
                       .kind = FetchKind::head,
                       .reading = std::move(reading),
                       .head_length = std::move(head_length)};
  auto results = fetch(std::span(&request, 1));
  return std::move(results.front());
}

std::expected<std::uint64_t, RemoteError> HttpSource::stream_file(std::string url, std::string reading,
                                                                  ChunkConsumer consumer) {
  FetchRequest request{
      .url = std::move(url), .kind = FetchKind::stream, .reading = std::move(reading), .consumer = std::move(consumer)};
  auto results = fetch(std::span(&request, 1));
  if (!results.front()) return std::unexpected(std::move(results.front().error()));
  // A stream keeps no bytes, so only the size is returned.
  return results.front()->file_size;
}

}  // namespace tolva
