// A check of checkpoints served over HTTP(S): nginx serves the examples and
// checkpoints the writer makes, and each remote report must be the local one
// (the path aside); the fault server gives the answers a check must report.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <limits>
#include <set>
#include <thread>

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

// The same with each report's values.
std::vector<std::string> json_with_values(std::vector<CheckReport> reports) {
  std::vector<std::string> rendered;
  for (CheckReport& report : reports) {
    report.path.clear();
    rendered.push_back(cli::render_check_report_json(report, false, report.values ? &*report.values : nullptr));
  }
  return rendered;
}

// Random values with NaN, infinities, huge values and an all-zero matrix planted.
std::vector<TensorValues> planted_values() {
  const auto pattern = [](std::initializer_list<float> values) {
    return repeated_bytes(bytes_of(std::span<const float>(values.begin(), values.size())));
  };
  const float inf = std::numeric_limits<float>::infinity();
  return {
      {"vision_model.post_layernorm.weight", pattern({1.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f})},
      {"vision_model.encoder.layers.0.mlp.fc1.weight", pattern({0.5f, -inf, 0.25f, inf, 1e31f, -0.125f, 3.0f})},
      {"vision_model.encoder.layers.0.self_attn.q_proj.weight", repeated_bytes("")},
  };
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
  CheckpointOptions planted;
  planted.dtype = "F32";
  planted.fill = DataFill::random;
  planted.random_seed = 11;
  planted.values = planted_values();
  if (auto written = write_model_directory(root / "planted", Geometry::tiny(), planted); !written) {
    return written.error();
  }
  // Shards of two element types, tensors cut at every kind of place by the transfer's pieces.
  planted.text_tower = true;
  planted.shards.count = 3;
  planted.dtypes = {{"text_model.*", "BF16"}};
  if (auto written = write_model_directory(root / "planted-sharded", Geometry::tiny(), planted); !written) {
    return written.error();
  }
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

  std::vector<CheckReport> check_remote(const std::string& url, const CheckOptions& options = {}) {
    RemoteCheckpointSource source = RemoteCheckpointSource::under_base_url(*http_, url);
    return check_checkpoint_layouts(source, options);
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

// --values over HTTP: each weight file streamed once, and the report, values
// and findings included, that the same files give on disk.
TEST_F(RemoteCheckTest, ValuesStreamedOnceGiveTheLocalScan) {
  const CheckOptions values{.values = true};
  for (const std::string directory :
       {"planted", "planted-sharded", "examples/siglip-tiny", "examples/siglip-sharded-tiny"}) {
    std::vector<CheckReport> local_reports = check_checkpoint_layouts(local(directory).string(), values);
    ASSERT_EQ(local_reports.size(), 1u) << directory;
    ASSERT_TRUE(local_reports[0].values.has_value()) << directory;
    const std::vector<WeightFileSummary> files = local_reports[0].files;
    const bool https = directory.starts_with("planted-");
    std::vector<CheckReport> remote_reports =
        check_remote(https ? nginx().https_url(directory) : nginx().http_url(directory), values);
    ASSERT_EQ(remote_reports.size(), 1u) << directory;
    if (remote_reports[0].sharded) drop_unlisted_note(remote_reports[0]);
    EXPECT_EQ(json_with_values(std::move(remote_reports)), json_with_values(std::move(local_reports))) << directory;

    // Besides the header's range, one whole read of each weight file (its
    // line may come a moment after the client has every byte).
    const auto whole_reads_of = [](const std::vector<test::LoggedRequest>& log, const std::string& name) {
      return std::count_if(log.begin(), log.end(), [&](const test::LoggedRequest& request) {
        return request.uri.ends_with("/" + name) && request.range == "-";
      });
    };
    const auto log = nginx().take_log_until([&](const std::vector<test::LoggedRequest>& taken) {
      return std::all_of(files.begin(), files.end(),
                         [&](const WeightFileSummary& file) { return whole_reads_of(taken, file.name) > 0; });
    });
    for (const WeightFileSummary& file : files) {
      std::size_t whole_reads = 0;
      for (const auto& request : log) {
        if (!request.uri.ends_with("/" + file.name) || request.range != "-") continue;
        ++whole_reads;
        EXPECT_EQ(request.status, 200) << file.name;
        EXPECT_EQ(request.body_bytes, file.bytes) << file.name;
      }
      EXPECT_EQ(whole_reads, 1u) << directory << "/" << file.name;
    }
  }
  // What was planted is found.
  const std::string planted = json_with_values(check_checkpoint_layouts(local("planted").string(), values))[0];
  for (const char* code : {R"("code":"nan")", R"("code":"inf")", R"("code":"huge-values")", R"("code":"all-zero")"}) {
    EXPECT_NE(planted.find(code), std::string::npos) << code;
  }
}

// Progress of a streamed scan: from the calling thread, rising to the total
// of the values' bytes; a cancel from it stops the check, which says so.
TEST_F(RemoteCheckTest, StreamedValuesReportProgressAndStopWhenCancelled) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  CheckOptions options{.values = true};
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    calls.emplace_back(done, total);
  };
  auto reports = check_remote(nginx().http_url("planted-sharded"), options);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].values.has_value());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(reports[0].values->scanned_bytes, reports[0].values->scanned_bytes));
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);

  std::atomic<bool> cancel{false};
  options.cancel = &cancel;
  options.progress = [&](std::uint64_t, std::uint64_t) { cancel = true; };
  reports = check_remote(nginx().http_url("planted-sharded"), options);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].cancelled);
  EXPECT_FALSE(reports[0].values.has_value());
}

