// check_checkpoint on model directories written by the checkpoint writer:
// every finding code with its exact fields, sharded sets with their faults,
// the four layouts with every key defaulted, and the parameter counts.

#include "tolva/models/checkpoint_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temporary_directory.hpp"
#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/config_layout.hpp"
#include "tolva/tools/siglip_inventory.hpp"
#include "whole_file.hpp"

namespace tolva {
namespace {

using testing::TemporaryDirectory;

// Renders a shape the way the expected strings spell it: [16, 3, 8, 8] with a comma and a space,
// and an empty shape as [], as in found=[] for a scalar tensor.
std::string shape_text(const std::vector<std::uint64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
  return text + "]";
}

// Every field of a finding on one line, so that a list compares exactly.
std::string describe(const Finding& f) {
  // The fields follow the severity, code and message in a fixed order, each only when set, so two
  // findings compare equal as strings only when every field matches.
  std::string text = std::string(severity_name(f.severity)) + " " + std::string(f.code_name()) + ": " + f.message;
  if (f.tensor) text += " | tensor=" + *f.tensor;
  if (f.file) text += " | file=" + *f.file;
  if (f.key) text += " | key=" + *f.key;
  if (f.expected) text += " | expected=" + shape_text(*f.expected);
  if (f.found) text += " | found=" + shape_text(*f.found);
  // A ConfigValue prints as its number, its string or true/false; the bool branch is taken for any
  // value that is neither a size nor a string.
  const auto value_text = [](const ConfigValue& value) {
    if (const auto* size = std::get_if<std::uint64_t>(&value)) return std::to_string(*size);
    if (const auto* name = std::get_if<std::string>(&value)) return *name;
    return std::string(std::get<bool>(value) ? "true" : "false");
  };
  // The value fields reuse the labels expected= and found= of the shape fields, so "expected=48 |
  // found=32" in a mismatch case comes from here.
  if (f.expected_value) text += " | expected=" + value_text(*f.expected_value);
  if (f.found_value) text += " | found=" + value_text(*f.found_value);
  return text;
}

std::vector<std::string> describe_all(const CheckReport& report) {
  std::vector<std::string> lines;
  // Keeps the report's order, so every expected list below also checks the order in which findings
  // are reported.
  for (const Finding& finding : report.findings) lines.push_back(describe(finding));
  return lines;
}

// Only the findings of one severity or above: most cases are about errors and warnings.
std::vector<std::string> describe_above_notes(const CheckReport& report) {
  std::vector<std::string> lines;
  for (const Finding& finding : report.findings) {
    // Anything but a note is kept, warnings and errors alike, which lets the writer cases leave
    // out the two default notes a full model always carries.
    if (finding.severity != Severity::note) lines.push_back(describe(finding));
  }
  return lines;
}

// The tiny geometry (H 16, image 32, I 32, 4 heads, 3 channels, 2 layers,
// patch 8: 16 patches) as a full model with every key written that the
// writer writes, so that only vision_use_head and projection_size default.
CheckpointOptions full_model() {
  CheckpointOptions options;
  // The text tower is what makes the written directory a full model; the vision-tower mismatch
  // case turns it off again and picks a vision-model layout.
  options.text_tower = true;
  return options;
}

void write_or_fail(const std::filesystem::path& directory, const Geometry& geometry,
                   const CheckpointOptions& options) {
  auto written = write_model_directory(directory, geometry, options);
  // A failed ASSERT inside a helper returns only from the helper. The calling test carries on, and
  // its own expectations then report on the incomplete directory.
  ASSERT_TRUE(written.has_value()) << written.error();
}

CheckReport check_written(const Geometry& geometry, const CheckpointOptions& options,
                          const TemporaryDirectory& directory) {
  // The directory belongs to the caller, so the files stay on disk after the check and a test can
  // compare reported sizes against them.
  write_or_fail(directory.path(), geometry, options);
  return check_checkpoint(directory.path());
}

// These are the two keys the writer leaves unset for full_model, in the order the check reports
// their notes. The damaged single-file test expects them as well, since a bad weight file does not
// stop the configuration checks.
const std::string kTinyDefaultNotes[] = {
    "note config-default: vision_config.vision_use_head is not set; the default true is used | file=config.json | "
    "key=vision_config.vision_use_head",
    "note config-default: text_config.projection_size is not set; the default 16 is used | file=config.json | "
    "key=text_config.projection_size",
};

TEST(CheckCheckpoint, CompleteFullModelHasOnlyItsDefaultNotes) {
  TemporaryDirectory directory;
  const CheckReport report = check_written(Geometry::tiny(), full_model(), directory);
  // Equality with the bare default notes means a complete model raises no warning or error at all.
  EXPECT_EQ(describe_all(report), std::vector<std::string>(std::begin(kTinyDefaultNotes), std::end(kTinyDefaultNotes)));
  EXPECT_TRUE(report.ok(true));
  ASSERT_TRUE(report.config.has_value());
  EXPECT_EQ(report.config->architecture, Architecture::siglip);
  EXPECT_EQ(report.config->vision.hidden_size, 16u);
  EXPECT_EQ(report.config->vision.image_size, 32u);
  ASSERT_TRUE(report.config->text.has_value());
  EXPECT_EQ(report.config->text->projection_size, 16u);
  // The tiny geometry cuts its 32-pixel image into 8-pixel patches, 4 per side, so the vision
  // sequence is 4 × 4 = 16.
  EXPECT_EQ(report.vision_sequence_length, 16u);
  EXPECT_FALSE(report.sharded);
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].name, "model.safetensors");
  // The reported byte count is the whole file's size, header included, not just the tensor data.
  EXPECT_EQ(report.files[0].bytes, std::filesystem::file_size(directory.path() / "model.safetensors"));
  const auto vision = siglip_vision_tensors(Geometry::tiny(), "F16");
  const auto text = siglip_text_tensors(Geometry::tiny(), "F16");
  EXPECT_EQ(report.files[0].tensors, vision.size() + text.size());
  EXPECT_TRUE(report.weight_files.empty());
}

// ---- one case per finding code -----------------------------------------------

struct WriterCase {
  // The name becomes the gtest parameter name of the instantiated test, so it must be unique
  // within its list and use only letters, digits and underscores.
  const char* name;
  Geometry geometry;
  CheckpointOptions options;
  std::vector<std::string> expected;  // findings above notes, in order
};

