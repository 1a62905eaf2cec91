// `tolva check` run as a separate process on checkpoints written into a
// temporary directory; standard output, standard error and the exit status
// compared exactly. The command runs inside that directory, so every path it
// prints is the relative one it was given.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <sstream>

#include "command_runner.hpp"
#include "temporary_directory.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva::cli::testing {
namespace {

using tolva::testing::TemporaryDirectory;
namespace fs = std::filesystem;

// The small full model most cases start from: F32, text tower of 64 tokens and 16 positions.
CheckpointOptions tiny_full_model() {
  // Every other option keeps its CheckpointOptions default, and each finding case below changes
  // one thing from this starting point.
  CheckpointOptions options;
  options.dtype = "F32";
  options.text_tower = true;
  options.text.vocab_size = 64;
  options.text.max_position_embeddings = 16;
  return options;
}

// The expected messages name model-0000N-of-00002 files, so they rest on this default count of
// two.
CheckpointOptions tiny_sharded(std::uint32_t count = 2) {
  CheckpointOptions options = tiny_full_model();
  options.shards.count = count;
  return options;
}

// All tests share one temporary directory for the whole suite, and each model is written under it
// by name. Because make reuses a name that exists, "tiny" is written once and shared by many
// tests. For the same reason two different configurations must never share a name.
class CheckCommandTest : public ::testing::Test {
 public:
  // Made once per suite, not once per test, so models written by one test stay for the later ones.
  static void SetUpTestSuite() { directory_ = new TemporaryDirectory(); }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }

  static fs::path path_of(const std::string& name) { return directory_->path() / name; }

  // Writes a model directory `name` (once: later calls with the same name reuse it).
  static std::string make(const std::string& name, const CheckpointOptions& options = tiny_full_model(),
                          const Geometry& geometry = Geometry::tiny()) {
    // A second call with the same name but other options returns the old directory unchanged.
    if (!fs::exists(path_of(name))) {
      auto written = write_model_directory(path_of(name), geometry, options);
      // EXPECT, not ASSERT: a failed write is reported and the test carries on, with the run
      // reporting whatever files are absent.
      EXPECT_TRUE(written) << name << ": " << written.error();
    }
    // The name stays relative: tolva runs with directory_ as its working directory, so the reports
    // print exactly this name.
    return name;
  }

  // Used to replace one file of a model that make has already written, such as its config.json or
  // its index.
  static void write_file(const std::string& relative, const std::string& content) {
    directory_->write(relative, content);
  }

  // The other StandardOutput values are used below to give the program a broken pipe, a closed
  // standard output or a full device instead of a capture.
  static RunResult tolva(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                         StandardOutput output = StandardOutput::captured) {
    return run_program(TOLVA_PATH, arguments, environment, directory_->str(), output);
  }

  static TemporaryDirectory* directory_;
};
TemporaryDirectory* CheckCommandTest::directory_ = nullptr;

// The "findings" array of a --json line.
std::string findings_of(const std::string& line) {
  // 11 is the length of "findings": with its quotes and colon. The last 2 characters dropped are
  // the object's closing brace and the line's newline. Example: for the line {"findings":[]}
  // followed by a newline, of size 16, start is 1 and substr(12, 16 - 1 - 13) gives "[]". A line
  // without the key yields a marker that no expected array can equal.
  const std::size_t start = line.find("\"findings\":");
  return start == std::string::npos ? "<no findings key>" : line.substr(start + 11, line.size() - start - 11 - 2);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Counts matches that do not overlap, since each search resumes after the previous match: "aa"
  // occurs twice in "aaaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Every "key" of the config-default notes, in order.
std::vector<std::string> defaulted_keys(const std::string& line) {
  // Compiled once because it is static. It matches only notes whose fields come in this exact
  // order and whose message holds no quote; group 1 is the key.
  static const std::regex note(R"re("code":"config-default","message":"[^"]*","tensor":null,"file":"config.json","key":"([^"]+)")re");
  std::vector<std::string> keys;
  for (auto match = std::sregex_iterator(line.begin(), line.end(), note); match != std::sregex_iterator(); ++match) {
    keys.push_back((*match)[1]);
  }
  return keys;
}


// The two notes of the writer's configuration, which leaves vision_use_head
// and projection_size to their defaults.
const std::string kUsualNotes =
    R"j(,{"severity":"note","code":"config-default","message":"vision_config.vision_use_head is not set; )j"
    R"j(the default true is used","tensor":null,"file":"config.json","key":"vision_config.vision_use_head",)j"
    R"j("expected":null,"found":null},)j"
    R"j({"severity":"note","code":"config-default","message":"text_config.projection_size is not set; )j"
    R"j(the default 16 is used","tensor":null,"file":"config.json","key":"text_config.projection_size",)j"
    R"j("expected":null,"found":null}])j";

// One row of the table: a finding code, how to build a directory that shows it, and the run's
// exact status and findings.
struct FindingCase {
  std::string code;
  std::function<std::string()> make;  // writes the directory, returns its name
  int status;
  std::string findings;  // the "findings" array of the --json line, exactly
};

