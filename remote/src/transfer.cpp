/*
 * Runs one HTTP fetch over a libcurl easy handle, across as many attempts as retries and staging
 * need. Whoever drives the handle calls prepare before each attempt, libcurl then calls
 * on_connected and on_write, and finish(code, now) judges the attempt, answering done, retry_later
 * (at retry_at_) or ask_again; take_result hands over the file or the error. A whole fetch keeps
 * the body under a cap, and a head fetch keeps the file's first bytes over one or two ranged
 * stages. A stream passes the body to a consumer and resumes by range after a failed attempt.
 */
#include "transfer.hpp"

#include <algorithm>
#include <new>
#include <span>

#include "tolva/remote/content_range.hpp"
#include "tolva/remote/html_page.hpp"
#include "tolva/remote/retry_after.hpp"
#include "tolva/remote/url_text.hpp"

namespace tolva {

namespace {

// The body of an error answer is read (so that the connection stays usable)
// up to this much, then the connection is dropped.
constexpr std::size_t kLongestErrorBody = 64 * 1024;
// A stream's bytes come in chunks of this size at most.
constexpr long kStreamBuffer = 512 * 1024;

// A request timeout (408), rate limiting (429) and any 5xx are retried; every other status ends
// the fetch at once.
bool is_retried_status(long status) { return status == 408 || status == 429 || (status >= 500 && status < 600); }

// Only failures of the connection or of the transfer itself are retried. Errors such as a bad URL,
// a refused certificate or too many redirects end the fetch on the first try.
bool is_retried_code(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// Text from the server, fit for an error message: printable ASCII, short.
std::string printable(std::string_view text) {
  // Each byte outside 0x20..0x7E becomes '?', and text beyond 80 characters is cut and followed by
  // "...", so binary header text cannot garble a message.
  constexpr std::size_t kLongest = 80;
  std::string out;
  for (const char c : text.substr(0, kLongest)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (text.size() > kLongest) out += "...";
  return out;
}

std::string bytes_text(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string duration_text(std::chrono::milliseconds wait) {
  return wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s" : std::to_string(wait.count()) + " ms";
}

}  // namespace

Transfer::Transfer(const FetchRequest& request, const HttpOptions& options) : request_(request), options_(options) {}

// Every error carries the redacted URL and the status of the last response. tries is at least 1,
// so a result taken before any attempt still reads as one try.
RemoteError Transfer::error(RemoteErrorKind kind, std::string detail) const {
  return RemoteError{.kind = kind,
                     .reading = request_.reading,
                     .url = redacted_url(request_.url),
                     .http_status = status_,
                     .detail = std::move(detail),
                     .tries = std::max(tries_, 1)};
}

std::string Transfer::timeout_detail() const {
  // prepare clears connected_ and on_connected sets it. A timeout before it was set happened while
  // connecting; one after it came from the low-speed limit set in prepare.
  if (!connected_) return "connect timeout: not connected within " + duration_text(options_.connect_timeout);
  return "stall timeout: nothing received for " + duration_text(options_.stall_timeout);
}

void Transfer::fail(RemoteErrorKind kind, std::string detail) {
  // Only the first failure is kept, so the message names the first cause. A recorded failure
  // always makes finish end the fetch, never retry it.
  if (!failure_) failure_ = error(kind, std::move(detail));
}

std::expected<FetchedFile, RemoteError> Transfer::take_result() {
  if (!result_) return std::unexpected(error(RemoteErrorKind::setup, "the transfer did not end"));
  return std::move(*result_);
}

bool Transfer::prepare() {
  // The easy handle and its fixed options are made once, on the first attempt. Each retry and the
  // second head stage reuse them, and only the range and the per-attempt state below change.
  if (!easy_) {
    easy_.reset(curl_easy_init());
    if (!easy_) {
      result_ = std::unexpected(error(RemoteErrorKind::setup, "libcurl could not make a transfer"));
      return false;
    }
    CURL* e = easy_.get();
    bool ok = curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str()) == CURLE_OK;
    // Only HTTP(S), also after redirects: no file:// or other scheme from a server.
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PRIVATE, this) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
    // Called once the connection is up (TLS included), before the request:
    // what tells a connect timeout from a stall.
    ok = ok && curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_connected) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PREREQDATA, this) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text_.data()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.max_redirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count())) ==
                   CURLE_OK;
    // A stall: less than a byte a second for the whole stall time.
    ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok &&
         curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count())) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_USERAGENT, "tolva") == CURLE_OK;
    if (request_.kind == FetchKind::stream)
      ok = ok && curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kStreamBuffer) == CURLE_OK;
    if (options_.token) {
      // libcurl's own bearer authentication: unlike a header of ours, it is
      // not sent on to another host, port or scheme that a redirect names.
      ok = ok && curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER)) == CURLE_OK;
      ok = ok && curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, options_.token->c_str()) == CURLE_OK;
      ok = ok && curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L) == CURLE_OK;
    }
    if (options_.extra_ca_bundle) {
      // The bundle as the file of trusted certificates; the system's store
      // stays as the directory that libcurl was built to look in.
      ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, options_.extra_ca_bundle->c_str()) == CURLE_OK;
    }
    if (!ok) {
      result_ = std::unexpected(error(RemoteErrorKind::setup, "libcurl refused an option"));
      return false;
    }
  }

  // The range of this attempt.
  range_asked_ = false;
  range_last_.reset();
  switch (request_.kind) {
    case FetchKind::whole:
      bytes_.clear();
      range_first_ = 0;
      break;
    // The first head stage, with needed_ unknown, asks from stage_start_ to kFirstHeadRange - 1. A
    // later stage ends at needed_ - 1: with 4096 bytes kept and head_length asking for 100000, it
    // asks "4096-99999". The resize drops what a failed attempt of this stage added, so a retry
    // refills from the stage's start.
    case FetchKind::head:
      bytes_.resize(stage_start_);
      range_first_ = stage_start_;
      range_last_ = (needed_ ? *needed_ : kFirstHeadRange) - 1;
      range_asked_ = true;
      break;
    // Example: with 1000 bytes delivered, a retry asks "1000-", whose open end lets the server
    // send the rest; a first attempt asks for no range at all.
    case FetchKind::stream:
      // A retry resumes where the bytes stopped.
      range_first_ = delivered_;
      range_asked_ = delivered_ > 0;
      break;
  }
  if (range_asked_) {
    range_text_ = std::to_string(range_first_) + "-" + (range_last_ ? std::to_string(*range_last_) : std::string());
  }
  // A null range clears any range a previous attempt set on the reused handle.
  if (curl_easy_setopt(easy_.get(), CURLOPT_RANGE, range_asked_ ? range_text_.c_str() : nullptr) != CURLE_OK) {
    result_ = std::unexpected(error(RemoteErrorKind::setup, "libcurl refused a range"));
    return false;
  }
  connected_ = false;
  response_seen_ = false;
  status_ = 0;
  offset_ = 0;
  expected_end_ = 0;
  discarded_ = 0;
  stopped_ = false;
  error_text_[0] = '\0';
  ++tries_;
  return true;
}