std::vector<WriterCase> writer_cases() {
  std::vector<WriterCase> cases;
  const Geometry tiny = Geometry::tiny();
  {
    // The case starts with an empty expected list, so a case that adds none asserts that only
    // notes are reported.
    WriterCase c{"several_missing_tensors", tiny, full_model(), {}};
    c.options.omit = {"text_model.head.bias", "vision_model.encoder.layers.1.mlp.fc2.weight",
                      "vision_model.embeddings.patch_embedding.bias", "logit_bias"};
    // The expected order runs vision embeddings, vision layers, text, then logit_bias, not the
    // order in which the tensors were omitted.
    c.expected = {
        "error missing-tensor: vision_model.embeddings.patch_embedding.bias [16] is missing | "
        "tensor=vision_model.embeddings.patch_embedding.bias | file=model.safetensors | expected=[16]",
        "error missing-tensor: vision_model.encoder.layers.1.mlp.fc2.weight [16, 32] is missing | "
        "tensor=vision_model.encoder.layers.1.mlp.fc2.weight | file=model.safetensors | expected=[16, 32]",
        "error missing-tensor: text_model.head.bias [16] is missing | tensor=text_model.head.bias | "
        "file=model.safetensors | expected=[16]",
        "error missing-tensor: logit_bias [1] is missing | tensor=logit_bias | file=model.safetensors | "
        "expected=[1]",
    };
    cases.push_back(c);
  }
  {
    WriterCase c{"wrong_shapes_and_unexpected_tensors", tiny, full_model(), {}};
    // An empty shape makes the probe a scalar, which the finding shows as found=[].
    c.options.shapes = {{"vision_model.head.probe", {}},
                        {"vision_model.embeddings.patch_embedding.weight", {16, 3, 8, 7}}};
    // Layer 2 is unexpected because the tiny geometry has only layers 0 and 1.
    c.options.extra = {{"vision_model.encoder.layers.2.mlp.fc1.bias", "F16", {32}}, {"zz.extra", "F16", {2, 2}},
                       {"aa.extra", "F16", {}}};
    // Errors come before warnings, and the unexpected tensors are sorted by name, so aa.extra
    // leads them and zz.extra ends the list.
    c.expected = {
        "error wrong-shape: vision_model.embeddings.patch_embedding.weight has shape [16, 3, 8, 7], expected "
        "[16, 3, 8, 8] | tensor=vision_model.embeddings.patch_embedding.weight | file=model.safetensors | "
        "expected=[16, 3, 8, 8] | found=[16, 3, 8, 7]",
        "error wrong-shape: vision_model.head.probe has shape [], expected [1, 1, 16] | "
        "tensor=vision_model.head.probe | file=model.safetensors | expected=[1, 1, 16] | found=[]",
        "warning unexpected-tensor: aa.extra [] is not a tensor of this architecture | tensor=aa.extra | "
        "file=model.safetensors | found=[]",
        "warning unexpected-tensor: vision_model.encoder.layers.2.mlp.fc1.bias [32] is not a tensor of this "
        "architecture | tensor=vision_model.encoder.layers.2.mlp.fc1.bias | file=model.safetensors | found=[32]",
        "warning unexpected-tensor: zz.extra [2, 2] is not a tensor of this architecture | tensor=zz.extra | "
        "file=model.safetensors | found=[2, 2]",
    };
    cases.push_back(c);
  }
  {
    // Names that share a long prefix, end inside one another, or differ only
    // past their first eight bytes after it still sort byte by byte.
    WriterCase c{"unexpected_tensors_in_byte_order", tiny, full_model(), {}};
    c.options.extra = {{"extra.block.aaaaaaaaaZ", "F16", {}}, {"extra.block.\xc3\xa9", "F16", {}},
                       {"extra.block.a", "F16", {}}, {"extra.block.aaaaaaaaaA", "F16", {}},
                       {"extra.block.B", "F16", {}}};
    // The expected order follows byte comparison. "B" comes before "a" because uppercase letters
    // have lower codes. "a" comes before "aaaaaaaaaA" because a prefix sorts first. "aaaaaaaaaA"
    // comes before "aaaaaaaaaZ" by their last byte.
    for (const char* name : {"extra.block.B", "extra.block.a", "extra.block.aaaaaaaaaA", "extra.block.aaaaaaaaaZ",
                             "extra.block.\xc3\xa9"}) {
      c.expected.push_back(std::string("warning unexpected-tensor: ") + name +
                           " [] is not a tensor of this architecture | tensor=" + name +
                           " | file=model.safetensors | found=[]");
    }
    cases.push_back(c);
  }
  {
    WriterCase c{"non_float_parameter_and_mixed_types", tiny, full_model(), {}};
    // The pattern "text_model.*" sets every text tensor to F32. The type counts leave out the
    // non-float tensor: 49 F16 and 38 F32 here, and 86 F16 and 1 F8_E8M0 in the next case, 87
    // either way, with the I32 or C64 tensor as the 88th.
    c.options.dtypes = {{"vision_model.post_layernorm.bias", "I32"}, {"text_model.*", "F32"}};
    c.expected = {
        "error non-float: vision_model.post_layernorm.bias has element type I32; a parameter must be floating "
        "point | tensor=vision_model.post_layernorm.bias | file=model.safetensors",
        "warning mixed-dtype: parameters are in 2 floating-point types: F16 (49 tensors), F32 (38 tensors)",
    };
    cases.push_back(c);
  }
  {
    // Complex numbers are no floating-point parameters and no floating-point
    // type of the mix; every float type, the rarer ones too, is one.
    WriterCase c{"complex_parameter_is_not_float", tiny, full_model(), {}};
    // C64 counts as non-float, while F8_E8M0 is a float type that joins the mix; a count of one is
    // worded "1 tensor".
    c.options.dtypes = {{"vision_model.post_layernorm.bias", "C64"}, {"vision_model.head.probe", "F8_E8M0"}};
    c.expected = {
        "error non-float: vision_model.post_layernorm.bias has element type C64; a parameter must be floating "
        "point | tensor=vision_model.post_layernorm.bias | file=model.safetensors",
        "warning mixed-dtype: parameters are in 2 floating-point types: F16 (86 tensors), F8_E8M0 (1 tensor)",
    };
    cases.push_back(c);
  }
  {
    WriterCase c{"known_buffers_are_fine", tiny, full_model(), {}};
    // The position_ids buffers in their known shape add no finding at all.
    c.options.position_ids = true;
    cases.push_back(c);
  }
  {
    WriterCase c{"known_buffer_of_another_shape_is_unexpected", tiny, full_model(), {}};
    c.options.position_ids = true;
    // 16 is the tiny model's number of vision positions. A buffer of another length is a warning
    // about an unexpected tensor, not a shape error, and it still gives both shapes.
    c.options.shapes = {{"vision_model.embeddings.position_ids", {1, 17}}};
    c.expected = {
        "warning unexpected-tensor: vision_model.embeddings.position_ids [1, 17] of I64 is not the known buffer "
        "[1, 16] of integers | tensor=vision_model.embeddings.position_ids | file=model.safetensors | "
        "expected=[1, 16] | found=[1, 17]",
    };
    cases.push_back(c);
  }
  {
    Geometry headless = tiny;
    // An empty expected list shows that a tower written without a head throughout raises nothing.
    headless.use_head = false;
    WriterCase c{"tower_without_head", headless, full_model(), {}};
    cases.push_back(c);
  }
  {
    WriterCase c{"shard_gone", tiny, full_model(), {}};
    c.options.shards.count = 3;
    // Shard numbers are 1-based, as in the file names, so drop {2} removes
    // model-00002-of-00003.safetensors. The finding counts the index entries that point at the
    // dropped shard: 1 here, and 49 for the first shard below.
    c.options.shards.drop = {2};
    c.expected = {
        "error shard-missing: the index maps 1 tensor to model-00002-of-00003.safetensors, which is not in the "
        "directory | file=model-00002-of-00003.safetensors",
    };
    cases.push_back(c);
  }
  {
    // The tensors mapped to a shard that is gone may be fine: none is called missing.
    WriterCase c{"first_shard_gone", tiny, full_model(), {}};
    c.options.shards.count = 3;
    c.options.shards.drop = {1};
    c.expected = {
        "error shard-missing: the index maps 49 tensors to model-00001-of-00003.safetensors, which is not in the "
        "directory | file=model-00001-of-00003.safetensors",
    };
    cases.push_back(c);
  }
  {
    // Tensors in no shard and not in the index are missing, whatever file they would be in.
    WriterCase c{"missing_across_shards", tiny, full_model(), {}};
    c.options.shards.count = 3;
    // In a sharded set a missing tensor carries no file=, since no index entry names a file for
    // it; the single-file case above names model.safetensors.
    c.options.omit = {"text_model.final_layer_norm.bias", "vision_model.head.probe"};
    c.expected = {
        "error missing-tensor: vision_model.head.probe [1, 1, 16] is missing | tensor=vision_model.head.probe | "
        "expected=[1, 1, 16]",
        "error missing-tensor: text_model.final_layer_norm.bias [16] is missing | "
        "tensor=text_model.final_layer_norm.bias | expected=[16]",
    };
    cases.push_back(c);
  }
  {
    WriterCase c{"index_points_at_the_wrong_shard", tiny, full_model(), {}};
    c.options.shards.count = 2;
    // The index names the second shard while the tensor stays in the first. The finding's file= is
    // where the index points, and its message names the file that holds the tensor.
    c.options.shards.misplace = {"vision_model.post_layernorm.bias"};
    c.expected = {
        "error index-tensor-missing: the index maps vision_model.post_layernorm.bias to "
        "model-00002-of-00002.safetensors, whose header lacks it (it is in model-00001-of-00002.safetensors) | "
        "tensor=vision_model.post_layernorm.bias | file=model-00002-of-00002.safetensors",
    };
    cases.push_back(c);
  }
  // The index maps the first copy, or (misplaced) the later one: the earlier
  // file, which then holds a tensor the index maps elsewhere, is searched too.
  for (const bool mapped_to_the_later : {false, true}) {
    WriterCase c{mapped_to_the_later ? "tensor_in_two_shards_mapped_to_the_later" : "tensor_in_two_shards", tiny,
                 full_model(), {}};
    c.options.shards.count = 2;
    c.options.shards.duplicate = {"vision_model.post_layernorm.bias"};
    if (mapped_to_the_later) c.options.shards.misplace = {"vision_model.post_layernorm.bias"};
    c.expected = {
        "error duplicate-tensor: vision_model.post_layernorm.bias is in both model-00001-of-00002.safetensors and "
        "model-00002-of-00002.safetensors | tensor=vision_model.post_layernorm.bias | "
        "file=model-00002-of-00002.safetensors",
    };
    cases.push_back(c);
  }
  {
    WriterCase c{"unlisted_tensor_and_stray_shard", tiny, full_model(), {}};
    c.options.shards.count = 2;
    // The finding about a tensor comes before the finding about a file. old.safetensors is a stray
    // because no index entry names it.
    c.options.shards.unlist = {"logit_scale"};
    c.options.shards.stray_files = {"old.safetensors"};
    c.expected = {
        "warning index-unlisted: logit_scale is in model-00002-of-00002.safetensors but "
        "model.safetensors.index.json does not list it | tensor=logit_scale | file=model-00002-of-00002.safetensors",
        "warning shard-unreferenced: old.safetensors is in the directory but model.safetensors.index.json does not "
        "name it | file=old.safetensors",
    };
    cases.push_back(c);
  }
  {
    WriterCase c{"index_total_size_differs", tiny, full_model(), {}};
    c.options.shards.count = 2;
    // metadata.total_size is written as 5, and the warning sets it against the bytes the shards'
    // tensors hold, 1055620 for the tiny model.
    c.options.shards.total_size = 5;
    c.expected = {
        "warning index-total-size: metadata.total_size is 5 but the tensors of the shards hold 1055620 bytes | "
        "file=model.safetensors.index.json | key=metadata.total_size",
    };
    cases.push_back(c);
  }
  {
    WriterCase c{"single_file_and_index", tiny, full_model(), {}};
    c.options.shards.count = 2;
    // With model.safetensors also present, the index is ignored, and WriterCaseTest then expects
    // report.sharded to be false.
    c.options.shards.single_file_too = true;
    c.expected = {
        "warning index-ignored: model.safetensors is present, so it is checked and model.safetensors.index.json is "
        "ignored | file=model.safetensors.index.json",
    };
    cases.push_back(c);
  }
  return cases;
}

