// A check of checkpoints served over HTTP(S): nginx serves the examples and
// checkpoints the writer makes, and each remote report must be the local one
// (the path aside); the fault server gives the answers a check must report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "fault_server.hpp"
#include "nginx_server.hpp"
#include "remote_test_support.hpp"
#include "run_command.hpp"
#include "temp_dir.hpp"
#include "tolva/cli/check_report_json.hpp"
#include "tolva/models/checkpoint_check.hpp"
#include "tolva/remote/remote_checkpoint_source.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

// The JSON of each report of a directory's layouts, without the path.
std::vector<std::string> json_of(std::vector<CheckReport> reports) {
  std::vector<std::string> rendered;
  for (CheckReport& report : reports) {
    report.path.clear();
    rendered.push_back(cli::render_check_report_json(report, false));
  }
  return rendered;
}

std::string write_checkpoints(const fs::path& root) {
  fs::copy(fs::path(TOLVA_EXAMPLES_DIR), root / "examples", fs::copy_options::recursive);
  // A model hub's layout: ORG/NAME/resolve/REVISION/FILE.
  fs::create_directories(root / "google/siglip-tiny/resolve/v1");
  fs::copy(fs::path(TOLVA_EXAMPLES_DIR) / "siglip-tiny", root / "google/siglip-tiny/resolve/v1",
           fs::copy_options::recursive);
  CheckpointOptions sharded;
  sharded.text_tower = true;
  sharded.shards.count = 4;
  if (auto written = write_model_directory(root / "sharded", Geometry::tiny(), sharded); !written) {
    return written.error();
  }
  if (auto written = write_model_directory(root / "missing-shard", Geometry::tiny(), sharded); !written) {
    return written.error();
  }
  fs::remove(root / "missing-shard/model-00003-of-00004.safetensors");
  return "";
}

// The served root: the committed examples, and checkpoints written for the suite.
class RemoteCheckTest : public test::NginxSuite {
 protected:
  static void SetUpTestSuite() { serve(write_checkpoints); }
  void SetUp() override {
    NginxSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto options = test::quick_options();
    options.extra_ca_bundle = nginx().ca_file();
    auto made = HttpSource::create(options);
    ASSERT_TRUE(made.has_value()) << made.error();
    http_.emplace(std::move(*made));
  }

  std::vector<CheckReport> check_remote(const std::string& url) {
    RemoteCheckpointSource source = RemoteCheckpointSource::under_base_url(*http_, url);
    return check_checkpoint_layouts(source);
  }

  std::optional<HttpSource> http_;
};

// Takes away the note that the report's last finding must be: what a server
// that lists no files cannot tell.
void drop_unlisted_note(CheckReport& report) {
  ASSERT_FALSE(report.findings.empty());
  ASSERT_EQ(report.findings.back().code, FindingCode::unlisted);
  EXPECT_EQ(report.findings.erase_if([](const Finding& f) { return f.code == FindingCode::unlisted; }), 1u);
}

