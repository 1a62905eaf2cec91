// The HTTP source against a server of the tests' own that misbehaves in the
// ways nginx will not: each test reads one path of tests/fault_server.py and
// checks both the result and what the server saw.

#include <gtest/gtest.h>

#include <memory>

#include "fault_server.hpp"
#include "remote_test_support.hpp"
#include "unaccepting_listener.hpp"
#include "tolva/remote/http_source.hpp"
#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {
namespace {

using test::FaultLogLine;
using test::FaultServer;

// Passes TensorIndex::header_bytes as a head_length function: from the first 8 bytes and the file
// size, how many bytes the header needs.
std::uint64_t header_bytes(std::span<const std::uint8_t, 8> first, std::uint64_t size) {
  return TensorIndex::header_bytes(first, size);
}

// One server serves the whole suite; since its log is shared, each test uses its own path prefixes
// such as "a" and "b".
FaultServer* server = nullptr;

class FaultTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FaultServer; }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // Each test stops at once, showing the server's standard error, when it did not start.
  void SetUp() override { ASSERT_EQ(server->error(), ""); }

  static HttpSource source(HttpOptions options = test::quick_options()) {
    auto made = HttpSource::create(std::move(options));
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  test::NoProxies no_proxies_;
};

TEST_F(FaultTest, TooManyRequestsWaitsAsRetryAfterSays) {
  HttpSource http = source();
  // The number after the prefix is the Retry-After value, in seconds, the server sends with its
  // 429.
  const auto read = http.read_file(server->url("too-many/a/1"), "config.json", kMiB);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, R"({"ok": true})");
  const auto requests = server->log("too-many/a/", "request", 2);
  ASSERT_EQ(requests.size(), 2u);
  // The backoff alone would be 10 ms: the second try waited for the server's second.
  EXPECT_GE(requests[1].time - requests[0].time, 0.95);
}

TEST_F(FaultTest, RetryAfterBeyondTheLongestWaitIsReportedAtOnce) {
  HttpSource http = source();
  // A wait of 3600 s is beyond the longest one, so no second request is made and the message gives
  // the server's wait.
  const auto read = http.read_file(server->url("too-many/b/3600"), "config.json", kMiB);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, RemoteErrorKind::http_status);
  EXPECT_EQ(read.error().http_status, 429);
  EXPECT_EQ(read.error().message(), "reading config.json from " + server->url("too-many/b/3600") +
                                        ": HTTP 429, the server asks to retry after 3600 s");
  EXPECT_EQ(server->log("too-many/b/", "request").size(), 1u);
}

TEST_F(FaultTest, ServerErrorThenSuccess) {
  HttpSource http = source();
  const auto read = http.read_file(server->url("fails-once/a"), "config.json", kMiB);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(server->log("fails-once/a", "request").size(), 2u);
}

TEST_F(FaultTest, ServerErrorsAreTriedThreeTimesWithGrowingWaits) {
  HttpOptions options = test::quick_options();
  // Waits double from 100 ms: about 0.1 s then 0.2 s, checked with 5 ms slack for timer
  // granularity.
  options.first_backoff = std::chrono::milliseconds(100);
  HttpSource http = source(options);
  const auto read = http.read_file(server->url("unavailable/a"), "config.json", kMiB);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, RemoteErrorKind::http_status);
  EXPECT_EQ(read.error().http_status, 503);
  EXPECT_EQ(read.error().tries, 3);
  EXPECT_EQ(read.error().message(),
            "reading config.json from " + server->url("unavailable/a") + ": HTTP 503 (after 3 tries)");
  const auto requests = server->log("unavailable/a", "request", 3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_GE(requests[1].time - requests[0].time, 0.095);
  EXPECT_GE(requests[2].time - requests[1].time, 0.195);
}

TEST_F(FaultTest, ClientErrorsAreNotRetried) {
  HttpSource http = source();
  const auto read = http.read_file(server->url("forbidden/a"), "config.json", kMiB);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, RemoteErrorKind::http_status);
  EXPECT_EQ(read.error().http_status, 403);
  EXPECT_EQ(read.error().tries, 1);
  EXPECT_EQ(read.error().message(),
            "reading config.json from " + server->url("forbidden/a") + ": HTTP 403, no token was given (TOLVA_TOKEN)");
  EXPECT_EQ(server->log("forbidden/a", "request").size(), 1u);
}