// ---- a configuration that does not describe its weights ------------------------

// The weights keep the tiny geometry (full model unless the case says);
// config.json is written for the changed one.
std::vector<WriterCase> mismatch_cases() {
  const Geometry tiny = Geometry::tiny();
  std::vector<WriterCase> cases;
  // Each case starts with config_geometry equal to the weights' tiny geometry, so a change touches
  // only the keys it names. The single expected finding stands in for the shape errors those keys
  // would cause, and its message counts them.
  const auto add = [&](const char* name, const std::function<void(CheckpointOptions&)>& change,
                       std::vector<std::string> expected) {
    WriterCase c{name, tiny, full_model(), std::move(expected)};
    c.options.config_geometry = tiny;
    change(c.options);
    cases.push_back(c);
  };
  // 48 / 8 = 6 patches per side gives the 36 positions in the message. The weights' 16 positions
  // make a 4 × 4 grid, which at patch 8 means image_size 32.
  add("image_size", [](CheckpointOptions& o) { o.config_geometry->image_size = 48; }, {
      "error config-weights-mismatch: config.json says vision_config.image_size 48 (36 positions at patch 8); the weights hold 16 positions (vision_model.embeddings.position_embedding.weight [16, 16]): image_size 32 (explains 1 wrong-shape tensor) | tensor=vision_model.embeddings.position_embedding.weight | file=config.json | key=vision_config.image_size | expected=48 | found=32",
  });
  add("patch_size", [](CheckpointOptions& o) {
    // Changing the patch alone would change the grid too. Shrinking the image to 16 keeps 16 / 4 =
    // 4 patches per side, so the positions still fit and only patch_size is reported.
    o.config_geometry->patch_size = 4;
    o.config_geometry->image_size = 16;  // the same 4 × 4 grid
  }, {
      "error config-weights-mismatch: config.json says vision_config.patch_size 4; the weights hold 8 × 8 patches (vision_model.embeddings.patch_embedding.weight [16, 3, 8, 8]): patch_size 8 (explains 1 wrong-shape tensor) | tensor=vision_model.embeddings.patch_embedding.weight | file=config.json | key=vision_config.patch_size | expected=4 | found=8",
  });
  add("hidden_size", [](CheckpointOptions& o) {
    o.config_geometry->hidden_size = 32;
    // The text geometry gets hidden size 16, so the text tower keeps matching the weights' width
    // and only the vision key is reported.
    o.config_text = TextGeometry{.vocab_size = 32000, .hidden_size = 16};
  }, {
      "error config-weights-mismatch: config.json says vision_config.hidden_size 32; the weights hold vectors 16 wide (vision_model.embeddings.patch_embedding.weight [16, 3, 8, 8]): hidden_size 16 (explains 45 wrong-shape tensors) | tensor=vision_model.embeddings.patch_embedding.weight | file=config.json | key=vision_config.hidden_size | expected=32 | found=16",
  });
  // Each encoder layer holds 16 tensors, the eight parts the large-index test lists, each with a
  // weight and a bias. One layer too few leaves 16 unexpected tensors and one too many, in the
  // next case, 16 missing; the vision-tower case, 4 against 2, has 32 missing. The cited tensor is
  // a norm of layer 1, the last layer the weights hold.
  add("layers_fewer", [](CheckpointOptions& o) { o.config_geometry->num_hidden_layers = 1; o.config_text = TextGeometry{.num_hidden_layers = 2}; }, {
      "error config-weights-mismatch: config.json says vision_config.num_hidden_layers 1; the weights hold 2 encoder layers (vision_model.encoder.layers.1.layer_norm1.bias [16]): num_hidden_layers 2 (explains 16 unexpected tensors) | tensor=vision_model.encoder.layers.1.layer_norm1.bias | file=config.json | key=vision_config.num_hidden_layers | expected=1 | found=2",
  });
  add("layers_more", [](CheckpointOptions& o) { o.config_geometry->num_hidden_layers = 3; o.config_text = TextGeometry{.num_hidden_layers = 2}; }, {
      "error config-weights-mismatch: config.json says vision_config.num_hidden_layers 3; the weights hold 2 encoder layers (vision_model.encoder.layers.1.layer_norm1.bias [16]): num_hidden_layers 2 (explains 16 missing tensors) | tensor=vision_model.encoder.layers.1.layer_norm1.bias | file=config.json | key=vision_config.num_hidden_layers | expected=3 | found=2",
  });
  // The weights' width is the first dimension of layer 0's fc1 [32, 16], as mlp_width in the
  // geometry inference reads it.
  add("intermediate_size", [](CheckpointOptions& o) { o.config_geometry->intermediate_size = 64; o.config_text = TextGeometry{.intermediate_size = 32}; }, {
      "error config-weights-mismatch: config.json says vision_config.intermediate_size 64; the weights hold MLPs 32 wide (vision_model.encoder.layers.0.mlp.fc1.weight [32, 16]): intermediate_size 32 (explains 9 wrong-shape tensors) | tensor=vision_model.encoder.layers.0.mlp.fc1.weight | file=config.json | key=vision_config.intermediate_size | expected=64 | found=32",
  });
  // These text cases change only config_text, so every vision key still matches the weights.
  add("text_context_length", [](CheckpointOptions& o) { o.config_text = TextGeometry{.max_position_embeddings = 16}; }, {
      "error config-weights-mismatch: config.json says text_config.max_position_embeddings 16; the weights hold 64 text positions (text_model.embeddings.position_embedding.weight [64, 16]): max_position_embeddings 64 (explains 1 wrong-shape tensor) | tensor=text_model.embeddings.position_embedding.weight | file=config.json | key=text_config.max_position_embeddings | expected=16 | found=64",
  });
  add("vocabulary", [](CheckpointOptions& o) { o.config_text = TextGeometry{.vocab_size = 250000}; }, {
      "error config-weights-mismatch: config.json says text_config.vocab_size 250000; the weights hold a vocabulary of 32000 tokens (text_model.embeddings.token_embedding.weight [32000, 16]): vocab_size 32000 (explains 1 wrong-shape tensor) | tensor=text_model.embeddings.token_embedding.weight | file=config.json | key=text_config.vocab_size | expected=250000 | found=32000",
  });
  add("projection", [](CheckpointOptions& o) { o.config_text = TextGeometry{.projection_size = 8}; }, {
      "error config-weights-mismatch: config.json says text_config.projection_size 8; the weights hold a projection to 16 (text_model.head.weight [16, 16]): projection_size 16 (explains 2 wrong-shape tensors) | tensor=text_model.head.weight | file=config.json | key=text_config.projection_size | expected=8 | found=16",
  });
  // Eleven head tensors, the probe among them, become unexpected when the configuration says there
  // is no head.
  add("no_head_configured", [](CheckpointOptions& o) { o.config_geometry->use_head = false; }, {
      "error config-weights-mismatch: config.json says vision_config.vision_use_head false; the weights hold the attention-pooling head (vision_model.head.probe [1, 1, 16]): vision_use_head true (explains 11 unexpected tensors) | tensor=vision_model.head.probe | file=config.json | key=vision_config.vision_use_head | expected=false | found=true",
  });
  // Only model_type changes: fixed-resolution weights written in the siglip layout are described
  // by a siglip2 configuration.
  add("naflex_config_fixed_weights", [](CheckpointOptions& o) { o.config_layout = ConfigLayout::siglip2; }, {
      "error config-weights-mismatch: config.json says model_type siglip2 (NaFlex: patches flattened, any resolution), but the weights hold a convolution patch embedding vision_model.embeddings.patch_embedding.weight [16, 3, 8, 8] and a square table of 16 positions: they are a fixed-resolution checkpoint; fixed-resolution SigLIP2 checkpoints are published as model_type siglip with image_size 32 (explains 1 wrong-shape tensor) | tensor=vision_model.embeddings.patch_embedding.weight | file=config.json | key=model_type | expected=siglip2 | found=siglip",
  });
  add("fixed_config_naflex_weights", [](CheckpointOptions& o) {
    // Here the weights are written in the siglip2 layout, with a linear patch embedding [16, 192],
    // where 192 = 3 channels × 8 × 8. config.json is written in the siglip layout.
    o.layout = ConfigLayout::siglip2;
    o.config_layout = ConfigLayout::siglip;
  }, {
      "error config-weights-mismatch: config.json says model_type siglip (fixed resolution), but the weights hold a linear patch embedding vision_model.embeddings.patch_embedding.weight [16, 192] (patches flattened): they are a NaFlex SigLIP2 checkpoint, model_type siglip2 with num_patches 16; only fixed-resolution SigLIP2 checkpoints are published as model_type siglip (explains 1 wrong-shape tensor) | tensor=vision_model.embeddings.patch_embedding.weight | file=config.json | key=model_type | expected=siglip | found=siglip2",
  });
  add("vision_tower_image_and_layers", [](CheckpointOptions& o) {
    // A vision tower alone. Its keys carry no vision_config. prefix, as the findings' key= shows,
    // and no text geometry is inferred.
    o.text_tower = false;
    o.layout = ConfigLayout::siglip_vision_model;
    o.config_geometry->image_size = 64;
    o.config_geometry->num_hidden_layers = 4;
  }, {
      "error config-weights-mismatch: config.json says num_hidden_layers 4; the weights hold 2 encoder layers (vision_model.encoder.layers.1.layer_norm1.bias [16]): num_hidden_layers 2 (explains 32 missing tensors) | tensor=vision_model.encoder.layers.1.layer_norm1.bias | file=config.json | key=num_hidden_layers | expected=4 | found=2",
      "error config-weights-mismatch: config.json says image_size 64 (64 positions at patch 8); the weights hold 16 positions (vision_model.embeddings.position_embedding.weight [16, 16]): image_size 32 (explains 1 wrong-shape tensor) | tensor=vision_model.embeddings.position_embedding.weight | file=config.json | key=image_size | expected=64 | found=32",
  });
  return cases;
}

class MismatchCaseTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(MismatchCaseTest, OneFindingPerKeyInPlaceOfTheShapeErrors) {
  const WriterCase& c = GetParam();
  TemporaryDirectory directory;
  const CheckReport report = check_written(c.geometry, c.options, directory);
  EXPECT_EQ(describe_above_notes(report), c.expected);
  ASSERT_TRUE(report.inferred.has_value());
  ASSERT_TRUE(report.inferred->vision.has_value());
  // Whatever config.json says, the weights' own geometry is reported.
  EXPECT_EQ(report.inferred->vision->hidden_size->value, 16u);
  // These are the tiny weights' values, unchanged by any of the configured ones.
  EXPECT_EQ(report.inferred->vision->num_hidden_layers->value, 2u);
  EXPECT_EQ(report.inferred->vision->patch_size->value, 8u);
  EXPECT_EQ(report.inferred->vision->positions->value, 16u);
  EXPECT_EQ(report.inferred->text.has_value(), c.options.text_tower);
}

// The generator returns each case's name. gtest rejects duplicate names and names with other
// characters, so every case name is distinct and uses underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MismatchCaseTest, ::testing::ValuesIn(mismatch_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class WriterCaseTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterCaseTest, FindsExactlyTheseProblems) {
  const WriterCase& c = GetParam();
  TemporaryDirectory directory;
  const CheckReport report = check_written(c.geometry, c.options, directory);
  EXPECT_EQ(describe_above_notes(report), c.expected);
  // A directory counts as sharded only when shards were written and no single model.safetensors
  // sits beside them.
  EXPECT_EQ(report.sharded, c.options.shards.count != 0 && !c.options.shards.single_file_too);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterCaseTest, ::testing::ValuesIn(writer_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Only regular files are stray shards: a link to one counts, a directory,
// a dangling link and a file of another suffix do not.
TEST(CheckCheckpoint, StrayShardsAreRegularFilesOrLinksToThem) {
  TemporaryDirectory directory;
  CheckpointOptions options = full_model();
  options.shards.count = 2;
  write_or_fail(directory.path(), Geometry::tiny(), options);
  directory.write("b-old.safetensors", "x");
  directory.write("notes.txt", "x");
  // b-old is a regular file and a-link a symlink to it. c-dangling points at a missing target,
  // d-directory is a directory, and notes.txt has another suffix.
  ASSERT_EQ(::symlink("b-old.safetensors", (directory.path() / "a-link.safetensors").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (directory.path() / "c-dangling.safetensors").c_str()), 0);
  ASSERT_EQ(::mkdir((directory.path() / "d-directory.safetensors").c_str(), 0755), 0);
  std::vector<std::string> stray;
  for (const Finding& finding : check_checkpoint(directory.path()).findings) {
    if (finding.code == FindingCode::shard_unreferenced) stray.push_back(*finding.file);
  }
  // Only the regular file and the link to it are reported, in name order.
  EXPECT_EQ(stray, (std::vector<std::string>{"a-link.safetensors", "b-old.safetensors"}));
}

// ---- files written by hand: config.json, damaged files -----------------------

// A complete tiny full model whose config.json is then replaced.
struct HandCase {
  const char* name;
  std::string config;                 // config.json as written
  std::vector<std::string> expected;  // every finding, in order
};

std::vector<HandCase> config_cases() {
  return {
      {"syntax_error",
       "{\"model_type\": \"siglip\",\n \"vision_config\": {\"hidden_size\": 16,}}",
       {"error config-json: Error(\"trailing comma\", line: 2, column: 38) | file=config.json"}},
      {"type_error",
       "{\"model_type\": \"siglip\", \"vision_config\": {\"hidden_size\": \"16\"}}",
       {"error config-json: Error(\"invalid type: string \\\"16\\\", expected u64\", line: 1, column: 62) | "
        "file=config.json"}},
      {"duplicate_key",
       "{\"model_type\": \"siglip\", \"text_config\": {}, \"text_config\": {}}",
       {"error config-json: Error(\"duplicate field `text_config`\", line: 1, column: 58) | file=config.json"}},
      {"unknown_model_type",
       "{\"model_type\": \"bert\", \"vision_config\": {}}",
       {"error not-siglip: model_type \"bert\" names another kind of model, not a SigLIP layout (expected "
        "\"siglip\", \"siglip_vision_model\", \"siglip2\" or \"siglip2_vision_model\"); check it with a tool for "
        "that model | file=config.json | key=model_type"}},
      {"clip_model_type_over_siglip_weights",
       "{\"model_type\": \"clip\", \"vision_config\": {}}",
       {"error config-weights-mismatch: config.json says model_type \"clip\", but the weights are SigLIP's "
        "(vision_model.head.probe [1, 1, 16], no class embedding): the configuration belongs to another checkpoint; "
        "use the config.json published with these weights, model_type \"siglip\" | file=config.json | "
        "key=model_type | expected=clip | found=siglip"}},
      {"no_layout_at_all",
       "{\"hidden_size\": 16}",
       {"error config-model-type: config.json has no \"model_type\" and no \"vision_config\" to tell its layout | "
        "file=config.json | key=model_type"}},
  };
}

class ConfigCaseTest : public ::testing::TestWithParam<HandCase> {};

TEST_P(ConfigCaseTest, ReportsTheConfiguration) {
  TemporaryDirectory directory;
  write_or_fail(directory.path(), Geometry::tiny(), full_model());
  // Only config.json is overwritten; the weights stay those of a complete tiny model.
  directory.write("config.json", GetParam().config);
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_all(report), GetParam().expected);
  // An unreadable or unknown configuration leaves no config in the report, yet the weight file is
  // still read.
  EXPECT_FALSE(report.config.has_value());
  // The weight file is still read and counted.
  EXPECT_EQ(report.files.size(), 1u);
  EXPECT_GT(report.parameters.total, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigCaseTest, ::testing::ValuesIn(config_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Configurations whose values cannot describe a model; the weights are the tiny full model's.
std::vector<HandCase> invalid_config_cases() {
  // text and vision_rest hold keys every case keeps valid, so each case writes out only the keys
  // it makes invalid.
  const std::string text = R"("text_config": {"hidden_size": 16, "intermediate_size": 32, "num_hidden_layers": 2,
    "num_attention_heads": 4, "vocab_size": 32000, "max_position_embeddings": 64, "projection_size": 16})";
  const std::string vision_rest = R"("intermediate_size": 32, "num_hidden_layers": 2, "num_channels": 3,
    "layer_norm_eps": 1e-6, "vision_use_head": true)";
  // The tensors are still checked against the invalid values. vocab_size 0 expects [0, 16], and
  // image 4 at patch 8 gives 4 / 8 = 0 patches per side, hence [0, 16] positions. Heads that do
  // not divide the width add no shape finding. Hidden size 4294967296 squared for q_proj passes 64
  // bits. too_many_layers omits vision_rest, so four defaults are noted. num_patches 15 is not
  // square, yet [15, 16] positions are still expected.
  return {
      {"zero_and_heads_not_dividing",
       R"({"model_type": "siglip", "vision_config": {"hidden_size": 16, "image_size": 32, "patch_size": 8,
       "num_attention_heads": 5, )" + vision_rest + "}, " +
           R"("text_config": {"hidden_size": 16, "intermediate_size": 32, "num_hidden_layers": 2,
       "num_attention_heads": 4, "vocab_size": 0, "max_position_embeddings": 64, "projection_size": 16}})",
       {"error config-invalid: vision_config.hidden_size 16 is not a multiple of vision_config.num_attention_heads 5 "
        "| file=config.json | key=vision_config.num_attention_heads",
        "error config-invalid: text_config.vocab_size is 0; every size must be positive | file=config.json | "
        "key=text_config.vocab_size",
        "error wrong-shape: text_model.embeddings.token_embedding.weight has shape [32000, 16], expected [0, 16] | "
        "tensor=text_model.embeddings.token_embedding.weight | file=model.safetensors | expected=[0, 16] | "
        "found=[32000, 16]"}},
      {"image_smaller_than_patch",
       R"({"model_type": "siglip", "vision_config": {"hidden_size": 16, "image_size": 4, "patch_size": 8,
       "num_attention_heads": 4, )" + vision_rest + "}, " + text + "}",
       {"error config-invalid: vision_config.image_size 4 is smaller than vision_config.patch_size 8 | "
        "file=config.json | key=vision_config.image_size",
        "error wrong-shape: vision_model.embeddings.position_embedding.weight has shape [16, 16], expected [0, 16] "
        "| tensor=vision_model.embeddings.position_embedding.weight | file=model.safetensors | expected=[0, 16] | "
        "found=[16, 16]"}},
      {"overflowing_product",
       R"({"model_type": "siglip", "vision_config": {"hidden_size": 4294967296, "image_size": 32, "patch_size": 8,
       "num_attention_heads": 4, )" + vision_rest + "}, " + text + "}",
       {"error config-invalid: the shape of vision_model.encoder.layers.0.self_attn.q_proj.weight overflows 64 bits "
        "| file=config.json | key=vision_config"}},
      {"sequence_overflow_in_a_vision_tower_alone",
       R"({"model_type": "siglip_vision_model", "hidden_size": 16, "image_size": 18446744073709551615,
       "patch_size": 1, "num_attention_heads": 4, )" + vision_rest + "}",
       {"error config-invalid: the sequence length (image_size / patch_size)² overflows 64 bits | file=config.json"}},
      {"too_many_layers",
       R"({"model_type": "siglip", "vision_config": {"hidden_size": 16, "image_size": 32, "patch_size": 8,
       "num_attention_heads": 4, "num_hidden_layers": 1000000000000}, )" + text + "}",
       {"error config-invalid: num_hidden_layers 1000000000000 is more than the 10000 encoder layers a check walks | "
        "file=config.json | key=vision_config",
        "note config-default: vision_config.intermediate_size is not set; the default 3072 is used | "
        "file=config.json | key=vision_config.intermediate_size",
        "note config-default: vision_config.num_channels is not set; the default 3 is used | file=config.json | "
        "key=vision_config.num_channels",
        "note config-default: vision_config.layer_norm_eps is not set; the default 1e-6 is used | "
        "file=config.json | key=vision_config.layer_norm_eps",
        "note config-default: vision_config.vision_use_head is not set; the default true is used | "
        "file=config.json | key=vision_config.vision_use_head"}},
      {"siglip2_patches_not_square",
       R"({"model_type": "siglip2", "vision_config": {"hidden_size": 16, "num_patches": 15, "patch_size": 8,
       "num_attention_heads": 4, )" + vision_rest + "}, " + text + "}",
       {"error config-invalid: vision_config.num_patches 15 is not a square number of patches | file=config.json | "
        "key=vision_config.num_patches",
        "error wrong-shape: vision_model.embeddings.patch_embedding.weight has shape [16, 3, 8, 8], expected "
        "[16, 192] | tensor=vision_model.embeddings.patch_embedding.weight | file=model.safetensors | "
        "expected=[16, 192] | found=[16, 3, 8, 8]",
        "error wrong-shape: vision_model.embeddings.position_embedding.weight has shape [16, 16], expected [15, 16] "
        "| tensor=vision_model.embeddings.position_embedding.weight | file=model.safetensors | expected=[15, 16] | "
        "found=[16, 16]"}},
  };
}

