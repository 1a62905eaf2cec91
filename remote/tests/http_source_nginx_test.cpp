// The HTTP(S) source against nginx serving checkpoints written by the
// checkpoint writer: what arrives equals the files on disk, and no more is
// read than the requests need (counted in nginx's log).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "nginx_server.hpp"
#include "remote_test_support.hpp"
#include "temp_dir.hpp"
#include "tolva/remote/http_source.hpp"
#include "tolva/remote/hub_reference.hpp"
#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva {
namespace {

using test::LoggedRequest;
using test::read_file;

std::uint64_t header_bytes(std::span<const std::uint8_t, 8> first, std::uint64_t size) {
  return TensorIndex::header_bytes(first, size);
}

std::string write_fixtures(const std::filesystem::path& root) {
  CheckpointOptions random;
  random.fill = DataFill::random;
  random.text_tower = true;
  if (auto written = write_model_directory(root / "tiny", Geometry::tiny(), random); !written) return written.error();
  // Full size, its data a hole: a reader of the header must not fetch it.
  if (auto written = write_model_directory(root / "base", Geometry::base()); !written) return written.error();
  CheckpointOptions sharded = random;
  sharded.shards.count = 3;
  if (auto written = write_model_directory(root / "sharded", Geometry::tiny(), sharded); !written) {
    return written.error();
  }
  // A header longer than the first range read.
  CheckpointOptions long_header;
  for (int i = 0; i < 4000; ++i) {
    long_header.extra.push_back(
        PlannedTensor{"extra.tensor_with_a_long_name_to_make_the_header_long." + std::to_string(i), "F32", {1}});
  }
  if (auto written = write_model_directory(root / "long-header", Geometry::tiny(), long_header); !written) {
    return written.error();
  }
  // A stream of a few MiB of random bytes.
  CheckpointOptions big = random;
  big.extra.push_back(PlannedTensor{"extra.big", "F32", {3 << 20}});
  if (auto written = write_model_directory(root / "big", Geometry::tiny(), big); !written) return written.error();
  // A model hub's layout: ORG/NAME/resolve/REVISION/FILE.
  if (auto written = write_model_directory(root / "google/siglip-tiny/resolve/main", Geometry::tiny(), random);
      !written) {
    return written.error();
  }
  std::ofstream(root / "empty.safetensors").flush();
  std::ofstream(root / "five.safetensors") << "12345";
  return "";
}

// The checkpoints served, written once for the suite.
class NginxTest : public test::NginxSuite {
 protected:
  static void SetUpTestSuite() { serve(write_fixtures); }

  std::string local_bytes(const std::string& path) { return read_file(local(path)); }

  HttpSource source(HttpOptions options = test::quick_options()) {
    options.extra_ca_bundle = nginx().ca_file();
    auto made = HttpSource::create(options);
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }
};

TEST_F(NginxTest, ReadsAWholeFileOverHttpAndHttps) {
  HttpSource http = source();
  for (const std::string& url : {nginx().http_url("tiny/config.json"), nginx().https_url("tiny/config.json")}) {
    const auto config = http.read_file(url, "config.json", kConfigCap, true);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(*config, local_bytes("tiny/config.json")) << url;
  }
  EXPECT_EQ(nginx().take_log(2).size(), 2u);
}

TEST_F(NginxTest, HeaderThatFitsTakesOneRangeOfTheFirst256KiB) {
  HttpSource http = source();
  const auto head = http.read_head(nginx().https_url("base/model.safetensors"), "the header", header_bytes);
  ASSERT_TRUE(head.has_value()) << head.error().message();
  const std::string file = read_file(local("base/model.safetensors"), kFirstHeadRange);
  EXPECT_EQ(head->file_size, std::filesystem::file_size(local("base/model.safetensors")));
  EXPECT_GT(head->file_size, 100 * kMiB);
  const std::uint64_t needed = header_bytes(
      std::span<const std::uint8_t, 8>(reinterpret_cast<const std::uint8_t*>(file.data()), 8), head->file_size);
  ASSERT_GE(head->bytes.size(), needed);
  EXPECT_EQ(head->bytes, file.substr(0, head->bytes.size()));
  const auto log = nginx().take_log(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].status, 206);
  EXPECT_EQ(log[0].range, "bytes=0-262143");
  EXPECT_EQ(log[0].body_bytes, kFirstHeadRange);
}

TEST_F(NginxTest, LongHeaderTakesASecondRangeForTheRest) {
  HttpSource http = source();
  const std::string file = local_bytes("long-header/model.safetensors");
  const auto needed = header_bytes(
      std::span<const std::uint8_t, 8>(reinterpret_cast<const std::uint8_t*>(file.data()), 8), file.size());
  ASSERT_GT(needed, kFirstHeadRange);
  const auto head = http.read_head(nginx().http_url("long-header/model.safetensors"), "the header", header_bytes);
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(head->file_size, file.size());
  EXPECT_EQ(head->bytes, file.substr(0, needed));
  const auto log = nginx().take_log(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].range, "bytes=0-262143");
  EXPECT_EQ(log[1].range, "bytes=262144-" + std::to_string(needed - 1));
  EXPECT_EQ(log[0].body_bytes + log[1].body_bytes, needed);
}