std::optional<std::string> Transfer::header(const char* name) const {
  curl_header* field = nullptr;
  // The last value, of the last answer (after any redirect).
  if (curl_easy_header(easy_.get(), name, 0, CURLH_HEADER, -1, &field) != CURLHE_OK || field == nullptr) {
    return std::nullopt;
  }
  return std::string(field->value);
}

// Runs once per attempt, on the first body bytes or at finish when no body came, to judge the
// status and headers before any byte is kept.
void Transfer::inspect_response() {
  response_seen_ = true;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status_);
  // A 206 is accepted only when a range was asked and its Content-Range names the start asked, the
  // end expected and the whole length.
  if (status_ == 206) {
    const auto field = header("Content-Range");
    if (!range_asked_) return fail(RemoteErrorKind::bad_range, "a partial answer to a request for the whole file");
    if (!field) return fail(RemoteErrorKind::bad_range, "a partial answer without Content-Range");
    const auto range = parse_content_range(*field);
    if (!range)
      return fail(RemoteErrorKind::bad_range, "Content-Range \"" + printable(*field) + "\": " + range.error());
    if (!range->span || !range->total) {
      return fail(RemoteErrorKind::bad_range,
                  "Content-Range \"" + printable(*field) + "\" lacks the range or the length");
    }
    const std::uint64_t total = *range->total;
    if (range->span->first != range_first_) {
      return fail(RemoteErrorKind::bad_range, "Content-Range \"" + printable(*field) + "\" does not start at byte " +
                                                  std::to_string(range_first_) + " as asked");
    }
    // Example: "100-" asked of a 1000-byte file accepts only "bytes 100-999/1000"; "0-65535" asked
    // of a 300-byte file has its end clamped to 299.
    const std::uint64_t last = std::min(range_last_.value_or(total - 1), total - 1);
    if (range->span->last != last) {
      return fail(RemoteErrorKind::bad_range, "Content-Range \"" + printable(*field) + "\" does not end at byte " +
                                                  std::to_string(last) + " as asked");
    }
    // The total must match what an earlier attempt or stage learned; otherwise the kept bytes
    // would come from two versions of the file.
    if (file_size_ && *file_size_ != total) {
      return fail(RemoteErrorKind::bad_range, "the file's length changed from " + std::to_string(*file_size_) + " to " +
                                                  std::to_string(total) + " between requests");
    }
    file_size_ = total;
    offset_ = range_first_;
    expected_end_ = last + 1;
    return;
  }
  if (status_ != 200) return;  // judged once the attempt ends
  curl_off_t length = -1;
  curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // A 200 sends the file from byte 0, even to a ranged or resumed request; keep_head and pass_on
  // compare offset_ with what they already hold and skip it.
  offset_ = 0;
  // A whole fetch refuses a too-long announced body before keeping any byte, and reserves room for
  // an announced one. Without a Content-Length, keep_whole still enforces the cap.
  if (request_.kind == FetchKind::whole) {
    if (length >= 0 && static_cast<std::uint64_t>(length) > request_.cap) {
      return fail(RemoteErrorKind::too_large, "the file's " + bytes_text(static_cast<std::uint64_t>(length)) +
                                                  " exceed the cap of " + bytes_text(request_.cap));
    }
    if (length >= 0) {
      bytes_.reserve(static_cast<std::size_t>(length));
      expected_end_ = static_cast<std::uint64_t>(length);
    }
    return;
  }
  // A header or a stream needs the file's length: from the byte range, or
  // from the whole answer when the server sends the file from its start.
  if (length < 0) {
    return fail(RemoteErrorKind::bad_range,
                range_asked_ ? "the server ignored the byte range and did not announce the file's length"
                             : "the server did not announce the file's length");
  }
  if (file_size_ && *file_size_ != static_cast<std::uint64_t>(length)) {
    return fail(RemoteErrorKind::bad_range, "the file's length changed from " + std::to_string(*file_size_) + " to " +
                                                std::to_string(length) + " between requests");
  }
  file_size_ = static_cast<std::uint64_t>(length);
  expected_end_ = *file_size_;
}