class InvalidConfigTest : public ::testing::TestWithParam<HandCase> {};

TEST_P(InvalidConfigTest, ReportsTheKeysAndStillChecksTheTensors) {
  TemporaryDirectory directory;
  write_or_fail(directory.path(), Geometry::tiny(), full_model());
  directory.write("config.json", GetParam().config);
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_all(report), GetParam().expected);
  // Unlike the cases above, these configurations parse, so a config is reported.
  EXPECT_TRUE(report.config.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidConfigTest, ::testing::ValuesIn(invalid_config_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckCheckpoint, MissingFilesAreIoFindings) {
  TemporaryDirectory directory;
  // An empty directory gives one io finding for the configuration and one for the weights, in that
  // order.
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_all(report),
            (std::vector<std::string>{
                "error io: cannot open config.json: No such file or directory (os error 2) | file=config.json",
                "error io: cannot open model.safetensors: No such file or directory (os error 2), and there is no "
                "model.safetensors.index.json of shards either | file=model.safetensors",
            }));
  EXPECT_FALSE(report.ok());
  EXPECT_TRUE(report.files.empty());
}

TEST(CheckCheckpoint, DirectoriesAndOtherFileKindsAreRefused) {
  TemporaryDirectory directory;
  write_or_fail(directory.path(), Geometry::tiny(), full_model());
  std::filesystem::remove(directory.path() / "model.safetensors");
  std::filesystem::create_directory(directory.path() / "model.safetensors");
  // model.safetensors is made a directory and the index a FIFO. The expected findings show that
  // the index is ignored because a model.safetensors entry exists, even though it is not a regular
  // file.
  ASSERT_EQ(::mkfifo((directory.path() / "model.safetensors.index.json").c_str(), 0600), 0);
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_above_notes(report),
            (std::vector<std::string>{
                "error io: model.safetensors is not a regular file | file=model.safetensors",
                "warning index-ignored: model.safetensors is present, so it is checked and "
                "model.safetensors.index.json is ignored | file=model.safetensors.index.json",
            }));
}