TEST_F(NginxTest, ReadsAShardedCheckpointAtOnceAndTellsAMissingFile) {
  HttpSource http = source();
  std::vector<FetchRequest> requests;
  requests.push_back({.url = nginx().https_url("sharded/model.safetensors.index.json"),
                      .kind = FetchKind::whole,
                      .reading = "the index",
                      .cap = kIndexCap,
                      .expect_json = true});
  std::vector<std::string> names;
  for (std::uint32_t shard = 1; shard <= 3; ++shard)
    names.push_back("model-0000" + std::to_string(shard) + "-of-00003.safetensors");
  for (const std::string& name : names) {
    requests.push_back({.url = nginx().https_url("sharded/" + name),
                        .kind = FetchKind::head,
                        .reading = "the header of " + name,
                        .head_length = header_bytes});
  }
  requests.push_back({.url = nginx().https_url("sharded/model.safetensors"),
                      .kind = FetchKind::head,
                      .reading = "the header of model.safetensors",
                      .head_length = header_bytes});
  const auto results = http.fetch(requests);
  ASSERT_EQ(results.size(), 5u);
  ASSERT_TRUE(results[0].has_value()) << results[0].error().message();
  EXPECT_EQ(results[0]->bytes, local_bytes("sharded/model.safetensors.index.json"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(results[i + 1].has_value()) << results[i + 1].error().message();
    const std::string file = local_bytes("sharded/" + names[i]);
    EXPECT_EQ(results[i + 1]->file_size, file.size()) << names[i];
    EXPECT_EQ(results[i + 1]->bytes.size(), std::min<std::uint64_t>(kFirstHeadRange, file.size())) << names[i];
    EXPECT_TRUE(results[i + 1]->bytes == file.substr(0, results[i + 1]->bytes.size())) << names[i];
  }
  ASSERT_FALSE(results[4].has_value());
  const RemoteError& absent = results[4].error();
  EXPECT_EQ(absent.kind, RemoteErrorKind::absent);
  EXPECT_EQ(absent.http_status, 404);
  EXPECT_EQ(absent.tries, 1);
  EXPECT_EQ(absent.message(), "reading the header of model.safetensors from " +
                                  nginx().https_url("sharded/model.safetensors") + ": HTTP 404, no such file");
  EXPECT_EQ(nginx().take_log(5).size(), 5u);
}

TEST_F(NginxTest, StreamsEveryByteOnceInBoundedChunks) {
  HttpSource http = source();
  const std::string file = local_bytes("big/model.safetensors");
  ASSERT_GT(file.size(), 12 * kMiB);
  std::string received;
  std::size_t largest_chunk = 0;
  std::uint64_t announced = 0;
  const auto size =
      http.stream_file(nginx().https_url("big/model.safetensors"), "model.safetensors",
                       [&](std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t file_size) {
                         EXPECT_EQ(offset, received.size());
                         announced = file_size;
                         largest_chunk = std::max(largest_chunk, bytes.size());
                         received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                         return true;
                       });
  ASSERT_TRUE(size.has_value()) << size.error().message();
  EXPECT_EQ(*size, file.size());
  EXPECT_EQ(announced, file.size());
  EXPECT_TRUE(received == file);
  EXPECT_LE(largest_chunk, 512 * 1024u);
}

TEST_F(NginxTest, StreamStopsWhenTheConsumerSaysSo) {
  HttpSource http = source();
  std::uint64_t seen = 0;
  const auto size = http.stream_file(nginx().http_url("big/model.safetensors"), "model.safetensors",
                                     [&](std::span<const std::uint8_t> bytes, std::uint64_t, std::uint64_t) {
                                       seen += bytes.size();
                                       return false;
                                     });
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().kind, RemoteErrorKind::stopped);
  EXPECT_EQ(size.error().tries, 1);
  EXPECT_GT(seen, 0u);
}

TEST_F(NginxTest, FileOverTheCapIsAnErrorNotADownload) {
  HttpSource http = source();
  const auto read = http.read_file(nginx().http_url("base/model.safetensors"), "config.json", kConfigCap, true);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, RemoteErrorKind::too_large);
  EXPECT_EQ(read.error().tries, 1);
  EXPECT_NE(read.error().message().find("exceed the cap of 16777216 bytes"), std::string::npos)
      << read.error().message();
}

TEST_F(NginxTest, HeadsOfTinyAndEmptyFiles) {
  HttpSource http = source();
  const auto empty = http.read_head(nginx().http_url("empty.safetensors"), "the header", header_bytes);
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(empty->file_size, 0u);
  EXPECT_EQ(empty->bytes, "");
  const auto five = http.read_head(nginx().http_url("five.safetensors"), "the header", header_bytes);
  ASSERT_TRUE(five.has_value()) << five.error().message();
  EXPECT_EQ(five->file_size, 5u);
  EXPECT_EQ(five->bytes, "12345");
}