// The make functions run only inside the test loop, so directories are written when the test runs
// and not when the table is built.
std::vector<FindingCase> finding_cases() {
  using Make = std::function<std::string()>;
  // The change is captured by copy ([=]) because the returned function is called after this lambda
  // has returned.
  const auto with = [](const std::string& name, const std::function<void(CheckpointOptions&)>& change) -> Make {
    return [=] {
      CheckpointOptions options = tiny_full_model();
      change(options);
      return CheckCommandTest::make(name, options);
    };
  };
  // Like with, but starting from the two-shard model and changing only its shard options.
  const auto sharded_with = [](const std::string& name, const std::function<void(ShardOptions&)>& change) -> Make {
    return [=] {
      CheckpointOptions options = tiny_sharded();
      change(options.shards);
      return CheckCommandTest::make(name, options);
    };
  };
  // A complete checkpoint whose config.json is then replaced.
  const auto config = [](const std::string& name, const std::string& text) -> Make {
    return [=] {
      CheckCommandTest::make(name);
      CheckCommandTest::write_file(name + "/config.json", text);
      return name;
    };
  };
  // Status 1 goes with each case that has an error; cases with only warnings and notes expect 0.
  return {
      {"io", [] { return std::string("no-such-model"); }, 1,
       R"j([{"severity":"error","code":"io","message":"cannot open config.json: No such file or directory (os error 2)","tensor":null,"file":"config.json","key":null,"expected":null,"found":null},)j"
       R"j({"severity":"error","code":"io","message":"cannot open model.safetensors: No such file or directory (os error 2), and there is no model.safetensors.index.json of shards either","tensor":null,"file":"model.safetensors","key":null,"expected":null,"found":null}])j"},
      {"io", [] {
         // config.json stays in place, so the usual two config notes still follow the error; in
         // the first case nothing could be read, so there are no notes.
         CheckCommandTest::make("config-only");
         fs::remove(CheckCommandTest::path_of("config-only/model.safetensors"));
         return std::string("config-only");
       }, 1,
       R"j([{"severity":"error","code":"io","message":"cannot open model.safetensors: No such file or directory (os error 2), and there is no model.safetensors.index.json of shards either","tensor":null,"file":"model.safetensors","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"config-json", config("config-json", "{\"model_type\": \"siglip\",\n \"vision_config\": {\"hidden_size\": \"16\"}}"), 1,
       R"j([{"severity":"error","code":"config-json","message":"Error(\"invalid type: string \\\"16\\\", expected u64\", line: 2, column: 38)","tensor":null,"file":"config.json","key":null,"expected":null,"found":null}])j"},
      {"config-json", config("config-json-syntax", "{\"model_type\": \"siglip\", \"vision_config\": {]}"), 1,
       R"j([{"severity":"error","code":"config-json","message":"Error(\"key must be a string\", line: 1, column: 44)","tensor":null,"file":"config.json","key":null,"expected":null,"found":null}])j"},
      {"config-weights-mismatch", config("config-model-type", "{\"model_type\": \"clip\", \"vision_config\": {}}"), 1,
       R"j([{"severity":"error","code":"config-weights-mismatch","message":"config.json says model_type \"clip\", but the weights are SigLIP's (vision_model.head.probe [1, 1, 16], no class embedding): the configuration belongs to another checkpoint; use the config.json published with these weights, model_type \"siglip\"","tensor":null,"file":"config.json","key":"model_type","expected":"clip","found":"siglip"}])j"},
      {"config-model-type", config("config-no-model-type", "{\"text_config\": {}}"), 1,
       R"j([{"severity":"error","code":"config-model-type","message":"config.json has no \"model_type\" and no \"vision_config\" to tell its layout","tensor":null,"file":"config.json","key":"model_type","expected":null,"found":null}])j"},
      {"config-invalid", [] {
         // Three heads divide neither tower's hidden size of 16, so one config-invalid error comes
         // from each tower.
         Geometry geometry = Geometry::tiny();
         geometry.num_attention_heads = 3;
         return CheckCommandTest::make("config-invalid", tiny_full_model(), geometry);
       }, 1,
       R"j([{"severity":"error","code":"config-invalid","message":"vision_config.hidden_size 16 is not a multiple of vision_config.num_attention_heads 3","tensor":null,"file":"config.json","key":"vision_config.num_attention_heads","expected":null,"found":null},)j"
       R"j({"severity":"error","code":"config-invalid","message":"text_config.hidden_size 16 is not a multiple of text_config.num_attention_heads 3","tensor":null,"file":"config.json","key":"text_config.num_attention_heads","expected":null,"found":null})j" + kUsualNotes},
      {"config-invalid", config("config-overflow", "{\"model_type\": \"siglip_vision_model\", \"hidden_size\": 4294967296, "
                                                   "\"intermediate_size\": 4294967296, \"num_attention_heads\": 1}"), 1,
       R"j([{"severity":"error","code":"config-invalid","message":"the shape of vision_model.encoder.layers.0.self_attn.q_proj.weight overflows 64 bits","tensor":null,"file":"config.json","key":null,"expected":null,"found":null},)j"
       R"j({"severity":"note","code":"config-default","message":"num_hidden_layers is not set; the default 12 is used","tensor":null,"file":"config.json","key":"num_hidden_layers","expected":null,"found":null},)j"
       R"j({"severity":"note","code":"config-default","message":"num_channels is not set; the default 3 is used","tensor":null,"file":"config.json","key":"num_channels","expected":null,"found":null},)j"
       R"j({"severity":"note","code":"config-default","message":"image_size is not set; the default 224 is used","tensor":null,"file":"config.json","key":"image_size","expected":null,"found":null},)j"
       R"j({"severity":"note","code":"config-default","message":"patch_size is not set; the default 16 is used","tensor":null,"file":"config.json","key":"patch_size","expected":null,"found":null},)j"
       R"j({"severity":"note","code":"config-default","message":"layer_norm_eps is not set; the default 1e-6 is used","tensor":null,"file":"config.json","key":"layer_norm_eps","expected":null,"found":null},)j"
       R"j({"severity":"note","code":"config-default","message":"vision_use_head is not set; the default true is used","tensor":null,"file":"config.json","key":"vision_use_head","expected":null,"found":null}])j"},
      {"header", [] {
         CheckCommandTest::make("header");
         // Seven bytes cannot hold the 8-byte header length that a safetensors file starts with,
         // hence HeaderTooSmall.
         fs::resize_file(CheckCommandTest::path_of("header/model.safetensors"), 7);
         return std::string("header");
       }, 1,
       R"j([{"severity":"error","code":"header","message":"SafeTensors(HeaderTooSmall); the tensors of model.safetensors cannot be checked","tensor":null,"file":"model.safetensors","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"index-json", [] {
         CheckCommandTest::make("index-json", tiny_sharded());
         // The value 5 in weight_map is not a file name, so parsing the index fails at its line
         // and column.
         CheckCommandTest::write_file("index-json/model.safetensors.index.json", "{\"weight_map\": {\"a\": 5}}");
         return std::string("index-json");
       }, 1,
       R"j([{"severity":"error","code":"index-json","message":"Error(\"invalid type: integer `5`, expected a string\", line: 1, column: 23)","tensor":null,"file":"model.safetensors.index.json","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"shard-missing", sharded_with("shard-missing", [](ShardOptions& shards) { shards.drop = {2}; }), 1,
       R"j([{"severity":"error","code":"shard-missing","message":"the index maps 49 tensors to model-00002-of-00002.safetensors, which is not in the directory","tensor":null,"file":"model-00002-of-00002.safetensors","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"index-tensor-missing", sharded_with("index-tensor-missing", [](ShardOptions& shards) {
         // The index names the second shard for this tensor while the tensor itself stays in the
         // first, as the expected message says.
         shards.misplace = {"vision_model.post_layernorm.bias"};
       }), 1,
       R"j([{"severity":"error","code":"index-tensor-missing","message":"the index maps vision_model.post_layernorm.bias to model-00002-of-00002.safetensors, whose header lacks it (it is in model-00001-of-00002.safetensors)","tensor":"vision_model.post_layernorm.bias","file":"model-00002-of-00002.safetensors","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"duplicate-tensor", sharded_with("duplicate-tensor", [](ShardOptions& shards) {
         // The tensor is written into both shards, and the finding is tied to the later shard
         // file.
         shards.duplicate = {"vision_model.post_layernorm.bias"};
       }), 1,
       R"j([{"severity":"error","code":"duplicate-tensor","message":"vision_model.post_layernorm.bias is in both model-00001-of-00002.safetensors and model-00002-of-00002.safetensors","tensor":"vision_model.post_layernorm.bias","file":"model-00002-of-00002.safetensors","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"missing-tensor", with("missing-tensors", [](CheckpointOptions& options) {
         // The options list the tensors in another order than the expected findings do: the
         // findings follow the architecture's order, from the patch embedding through the layers
         // and the text head to logit_bias.
         options.omit = {"text_model.head.bias", "vision_model.encoder.layers.1.mlp.fc2.weight",
                         "vision_model.embeddings.patch_embedding.bias", "logit_bias"};
       }), 1,
       R"j([{"severity":"error","code":"missing-tensor","message":"vision_model.embeddings.patch_embedding.bias [16] is missing","tensor":"vision_model.embeddings.patch_embedding.bias","file":"model.safetensors","key":null,"expected":[16],"found":null},)j"
       R"j({"severity":"error","code":"missing-tensor","message":"vision_model.encoder.layers.1.mlp.fc2.weight [16, 32] is missing","tensor":"vision_model.encoder.layers.1.mlp.fc2.weight","file":"model.safetensors","key":null,"expected":[16,32],"found":null},)j"
       R"j({"severity":"error","code":"missing-tensor","message":"text_model.head.bias [16] is missing","tensor":"text_model.head.bias","file":"model.safetensors","key":null,"expected":[16],"found":null},)j"
       R"j({"severity":"error","code":"missing-tensor","message":"logit_bias [1] is missing","tensor":"logit_bias","file":"model.safetensors","key":null,"expected":[1],"found":null})j" + kUsualNotes},
      {"wrong-shape", with("wrong-shape", [](CheckpointOptions& options) {
         // One tensor gets 17 where the architecture wants 16; expected and found carry the two
         // shapes as arrays.
         options.shapes = {{"vision_model.embeddings.patch_embedding.bias", {17}}};
       }), 1,
       R"j([{"severity":"error","code":"wrong-shape","message":"vision_model.embeddings.patch_embedding.bias has shape [17], expected [16]","tensor":"vision_model.embeddings.patch_embedding.bias","file":"model.safetensors","key":null,"expected":[16],"found":[17]})j" + kUsualNotes},
      {"non-float", with("non-float", [](CheckpointOptions& options) {
         // An integer element type on a parameter is an error and not just a mixed-type warning.
         options.dtypes = {{"vision_model.post_layernorm.weight", "I32"}};
       }), 1,
       R"j([{"severity":"error","code":"non-float","message":"vision_model.post_layernorm.weight has element type I32; a parameter must be floating point","tensor":"vision_model.post_layernorm.weight","file":"model.safetensors","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"index-unlisted", sharded_with("index-unlisted", [](ShardOptions& shards) {
         // A tensor left out of the index is only a warning, so the status is 0.
         shards.unlist = {"logit_scale"};
       }), 0,
       R"j([{"severity":"warning","code":"index-unlisted","message":"logit_scale is in model-00002-of-00002.safetensors but model.safetensors.index.json does not list it","tensor":"logit_scale","file":"model-00002-of-00002.safetensors","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"index-total-size", sharded_with("index-total-size", [](ShardOptions& shards) { shards.total_size = 12; }), 0,
       R"j([{"severity":"warning","code":"index-total-size","message":"metadata.total_size is 12 but the tensors of the shards hold 64264 bytes","tensor":null,"file":"model.safetensors.index.json","key":"metadata.total_size","expected":null,"found":null})j" + kUsualNotes},
      {"shard-unreferenced", sharded_with("shard-unreferenced", [](ShardOptions& shards) {
         // An extra weight file that the index does not name is a warning and does not fail the
         // check.
         shards.stray_files = {"model-old.safetensors"};
       }), 0,
       R"j([{"severity":"warning","code":"shard-unreferenced","message":"model-old.safetensors is in the directory but model.safetensors.index.json does not name it","tensor":null,"file":"model-old.safetensors","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"index-ignored", sharded_with("index-ignored", [](ShardOptions& shards) { shards.single_file_too = true; }), 0,
       R"j([{"severity":"warning","code":"index-ignored","message":"model.safetensors is present, so it is checked and model.safetensors.index.json is ignored","tensor":null,"file":"model.safetensors.index.json","key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"unexpected-tensor", with("unexpected-tensor", [](CheckpointOptions& options) {
         // The two extras are reported sorted by name, extra_scale first, not in option order. The
         // scalar {} shows as [] and as found: [].
         options.extra = {{"vision_model.adapter.weight", "F32", {2, 2}}, {"extra_scale", "F32", {}}};
       }), 0,
       R"j([{"severity":"warning","code":"unexpected-tensor","message":"extra_scale [] is not a tensor of this architecture","tensor":"extra_scale","file":"model.safetensors","key":null,"expected":null,"found":[]},)j"
       R"j({"severity":"warning","code":"unexpected-tensor","message":"vision_model.adapter.weight [2, 2] is not a tensor of this architecture","tensor":"vision_model.adapter.weight","file":"model.safetensors","key":null,"expected":null,"found":[2,2]})j" + kUsualNotes},
      {"mixed-dtype", with("mixed-dtype", [](CheckpointOptions& options) {
         // Every text_model tensor becomes BF16, so the warning counts the two types: 38 BF16
         // tensors against 50 F32.
         options.dtypes = {{"text_model.*", "BF16"}};
       }), 0,
       R"j([{"severity":"warning","code":"mixed-dtype","message":"parameters are in 2 floating-point types: BF16 (38 tensors), F32 (50 tensors)","tensor":null,"file":null,"key":null,"expected":null,"found":null})j" + kUsualNotes},
      {"pickle-only", with("pickle-only", [](CheckpointOptions& options) { options.pickle = PickleFiles::only; }), 1,
       
       R"j([{"severity":"error","code":"pickle-only","message":"the only weights are pytorch_model.bin, a pickled PyTorch file; it is not opened, because loading a pickle can run any code: convert it to safetensors (model.safetensors) on a machine you trust with it, then check again","tensor":null,"file":"pytorch_model.bin","key":null,"expected":null,"found":null},{"severity":"note","code":"config-default","message":"vision_config.vision_use_head is not set; the default true is used","tensor":null,"file":"config.json","key":"vision_config.vision_use_head","expected":null,"found":null},{"severity":"note","code":"config-default","message":"text_config.projection_size is not set; the default 16 is used","tensor":null,"file":"config.json","key":"text_config.projection_size","expected":null,"found":null}])j"},
      {"pickle-only", [] {
         // Starts from default options, not tiny_full_model, in the open_clip format. The file
         // names in the message and the single note about open_clip_config.json differ from the
         // transformers case.
         CheckpointOptions options;
         options.format = CheckpointFormat::open_clip;
         options.pickle = PickleFiles::only;
         return CheckCommandTest::make("pickle-only-open-clip", options);
       }, 1, 
       
       R"j([{"severity":"error","code":"pickle-only","message":"the only weights are open_clip_pytorch_model.bin, a pickled PyTorch file; it is not opened, because loading a pickle can run any code: convert it to safetensors (open_clip_model.safetensors) on a machine you trust with it, then check again","tensor":null,"file":"open_clip_pytorch_model.bin","key":null,"expected":null,"found":null},{"severity":"note","code":"config-default","message":"model_cfg.text_cfg.mlp_ratio is not set; the default 4.0 is used","tensor":null,"file":"open_clip_config.json","key":"model_cfg.text_cfg.mlp_ratio","expected":null,"found":null}])j"},
      {"not-siglip", [] {
         // A vision-only configuration with CLIP weights.
         CheckpointOptions options;
         options.layout = ConfigLayout::siglip_vision_model;
         options.clip = true;
         Geometry geometry = Geometry::tiny();
         // With patch 8, image 48 gives 6 × 6 = 36 patches plus the class token: the 37 positions
         // in the message. The next case keeps image 32, which gives 4 × 4 + 1 = 17.
         geometry.image_size = 48;
         return CheckCommandTest::make("clip-vision", options, geometry);
       }, 1, 
       R"j([{"severity":"error","code":"not-siglip","message":"model_type \"clip_vision_model\", class embedding `vision_model.embeddings.class_embedding` and 37 positions (6 × 6 patches and the class token): this is a CLIP vision tower, not SigLIP; load it as CLIP, or fetch the SigLIP checkpoint that was meant","tensor":"vision_model.embeddings.class_embedding","file":"config.json","key":"model_type","expected":null,"found":null}])j"},
      {"not-siglip", with("clip-model", [](CheckpointOptions& options) { options.clip = true; }), 1, 
       R"j([{"severity":"error","code":"not-siglip","message":"model_type \"clip\", class embedding `vision_model.embeddings.class_embedding` and 17 positions (4 × 4 patches and the class token): this is a CLIP image-text model, not SigLIP; load it as CLIP, or fetch the SigLIP checkpoint that was meant","tensor":"vision_model.embeddings.class_embedding","file":"config.json","key":"model_type","expected":null,"found":null}])j"},
      {"not-siglip", [] {
         // In the timm format the diagnosis names the architecture and sums up the shape findings
         // it explains (1 wrong shape, 1 missing, 3 unexpected) instead of listing them. Its 197
         // positions are 14 × 14 + 1.
         CheckpointOptions options;
         options.format = CheckpointFormat::timm;
         options.clip = true;
         return CheckCommandTest::make("clip-timm", options);
       }, 1, 
       
       R"j([{"severity":"error","code":"not-siglip","message":"architecture \"vit_base_patch16_clip_224\", class embedding `cls_token` and 197 positions (14 × 14 patches and the class token): this is a CLIP vision tower, not SigLIP; load it as CLIP, or fetch the SigLIP checkpoint that was meant (explains 1 wrong-shape tensor, 1 missing tensor and 3 unexpected tensors)","tensor":"cls_token","file":null,"key":null,"expected":null,"found":null}])j"},
      {"not-siglip", [] {
         // The open_clip diagnosis has no model_type to quote, so the message starts at the class
         // embedding.
         CheckpointOptions options;
         options.format = CheckpointFormat::open_clip;
         options.clip = true;
         return CheckCommandTest::make("clip-open-clip", options);
       }, 1, 
       R"j([{"severity":"error","code":"not-siglip","message":"class embedding `visual.class_embedding` and 197 positions (14 × 14 patches and the class token): this is a CLIP image-text model, not SigLIP; load it as CLIP, or fetch the SigLIP checkpoint that was meant","tensor":"visual.class_embedding","file":null,"key":null,"expected":null,"found":null}])j"},
      {"not-siglip", [] {
         // CLIP's weights under a SigLIP configuration: no list of shape errors.
         CheckpointOptions options = tiny_full_model();
         // CLIP weights are written first, and their config.json is then replaced by a SigLIP one
         // with the same tiny geometry and text options. The 22 shape findings this causes are
         // folded into the one not-siglip error.
         options.clip = true;
         CheckCommandTest::make("clip-under-siglip-config", options);
         ConfigOptions siglip;
         siglip.text = tiny_full_model().text;
         CheckCommandTest::write_file("clip-under-siglip-config/config.json", config_json(Geometry::tiny(), siglip));
         return std::string("clip-under-siglip-config");
       }, 1, 
       R"j([{"severity":"error","code":"not-siglip","message":"class embedding `vision_model.embeddings.class_embedding` and 17 positions (4 × 4 patches and the class token): this is a CLIP image-text model, not SigLIP; load it as CLIP, or fetch the SigLIP checkpoint that was meant (explains 2 wrong-shape tensors, 15 missing tensors and 5 unexpected tensors)","tensor":"vision_model.embeddings.class_embedding","file":null,"key":null,"expected":null,"found":null},{"severity":"note","code":"config-default","message":"vision_config.vision_use_head is not set; the default true is used","tensor":null,"file":"config.json","key":"vision_config.vision_use_head","expected":null,"found":null},{"severity":"note","code":"config-default","message":"text_config.projection_size is not set; the default 16 is used","tensor":null,"file":"config.json","key":"text_config.projection_size","expected":null,"found":null}])j"},
      {"not-siglip", config("not-siglip-bert", "{\"model_type\": \"bert\", \"hidden_size\": 16}"), 1, 
       R"j([{"severity":"error","code":"not-siglip","message":"model_type \"bert\" names another kind of model, not a SigLIP layout (expected \"siglip\", \"siglip_vision_model\", \"siglip2\" or \"siglip2_vision_model\"); check it with a tool for that model","tensor":null,"file":"config.json","key":"model_type","expected":null,"found":null}])j"},
      {"config-weights-mismatch", with("image-size-mismatch", [](CheckpointOptions& options) {
         // The config says image 48, which at patch 8 means 6 × 6 = 36 positions. The weights hold
         // 16 = 4 × 4 positions, which points back to image 32: expected 48, found 32.
         options.config_geometry = Geometry::tiny();
         options.config_geometry->image_size = 48;
       }), 1, 
       R"j([{"severity":"error","code":"config-weights-mismatch","message":"config.json says vision_config.image_size 48 (36 positions at patch 8); the weights hold 16 positions (vision_model.embeddings.position_embedding.weight [16, 16]): image_size 32 (explains 1 wrong-shape tensor)","tensor":"vision_model.embeddings.position_embedding.weight","file":"config.json","key":"vision_config.image_size","expected":48,"found":32},{"severity":"note","code":"config-default","message":"vision_config.vision_use_head is not set; the default true is used","tensor":null,"file":"config.json","key":"vision_config.vision_use_head","expected":null,"found":null},{"severity":"note","code":"config-default","message":"text_config.projection_size is not set; the default 16 is used","tensor":null,"file":"config.json","key":"text_config.projection_size","expected":null,"found":null}])j"},
      {"config-weights-mismatch", with("naflex-config-fixed-weights", [](CheckpointOptions& options) {
         // The config claims the siglip2 layout while the weights keep the fixed-resolution
         // convolution and square position table, which the error explains.
         options.config_layout = ConfigLayout::siglip2;
       }), 1, 
       R"j([{"severity":"error","code":"config-weights-mismatch","message":"config.json says model_type siglip2 (NaFlex: patches flattened, any resolution), but the weights hold a convolution patch embedding vision_model.embeddings.patch_embedding.weight [16, 3, 8, 8] and a square table of 16 positions: they are a fixed-resolution checkpoint; fixed-resolution SigLIP2 checkpoints are published as model_type siglip with image_size 32 (explains 1 wrong-shape tensor)","tensor":"vision_model.embeddings.patch_embedding.weight","file":"config.json","key":"model_type","expected":"siglip2","found":"siglip"},{"severity":"note","code":"config-default","message":"vision_config.vision_use_head is not set; the default true is used","tensor":null,"file":"config.json","key":"vision_config.vision_use_head","expected":null,"found":null},{"severity":"note","code":"config-default","message":"text_config.projection_size is not set; the default 16 is used","tensor":null,"file":"config.json","key":"text_config.projection_size","expected":null,"found":null}])j"},
      {"config-default", with("config-default", [](CheckpointOptions& options) {
         // The writer leaves out the two keys named here. vision_use_head and projection_size are
         // never written, so there are four notes, ordered vision before text.
         options.omit_keys = {"vision_config.num_channels", "text_config.max_position_embeddings"};
         // Set to 64 so that the weights match the default the note names; otherwise the text
         // positions would give a config-weights-mismatch error.
         options.text.max_position_embeddings = 64;
       }), 0,
       R"j([{"severity":"note","code":"config-default","message":"vision_config.num_channels is not set; the default 3 is used","tensor":null,"file":"config.json","key":"vision_config.num_channels","expected":null,"found":null},)j"
       R"j({"severity":"note","code":"config-default","message":"vision_config.vision_use_head is not set; the default true is used","tensor":null,"file":"config.json","key":"vision_config.vision_use_head","expected":null,"found":null},)j"
       R"j({"severity":"note","code":"config-default","message":"text_config.max_position_embeddings is not set; the default 64 is used","tensor":null,"file":"config.json","key":"text_config.max_position_embeddings","expected":null,"found":null},)j"
       R"j({"severity":"note","code":"config-default","message":"text_config.projection_size is not set; the default 16 is used","tensor":null,"file":"config.json","key":"text_config.projection_size","expected":null,"found":null}])j"},
  };
}