int Transfer::on_connected(void* self, char*, char*, int, int) {
  static_cast<Transfer*>(self)->connected_ = true;
  return CURL_PREREQFUNC_OK;
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  // Nothing may unwind through libcurl's C frames: memory running out while
  // the bytes are kept ends the transfer instead.
  try {
    // size * count is the byte count libcurl hands over. Returning any other count, such as 0
    // here, makes libcurl abort the transfer with a write error.
    return transfer->write(reinterpret_cast<const std::uint8_t*>(data), size * count);
  } catch (const std::bad_alloc&) {
    transfer->fail(RemoteErrorKind::too_large, "out of memory for the bytes received");
    return 0;
  }
}

// Returning fewer bytes than given aborts the transfer. A failure, a stop or a too-long error body
// each end an attempt this way.
std::size_t Transfer::write(const std::uint8_t* data, std::size_t size) {
  if (!response_seen_) inspect_response();
  if (failure_) return 0;
  if (status_ != 200 && status_ != 206) {
    discarded_ += size;
    return discarded_ > kLongestErrorBody ? 0 : size;
  }
  switch (request_.kind) {
    case FetchKind::whole:
      keep_whole(data, size);
      break;
    case FetchKind::head:
      keep_head(data, size);
      break;
    case FetchKind::stream:
      pass_on(data, size);
      break;
  }
  // offset_ advances by every byte received, whether kept or skipped, so it stays the file
  // position of the next byte to arrive.
  offset_ += size;
  return (failure_ || stopped_) ? 0 : size;
}

void Transfer::keep_whole(const std::uint8_t* data, std::size_t size) {
  if (bytes_.size() + size > request_.cap) {
    return fail(RemoteErrorKind::too_large, "the file exceeds the cap of " + bytes_text(request_.cap));
  }
  bytes_.append(reinterpret_cast<const char*>(data), size);
}

// needed_ is set at most once per fetch. A file under 8 bytes needs all of them; otherwise
// head_length is asked once the first 8 bytes are here, its answer is clamped to the file size,
// and anything above kLongestHead is refused.
void Transfer::learn_head_length() {
  if (needed_ || !file_size_) return;
  if (*file_size_ < 8) {
    needed_ = *file_size_;
    return;
  }
  if (bytes_.size() < 8) return;
  std::array<std::uint8_t, 8> first{};
  std::copy_n(bytes_.begin(), 8, first.begin());
  const std::uint64_t wanted =
      std::min(request_.head_length(std::span<const std::uint8_t, 8>(first), *file_size_), *file_size_);
  if (wanted > kLongestHead) {
    return fail(RemoteErrorKind::too_large,
                "the header's " + bytes_text(wanted) + " exceed the cap of " + bytes_text(kLongestHead));
  }
  needed_ = wanted;
}