TEST_F(FaultTest, RangeAnsweredWithTheWhole10GBFileReadsOnlyTheHeader) {
  HttpSource http = source();
  // The server answers the range request with the whole 10 GB file; the source keeps at most
  // kFirstHeadRange bytes and closes the connection.
  const auto head = http.read_head(server->url("ignores-range/a"), "the header", header_bytes);
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(head->file_size, 10'000'000'000u);
  EXPECT_GE(head->bytes.size(), 1008u);
  EXPECT_LE(head->bytes.size(), kFirstHeadRange);
  EXPECT_EQ(head->bytes.substr(8, 1), "{");
  const auto sent = server->log("ignores-range/a", "sent", 1);
  ASSERT_EQ(sent.size(), 1u);
  // What the server got into the socket before it saw the connection closed:
  // the kernel's buffers, never the file.
  EXPECT_LT(sent[0].sent, 64 * kMiB);
}

TEST_F(FaultTest, BodyCutShortIsRetriedThenReported) {
  HttpSource http = source();
  const auto read = http.read_file(server->url("cut-short/a"), "config.json", kMiB);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, RemoteErrorKind::short_body);
  // The server announces 1000 bytes and sends 500 on every try, so all three tries fail the same
  // way.
  EXPECT_EQ(read.error().tries, 3);
  EXPECT_EQ(read.error().message(), "reading config.json from " + server->url("cut-short/a") +
                                        ": HTTP 200, the body ended after 500 bytes of the 1000 bytes announced "
                                        "(after 3 tries)");
}

TEST_F(FaultTest, StreamResumesWhereTheCutLeftIt) {
  for (const std::string path : {"cut-once/a", "cut-once/b/whole"}) {
    HttpSource http = source();
    std::string received;
    const auto size = http.stream_file(server->url(path), "model.safetensors",
                                       [&](std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t) {
                                         // Offsets must continue exactly where the bytes so far
                                         // end, so the resumed answer repeats no byte and leaves
                                         // no gap.
                                         EXPECT_EQ(offset, received.size());
                                         received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                                         return true;
                                       });
    ASSERT_TRUE(size.has_value()) << size.error().message();
    ASSERT_EQ(*size, 3u << 20);
    ASSERT_EQ(received.size(), 3u << 20);
    bool same = true;
    // Every byte is checked against its pattern: at i = 37 it is 37 * 7 = 259, which & 0xFF makes
    // 3.
    for (std::size_t i = 0; i < received.size(); ++i)
      same = same && received[i] == static_cast<char>((i % 256 * 7) & 0xFF);
    EXPECT_TRUE(same) << path;
    const auto requests = server->log(path, "request", 2);
    ASSERT_EQ(requests.size(), 2u) << path;
    EXPECT_EQ(requests[0].range, "-");
    // The cut comes after half the file, 3 << 19 = 1572864 of 3145728 bytes, so the second request
    // asks from there to the end.
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(3u << 19) + "-");
  }
}

TEST_F(FaultTest, StallTimesOut) {
  HttpOptions options = test::quick_options();
  options.max_tries = 2;
  HttpSource http = source(options);
  const auto read = http.read_file(server->url("stall/a"), "config.json", kMiB);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, RemoteErrorKind::network);
  EXPECT_EQ(read.error().tries, 2);
  // The detail names the stall limit from the options, not the time measured.
  EXPECT_EQ(read.error().detail, "stall timeout: nothing received for 1 s");
}

// A connection never accepted is the connect timeout, told apart from a stall,
// in the same words however long it took.
TEST_F(FaultTest, ConnectionNeverAcceptedTimesOutConnecting) {
  // The default listener never accepts, so each try ends with the connect timeout of 500 ms set
  // below, and the detail gives that configured value.
  const test::UnacceptingListener listener;
  ASSERT_EQ(listener.error(), "");
  HttpOptions options = test::quick_options();
  options.connect_timeout = std::chrono::milliseconds(500);
  options.max_tries = 2;
  HttpSource http = source(options);
  const auto read = http.read_file(listener.url("config.json"), "config.json", kMiB);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, RemoteErrorKind::network);
  EXPECT_EQ(read.error().message(), "reading config.json from " + listener.url("config.json") +
                                        ": connect timeout: not connected within 500 ms (after 2 tries)");
}