// The directories of checkpoints among the examples, relative to the served root.
std::vector<std::string> example_directories() {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(TOLVA_EXAMPLES_DIR)) {
    if (!entry.is_directory()) continue;
    bool checkpoint = false;
    for (const auto& file : fs::directory_iterator(entry.path())) {
      const std::string name = file.path().filename().string();
      checkpoint = checkpoint || name.ends_with(".safetensors") || name.ends_with("config.json");
    }
    if (checkpoint) found.push_back("examples/" + fs::relative(entry.path(), TOLVA_EXAMPLES_DIR).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(RemoteCheckTest, EveryExampleServedGivesTheLocalReport) {
  const std::vector<std::string> directories = example_directories();
  ASSERT_GE(directories.size(), 10u);
  for (const std::string& directory : directories) {
    const std::vector<std::string> local_json = json_of(check_checkpoint_layouts(local(directory).string()));
    // Over HTTPS for some, HTTP for the others: both carry the same bytes.
    const bool https = (&directory - directories.data()) % 2 == 0;
    const std::string url = https ? nginx().https_url(directory + "/") : nginx().http_url(directory);
    std::vector<CheckReport> remote_reports = check_remote(url);
    // The one difference: a sharded checkpoint's unreferenced shards cannot be seen remotely.
    for (CheckReport& report : remote_reports) {
      if (!report.sharded) continue;
      ASSERT_FALSE(report.findings.empty()) << directory;
      EXPECT_EQ(report.findings.back().code, FindingCode::unlisted) << directory;
      drop_unlisted_note(report);
    }
    const std::vector<std::string> remote_json = json_of(std::move(remote_reports));
    EXPECT_EQ(remote_json, local_json) << directory << " from " << url;
  }
}

// The note that replaces what a listing would tell, and nothing else apart.
TEST_F(RemoteCheckTest, ShardedCheckpointInThreeRoundTripsWithANoteForWhatNeedsAListing) {
  CheckReport local_report = check_checkpoint(local("sharded").string());
  ASSERT_TRUE(local_report.sharded);
  auto reports_taken = check_remote(nginx().http_url("sharded"));
  ASSERT_EQ(reports_taken.size(), 1u);
  CheckReport remote_report = std::move(reports_taken.front());
  ASSERT_FALSE(remote_report.findings.empty());
  const Finding note = remote_report.findings.back();
  EXPECT_EQ(note.code, FindingCode::unlisted);
  EXPECT_EQ(note.severity, Severity::note);
  EXPECT_EQ(note.message,
            "the server lists no files: a .safetensors file that model.safetensors.index.json does not name is not seen");
  drop_unlisted_note(remote_report);
  std::vector<CheckReport> remote_reports;
  remote_reports.push_back(std::move(remote_report));
  std::vector<CheckReport> local_reports;
  local_reports.push_back(std::move(local_report));
  EXPECT_EQ(json_of(std::move(remote_reports)), json_of(std::move(local_reports)));
  // The layouts' five names and the two pickled weights at once (five
  // absent), then the four shards' headers at once.
  const auto log = nginx().take_log(11);
  ASSERT_EQ(log.size(), 11u);
  std::multiset<int> statuses;
  for (const auto& request : log) statuses.insert(request.status);
  EXPECT_EQ(statuses, (std::multiset<int>{200, 200, 206, 206, 206, 206, 404, 404, 404, 404, 404}));
  for (const auto& request : log) {
    if (request.status == 206) {
      EXPECT_EQ(request.range, "bytes=0-262143") << request.uri;
    }
  }
}

// Bytes handed out stay valid when a fuller read of the same file replaces
// them; a file is there only when the server gives it.
TEST_F(RemoteCheckTest, SourceKeepsWhatItHandedOutAndTellsWhatIsThere) {
  RemoteCheckpointSource source =
      RemoteCheckpointSource::under_base_url(*http_, nginx().http_url("examples/siglip-tiny"));
  const std::string file = test::read_file(local("examples/siglip-tiny/model.safetensors"));
  EXPECT_TRUE(source.exists("model.safetensors"));
  EXPECT_FALSE(source.exists("model.safetensors.index.json"));
  const auto header = source.read_header("model.safetensors");
  ASSERT_TRUE(header.has_value()) << header.error().message;
  EXPECT_EQ(header->file_size, file.size());
  const auto whole = source.read_whole("model.safetensors", kIndexFileCap);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(std::string(whole->bytes.begin(), whole->bytes.end()), file);
  EXPECT_EQ(std::string(header->bytes.begin(), header->bytes.end()), file.substr(0, header->bytes.size()));
  const auto absent = source.read_whole("config.json.missing", kConfigFileCap);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().kind, SourceFailure::Kind::absent);
  // Missing, as on disk, but said as the server said it.
  EXPECT_EQ(source_failure_message(absent.error(), "config.json.missing"),
            "reading config.json.missing from " + nginx().http_url("examples/siglip-tiny/config.json.missing") +
                ": HTTP 404, no such file");
  EXPECT_FALSE(source.list_files(".safetensors").has_value());
  // A probe and a header read are ranges, never the file; then the whole file, and the missing one.
  const auto log = nginx().take_log(5);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].range, "bytes=0-262143");
  EXPECT_EQ(log[2].range, "bytes=0-262143");
  EXPECT_EQ(log[3].range, "-");
  EXPECT_EQ(log[3].body_bytes, file.size());
}

TEST_F(RemoteCheckTest, MissingShardIsShardMissing) {
  const auto local_json = json_of(check_checkpoint_layouts(local("missing-shard").string()));
  auto reports = check_remote(nginx().https_url("missing-shard"));
  ASSERT_EQ(reports.size(), 1u);
  const auto missing = std::find_if(reports[0].findings.begin(), reports[0].findings.end(),
                                    [](const Finding& f) { return f.code == FindingCode::shard_missing; });
  ASSERT_NE(missing, reports[0].findings.end());
  const Finding shard_missing = *missing;
  EXPECT_EQ(shard_missing.message,
            "the index maps 1 tensor to model-00003-of-00004.safetensors, which is not in the directory");
  EXPECT_EQ(shard_missing.file, "model-00003-of-00004.safetensors");
  ASSERT_EQ(reports[0].findings.back().code, FindingCode::unlisted);
  drop_unlisted_note(reports[0]);
  EXPECT_EQ(json_of(std::move(reports)), local_json);
}