void Transfer::keep_head(const std::uint8_t* data, std::size_t size) {
  // Bytes come in file order; those already kept (a server that sends the
  // file from its start again) are skipped.
  const std::uint64_t have = bytes_.size();
  if (offset_ > have) return fail(RemoteErrorKind::bad_range, "bytes arrived out of order");
  // Example: with 8 bytes kept and a chunk of 20 arriving at offset 0, the first 8 are skipped and
  // 12 are appended.
  const std::uint64_t skip = std::min<std::uint64_t>(have - offset_, size);
  bytes_.append(reinterpret_cast<const char*>(data) + skip, size - skip);
  learn_head_length();
  if (failure_) return;
  // A server that ignored the range sends the whole file: once the header is
  // here, the connection is closed rather than the file downloaded.
  if (status_ == 200 && needed_ && bytes_.size() >= *needed_) stopped_ = true;
}

// Example: with 1000 bytes delivered and a retried answer starting at offset 0, a 4096-byte chunk
// passes on its last 3096 bytes as file position 1000. A chunk wholly before 1000 is dropped, and
// one starting past 1000 is refused because it would leave a gap.
void Transfer::pass_on(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t end = offset_ + size;
  if (end <= delivered_) return;
  if (offset_ > delivered_) return fail(RemoteErrorKind::bad_range, "bytes arrived out of order");
  const std::uint64_t skip = delivered_ - offset_;
  const std::span<const std::uint8_t> chunk(data + skip, size - skip);
  // *file_size_ holds a value here, because inspect_response fails any 200 or 206 to a stream
  // whose length it cannot learn.
  if (!request_.consumer(chunk, delivered_, *file_size_)) {
    return fail(RemoteErrorKind::stopped, "stopped after " + bytes_text(delivered_ + chunk.size()));
  }
  delivered_ += chunk.size();
}

// Judges one finished attempt. A recorded failure ends the fetch, and a stop by keep_head counts
// as success. Transport errors and statuses on the retried lists may be retried, and any other
// status ends the fetch with a detail where one applies.
Transfer::Next Transfer::finish(CURLcode code, Clock::time_point now) {
  // A response with no body never reached write, so its status is judged here.
  if (code == CURLE_OK && !response_seen_) inspect_response();
  if (failure_) {
    result_ = std::unexpected(*failure_);
    return Next::done;
  }
  if (stopped_) return succeed();
  if (code != CURLE_OK) {
    if (code == CURLE_PARTIAL_FILE) {
      // Example: asked from byte 1000 with the body announced to end at 5000, a cut at offset 3000
      // reads "after 2000 bytes of the 4000 announced".
      const std::uint64_t got = offset_ > range_first_ ? offset_ - range_first_ : 0;
      const std::uint64_t announced = expected_end_ > range_first_ ? expected_end_ - range_first_ : 0;
      return retry_or_fail(
          RemoteErrorKind::short_body,
          "the body ended after " + bytes_text(got) + " of the " + bytes_text(announced) + " announced", now);
    }
    std::string detail;
    if (code == CURLE_OPERATION_TIMEDOUT) {
      detail = timeout_detail();
    } else if (code == CURLE_TOO_MANY_REDIRECTS) {
      detail = "more than " + std::to_string(options_.max_redirects) + " redirects";
    } else {
      detail = curl_easy_strerror(code);
      if (error_text_[0] != '\0') detail += std::string(" (") + error_text_.data() + ")";
    }
    if (is_retried_code(code)) return retry_or_fail(RemoteErrorKind::network, std::move(detail), now);
    result_ = std::unexpected(error(RemoteErrorKind::network, std::move(detail)));
    return Next::done;
  }
  if (status_ == 200 || status_ == 206) return succeed();
  if (status_ == 416 && request_.kind == FetchKind::head && range_first_ == 0) {
    // The range of an empty file cannot be satisfied; its length says so.
    const auto field = header("Content-Range");
    const auto range = field ? parse_content_range(*field) : std::unexpected(std::string());
    if (range && !range->span && range->total == 0) {
      file_size_ = 0;
      needed_ = 0;
      result_ = FetchedFile{std::string(), 0};
      return Next::done;
    }
  }
  // Both 404 and 410 give an absent file, which is kept apart from failures of the server or the
  // network.
  if (status_ == 404 || status_ == 410) {
    result_ = std::unexpected(error(RemoteErrorKind::absent, "no such file"));
    return Next::done;
  }
  if (is_retried_status(status_)) return retry_or_fail(RemoteErrorKind::http_status, std::string(), now);
  std::string detail;
  if (status_ >= 300 && status_ < 400) {
    detail = "a redirect without a usable location";
  } else if (status_ == 401 || status_ == 403) {
    // Gated and private repositories answer so.
    detail = options_.token ? "the token was not accepted" : "no token was given (TOLVA_TOKEN)";
  }
  result_ = std::unexpected(error(RemoteErrorKind::http_status, std::move(detail)));
  return Next::done;
}