TEST(CheckCheckpoint, DamagedHeaderCarriesTheInspectorsRenderingAndStopsOnlyThatFile) {
  TemporaryDirectory directory;
  CheckpointOptions options = full_model();
  options.shards.count = 2;
  write_or_fail(directory.path(), Geometry::tiny(), options);
  // The second shard's header length now points past its end.
  const auto shard = directory.path() / "model-00002-of-00002.safetensors";
  {
    std::fstream file(shard, std::ios::in | std::ios::out | std::ios::binary);
    // The bytes are overwritten in place at the start of the file; the rest of the shard is
    // unchanged.
    const char length[8] = {'\xff', '\xff', '\xff', 0, 0, 0, 0, 0};
    file.write(length, sizeof length);
  }
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_above_notes(report),
            (std::vector<std::string>{
                "error header: SafeTensors(InvalidHeaderLength); the tensors of model-00002-of-00002.safetensors "
                "cannot be checked | file=model-00002-of-00002.safetensors",
            }));
  // The damaged shard stays in files with 0 tensors while the first shard is still counted. The
  // unreadable shard below drops out of files instead.
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files[1].tensors, 0u);
  EXPECT_GT(report.files[0].tensors, 0u);
}

// The single file's damaged header leaves its tensors unknown: none is called missing.
TEST(CheckCheckpoint, DamagedSingleFileStopsOnlyTheInventoryChecks) {
  TemporaryDirectory directory;
  write_or_fail(directory.path(), Geometry::tiny(), full_model());
  // Seven bytes are fewer than the 8-byte length field that starts a safetensors file, so the
  // header is too small. The file's size, 7, is still reported, and the configuration still
  // parses.
  std::filesystem::resize_file(directory.path() / "model.safetensors", 7);
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_all(report),
            (std::vector<std::string>{
                "error header: SafeTensors(HeaderTooSmall); the tensors of model.safetensors cannot be checked | "
                "file=model.safetensors",
                kTinyDefaultNotes[0],
                kTinyDefaultNotes[1],
            }));
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].bytes, 7u);
  EXPECT_EQ(report.parameters.total, 0u);
  EXPECT_TRUE(report.config.has_value());
}

// A shard that cannot be read is an `io` error for that file; the others are still checked.
TEST(CheckCheckpoint, UnreadableShardIsAnIoFinding) {
  TemporaryDirectory directory;
  CheckpointOptions options = full_model();
  options.shards.count = 3;
  write_or_fail(directory.path(), Geometry::tiny(), options);
  const auto shard = directory.path() / "model-00003-of-00003.safetensors";
  // Replacing the third shard with a directory makes it unreadable, and files then lists only the
  // two readable shards.
  std::filesystem::remove(shard);
  std::filesystem::create_directory(shard);
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_above_notes(report),
            (std::vector<std::string>{
                "error io: model-00003-of-00003.safetensors is not a regular file | "
                "file=model-00003-of-00003.safetensors",
            }));
  EXPECT_EQ(report.files.size(), 2u);
}

TEST(CheckCheckpoint, DamagedIndexIsAnIndexJsonFinding) {
  TemporaryDirectory directory;
  CheckpointOptions options = full_model();
  options.shards.count = 2;
  write_or_fail(directory.path(), Geometry::tiny(), options);
  directory.write("model.safetensors.index.json", "{\"metadata\": {\"total_size\": 1},\n \"weight_map\": [1]}");
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_above_notes(report),
            (std::vector<std::string>{
                "error index-json: Error(\"invalid type: sequence, expected a map from tensor names to file names\", "
                "line: 2, column: 16) | file=model.safetensors.index.json",
            }));
  EXPECT_TRUE(report.sharded);
}

TEST(CheckCheckpoint, IndexNamingAFileOutsideTheDirectoryIsRefused) {
  TemporaryDirectory directory;
  CheckpointOptions options = full_model();
  options.shards.count = 1;
  write_or_fail(directory.path(), Geometry::tiny(), options);
  // A name with "../" is refused, and column 53 is the closing quote of that string.
  directory.write("model.safetensors.index.json", "{\"weight_map\": {\"logit_scale\": \"../model.safetensors\"}}");
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_above_notes(report),
            (std::vector<std::string>{
                "error index-json: Error(\"invalid value: string \\\"../model.safetensors\\\", expected a file name "
                "in the model directory\", line: 1, column: 53) | file=model.safetensors.index.json",
            }));
}

// A header that gives one name twice: the later entry counts, and the bytes
// of the earlier one are no gap to blame on its neighbour.
TEST(CheckCheckpoint, NameRepeatedInOneHeaderIsADuplicateNotAGap) {
  TemporaryDirectory directory;
  write_or_fail(directory.path(), Geometry::tiny(), full_model());
  auto tensors = checkpoint_tensors(Geometry::tiny(), full_model());
  ASSERT_TRUE(tensors.has_value());
  std::string header = "{";
  std::uint64_t offset = 0;
  // Every tensor is F16, so it takes 2 bytes per element and starts where the previous one ended.
  // A comma precedes every entry but the first, which is written while header is still "{".
  auto add = [&](const PlannedTensor& t) {
    std::uint64_t elements = 1;
    for (std::uint64_t size : t.shape) elements *= size;
    header += (header.size() > 1 ? "," : "") + std::string("\"") + t.name + "\":{\"dtype\":\"F16\",\"shape\":" +
              shape_text(t.shape) + ",\"data_offsets\":[" + std::to_string(offset) + "," +
              std::to_string(offset + 2 * elements) + "]}";
    offset += 2 * elements;
  };
  for (const PlannedTensor& t : *tensors) {
    add(t);
    // The repeat gets fresh bytes after the first copy. For a tensor of n bytes starting at a, the
    // two entries cover [a, a+n] and [a+n, a+2n], and the next tensor starts at a+2n.
    if (t.name == "vision_model.post_layernorm.weight") add(t);
  }
  header += "}";
  // Eight zero bytes are reserved, then overwritten with the header's length before the header
  // text follows.
  std::string file(8, '\0');
  const std::uint64_t length = header.size();
  std::memcpy(file.data(), &length, 8);
  file += header;
  // Zero bytes up to the last end offset, so the data area is exactly as long as the header says.
  file += std::string(offset, '\0');
  directory.write("model.safetensors", file);
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_above_notes(report),
            (std::vector<std::string>{
                "error duplicate-tensor: vision_model.post_layernorm.weight occurs more than once in the header of "
                "model.safetensors; only its last entry is read | tensor=vision_model.post_layernorm.weight | "
                "file=model.safetensors",
            }));
  // The repeated name counts once, so the file holds exactly the planned number of tensors.
  EXPECT_EQ(report.files[0].tensors, tensors->size());
}