// For each case: exact status and findings array, nothing on standard error, a line starting with
// the path and the matching ok flag, and one newline in all, so the whole report is a single JSON
// line.
TEST_F(CheckCommandTest, EveryFindingCodeWithItsExactJsonFields) {
  for (const FindingCase& c : finding_cases()) {
    const std::string directory = c.make();
    const RunResult run = tolva({"check", "--json", directory});
    EXPECT_EQ(run.status, c.status) << c.code << " in " << directory;
    EXPECT_EQ(findings_of(run.out), c.findings) << c.code << " in " << directory;
    EXPECT_EQ(run.err, "") << c.code << " in " << directory;
    // ok is true exactly when the expected status is 0.
    EXPECT_TRUE(run.out.starts_with("{\"path\":\"" + directory + "\",\"ok\":" + (c.status == 0 ? "true" : "false")))
        << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
}

// Base-size checkpoints (their data sections are holes) whose configurations
// leave every geometry key out: each key is a note, and the reference
// defaults fit the tensors.
TEST_F(CheckCommandTest, EveryLayoutWithEveryKeyDefaulted) {
  // The vision keys shared by every layout; the image-size, patch and head keys are added per
  // layout below.
  const std::vector<std::string> vision = {"hidden_size",  "intermediate_size", "num_hidden_layers",
                                           "num_attention_heads", "num_channels"};
  const std::vector<std::string> text = {"vocab_size",          "hidden_size",          "intermediate_size",
                                         "num_hidden_layers",   "num_attention_heads",  "max_position_embeddings"};
  // Prefixes each name with its section, such as "vision_config.".
  const auto keys = [](const std::string& prefix, std::vector<std::string> names) {
    for (std::string& name : names) name = prefix + name;
    return names;
  };
  // Takes a by value, so the lists it is given are left unchanged.
  const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // vision_use_head is among the notes but never in an omitted list: the writer never writes it.
  const std::vector<std::string> siglip_vision = joined(vision, {"image_size", "patch_size", "layer_norm_eps", "vision_use_head"});
  // The siglip2 layouts have num_patches where siglip has image_size.
  const std::vector<std::string> siglip2_vision = joined(vision, {"patch_size", "num_patches", "layer_norm_eps", "vision_use_head"});
  // projection_size is likewise never written, so it is a note for every layout with a text tower.
  const std::vector<std::string> full_text = keys("text_config.", joined(text, {"projection_size"}));
  // Each row pairs the keys the writer leaves out with the notes the check must give and the
  // parameter totals it must report. The second row leaves out whole sections and expects the same
  // notes as leaving out each key.
  const struct {
    ConfigLayout layout;
    std::vector<std::string> omitted;  // as the writer names them
    std::vector<std::string> notes;    // the keys of the config-default notes, in order
    std::string parameters;
    std::string architecture;
  } cases[] = {
      {ConfigLayout::siglip, joined(keys("vision_config.", joined(vision, {"image_size", "patch_size", "layer_norm_eps"})), keys("text_config.", text)),
       joined(keys("vision_config.", siglip_vision), full_text),
       R"("parameters":{"vision":92884224,"text":110271744,"other":2,"total":203155970})", "siglip"},
      {ConfigLayout::siglip, {"vision_config", "text_config"}, joined(keys("vision_config.", siglip_vision), full_text),
       R"("parameters":{"vision":92884224,"text":110271744,"other":2,"total":203155970})", "siglip"},
      {ConfigLayout::siglip_vision_model, keys("vision_config.", joined(vision, {"image_size", "patch_size", "layer_norm_eps"})),
       siglip_vision, R"("parameters":{"vision":92884224,"text":0,"other":0,"total":92884224})", "siglip-vision"},
      {ConfigLayout::siglip2, joined(keys("vision_config.", joined(vision, {"patch_size", "num_patches", "layer_norm_eps"})), keys("text_config.", text)),
       joined(keys("vision_config.", siglip2_vision), full_text),
       R"("parameters":{"vision":92930304,"text":110271744,"other":2,"total":203202050})", "siglip2"},
      {ConfigLayout::siglip2_vision_model, keys("vision_config.", joined(vision, {"patch_size", "num_patches", "layer_norm_eps"})),
       siglip2_vision, R"("parameters":{"vision":92930304,"text":0,"other":0,"total":92930304})", "siglip2-vision"},
  };
  // Names the directories defaults-0 to defaults-4 in row order, so each row gets its own model.
  int number = 0;
  for (const auto& c : cases) {
    CheckpointOptions options;
    options.layout = c.layout;
    // Only the image-text layouts get a text tower. The vision-only rows expect text 0 and other
    // 0.
    options.text_tower = !is_vision_only(c.layout);
    options.omit_keys = c.omitted;
    Geometry geometry = Geometry::base();
    // The siglip2 layouts also need a patch count, which the base geometry does not set.
    if (is_siglip2(c.layout)) geometry.num_patches = 256;
    const std::string name = make("defaults-" + std::to_string(number++), options, geometry);

    const RunResult run = tolva({"check", "--json", name});
    EXPECT_EQ(run.status, 0) << name << "\n" << run.out;
    EXPECT_EQ(run.err, "");
    // Each of these layouts is read as the transformers layout; only the architecture name
    // differs.
    EXPECT_TRUE(run.out.starts_with("{\"path\":\"" + name + "\",\"ok\":true,\"layout\":\"transformers\",\"architecture\":\"" + c.architecture + "\""))
        << run.out;
    EXPECT_EQ(defaulted_keys(run.out), c.notes) << name;
    // As many findings as notes means no error or warning slipped in.
    EXPECT_EQ(occurrences(run.out, "\"severity\":"), c.notes.size()) << "a finding besides the notes: " << run.out;
    EXPECT_NE(run.out.find(c.parameters), std::string::npos) << run.out;

    const RunResult human = tolva({"check", name});
    EXPECT_EQ(human.status, 0);
    // In the human report the notes are counted on their own line, and the last note line ends
    // right before OK.
    EXPECT_NE(human.out.find("\n  " + std::to_string(c.notes.size()) + " notes\n"), std::string::npos) << human.out;
    EXPECT_TRUE(human.out.ends_with(" is used\n  OK\n")) << human.out;
  }
}

// A base-size model in shards: its index is beyond what is read into a
// buffer, so the check maps it with the shards' headers and reads it in
// place. Clean, it passes; with a tensor in the wrong shard and one left out
// of the map, the entries read in place tell exactly those.
TEST_F(CheckCommandTest, ShardIndexLargerThanTheReadBufferIsReadInPlace) {
  CheckpointOptions options = tiny_full_model();
  // TextGeometry's defaults replace the tiny text tower, so both towers are base-size and the
  // index grows past the read buffer.
  options.text = TextGeometry{};
  options.shards.count = 3;
  const std::string clean = make("base-sharded", options, Geometry::base());
  // Checks the test's premise: an index of 16 KiB or less would not exercise the in-place read, so
  // the test stops here.
  ASSERT_GT(fs::file_size(path_of(clean) / "model.safetensors.index.json"), 16u * 1024);
  RunResult run = tolva({"check", "--json", clean});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.err, "");
  // Every finding is a note, so the clean set passes.
  EXPECT_EQ(occurrences(run.out, "\"severity\":\"note\""), occurrences(run.out, "\"severity\":")) << run.out;

  // The faulty set is written under a new name, because make would hand back the clean directory
  // under the old one.
  options.shards.misplace = {"vision_model.encoder.layers.11.mlp.fc2.bias"};
  options.shards.unlist = {"text_model.encoder.layers.0.self_attn.k_proj.weight"};
  const std::string faulty = make("base-sharded-faulty", options, Geometry::base());
  ASSERT_GT(fs::file_size(path_of(faulty) / "model.safetensors.index.json"), 16u * 1024);
  run = tolva({"check", "--json", faulty});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.err, "");
  // The default projection size in the note is 768 here, as the text tower is base-size.
  EXPECT_EQ(findings_of(run.out),
            R"j([{"severity":"error","code":"index-tensor-missing","message":"the index maps vision_model.encoder.layers.11.mlp.fc2.bias to model-00003-of-00003.safetensors, whose header lacks it (it is in model-00002-of-00003.safetensors)","tensor":"vision_model.encoder.layers.11.mlp.fc2.bias","file":"model-00003-of-00003.safetensors","key":null,"expected":null,"found":null},)j"
            R"j({"severity":"warning","code":"index-unlisted","message":"text_model.encoder.layers.0.self_attn.k_proj.weight is in model-00002-of-00003.safetensors but model.safetensors.index.json does not list it","tensor":"text_model.encoder.layers.0.self_attn.k_proj.weight","file":"model-00002-of-00003.safetensors","key":null,"expected":null,"found":null},)j"
            R"j({"severity":"note","code":"config-default","message":"vision_config.vision_use_head is not set; the default true is used","tensor":null,"file":"config.json","key":"vision_config.vision_use_head","expected":null,"found":null},)j"
            R"j({"severity":"note","code":"config-default","message":"text_config.projection_size is not set; the default 768 is used","tensor":null,"file":"config.json","key":"text_config.projection_size","expected":null,"found":null}])j");
}