// Checks a successful attempt by its kind. An HTML page is refused, a head fetch may still need a
// second stage, and a stream must have delivered every byte of the file.
Transfer::Next Transfer::succeed() {
  switch (request_.kind) {
    case FetchKind::whole: {
      if (request_.expect_json) {
        char* type = nullptr;
        curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_TYPE, &type);
        if (looks_like_html(type != nullptr ? type : "", std::string_view(bytes_).substr(0, 512))) {
          result_ = std::unexpected(error(RemoteErrorKind::html, "an HTML page where JSON was expected"));
          return Next::done;
        }
      }
      const std::uint64_t size = bytes_.size();
      result_ = FetchedFile{std::move(bytes_), size};
      return Next::done;
    }
    case FetchKind::head: {
      char* type = nullptr;
      curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_TYPE, &type);
      if (type != nullptr && looks_like_html(type, "")) {
        result_ = std::unexpected(error(RemoteErrorKind::html, "an HTML page where a weight file was expected"));
        return Next::done;
      }
      // Unless keep_head stopped on purpose, the attempt must have reached the end of its range or
      // of the file.
      if (!stopped_ && offset_ != expected_end_) {
        result_ = std::unexpected(error(RemoteErrorKind::short_body, "the body ended early"));
        return Next::done;
      }
      learn_head_length();
      if (failure_) {
        result_ = std::unexpected(*failure_);
        return Next::done;
      }
      if (!needed_) {
        result_ = std::unexpected(error(RemoteErrorKind::short_body, "fewer than 8 bytes arrived"));
        return Next::done;
      }
      if (bytes_.size() < *needed_) {
        // The header is longer than the first range: a second request for the rest.
        stage_start_ = bytes_.size();
        // tries_ is reset so that the second stage gets its own full count of retries.
        tries_ = 0;
        return Next::ask_again;
      }
      result_ = FetchedFile{std::move(bytes_), *file_size_};
      return Next::done;
    }
    case FetchKind::stream:
      if (delivered_ != *file_size_) {
        result_ = std::unexpected(error(RemoteErrorKind::short_body, "the body ended after " + bytes_text(delivered_) +
                                                                         " of " + bytes_text(*file_size_)));
        return Next::done;
      }
      // A stream returns no bytes, only the file's size, because the consumer has already had them
      // all.
      result_ = FetchedFile{std::string(), *file_size_};
      return Next::done;
  }
  return Next::done;
}

Transfer::Next Transfer::retry_or_fail(RemoteErrorKind kind, std::string detail, Clock::time_point now) {
  if (tries_ >= options_.max_tries) {
    result_ = std::unexpected(error(kind, std::move(detail)));
    return Next::done;
  }
  // With first_backoff at 500 ms, the waits after tries 1, 2 and 3 are 500 ms, 1 s and 2 s; the
  // shift is capped at 16.
  std::chrono::milliseconds wait = options_.first_backoff * (1 << std::min(tries_ - 1, 16));
  // On a 429 or 503, a Retry-After replaces the backoff, even when it is shorter. One above
  // longest_retry_wait ends the fetch rather than waiting, and one that cannot be parsed leaves
  // the backoff as it is.
  if (status_ == 429 || status_ == 503) {
    if (const auto field = header("Retry-After")) {
      const auto asked = parse_retry_after(
          *field, std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
      if (asked && *asked > options_.longest_retry_wait) {
        if (!detail.empty()) detail += ", ";
        detail += "the server asks to retry after " + std::to_string(asked->count()) + " s";
        result_ = std::unexpected(error(kind, std::move(detail)));
        return Next::done;
      }
      if (asked) wait = *asked;
    }
  }
  retry_at_ = now + wait;
  return Next::retry_later;
}

}  // namespace tolva