// A server that takes the connection and never says a word: over HTTP the
// request is sent and the answer stalls; over HTTPS the handshake never ends,
// which is still connecting.
TEST_F(FaultTest, SilentServerStallsOverHttpAndTimesOutConnectingOverHttps) {
  // Queue::open: connections complete but the listener never sends or reads anything.
  const test::UnacceptingListener listener(test::UnacceptingListener::Queue::open);
  ASSERT_EQ(listener.error(), "");
  HttpOptions options = test::quick_options();
  options.connect_timeout = std::chrono::milliseconds(500);
  options.max_tries = 1;
  HttpSource http = source(options);
  const struct {
    std::string scheme;
    std::string detail;
  } cases[] = {
      {"http", "stall timeout: nothing received for 1 s"},
      {"https", "connect timeout: not connected within 500 ms"},
  };
  for (const auto& c : cases) {
    const auto read = http.read_file(listener.url("config.json", c.scheme), "config.json", kMiB);
    ASSERT_FALSE(read.has_value()) << c.scheme;
    EXPECT_EQ(read.error().kind, RemoteErrorKind::network);
    EXPECT_EQ(read.error().detail, c.detail);
  }
}

TEST_F(FaultTest, TokenDoesNotFollowARedirectToAnotherHost) {
  HttpOptions options = test::quick_options();
  options.token = "secret-token";
  HttpSource http = source(options);
  const auto away = http.read_file(server->url("redirect-away/a"), "config.json", kMiB);
  ASSERT_TRUE(away.has_value()) << away.error().message();
  const auto here = http.read_file(server->url("redirect-here/b"), "config.json", kMiB);
  ASSERT_TRUE(here.has_value()) << here.error().message();

  const auto first = server->log("redirect-away/a", "request", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].authorization, "Bearer secret-token");
  const auto landed = server->log("ok/a", "request", 1);
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].host, "127.0.0.2");
  // "-" in the log means no Authorization field arrived.
  EXPECT_EQ(landed[0].authorization, "-");
  // On the same host it goes along.
  const auto same_host = server->log("ok/b", "request", 1);
  ASSERT_EQ(same_host.size(), 1u);
  EXPECT_EQ(same_host[0].authorization, "Bearer secret-token");
}

TEST_F(FaultTest, TenRedirectsAreFollowedNotEleven) {
  HttpSource http = source();
  // The number is how many redirects the server chains; with the default limit of 10, eleven fail.
  const auto ten = http.read_file(server->url("redirects/a/10"), "config.json", kMiB);
  ASSERT_TRUE(ten.has_value()) << ten.error().message();
  const auto eleven = http.read_file(server->url("redirects/b/11"), "config.json", kMiB);
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind, RemoteErrorKind::network);
  EXPECT_EQ(eleven.error().detail, "more than 10 redirects");
}

TEST_F(FaultTest, RedirectToAFileIsRefused) {
  HttpSource http = source();
  const auto read = http.read_file(server->url("redirect-file/a"), "config.json", kMiB);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, RemoteErrorKind::network);
  // A redirect to a file URL is refused by protocol, with one try only since it is not retried.
  EXPECT_NE(read.error().detail.find("protocol"), std::string::npos) << read.error().detail;
  EXPECT_EQ(read.error().tries, 1);
}

TEST_F(FaultTest, RedirectLoopEnds) {
  HttpSource http = source();
  const auto read = http.read_file(server->url("loop/a"), "config.json", kMiB);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().detail, "more than 10 redirects");
  EXPECT_EQ(read.error().tries, 1);
  // Eleven requests: the first and ten redirects followed before giving up.
  EXPECT_EQ(server->log("loop/a", "request", 11).size(), 11u);
}

