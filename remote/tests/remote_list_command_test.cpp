// `tolva list` of checkpoints served over HTTP(S): nginx serves the examples,
// and the listing of a URL must be, byte for byte, that of the same files on
// disk, read from the headers alone; the fault server gives the answers that
// must be told as errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_server.hpp"
#include "nginx_server.hpp"
#include "remote_test_support.hpp"
#include "run_command.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

// The committed examples, one of them in a model hub's layout
// (ORG/NAME/resolve/REVISION/FILE), and one that lost a shard.
std::string copy_examples(const fs::path& root) {
  fs::copy(fs::path(TOLVA_EXAMPLES_DIR), root / "examples", fs::copy_options::recursive);
  const fs::path revision = root / "google/siglip-sharded/resolve/v1";
  fs::create_directories(revision);
  fs::copy(fs::path(TOLVA_EXAMPLES_DIR) / "siglip-sharded-tiny", revision, fs::copy_options::recursive);
  fs::copy(fs::path(TOLVA_EXAMPLES_DIR) / "siglip-sharded-tiny", root / "shard-gone", fs::copy_options::recursive);
  fs::remove(root / "shard-gone/model-00002-of-00002.safetensors");
  return "";
}

class RemoteListTest : public test::NginxSuite {
 protected:
  static void SetUpTestSuite() { serve(copy_examples); }

  static std::string local(const std::string& path) { return NginxSuite::local(path).string(); }

  static test::CommandResult list(std::vector<std::string> args) {
    args.insert(args.begin(), "list");
    return test::run_command(TOLVA_PATH, args);
  }

  test::ScopedVariable remote_{"TOLVA_REMOTE_PROGRAM", TOLVA_REMOTE_PATH};
};

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(RemoteListTest, UrlListsAsTheSameFilesOnDisk) {
  const test::ScopedVariable ca("CURL_CA_BUNDLE", nginx().ca_file().c_str());
  const std::vector<std::string> paths = {"examples/siglip-tiny", "examples/siglip-sharded-tiny",
                                          "examples/siglip-tiny/model.safetensors", "examples/siglip2-tiny",
                                          "examples/siglip-full-tiny"};
  const std::vector<std::vector<std::string>> forms = {{}, {"--json"}, {"--pattern"}, {"--json", "--pattern"}};
  for (const std::string& path : paths) {
    for (const bool https : {false, true}) {
      const std::string url = https ? nginx().https_url(path) : nginx().http_url(path);
      for (std::vector<std::string> form : forms) {
        SCOPED_TRACE(url + (form.empty() ? "" : " " + form.front()) + (form.size() > 1 ? " " + form[1] : ""));
        std::vector<std::string> local_args = form;
        local_args.push_back(local(path));
        const test::CommandResult on_disk = list(local_args);
        ASSERT_EQ(on_disk.exit_status, 0) << on_disk.err;
        ASSERT_FALSE(on_disk.out.empty());
        form.push_back(url);
        const test::CommandResult remote = list(form);
        EXPECT_EQ(remote.exit_status, 0);
        EXPECT_EQ(remote.err, "");
        EXPECT_EQ(remote.out, replaced(on_disk.out, "\"path\":\"" + local(path) + "\"", "\"path\":\"" + url + "\""));
      }
    }
  }
}

TEST_F(RemoteListTest, HubRepositoryListsAsItsFilesOnDisk) {
  const test::ScopedVariable endpoint("TOLVA_HUB_ENDPOINT", nginx().http_url("").c_str());
  const test::CommandResult on_disk = list({"--json", local("examples/siglip-sharded-tiny")});
  ASSERT_EQ(on_disk.exit_status, 0) << on_disk.err;
  const std::string reference = "hub:google/siglip-sharded@v1";
  const test::CommandResult remote = list({"--json", reference});
  EXPECT_EQ(remote.exit_status, 0);
  EXPECT_EQ(remote.err, "");
  EXPECT_EQ(remote.out, replaced(on_disk.out, "\"path\":\"" + local("examples/siglip-sharded-tiny") + "\"",
                                 "\"path\":\"" + reference + "\""));
}

