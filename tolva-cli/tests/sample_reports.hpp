/*
 * Builds CheckReport and Finding values by hand, with no checkpoint read, as fixed inputs for the
 * CLI tests. The fullest report sets every part a report has: the config, two shard files,
 * parameter counts, bytes by element type, a geometry inferred from weight shapes, and findings of
 * all three severities. Its inferred text tower has 64 positions where the config says 16. That is
 * the same conflict the first mismatch finding carries. The mismatch findings hold a number, a
 * string and a boolean as their expected and found values. The unreadable report has only a path
 * and one io error.
 */
#pragma once

#include "tolva/models/checkpoint_check.hpp"

namespace tolva::cli::testing {

// A sharded full SigLIP model of small geometry with one finding of each severity.
inline CheckReport sharded_full_model_report() {
  CheckReport report;
  report.path = "models/siglip";
  ModelConfig config;
  config.architecture = Architecture::siglip;
  config.vision.hidden_size = 16;
  config.vision.intermediate_size = 32;
  config.vision.num_hidden_layers = 2;
  config.vision.num_attention_heads = 4;
  config.vision.image_size = 32;
  config.vision.patch_size = 8;
  TextTowerConfig text;
  text.vocab_size = 1000;
  text.hidden_size = 16;
  text.intermediate_size = 1;
  text.num_hidden_layers = 1;
  text.num_attention_heads = 1;
  text.max_position_embeddings = 16;
  text.projection_size = 16;
  config.text = text;
  report.config = config;
  // Image 32 with patch 8 gives 4 patches a side, so 4 × 4 = 16 vision positions.
  report.vision_sequence_length = 16;
  report.files = {{"model-00001-of-00002.safetensors", 52400, 40}, {"model-00002-of-00002.safetensors", 1536, 2}};
  report.sharded = true;
  // The total is the sum of the parts: 13,616 + 1,234,567 + 2 = 1,248,185.
  report.parameters = {.vision = 13616, .text = 1234567, .other = 2, .total = 1248185};
  report.bytes_by_dtype = {{"BF16", 1024}, {"F32", 52000}};
  // The weights: as configured but for a text tower of 64 positions and
  // no pooling head to be seen; the patch embedding flattened.
  InferredVision vision;
  // The shape {16, 192} is hidden 16 by 3 × 8 × 8 = 192 inputs. This one flattened tensor is
  // therefore the evidence for hidden size, channels and patch size below.
  const WeightEvidence patch{"vision_model.embeddings.patch_embedding.weight", {16, 192}};
  vision.hidden_size = InferredSize{16, patch};
  vision.intermediate_size = InferredSize{32, {"vision_model.encoder.layers.0.mlp.fc1.weight", {32, 16}}};
  vision.num_hidden_layers = InferredSize{2, {"vision_model.encoder.layers.1.layer_norm1.weight", {16}}};
  vision.num_channels = InferredSize{3, patch};
  vision.patch_size = InferredSize{8, patch};
  vision.patch_embedding = PatchEmbedding::linear;
  vision.positions = InferredSize{16, {"vision_model.embeddings.position_embedding.weight", {16, 16}}};
  // This is the side of the 4 × 4 grid that gives the 16 positions above.
  vision.grid_side = 4;
  vision.pooling_head_known = true;
  InferredText inferred_text;
  inferred_text.vocab_size = InferredSize{1000, {"text_model.embeddings.token_embedding.weight", {1000, 16}}};
  // Hidden size comes from the same token embedding [1000, 16]. The evidence is copied whole, and
  // only its value is changed to the second dimension.
  inferred_text.hidden_size = inferred_text.vocab_size;
  inferred_text.hidden_size->value = 16;
  // There are 64 positions in the weights against the 16 that the text config above sets.
  inferred_text.max_position_embeddings = InferredSize{64, {"text_model.embeddings.position_embedding.weight", {64, 16}}};
  report.inferred = WeightGeometry{vision, inferred_text};
  // These are two errors, a warning and a note, and positions a finding does not use are left as
  // {}.
  report.findings = {
      {Severity::error, FindingCode::missing_tensor, "vision_model.head.probe is missing", "vision_model.head.probe", {}, {},
       std::vector<std::uint64_t>{1, 1, 16}, {}},
      {Severity::error, FindingCode::wrong_shape, "has shape [3], expected [16]", "vision_model.post_layernorm.bias",
       "model-00001-of-00002.safetensors", {}, std::vector<std::uint64_t>{16}, std::vector<std::uint64_t>{3}},
      {Severity::warning, FindingCode::mixed_dtype, "parameters are stored in BF16 and F32", {}, {}, {}, {}, {}},
      {Severity::note, FindingCode::config_default, "vision_config.num_channels is not set: 3 is used", {},
       {}, "vision_config.num_channels", {}, {}},
  };
  return report;
}

// Findings of configuration keys that the weights contradict, one per kind of value.
inline std::vector<Finding> config_weights_mismatches() {
  // Finding::of takes only the code and message, so the key, tensor and values are assigned
  // afterwards. The config's 16 is the expected value and the weights' 64 is the found one.
  Finding mismatch = Finding::of(FindingCode::config_weights_mismatch, "config.json says text_config.max_position_embeddings 16");
  mismatch.key = "text_config.max_position_embeddings";
  mismatch.tensor = "text_model.embeddings.position_embedding.weight";
  mismatch.expected_value = std::uint64_t{16};
  mismatch.found_value = std::uint64_t{64};
  Finding type = Finding::of(FindingCode::config_weights_mismatch, "model_type");
  type.expected_value = std::string("siglip");
  type.found_value = std::string("siglip2");
  Finding head = Finding::of(FindingCode::config_weights_mismatch, "head");
  head.expected_value = true;
  head.found_value = false;
  return {mismatch, type, head};
}

// A directory whose config.json could not be read.
inline CheckReport unreadable_config_report() {
  CheckReport report;
  // The path holds a newline and the byte 0xff, which is never valid UTF-8.
  report.path = "bad\n\xff";
  // The only content is an io error naming config.json; config, files and parameters stay at their
  // defaults.
  report.findings = {{Severity::error, FindingCode::io, "config.json: No such file or directory", {}, "config.json", {}, {}, {}}};
  return report;
}

}  // namespace tolva::cli::testing