TEST_F(CheckCommandTest, HumanReportOfTheBundledExample) {
  // Copied into the temporary directory, so the report prints the relative path "siglip-tiny". Its
  // totals add up: 10,032 vision + 6,800 text + 2 other = 16,834.
  fs::copy(fs::path(TOLVA_EXAMPLES_DIR) / "siglip-tiny", path_of("siglip-tiny"), fs::copy_options::recursive);
  const RunResult run = tolva({"check", "siglip-tiny"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "siglip-tiny\n"
            "  layout         transformers (config.json with model_type)\n"
            "  architecture   siglip (image-text model: vision and text towers)\n"
            "  vision         hidden 16, intermediate 32, 2 layers, 4 heads, 3 channels, image 32, patch 8, "
            "pooling head\n"
            "                 sequence length 16, 10,032 parameters\n"
            "  text           vocabulary 64, hidden 16, intermediate 32, 2 layers, 4 heads, projection 16\n"
            "                 sequence length 64, 6,800 parameters\n"
            "  parameters     16,834 total (vision 10,032, text 6,800, other 2)\n"
            "  weight file    model.safetensors    74.9 KiB  88 tensors\n"
            "  element types  F32 65.8 KiB\n"
            "  2 notes\n"
            "    config-default  config.json: vision_config.vision_use_head is not set; the default true is used\n"
            "    config-default  config.json: text_config.projection_size is not set; the default 16 is used\n"
            "  OK\n");
}

// A real-life diagnosis: the configuration of siglip-so400m-patch14-384
// copied beside the weights of the 224-pixel model, whose text tower has 16
// positions. Two keys explain everything; no shape error is listed.
TEST_F(CheckCommandTest, HumanReportOfAConfigurationFromAnotherCheckpoint) {
  // The config is so400m at image 384 with 64 text positions; the weights are so400m at image 224
  // with 16 text positions.
  CheckpointOptions options;
  options.text_tower = true;
  options.text.max_position_embeddings = 16;
  options.config_geometry = Geometry::so400m();
  options.config_text = TextGeometry{.max_position_embeddings = 64};
  Geometry weights = Geometry::so400m();
  // At patch 14, image 384 gives 27 × 27 = 729 positions and image 224 gives 16 × 16 = 256; the
  // first error rests on these two counts.
  weights.image_size = 224;
  // make runs inside the argument list, so the model is written before the command starts.
  const RunResult run = tolva({"check", make("so400m-224-weights", options, weights)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "so400m-224-weights\n"
            "  layout         transformers (config.json with model_type)\n"
            "  architecture   siglip (image-text model: vision and text towers)\n"
            "  vision         hidden 1,152, intermediate 4,304, 27 layers, 16 heads, 3 channels, image 384, patch 14, pooling head\n"
            "                 sequence length 729, 427,680,704 parameters\n"
            "  text           vocabulary 32,000, hidden 1,152, intermediate 4,304, 27 layers, 16 heads, projection 1,152\n"
            "                 sequence length 64, 449,679,600 parameters\n"
            "  parameters     877,360,306 total (vision 427,680,704, text 449,679,600, other 2)\n"
            "  weight file    model.safetensors     1.6 GiB  888 tensors\n"
            "  element types  F16 1.6 GiB\n"
            "  2 errors\n"
            "    config-weights-mismatch  config.json says vision_config.image_size 384 (729 positions at patch 14); the weights hold 256 positions (vision_model.embeddings.position_embedding.weight [256, 1152]): image_size 224 (explains 1 wrong-shape tensor)\n"
            "    config-weights-mismatch  config.json says text_config.max_position_embeddings 64; the weights hold 16 text positions (text_model.embeddings.position_embedding.weight [16, 1152]): max_position_embeddings 16 (explains 1 wrong-shape tensor)\n"
            "  2 notes\n"
            "    config-default  config.json: vision_config.vision_use_head is not set; the default true is used\n"
            "    config-default  config.json: text_config.projection_size is not set; the default 1152 is used\n"
            "  FAILED: 2 errors, 0 warnings\n");
}

// A directory with the transformers files and the open_clip files is
// checked in both, one report each; a timm tower says its classifier.
TEST_F(CheckCommandTest, EveryLayoutOfADirectoryIsReported) {
  const fs::path examples(TOLVA_EXAMPLES_DIR);
  // "both" holds the transformers files and the open_clip files side by side, while "timm" is
  // copied as a directory of its own.
  fs::create_directory(path_of("both"));
  fs::copy(examples / "siglip-tiny", path_of("both"), fs::copy_options::recursive);
  fs::copy(examples / "layouts" / "open-clip-siglip-tiny", path_of("both"), fs::copy_options::recursive);
  fs::copy(examples / "layouts" / "timm-siglip-gap-classifier-tiny", path_of("timm"), fs::copy_options::recursive);
  const RunResult run = tolva({"check", "--quiet", "both", "timm"});
  EXPECT_EQ(run.status, 0);
  // A directory with two layouts gets one quiet line per layout, with the layout in parentheses; a
  // directory with one layout gets none.
  EXPECT_EQ(run.out, "both (transformers): OK\nboth (open_clip): OK\ntimm: OK\n");
  const RunResult open_clip = tolva({"check", "both"});
  EXPECT_EQ(open_clip.status, 0);
  // The full reports are set apart by an empty line; the open_clip report starts after it, and + 2
  // skips the two newlines.
  const std::size_t second = open_clip.out.find("\n\nboth\n");
  ASSERT_NE(second, std::string::npos) << open_clip.out;
  EXPECT_EQ(open_clip.out.substr(second + 2),
            "both\n"
            "  layout         open_clip (open_clip_config.json, open_clip_model.safetensors)\n"
            "  architecture   siglip (image-text model: vision and text towers), timm trunk vit_base_patch16_siglip_224\n"
            "  vision         hidden 16, intermediate 32, 2 layers, 4 heads, 3 channels, image 32, patch 8, "
            "pooling head\n"
            "                 sequence length 16, 10,032 parameters\n"
            "  text           vocabulary 64, hidden 16, intermediate 32, 2 layers, 4 heads, projection 16\n"
            "                 sequence length 16, 6,032 parameters\n"
            "  parameters     16,066 total (vision 10,032, text 6,032, other 2)\n"
            "  weight file    open_clip_model.safetensors    69.8 KiB  74 tensors\n"
            "  element types  F32 62.8 KiB\n"
            "  OK\n");
  const RunResult timm = tolva({"check", "timm"});
  EXPECT_EQ(timm.out,
            "timm\n"
            "  layout         timm (config.json with architecture, the vision tower alone)\n"
            "  architecture   siglip-vision (vision tower alone), timm trunk vit_so400m_patch14_siglip_gap_378\n"
            "  vision         hidden 16, intermediate 32, 2 layers, 4 heads, 3 channels, image 32, patch 8, "
            "no pooling head, 10 classes\n"
            "                 sequence length 16, 7,994 parameters\n"
            "  parameters     7,994 total (vision 7,994, text 0, other 0)\n"
            "  weight file    model.safetensors    33.8 KiB  31 tensors\n"
            "  element types  F32 31.2 KiB\n"
            "  OK\n");
  // JSON: one object per layout, each saying its layout.
  const RunResult json = tolva({"check", "--json", "both"});
  // The first line is the transformers object; the open_clip object follows on the next line.
  const std::size_t line = json.out.find('\n');
  ASSERT_NE(line, std::string::npos);
  EXPECT_TRUE(json.out.starts_with(R"({"path":"both","ok":true,"layout":"transformers","architecture":"siglip",)"));
  EXPECT_TRUE(json.out.substr(line + 1).starts_with(R"({"path":"both","ok":true,"layout":"open_clip","architecture":"siglip",)"));
  // Two newlines: one JSON line per layout.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);
  // The listing holds both layouts' weights.
  const RunResult listing = tolva({"list", "both"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_NE(listing.out.find("text.token_embedding.weight"), std::string::npos);
  EXPECT_NE(listing.out.find("text_model.embeddings.token_embedding.weight"), std::string::npos);
  // 162 tensors are the 88 of the transformers files plus the 74 of the open_clip files, as in the
  // two reports above.
  EXPECT_NE(listing.out.find("  total  162 tensors"), std::string::npos) << listing.out;
}

// One sharded set with a tensor in the wrong shard, one in two shards, one
// the index leaves out, a stray weight file and several tensors missing:
// everything is reported at once, grouped by severity.
TEST_F(CheckCommandTest, HumanReportOfAFaultyShardedSet) {
  // Three shards, each given a different fault, plus three head tensors left out.
  CheckpointOptions options = tiny_sharded(3);
  options.shards.misplace = {"vision_model.post_layernorm.bias"};
  options.shards.duplicate = {"text_model.final_layer_norm.weight"};  // the next shard after the last is the first
  options.shards.unlist = {"logit_scale"};
  options.shards.stray_files = {"model-old.safetensors"};
  options.omit = {"vision_model.head.probe", "vision_model.head.attention.in_proj_bias", "text_model.head.weight"};
  const RunResult run = tolva({"check", make("faulty-shards", options)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  // The per-shard counts 19 + 29 + 38 add up to 86 entries. Errors, warnings and notes are each
  // listed under their own count.
  EXPECT_EQ(run.out,
            "faulty-shards\n"
            "  layout         transformers (config.json with model_type)\n"
            "  architecture   siglip (image-text model: vision and text towers)\n"
            "  vision         hidden 16, intermediate 32, 2 layers, 4 heads, 3 channels, image 32, patch 8, "
            "pooling head\n"
            "                 sequence length 16, 9,968 parameters\n"
            "  text           vocabulary 64, hidden 16, intermediate 32, 2 layers, 4 heads, projection 16\n"
            "                 sequence length 16, 5,776 parameters\n"
            "  parameters     15,746 total (vision 9,968, text 5,776, other 2)\n"
            "  weight shards  model-00001-of-00003.safetensors    23.8 KiB  19 tensors\n"
            "                 model-00002-of-00003.safetensors    24.2 KiB  29 tensors\n"
            "                 model-00003-of-00003.safetensors    22.5 KiB  38 tensors\n"
            "  element types  F32 61.6 KiB\n"
            "  5 errors\n"
            "    duplicate-tensor  text_model.final_layer_norm.weight is in both model-00001-of-00003.safetensors "
            "and model-00003-of-00003.safetensors\n"
            "    index-tensor-missing  the index maps vision_model.post_layernorm.bias to "
            "model-00003-of-00003.safetensors, whose header lacks it (it is in model-00002-of-00003.safetensors)\n"
            "    missing-tensor  vision_model.head.probe [1, 1, 16] is missing\n"
            "    missing-tensor  vision_model.head.attention.in_proj_bias [48] is missing\n"
            "    missing-tensor  text_model.head.weight [16, 16] is missing\n"
            "  2 warnings\n"
            "    index-unlisted  logit_scale is in model-00003-of-00003.safetensors but "
            "model.safetensors.index.json does not list it\n"
            "    shard-unreferenced  model-old.safetensors is in the directory but model.safetensors.index.json "
            "does not name it\n"
            "  2 notes\n"
            "    config-default  config.json: vision_config.vision_use_head is not set; the default true is used\n"
            "    config-default  config.json: text_config.projection_size is not set; the default 16 is used\n"
            "  FAILED: 5 errors, 2 warnings\n");
}

// --strict fails a check on a warning but never on a note. The quiet line and the JSON ok flag
// both follow it.
TEST_F(CheckCommandTest, StrictCountsWarningsAsErrors) {
  CheckpointOptions options = tiny_full_model();
  options.extra = {{"vision_model.adapter.weight", "F32", {2}}};
  const std::string name = make("one-warning", options);
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  } cases[] = {
      {{"check", "-q", name}, 0, "one-warning: OK with 1 warning\n"},
      {{"check", "-q", "--strict", name}, 1, "one-warning: FAILED: 0 errors, 1 warning\n"},
      {{"check", "--quiet", "--strict", make("tiny")}, 0, "tiny: OK\n"},  // notes never fail
  };
  for (const auto& c : cases) {
    const RunResult run = tolva(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.out;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  // The JSON ok flag changes with --strict just as the status does.
  EXPECT_TRUE(tolva({"check", "--json", name}).out.starts_with(R"({"path":"one-warning","ok":true,)"));
  EXPECT_TRUE(tolva({"check", "--json", "--strict", name}).out.starts_with(R"({"path":"one-warning","ok":false,)"));
}

// The first directory is the slowest to check (a base-size model beside tiny
// ones); the reports still come in argument order, whatever the jobs.
TEST_F(CheckCommandTest, SeveralDirectoriesInParallelReportInArgumentOrder) {
  // A base-size model takes longest, so with several jobs it finishes after the tiny ones that
  // follow it in the arguments.
  CheckpointOptions base = tiny_full_model();
  base.text = TextGeometry{};
  make("base", base, Geometry::base());
  CheckpointOptions broken = tiny_full_model();
  // Leaving out logit_scale gives the single error counted on the "broken" line.
  broken.omit = {"logit_scale"};
  make("broken", broken);
  make("tiny");
  // Names repeat on purpose: each occurrence is checked and reported on its own, and no-such-model
  // fails with the two io errors of the first finding case.
  const std::vector<std::string> directories = {"base", "tiny", "broken", "no-such-model", "tiny", "base"};
  const std::string quiet =
      "base: OK\n"
      "tiny: OK\n"
      "broken: FAILED: 1 error, 0 warnings\n"
      "no-such-model: FAILED: 2 errors, 0 warnings\n"
      "tiny: OK\n"
      "base: OK\n";
  for (const char* jobs : {"1", "2", "5", "64", "100000"}) {  // never more threads than CPUs or directories
    std::vector<std::string> arguments = {"check", "-q", "-j", jobs};
    arguments.insert(arguments.end(), directories.begin(), directories.end());
    RunResult run = tolva(arguments);
    EXPECT_EQ(run.status, 1) << jobs;
    EXPECT_EQ(run.out, quiet) << "-j " << jobs;
    EXPECT_EQ(run.err, "");

    // Index 1 held "-q", so the same directories and the same -j value are run again with --json.
    arguments[1] = "--json";
    run = tolva(arguments);
    EXPECT_EQ(run.status, 1);
    std::string paths;
    std::istringstream lines(run.out);
    // Keeps each line up to ,"ok", the {"path":"…" prefix, so only the order of the paths is
    // compared.
    for (std::string line; std::getline(lines, line);) paths += line.substr(0, line.find(",\"ok\"")) + "\n";
    EXPECT_EQ(paths,
              "{\"path\":\"base\"\n{\"path\":\"tiny\"\n{\"path\":\"broken\"\n{\"path\":\"no-such-model\"\n"
              "{\"path\":\"tiny\"\n{\"path\":\"base\"\n")
        << "-j " << jobs;
  }

  // Full reports are set apart by one empty line; the status is 0 when all pass.
  const RunResult run = tolva({"check", "--jobs=2", "tiny", "tiny"});
  EXPECT_EQ(run.status, 0);
  const std::string one = tolva({"check", "tiny"}).out;
  EXPECT_EQ(run.out, one + "\n" + one);
}

// Options may come after the directories, values attached or grouped, and
// after "--" every argument is a directory, even one named like an option.
TEST_F(CheckCommandTest, OptionsAnywhereAndDirectoriesAfterTheSeparator) {
  make("tiny");
  // A directory really named "-x", to show that "--" and a "./" prefix let it be checked as a
  // directory.
  make("-x");
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"check", "tiny", "-q"}, "tiny: OK\n"},
      {{"check", "-qj1", "tiny", "tiny"}, "tiny: OK\ntiny: OK\n"},
      {{"check", "--jobs=1", "--quiet", "tiny"}, "tiny: OK\n"},
      {{"check", "-q", "tiny", "--", "-x"}, "tiny: OK\n-x: OK\n"},
      {{"check", "-q", "./-x"}, "./-x: OK\n"},
  };
  // Every form must give the same quiet lines: grouped short options with an attached value
  // (-qj1), --jobs=1, options after directories.
  for (const auto& c : cases) {
    const RunResult run = tolva(c.arguments);
    EXPECT_EQ(run.status, 0) << c.out;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// Each usage error exits with status 2, writes nothing to standard output and writes one line to
// standard error that names the command and its help.
TEST_F(CheckCommandTest, UsageErrorsAreOneLineAndStatusTwo) {
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{}, "tolva: a subcommand is required (see 'tolva --help')\n"},
      {{"chek", "tiny"}, "tolva: unknown command 'chek' (see 'tolva --help')\n"},
      {{"--bogus"}, "tolva: unknown option '--bogus' (see 'tolva --help')\n"},
      {{"check"}, "tolva check: MODEL_DIRECTORY is required (see 'tolva check --help')\n"},
      {{"check", "--json"}, "tolva check: MODEL_DIRECTORY is required (see 'tolva check --help')\n"},
      {{"check", "--bogus", "tiny"}, "tolva check: unknown option '--bogus' (see 'tolva check --help')\n"},
      {{"check", "tiny", "-x"}, "tolva check: unknown option '-x' (see 'tolva check --help')\n"},
      {{"check", "-j", "0", "tiny"}, "tolva check: --jobs: N must be a whole number from 1 (see 'tolva check --help')\n"},
      {{"check", "--jobs", "two", "tiny"},
       "tolva check: --jobs: N must be a whole number from 1 (see 'tolva check --help')\n"},
      {{"check", "-j", "-1", "tiny"}, "tolva check: --jobs: N must be a whole number from 1 (see 'tolva check --help')\n"},
      {{"check", "tiny", "--jobs"}, "tolva check: --jobs: 1 required N missing (see 'tolva check --help')\n"},
  };
  // "tiny" exists, so in every case the error can only come from the arguments.
  make("tiny");
  for (const auto& c : cases) {
    const RunResult run = tolva(c.arguments);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// Help and version go to standard output with status 0. Even "check tiny -h" prints help instead
// of checking.
TEST_F(CheckCommandTest, HelpAndVersionOnStandardOutput) {
  const struct {
    std::vector<std::string> arguments;
    std::string starts_with;
  } cases[] = {
      {{"--help"}, "Checks SigLIP image-text checkpoints on disk: complete, consistent, sound.\nUsage: tolva [OPTIONS] SUBCOMMAND\n"},
      {{"-h"}, "Checks SigLIP image-text checkpoints on disk: complete, consistent, sound.\nUsage: tolva [OPTIONS] SUBCOMMAND\n"},
      {{"check", "--help"}, "Check that each model directory holds a complete and consistent SigLIP checkpoint\n"
                            "Usage: tolva check [OPTIONS] MODEL_DIRECTORY...\n"},
      {{"check", "tiny", "-h"}, "Check that each model directory holds a complete and consistent SigLIP checkpoint\n"},
      {{"--version"}, "tolva " TOLVA_VERSION "\n"},
      {{"-V"}, "tolva " TOLVA_VERSION "\n"},
      {{"check", "--version"}, "tolva " TOLVA_VERSION "\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = tolva(c.arguments);
    EXPECT_EQ(run.status, 0) << c.starts_with;
    EXPECT_TRUE(run.out.starts_with(c.starts_with)) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const std::string check_help = tolva({"check", "--help"}).out;
  // The check help must mention each option, and tolva(1) as well.
  for (const char* option : {"--json", "--strict", "-j,--jobs N", "-q,--quiet", "-V,--version", "tolva(1)"}) {
    EXPECT_NE(check_help.find(option), std::string::npos) << option << " is not in:\n" << check_help;
  }
}

// A reader that went away must not kill the process with SIGPIPE: it stops
// and says through its status that the output is incomplete.
TEST_F(CheckCommandTest, ClosedPipeEndsTheRunQuietlyWithStatusOne) {
  // Both formats write one record per directory and several jobs run at once, so the pipe closes
  // while output is still pending.
  make("tiny");
  for (const char* format : {"--quiet", "--json"}) {
    const RunResult run = tolva({"check", format, "-j", "2", "tiny", "tiny", "tiny"}, {}, StandardOutput::broken_pipe);
    EXPECT_EQ(run.status, 1) << format;
    EXPECT_EQ(run.err, "");
  }
}

// Output that cannot be written is never a success: standard output closed at
// start (`>&-`) or full, every command and format ends with status 1 and says
// why on standard error.
TEST_F(CheckCommandTest, OutputThatCannotBeWrittenIsStatusOneWithAMessage) {
  make("tiny");
  // Covers each report kind, --values, the list command, both help texts and the version.
  const std::vector<std::string> commands[] = {
      {"check", "tiny"},          {"check", "--quiet", "tiny"}, {"check", "--json", "tiny"},
      {"check", "--values", "tiny"}, {"list", "tiny"},           {"list", "--json", "--stats", "tiny"},
      {"--help"},                 {"check", "--help"},          {"--version"},
  };
  const struct {
    StandardOutput output;
    std::string err;
  } outputs[] = {
      {StandardOutput::closed, "tolva: cannot write to standard output: Bad file descriptor\n"},
      {StandardOutput::full, "tolva: cannot write to standard output: No space left on device\n"},
  };
  // Each command is run against each broken output, and the error message must name the cause.
  for (const auto& [output, err] : outputs) {
    for (const auto& arguments : commands) {
      std::string command = "tolva";
      for (const std::string& argument : arguments) command += " " + argument;
      const RunResult run = tolva(arguments, {}, output);
      EXPECT_EQ(run.status, 1) << command << ": " << err;
      EXPECT_EQ(run.err, err) << command;
    }
  }
}

// A name cannot send a C1 control (U+009B is CSI, "ESC [" in one character)
// nor reorder the line with a bidirectional override: each of their bytes is
// shown as \xNN, in paths, findings and listings alike.
TEST_F(CheckCommandTest, NamesCannotSendControlsNorReorderTheLine) {
  CheckpointOptions options = tiny_full_model();
  // U+009B and U+202E inside a tensor name; the directory name carries U+2066.
  options.extra = {{"vision_model.\u009b31mred\u202eevil.weight", "F32", {2}}};
  make("controls\u2066", options);
  // Each UTF-8 byte of the two controls is written as \xNN, while the ASCII around them stays as
  // it is.
  const std::string shown_name = "vision_model.\\xc2\\x9b31mred\\xe2\\x80\\xaeevil.weight";
  const auto expect_escaped = [](const std::string& text) {
    // None of the three raw characters may appear anywhere in the output.
    for (const std::string raw : {"\u009b", "\u202e", "\u2066"}) EXPECT_EQ(text.find(raw), std::string::npos) << text;
  };

  const RunResult quiet = tolva({"check", "-q", "controls\u2066"});
  // The path itself is escaped too, in the quiet line as in the full report.
  EXPECT_EQ(quiet.out, "controls\\xe2\\x81\\xa6: OK with 1 warning\n");
  const RunResult check = tolva({"check", "controls\u2066"});
  EXPECT_EQ(check.status, 0);
  EXPECT_TRUE(check.out.starts_with("controls\\xe2\\x81\\xa6\n")) << check.out;
  EXPECT_NE(check.out.find("    unexpected-tensor  model.safetensors: " + shown_name +
                           " [2] is not a tensor of this architecture\n"),
            std::string::npos)
      << check.out;
  expect_escaped(check.out);
  const RunResult list = tolva({"list", "controls\u2066"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("\n" + shown_name + "  "), std::string::npos) << list.out;
  expect_escaped(list.out);
}

// A named pipe in place of config.json or of the index is no regular file:
// reported at once, never waited on for a writer.
TEST_F(CheckCommandTest, NamedPipesAreReportedWithoutWaiting) {
  make("pipe-config");
  make("pipe-index", tiny_sharded());
  for (const char* file : {"pipe-config/config.json", "pipe-index/model.safetensors.index.json"}) {
    // The file written by make is replaced by a FIFO of the same name, which only its owner can
    // read or write.
    fs::remove(path_of(file));
    ASSERT_EQ(::mkfifo(path_of(file).c_str(), 0600), 0) << file;
  }
  const struct {
    std::vector<std::string> arguments;
    std::string finding;
  } cases[] = {
      {{"check", "pipe-config"}, "    io  config.json is not a regular file\n"},
      {{"check", "--json", "pipe-config"}, "\"message\":\"config.json is not a regular file\""},
      {{"check", "pipe-index"}, "    io  model.safetensors.index.json is not a regular file\n"},
  };
  for (const auto& c : cases) {
    // The 10-second limit turns a hang on the FIFO into a test failure instead of a stuck run.
    const RunResult run = run_program(TOLVA_PATH, c.arguments, {}, directory_->str(), StandardOutput::captured,
                                      std::chrono::seconds(10));
    EXPECT_FALSE(run.timed_out) << c.finding << ": still waiting after 10 s";
    EXPECT_EQ(run.status, 1) << c.finding;
    EXPECT_NE(run.out.find(c.finding), std::string::npos) << run.out;
  }
  const RunResult list = run_program(TOLVA_PATH, {"list", "pipe-index"}, {}, directory_->str(),
                                     StandardOutput::captured, std::chrono::seconds(10));
  EXPECT_FALSE(list.timed_out);
  EXPECT_EQ(list.status, 1);
  // list reports the problem on standard error, prefixed with the command and the directory, and
  // exits with status 1.
  EXPECT_EQ(list.err, "tolva list: pipe-index: model.safetensors.index.json is not a regular file\n");
}

// The committed examples that a SigLIP reader must tell apart: each is one
// error, the diagnosis, and nothing else above the notes.
TEST_F(CheckCommandTest, TheExamplesOfOtherModelsAndPickledWeightsAreOneDiagnosisEach) {
  // These examples sit under "layouts", not at the top of the examples directory, so the strict
  // run below does not pick them up.
  const fs::path layouts = fs::path(TOLVA_EXAMPLES_DIR) / "layouts";
  const struct {
    const char* example;
    std::string verdict;
  } cases[] = {
      {"clip-tiny", "    not-siglip  config.json: model_type \"clip\", class embedding "},
      {"open-clip-clip-tiny", "    not-siglip  class embedding `visual.class_embedding` and 17 positions "},
      {"timm-clip-tiny", "    not-siglip  architecture \"vit_base_patch16_clip_224\", class embedding `cls_token` "},
      {"pickle-only-tiny", "    pickle-only  the only weights are pytorch_model.bin, a pickled PyTorch file; "},
      {"open-clip-pickle-only-tiny", "    pickle-only  the only weights are open_clip_pytorch_model.bin, "},
  };
  for (const auto& c : cases) {
    const RunResult run = tolva({"check", (layouts / c.example).string()});
    EXPECT_EQ(run.status, 1) << c.example;
    EXPECT_EQ(run.err, "");
    // The verdict must follow the "1 error" line directly, so it is the first error listed, and
    // the summary makes it the only one.
    EXPECT_NE(run.out.find("\n  1 error\n" + c.verdict), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("  FAILED: 1 error, 0 warnings\n")) << run.out;
  }
}

// Every bundled example is a complete, consistent checkpoint: no error, no warning.
TEST_F(CheckCommandTest, EveryExamplePassesStrictly) {
  std::vector<std::string> arguments = {"check", "--quiet", "--strict"};
  std::string expected;
  // directory_iterator gives no set order, but arguments and expected lines are built in the same
  // pass and the reports come in argument order.
  for (const auto& entry : fs::directory_iterator(TOLVA_EXAMPLES_DIR)) {
    // Only directories holding a config.json are passed to the check.
    if (!fs::exists(entry.path() / "config.json")) continue;
    arguments.push_back(entry.path().string());
    expected += entry.path().string() + ": OK\n";
  }
  // Three fixed arguments plus at least six examples.
  ASSERT_GE(arguments.size(), 3u + 6u) << "the examples of every layout are missing";
  const RunResult run = tolva(arguments);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace tolva::cli::testing