// Only the configuration, the index and one range of each weight file's
// first 256 KiB are read; the other names a layout may have are asked for
// with a range too, and are not there.
TEST_F(RemoteListTest, ReadsTheIndexAndOneRangePerWeightFile) {
  const test::CommandResult run = list({nginx().http_url("examples/siglip-sharded-tiny")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string directory = "/examples/siglip-sharded-tiny/";
  std::vector<std::string> weights_read;
  std::vector<std::string> whole;
  for (const test::LoggedRequest& request : nginx().take_log(3)) {
    SCOPED_TRACE(request.uri);
    ASSERT_TRUE(request.uri.starts_with(directory));
    const std::string name = request.uri.substr(directory.size());
    if (request.status == 404) continue;
    if (name.ends_with(".safetensors")) {
      EXPECT_EQ(request.range, "bytes=0-262143");
      EXPECT_EQ(request.body_bytes, fs::file_size(local("examples/siglip-sharded-tiny/" + name)));
      weights_read.push_back(name);
    } else {
      EXPECT_EQ(request.range, "-");
      EXPECT_EQ(request.body_bytes, fs::file_size(local("examples/siglip-sharded-tiny/" + name)));
      whole.push_back(name);
    }
  }
  std::sort(weights_read.begin(), weights_read.end());
  EXPECT_EQ(weights_read, (std::vector<std::string>{"model-00001-of-00002.safetensors",
                                                    "model-00002-of-00002.safetensors"}));
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(whole, (std::vector<std::string>{"config.json", "model.safetensors.index.json"}));
}

TEST_F(RemoteListTest, MissingFileIsAnErrorLikeAnUnreadableLocalFile) {
  const std::string url = nginx().http_url("examples/siglip-tiny/absent.safetensors");
  const test::CommandResult run = list({url});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  const std::string message = "reading the header of absent.safetensors from " + url + ": HTTP 404, no such file";
  EXPECT_EQ(run.err, "tolva list: " + message + "\n");
  const test::CommandResult json = list({"--json", url});
  EXPECT_EQ(json.exit_status, 1);
  EXPECT_EQ(json.err, run.err);
  EXPECT_EQ(json.out, "{\"path\":\"" + url +
                          "\",\"sharded\":false,\"files\":[],\"tensors\":[],\"totals\":{\"tensors\":0,\"elements\":0,"
                          "\"bytes\":0,\"by_dtype\":{}},\"errors\":[\"" + message + "\"]}\n");

  const std::string base = nginx().http_url("examples/nothing-here");
  const test::CommandResult directory = list({base});
  EXPECT_EQ(directory.exit_status, 1);
  EXPECT_EQ(directory.out, "");
  // The URL not found, as the server said, named once.
  EXPECT_EQ(directory.err, "tolva list: reading the header of model.safetensors from " + base +
                               "/model.safetensors: HTTP 404, no such file, and there is no "
                               "model.safetensors.index.json of shards either\n");
}

// A message that names no URL (the index's shard the server does not have)
// is said after the base URL, as after the directory on disk.
TEST_F(RemoteListTest, MissingShardIsSaidAfterTheBaseUrlAsOnDisk) {
  const test::CommandResult on_disk = list({local("shard-gone")});
  ASSERT_EQ(on_disk.exit_status, 1);
  ASSERT_NE(on_disk.err.find("which is not in the directory"), std::string::npos) << on_disk.err;
  const std::string url = nginx().http_url("shard-gone");
  const test::CommandResult remote = list({url});
  EXPECT_EQ(remote.exit_status, 1);
  EXPECT_EQ(remote.out, on_disk.out);
  EXPECT_EQ(remote.err, replaced(on_disk.err, local("shard-gone"), url));
}

TEST_F(RemoteListTest, StatsOfAUrlAreRefused) {
  const test::CommandResult run = list({"--stats", nginx().http_url("examples/siglip-tiny")});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tolva list: --stats reads every value and is not available for a URL\n");
}

class RemoteListFaultTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::FaultServer; }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_EQ(server->error(), ""); }

  static inline test::FaultServer* server = nullptr;
  test::NoProxies no_proxies_;
  test::ScopedVariable remote_{"TOLVA_REMOTE_PROGRAM", TOLVA_REMOTE_PATH};
};

TEST_F(RemoteListFaultTest, ServerErrorAndHtmlAreErrorsWithStatusOne) {
  struct Case {
    std::string path;
    std::string err;
  };
  const std::string unavailable = server->url("unavailable/list/model.safetensors");
  const std::string unavailable_base = server->url("unavailable/list-base");
  const std::string page = server->url("login-page/list/model.safetensors");
  const std::vector<Case> cases = {
      {unavailable,
       "tolva list: reading the header of model.safetensors from " + unavailable + ": HTTP 503 (after 3 tries)\n"},
      {unavailable_base, "tolva list: reading the header of model.safetensors from " + unavailable_base +
                             "/model.safetensors: HTTP 503 (after 3 tries)\n"},
      {page, "tolva list: reading the header of model.safetensors from " + page + ": HTTP 200, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const test::CommandResult run = test::run_command(TOLVA_PATH, {"list", c.path});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    if (c.err.ends_with("\n")) {
      EXPECT_EQ(run.err, c.err);
    } else {
      EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    }
  }
}

// --timeout reaches the client: a header that stalls fails after the second
// given, not the default's thirty, and the message says so.
TEST_F(RemoteListFaultTest, TimeoutBoundsAStalledHeader) {
  const std::string url = server->url("stall/list-timeout/model.safetensors");
  const test::CommandResult run = test::run_command(TOLVA_PATH, {"list", "--timeout", "1", url});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tolva list: reading the header of model.safetensors from " + url + ": stall timeout: nothing received for 1 s (after 3 tries)\n");
}

// A header longer than the first 256 KiB takes a second range, and no more.
TEST_F(RemoteListFaultTest, LongHeaderTakesASecondRange) {
  const std::string path = "long-header/list/400000/model.safetensors";
  const std::string url = server->url(path);
  const test::CommandResult run = test::run_command(TOLVA_PATH, {"list", "--json", url});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "{\"path\":\"" + url +
                         "\",\"sharded\":false,\"files\":[{\"name\":\"model.safetensors\",\"bytes\":400008}],"
                         "\"tensors\":[],\"totals\":{\"tensors\":0,\"elements\":0,\"bytes\":0,\"by_dtype\":{}},"
                         "\"errors\":[]}\n");
  const auto requests = server->log(path, "request", 2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "bytes=0-262143");
  EXPECT_EQ(requests[1].range, "bytes=262144-400007");
}

}  // namespace
}  // namespace tolva