// A header that gives one name twice over the same bytes: the later entry
// counts, as the inspector reads it, and every other tensor of the file is
// still checked (here a wrong shape further on).
TEST(CheckCheckpoint, NameRepeatedOverTheSameBytesIsADuplicateAndTheFileIsStillChecked) {
  TemporaryDirectory directory;
  write_or_fail(directory.path(), Geometry::tiny(), full_model());
  auto tensors = checkpoint_tensors(Geometry::tiny(), full_model());
  ASSERT_TRUE(tensors.has_value());
  std::string header = "{";
  std::uint64_t offset = 0;
  // Returns the end offset. The repeat below reuses the same start and drops its result, so both
  // entries cover the same bytes and the next tensor begins after a single copy.
  const auto entry = [&](const std::string& name, const std::vector<std::uint64_t>& shape, std::uint64_t start) {
    std::uint64_t elements = 1;
    for (std::uint64_t size : shape) elements *= size;
    header += (header.size() > 1 ? "," : "") + std::string("\"") + name + "\":{\"dtype\":\"F16\",\"shape\":" +
              shape_text(shape) + ",\"data_offsets\":[" + std::to_string(start) + "," +
              std::to_string(start + 2 * elements) + "]}";
    return start + 2 * elements;
  };
  for (const PlannedTensor& t : *tensors) {
    const std::uint64_t start = offset;
    // text_model.head.bias is written as [8] instead of [16], so a wrong shape after the repeated
    // name shows the rest of the file is still checked.
    offset = entry(t.name, t.name == "text_model.head.bias" ? std::vector<std::uint64_t>{8} : t.shape, start);
    if (t.name == "vision_model.post_layernorm.weight") entry(t.name, t.shape, start);
  }
  header += "}";
  std::string file(8, '\0');
  const std::uint64_t length = header.size();
  std::memcpy(file.data(), &length, 8);
  file += header;
  file += std::string(offset, '\0');
  directory.write("model.safetensors", file);
  const CheckReport report = check_checkpoint(directory.path());
  EXPECT_EQ(describe_above_notes(report),
            (std::vector<std::string>{
                "error duplicate-tensor: vision_model.post_layernorm.weight occurs more than once in the header of "
                "model.safetensors; only its last entry is read | tensor=vision_model.post_layernorm.weight | "
                "file=model.safetensors",
                "error wrong-shape: text_model.head.bias has shape [8], expected [16] | tensor=text_model.head.bias | "
                "file=model.safetensors | expected=[16] | found=[8]",
            }));
  EXPECT_EQ(report.files[0].tensors, tensors->size());
}

// ---- every layout with every key defaulted --------------------------------------

struct LayoutCase {
  const char* name;
  ConfigLayout layout;
  Architecture architecture;
  std::vector<std::string> omit_keys;
  std::vector<std::string> defaulted;  // keys of the notes, in order
};

std::vector<LayoutCase> layout_cases() {
  // The notes come in these orders. The two vision lists differ only where siglip2 has num_patches
  // in place of image_size.
  const std::vector<std::string> siglip_vision = {"hidden_size", "intermediate_size", "num_hidden_layers",
                                                  "num_attention_heads", "num_channels", "image_size",
                                                  "patch_size", "layer_norm_eps", "vision_use_head"};
  const std::vector<std::string> siglip2_vision = {"hidden_size", "intermediate_size", "num_hidden_layers",
                                                   "num_attention_heads", "num_channels", "patch_size",
                                                   "num_patches", "layer_norm_eps", "vision_use_head"};
  const std::vector<std::string> text = {"vocab_size", "hidden_size", "intermediate_size", "num_hidden_layers",
                                         "num_attention_heads", "max_position_embeddings", "projection_size"};
  auto prefixed = [](std::string_view prefix, const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    for (const std::string& key : keys) out.push_back(std::string(prefix) + key);
    return out;
  };
  auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // For the vision-model layouts the keys to omit are still given with the vision_config. prefix,
  // while their notes name them bare.
  return {
      {"siglip_objects_left_out", ConfigLayout::siglip, Architecture::siglip, {"vision_config", "text_config"},
       joined(prefixed("vision_config.", siglip_vision), prefixed("text_config.", text))},
      {"siglip2_objects_left_out", ConfigLayout::siglip2, Architecture::siglip2, {"vision_config", "text_config"},
       joined(prefixed("vision_config.", siglip2_vision), prefixed("text_config.", text))},
      {"siglip_vision_keys_left_out", ConfigLayout::siglip_vision_model, Architecture::siglip_vision,
       prefixed("vision_config.", siglip_vision), siglip_vision},
      {"siglip2_vision_keys_left_out", ConfigLayout::siglip2_vision_model, Architecture::siglip2_vision,
       prefixed("vision_config.", siglip2_vision), siglip2_vision},
  };
}

class LayoutDefaultsTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutDefaultsTest, EveryKeyTakesTheReferenceDefault) {
  const LayoutCase& c = GetParam();
  Geometry geometry = Geometry::base();
  // siglip2 layouts get 256 patches, and their sequence length is that count. The fixed layouts
  // keep the base geometry's 196.
  if (c.layout == ConfigLayout::siglip2 || c.layout == ConfigLayout::siglip2_vision_model) geometry.num_patches = 256;
  CheckpointOptions options;
  options.layout = c.layout;
  // Only the two full layouts write a text tower.
  options.text_tower = c.architecture == Architecture::siglip || c.architecture == Architecture::siglip2;
  options.omit_keys = c.omit_keys;
  TemporaryDirectory directory;
  const CheckReport report = check_written(geometry, options, directory);
  EXPECT_EQ(describe_above_notes(report), std::vector<std::string>{});
  std::vector<std::string> noted;
  for (const Finding& finding : report.findings) {
    EXPECT_EQ(finding.code, FindingCode::config_default);
    // "?" stands in for a note without a key, which then fails the comparison with the expected
    // keys.
    noted.push_back(finding.key.value_or("?"));
  }
  EXPECT_EQ(noted, c.defaulted);
  ASSERT_TRUE(report.config.has_value());
  EXPECT_EQ(report.config->architecture, c.architecture);
  const bool second = c.architecture == Architecture::siglip2 || c.architecture == Architecture::siglip2_vision;
  EXPECT_EQ(report.vision_sequence_length, second ? 256u : 196u);
  // Only the fixed-resolution layouts have an image size; the NaFlex ones have num_patches
  // instead.
  EXPECT_EQ(report.config->vision.image_size.has_value(), !second);
  EXPECT_EQ(report.config->text.has_value(), options.text_tower);
  EXPECT_TRUE(report.ok());
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutDefaultsTest, ::testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a large index ---------------------------------------------------------------

// An index larger than a read file (mapped, its pages let go between passes)
// with enough unlisted tensors that the index's table is built: every fault
// is still found, and the names read after the pages went are whole.
TEST(CheckCheckpoint, LargeIndexFindsEveryShardFault) {
  TemporaryDirectory directory;
  CheckpointOptions options = full_model();
  options.shards.count = 3;
  std::set<std::string> unlisted;
  // Five layers × eight parts × weight and bias make 80 unlisted names.
  for (int layer = 0; layer < 5; ++layer) {
    const std::string prefix = "vision_model.encoder.layers." + std::to_string(layer) + ".";
    for (const char* part : {"layer_norm1", "layer_norm2", "mlp.fc1", "mlp.fc2", "self_attn.q_proj", "self_attn.k_proj",
                             "self_attn.v_proj", "self_attn.out_proj"}) {
      for (const char* kind : {".weight", ".bias"}) unlisted.insert(prefix + part + kind);
    }
  }
  options.shards.unlist.assign(unlisted.begin(), unlisted.end());
  // head.probe is both misplaced and duplicated. The expected list has it only as a duplicate and
  // has index-tensor-missing only for the text norm bias.
  options.shards.misplace = {"text_model.final_layer_norm.bias", "vision_model.head.probe"};
  options.shards.duplicate = {"vision_model.head.probe", "vision_model.post_layernorm.weight"};
  write_or_fail(directory.path(), Geometry::base(), options);
  // The base geometry makes the index larger than kReadLimit, so WholeFile maps it instead of
  // reading it.
  ASSERT_GT(std::filesystem::file_size(directory.path() / "model.safetensors.index.json"), WholeFile::kReadLimit);
  const CheckReport report = check_checkpoint(directory.path());
  std::set<std::string> found_unlisted;
  std::vector<std::string> others;
  for (const Finding& finding : report.findings) {
    if (finding.code == FindingCode::index_unlisted) {
      ASSERT_TRUE(finding.tensor.has_value());
      // Each message must start with the whole tensor name, which checks that names read from the
      // mapped index come out complete.
      EXPECT_TRUE(finding.message.starts_with(*finding.tensor + " is in model-0000")) << finding.message;
      // insert's second member is false for a name already in the set, so a tensor reported twice
      // fails here.
      EXPECT_TRUE(found_unlisted.insert(*finding.tensor).second) << *finding.tensor;
    } else if (finding.severity != Severity::note) {
      others.push_back(std::string(finding.code_name()) + " " + finding.tensor.value_or(""));
    }
  }
  EXPECT_EQ(found_unlisted, unlisted);
  // Sorted because the test asserts no order among these kinds.
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"duplicate-tensor vision_model.head.probe",
                                              "duplicate-tensor vision_model.post_layernorm.weight",
                                              "index-tensor-missing text_model.final_layer_norm.bias"}));
}