TEST_F(NginxTest, HttpsTrustsTheExtraBundleFromTheEnvironmentAndNothingElse) {
  {
    // Without the test's CA the certificate is refused, and not retried.
    auto untrusting = HttpSource::create(test::quick_options());
    ASSERT_TRUE(untrusting.has_value());
    const auto refused = untrusting->read_file(nginx().https_url("tiny/config.json"), "config.json", kMiB);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, RemoteErrorKind::network);
    EXPECT_EQ(refused.error().http_status, 0);
    EXPECT_EQ(refused.error().tries, 1);
    EXPECT_NE(refused.error().detail.find("certificate"), std::string::npos) << refused.error().detail;
  }
  for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    test::ScopedVariable curl_bundle("CURL_CA_BUNDLE", nullptr);
    test::ScopedVariable ssl_file("SSL_CERT_FILE", nullptr);
    test::ScopedVariable bundle(variable, nginx().ca_file().c_str());
    auto options = http_options_from_environment();
    ASSERT_TRUE(options.has_value()) << options.error();
    auto trusting = HttpSource::create(*options);
    ASSERT_TRUE(trusting.has_value());
    const auto config = trusting->read_file(nginx().https_url("tiny/config.json"), "config.json", kMiB);
    ASSERT_TRUE(config.has_value()) << variable << ": " << config.error().message();
    EXPECT_EQ(*config, local_bytes("tiny/config.json"));
  }
}

TEST_F(NginxTest, TokenGoesToTheServerAndIntoNoMessage) {
  HttpOptions options = test::quick_options();
  options.token = "hf_secret_token_123";
  HttpSource http = source(options);
  const auto config = http.read_file(nginx().https_url("tiny/config.json"), "config.json", kMiB);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  const auto missing = http.read_file(nginx().https_url("tiny/missing.json"), "missing.json", kMiB);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message().find("secret"), std::string::npos);
  const auto log = nginx().take_log(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].authorization, "Bearer hf_secret_token_123");
  EXPECT_EQ(log[1].authorization, "Bearer hf_secret_token_123");
}

TEST_F(NginxTest, ConnectionRefusedIsRetriedThenReported) {
  HttpOptions options = test::quick_options();
  HttpSource http = source(options);
  const int port = test::free_port();
  const std::string url = "http://user:password@127.0.0.1:" + std::to_string(port) + "/config.json?sig=x";
  const auto read = http.read_file(url, "config.json", kMiB);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, RemoteErrorKind::network);
  EXPECT_EQ(read.error().tries, 3);
  EXPECT_EQ(read.error().url, "http://127.0.0.1:" + std::to_string(port) + "/config.json");
  EXPECT_EQ(read.error().message().find("password"), std::string::npos);
  EXPECT_EQ(read.error().message().find("sig="), std::string::npos);
}

TEST_F(NginxTest, HubReferenceResolvesUnderTheEndpoint) {
  HttpSource http = source();
  const std::string endpoint_text = nginx().https_url("");
  const auto endpoint = hub_endpoint(endpoint_text.c_str());
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  const auto reference = parse_hub_reference("hub:google/siglip-tiny");
  ASSERT_TRUE(reference.has_value()) << reference.error();
  const auto config =
      http.read_file(hub_file_url(*endpoint, *reference, "config.json"), "config.json", kConfigCap, true);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(*config, local_bytes("google/siglip-tiny/resolve/main/config.json"));
  const auto log = nginx().take_log(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].uri, "/google/siglip-tiny/resolve/main/config.json");
}

TEST_F(NginxTest, KeepsItsConnectionBetweenCalls) {
  HttpSource http = source();
  for (int i = 0; i < 3; ++i) {
    const auto config = http.read_file(nginx().https_url("tiny/config.json"), "config.json", kConfigCap);
    ASSERT_TRUE(config.has_value()) << config.error().message();
  }
  const auto head = http.read_head(nginx().https_url("tiny/model.safetensors"), "the header", header_bytes);
  ASSERT_TRUE(head.has_value()) << head.error().message();
  const auto log = nginx().take_log(4);
  ASSERT_EQ(log.size(), 4u);
  // One TLS handshake for all four: a round trip each, not three.
  for (const LoggedRequest& request : log) EXPECT_EQ(request.connection, log[0].connection);
}

TEST_F(NginxTest, OnlyHttpAndHttpsAreRead) {
  HttpSource http = source();
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/config.json"}) {
    const auto read = http.read_file(url, "config.json", kConfigCap);
    ASSERT_FALSE(read.has_value()) << url;
    EXPECT_EQ(read.error().kind, RemoteErrorKind::network) << url;
    EXPECT_EQ(read.error().tries, 1) << url;
    EXPECT_NE(read.error().detail.find("protocol"), std::string::npos) << read.error().detail;
  }
}

}  // namespace
}  // namespace tolva