// The command: `tolva` hands the URL to tolva-remote, whose output is what the
// same files on disk give, the path and the note aside.
TEST_F(RemoteCheckTest, CommandChecksAUrlBesideADirectory) {
  const test::ScopedVariable remote("TOLVA_REMOTE_PROGRAM", TOLVA_REMOTE_PATH);
  const test::ScopedVariable ca("CURL_CA_BUNDLE", nginx().ca_file().c_str());
  const std::string url = nginx().https_url("examples/siglip-tiny");
  const std::string directory = local("examples/siglip-tiny").string();
  const test::CommandResult local_run = test::run_command(TOLVA_PATH, {"check", directory});
  ASSERT_EQ(local_run.exit_status, 0) << local_run.err;
  ASSERT_TRUE(local_run.out.starts_with(directory + "\n"));
  const std::string body = local_run.out.substr(directory.size());

  const test::CommandResult both = test::run_command(TOLVA_PATH, {"check", url, directory});
  EXPECT_EQ(both.exit_status, 0);
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(both.out, url + body + "\n" + directory + body);
}

TEST_F(RemoteCheckTest, CommandChecksAHubRepositoryAtARevision) {
  const test::ScopedVariable remote("TOLVA_REMOTE_PROGRAM", TOLVA_REMOTE_PATH);
  const test::ScopedVariable endpoint("TOLVA_HUB_ENDPOINT", nginx().http_url("").c_str());
  const std::string directory = local("examples/siglip-tiny").string();
  const test::CommandResult local_run = test::run_command(TOLVA_PATH, {"check", "--json", directory});
  ASSERT_EQ(local_run.exit_status, 0) << local_run.err;
  const std::string reference = "hub:google/siglip-tiny@v1";
  const test::CommandResult run = test::run_command(TOLVA_PATH, {"check", "--json", reference});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  const std::string local_path = "{\"path\":\"" + directory + "\"";
  ASSERT_TRUE(local_run.out.starts_with(local_path));
  EXPECT_EQ(run.out, "{\"path\":\"" + reference + "\"" + local_run.out.substr(local_path.size()));
  // A revision that the hub does not have: every file is absent.
  const test::CommandResult absent = test::run_command(TOLVA_PATH, {"check", "--quiet", "hub:google/siglip-tiny@v2"});
  EXPECT_EQ(absent.exit_status, 1);
  EXPECT_EQ(absent.out, "hub:google/siglip-tiny@v2: FAILED: 2 errors, 0 warnings\n");
}

TEST_F(RemoteCheckTest, CommandWithoutItsRemoteProgramSaysSo) {
  const test::ScopedVariable remote("TOLVA_REMOTE_PROGRAM", "/nonexistent/tolva-remote");
  const test::CommandResult run = test::run_command(TOLVA_PATH, {"check", "hub:google/siglip"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "tolva: URLs are read by /nonexistent/tolva-remote, which cannot be run: No such file or directory (os "
            "error 2)\n");
}

class RemoteFaultTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::FaultServer; }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_EQ(server->error(), ""); }

  static CheckReport check(const std::string& base) {
    auto http = HttpSource::create(test::quick_options());
    EXPECT_TRUE(http.has_value());
    RemoteCheckpointSource source = RemoteCheckpointSource::under_base_url(*http, base);
    return check_checkpoint(source);
  }

  static inline test::FaultServer* server = nullptr;
  test::NoProxies no_proxies_;
};

TEST_F(RemoteFaultTest, ServerErrorsAreRemoteFindingsWithWhatWasReadAndTheStatus) {
  const std::string base = server->url("unavailable/check");
  const CheckReport report = check(base + "/?token=secret");
  EXPECT_EQ(report.path, base + "/?token=secret");
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0].code, FindingCode::remote);
  EXPECT_EQ(report.findings[0].severity, Severity::error);
  EXPECT_EQ(report.findings[0].message,
            "reading config.json from " + base + "/config.json: HTTP 503 (after 3 tries)");
  EXPECT_EQ(report.findings[0].file, "config.json");
  EXPECT_EQ(report.findings[1].code, FindingCode::remote);
  EXPECT_EQ(report.findings[1].message, "reading the header of model.safetensors from " + base +
                                            "/model.safetensors: HTTP 503 (after 3 tries)");
  EXPECT_TRUE(report.findings[1].tensors_unread);
}

TEST_F(RemoteFaultTest, CommandReportsAServerErrorExactly) {
  const test::ScopedVariable remote("TOLVA_REMOTE_PROGRAM", TOLVA_REMOTE_PATH);
  const std::string base = server->url("unavailable/command");
  const test::CommandResult run =
      test::run_command(TOLVA_PATH, {"check", "--timeout", "5", "--quiet", base});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, base + ": FAILED: 2 errors, 0 warnings\n");
}

TEST_F(RemoteFaultTest, HtmlWhereJsonWasExpectedIsARemoteFinding) {
  const std::string base = server->url("login-page/check");
  const CheckReport report = check(base);
  ASSERT_FALSE(report.findings.empty());
  const Finding& config = report.findings[0];
  EXPECT_EQ(config.code, FindingCode::remote);
  EXPECT_TRUE(config.message.starts_with("reading config.json from " + base + "/config.json: HTTP 200, "))
      << config.message;
  EXPECT_NE(config.message.find("HTML"), std::string::npos) << config.message;
}

}  // namespace
}  // namespace tolva