// ---- parameter counts ----------------------------------------------------------

TEST(CheckCheckpoint, CountsTheBaseFullModel) {
  TemporaryDirectory directory;
  CheckpointOptions options = full_model();
  options.position_ids = true;  // buffers are not parameters
  const CheckReport report = check_written(Geometry::base(), options, directory);
  EXPECT_EQ(describe_above_notes(report), std::vector<std::string>{});
  EXPECT_EQ(report.parameters.vision, 92884224u);
  // Text: token 32000·768, positions 64·768, 12 layers of 7087872, final norm 2·768, head 768·768 + 768.
  constexpr std::uint64_t kText = 32000ull * 768 + 64 * 768 + 12 * 7087872ull + 2 * 768 + 768 * 768 + 768;
  static_assert(kText == 110271744);
  EXPECT_EQ(report.parameters.text, kText);
  // Two parameters belong to neither tower.
  EXPECT_EQ(report.parameters.other, 2u);
  EXPECT_EQ(report.parameters.total, 92884224u + kText + 2);
  // Parameters at two bytes each, and the two I64 buffers.
  EXPECT_EQ(report.bytes_by_dtype, (std::map<std::string, std::uint64_t>{{"F16", 2 * report.parameters.total},
                                                                          {"I64", 8 * (196 + 64)}}));
}

TEST(CheckCheckpoint, CountsTheSo400mFullModel) {
  TemporaryDirectory directory;
  const CheckReport report = check_written(Geometry::so400m(), full_model(), directory);
  EXPECT_EQ(describe_above_notes(report), std::vector<std::string>{});
  EXPECT_EQ(report.parameters.vision, 428225600u);
  // 729 = 27 × 27 patches.
  EXPECT_EQ(report.vision_sequence_length, 729u);
}

TEST(CheckCheckpoint, KeepsTheWeightFilesOnRequest) {
  TemporaryDirectory directory;
  CheckpointOptions options = full_model();
  options.shards.count = 3;
  write_or_fail(directory.path(), Geometry::tiny(), options);
  const CheckReport report = check_checkpoint(directory.path(), CheckOptions{.keep_weight_files = true});
  ASSERT_EQ(report.weight_files.size(), 3u);
  std::uint64_t tensors = 0;
  for (const CheckedWeightFile& file : report.weight_files) {
    // Each kept file's mapping spans the whole file.
    EXPECT_EQ(file.mapping.bytes().size(), std::filesystem::file_size(directory.path() / file.name));
    // logit_scale must be in the third shard's index; the other shards are not tested for it.
    EXPECT_TRUE(file.index.find("logit_scale").has_value() || file.name != "model-00003-of-00003.safetensors");
    // Entries marked replaced are skipped, so each name counts once and the sum matches the
    // per-file counts.
    for (const auto& entry : file.index.entries()) tensors += entry.replaced ? 0 : 1;
  }
  EXPECT_EQ(tensors, report.files[0].tensors + report.files[1].tensors + report.files[2].tensors);
}

// A source that cannot map a file (a remote one) still gives its headers:
// the report then keeps those, which outlive the source. A directory's
// headers are read when small and mapped when larger: both the same.
TEST(CheckCheckpoint, KeepsTheHeadersAloneOnRequest) {
  const struct {
    Geometry geometry;
    unsigned shards;
    bool small_headers;
  } cases[] = {{Geometry::tiny(), 3, true}, {Geometry::base(), 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shards);
    TemporaryDirectory directory;
    CheckpointOptions options = full_model();
    options.shards.count = c.shards;
    write_or_fail(directory.path(), c.geometry, options);
    const CheckReport mapped = check_checkpoint(directory.path(), CheckOptions{.keep_weight_files = true});
    const CheckReport report =
        check_checkpoint(directory.path(), CheckOptions{.keep_weight_files = true, .headers_only = true});
    // Keeping only the headers changes no finding.
    EXPECT_EQ(describe_all(report), describe_all(mapped));
    ASSERT_EQ(report.weight_files.size(), c.shards);
    ASSERT_EQ(mapped.weight_files.size(), c.shards);
    for (std::size_t f = 0; f < report.weight_files.size(); ++f) {
      const CheckedWeightFile& file = report.weight_files[f];
      SCOPED_TRACE(file.name);
      // With headers only, no file bytes are kept, yet file_size still matches the file on disk.
      EXPECT_TRUE(file.mapping.bytes().empty());
      EXPECT_EQ(file.file_size, std::filesystem::file_size(directory.path() / file.name));
      EXPECT_EQ(mapped.weight_files[f].file_size, file.file_size);
      // The header ends where the data begin; the file's data are not kept.
      ASSERT_GE(file.header.size(), 8u);
      // A header holds at least the 8-byte length field and ends before the file does.
      EXPECT_LT(file.header.size(), file.file_size);
      EXPECT_EQ(file.header.size() <= WholeFile::kReadLimit, c.small_headers);
      EXPECT_EQ(file.index.tensor_names(), mapped.weight_files[f].index.tensor_names());
    }
  }
}

// Directories are checked in parallel by callers: checks share nothing.
TEST(CheckCheckpoint, ConcurrentChecksAgree) {
  TemporaryDirectory sharded;
  TemporaryDirectory broken;
  CheckpointOptions options = full_model();
  options.shards.count = 3;
  options.shards.misplace = {"logit_scale"};
  write_or_fail(sharded.path(), Geometry::tiny(), options);
  CheckpointOptions missing = full_model();
  missing.omit = {"vision_model.post_layernorm.bias"};
  write_or_fail(broken.path(), Geometry::tiny(), missing);
  // The expected reports are taken once, before any thread starts.
  const std::vector<std::string> expected_sharded = describe_all(check_checkpoint(sharded.path()));
  const std::vector<std::string> expected_broken = describe_all(check_checkpoint(broken.path()));
  std::vector<std::thread> threads;
  // One counter per thread, each written only by its own thread, so the threads write no shared
  // data.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread keeps its own index; everything captured by reference
    // is only read.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        // (t + round) % 2 switches each thread between the two directories every round and offsets
        // neighbouring threads, so both directories are being checked at the same time.
        const auto& directory = (t + round) % 2 == 0 ? sharded : broken;
        const auto& expected = (t + round) % 2 == 0 ? expected_sharded : expected_broken;
        if (describe_all(check_checkpoint(directory.path())) != expected) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tolva