// The command: a URL's --values report is the directory's, exactly, in text and JSON.
TEST_F(RemoteCheckTest, CommandChecksValuesOverAUrlAsOnDisk) {
  const test::ScopedVariable remote("TOLVA_REMOTE_PROGRAM", TOLVA_REMOTE_PATH);
  const std::string url = nginx().http_url("planted");
  const std::string directory = local("planted").string();
  for (const bool json : {false, true}) {
    std::vector<std::string> local_arguments = {"check", "--values", directory};
    std::vector<std::string> remote_arguments = {"check", "--values", url};
    if (json) {
      local_arguments.insert(local_arguments.begin() + 1, "--json");
      remote_arguments.insert(remote_arguments.begin() + 1, "--json");
    }
    const test::CommandResult local_run = test::run_command(TOLVA_PATH, local_arguments);
    ASSERT_EQ(local_run.exit_status, 1) << local_run.err;
    const test::CommandResult run = test::run_command(TOLVA_PATH, remote_arguments);
    EXPECT_EQ(run.exit_status, local_run.exit_status);
    EXPECT_EQ(run.err, local_run.err);
    std::string expected = local_run.out;
    for (std::size_t at = expected.find(directory); at != std::string::npos; at = expected.find(directory, at)) {
      expected.replace(at, directory.size(), url);
      at += url.size();
    }
    EXPECT_EQ(run.out, expected);
  }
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

// A shard whose body breaks off or stalls every time: a remote finding for
// it, with the URL without its token; the other shard's values are still
// reported.
struct BrokenShard {
  std::string fault;
  std::string error;  // after the URL
};

class BrokenShardTest : public RemoteFaultTest, public testing::WithParamInterface<BrokenShard> {};

TEST_P(BrokenShardTest, IsARemoteFindingAndTheOtherShardIsScanned) {
  const std::string base = server->url(GetParam().fault + "/check");
  auto http = HttpSource::create(test::quick_options());
  ASSERT_TRUE(http.has_value());
  RemoteCheckpointSource source = RemoteCheckpointSource::under_base_url(*http, base + "/?token=secret");
  const CheckReport report = check_checkpoint(source, CheckOptions{.values = true});
  ASSERT_FALSE(report.cancelled);
  const auto cut = std::find_if(report.findings.begin(), report.findings.end(), [](const Finding& f) {
    return f.code == FindingCode::remote && f.file == "model-00002-of-00002.safetensors";
  });
  ASSERT_NE(cut, report.findings.end());
  EXPECT_EQ((*cut).message, "reading model-00002-of-00002.safetensors from " + base +
                                "/model-00002-of-00002.safetensors: " + GetParam().error);
  const auto nan = std::find_if(report.findings.begin(), report.findings.end(),
                                [](const Finding& f) { return f.code == FindingCode::nan; });
  ASSERT_NE(nan, report.findings.end());
  EXPECT_EQ((*nan).message, "a holds 1 NaN value of 4");
  ASSERT_TRUE(report.values.has_value());
  ASSERT_EQ(report.values->tensors.size(), 1u);
  EXPECT_EQ(report.values->tensors[0].name, "a");
  EXPECT_EQ(report.values->scanned_bytes, 16u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenShardTest,
    testing::Values(
        // Each try resumes where the last stopped, and gets half of what is left.
        BrokenShard{"cut-values",
                    "HTTP 206, the body ended after 50010 bytes of the 100020 bytes announced (after 3 tries)"},
        BrokenShard{"stall-values", "HTTP 206, stall timeout: nothing received for 1 s (after 3 tries)"}));

// A cancel stops a stalled transfer at once, not after its stall time.
TEST_F(RemoteFaultTest, CancelStopsAStalledStream) {
  std::atomic<bool> cancel{false};
  auto options = test::quick_options();
  options.stall_timeout = std::chrono::seconds(60);
  options.cancel = &cancel;
  auto http = HttpSource::create(options);
  ASSERT_TRUE(http.has_value());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto streamed = http->stream_file(server->url("stall/cancel"), "the file",
                                          [](std::span<const std::uint8_t>, std::uint64_t, std::uint64_t) { return true; });
  const auto waited = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().kind, RemoteErrorKind::stopped);
  // The stall lasts 30 s and its timeout is 60 s: only the cancel ends it this early.
  EXPECT_LT(waited, std::chrono::seconds(10));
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