TEST_F(FaultTest, HeaderLengthOf10To8BytesIsReadInTwoRequests) {
  HttpSource http = source();
  const auto head = http.read_head(server->url("huge-header/a/100000000"), "the header", header_bytes);
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(head->file_size, 10'000'000'000u);
  // 8 length bytes plus a header of 100000000 bytes.
  EXPECT_EQ(head->bytes.size(), 100'000'008u);
  const auto requests = server->log("huge-header/a/", "request", 2);
  ASSERT_EQ(requests.size(), 2u);
  // The first request asks for kFirstHeadRange bytes, 0 to 262143, and the second for the rest up
  // to byte 8 + 100000000 - 1 = 100000007.
  EXPECT_EQ(requests[0].range, "bytes=0-262143");
  EXPECT_EQ(requests[1].range, "bytes=262144-100000007");
}

TEST_F(FaultTest, HeaderLengthBeyondTheLimitTakesNoSecondRequest) {
  HttpSource http = source();
  const auto head = http.read_head(server->url("huge-header/b/100000001"), "the header", header_bytes);
  ASSERT_TRUE(head.has_value()) << head.error().message();
  // The first 8 bytes say it all: the header parse refuses the length.
  EXPECT_EQ(head->bytes.size(), kFirstHeadRange);
  EXPECT_EQ(server->log("huge-header/b/", "request").size(), 1u);
}

TEST_F(FaultTest, HeadsOfSeveralFilesAtOnce) {
  HttpSource http = source();
  std::vector<FetchRequest> requests;
  for (int i = 0; i < 4; ++i) {
    // Four requests for the same URL are fetched together, and each must get its own complete
    // result.
    requests.push_back({.url = server->url("together/a/4"), .kind = FetchKind::whole, .reading = "file"});
  }
  const auto results = http.fetch(requests);
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->bytes, "together");
  }
}

struct BadAnswerCase {
  std::string name;
  std::string path;
  FetchKind kind;
  RemoteErrorKind expected;
  std::string detail;
};

void PrintTo(const BadAnswerCase& c, std::ostream* out) { *out << c.name; }

class BadAnswerTest : public FaultTest, public testing::WithParamInterface<BadAnswerCase> {};

TEST_P(BadAnswerTest, IsAClearError) {
  const BadAnswerCase& c = GetParam();
  HttpSource http = source();
  // expect_json and head_length are set for every case; the kind decides which of them applies.
  FetchRequest request{.url = server->url(c.path),
                       .kind = c.kind,
                       .reading = "the file",
                       .expect_json = true,
                       .head_length = header_bytes};
  const auto results = http.fetch(std::span(&request, 1));
  ASSERT_FALSE(results[0].has_value());
  EXPECT_EQ(results[0].error().kind, c.expected);
  EXPECT_EQ(results[0].error().detail, c.detail);
  // A bad answer is never retried.
  EXPECT_EQ(results[0].error().tries, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadAnswerTest,
    testing::Values(BadAnswerCase{"NoContentRange", "no-content-range/a", FetchKind::head, RemoteErrorKind::bad_range,
                                  "a partial answer without Content-Range"},
                    BadAnswerCase{"WrongContentRange", "wrong-range/a", FetchKind::head, RemoteErrorKind::bad_range,
                                  "Content-Range \"bytes 5-10/100\" does not start at byte 0 as asked"},
                    BadAnswerCase{"PartialForWholeFile", "no-content-range/b", FetchKind::whole,
                                  RemoteErrorKind::bad_range, "a partial answer to a request for the whole file"},
                    BadAnswerCase{"HtmlForJson", "login-page/a", FetchKind::whole, RemoteErrorKind::html,
                                  "an HTML page where JSON was expected"},
                    BadAnswerCase{"HtmlForWeights", "login-page/b", FetchKind::head, RemoteErrorKind::html,
                                  "an HTML page where a weight file was expected"},
                    BadAnswerCase{"NoSuchFile", "no-such-fault/a", FetchKind::whole, RemoteErrorKind::absent,
                                  "no such file"}),
    [](const testing::TestParamInfo<BadAnswerCase>& info) { return info.param.name; });

TEST_F(FaultTest, ProxyFromTheEnvironment) {
  const std::string proxy = server->url("");
  // The fault server acts as the proxy: with no_proxy cleared, the .invalid host, which never
  // resolves, can be reached only through it, and its answer shows the proxy was used.
  test::ScopedVariable http_proxy("http_proxy", proxy.c_str());
  test::ScopedVariable no_proxy("no_proxy", nullptr);
  test::ScopedVariable no_proxy_upper("NO_PROXY", nullptr);
  HttpSource http = source();
  const auto read = http.read_file("http://checkpoints.invalid/model/config.json", "config.json", kMiB, true);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, R"({"via": "proxy"})");
}

}  // namespace
}  // namespace tolva
