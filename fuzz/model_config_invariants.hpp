#pragma once

// What every configuration reader's result must satisfy, shared by the fuzz
// targets of the open_clip and timm readers.

#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.hpp"
#include "fuzz_input_file.hpp"
#include "tolva/models/model_config_check.hpp"
#include "tolva/models/model_config_file.hpp"
#include "tolva/models/tensor_inventory.hpp"

namespace tolva::fuzz {

// Every field of a result on one line, so that two reads compare.
inline std::string describe_config(const std::expected<ModelConfigFile, ModelConfigError>& result) {
  if (!result) {
    const Finding finding = model_config_finding(result.error());
    return std::string(finding.code_name()) + " " + finding.message + " " + finding.key.value_or("");
  }
  const ModelConfig& c = result->config;
  const VisionTowerConfig& v = c.vision;
  std::string text = "ok " + std::string(layout_name(c.layout)) + " " + std::string(architecture_name(c.architecture)) +
                     " " + c.trunk_architecture.value_or("-") + (result->trunk_known ? " known" : " unknown");
  for (std::uint64_t n : {v.hidden_size, v.intermediate_size, v.num_hidden_layers, v.num_attention_heads,
                          v.num_channels, v.image_size.value_or(~0ull), v.patch_size, v.num_patches.value_or(~0ull),
                          std::uint64_t{v.use_head}, v.num_classes, result->stated_image_size.value_or(~0ull)}) {
    text += " " + std::to_string(n);
  }
  if (c.text) {
    const TextTowerConfig& t = *c.text;
    for (std::uint64_t n : {t.vocab_size, t.hidden_size, t.intermediate_size, t.num_hidden_layers,
                            t.num_attention_heads, t.max_position_embeddings, t.projection_size,
                            static_cast<std::uint64_t>(t.projection), std::uint64_t{c.logit_bias}}) {
      text += " " + std::to_string(n);
    }
  }
  for (const DefaultedKey& d : result->defaults) text += " " + d.key + "=" + d.value;
  return text;
}

// A refusal: a JSON error at a position inside the input, or one line naming a key.
inline void check_refusal(const ModelConfigError& error, std::string_view input) {
  if (const auto* json = std::get_if<JsonError>(&error)) {
    check_positioned_error(*json, input);
    return;
  }
  FUZZ_CHECK(std::holds_alternative<ModelTypeError>(error), "an I/O error from bytes in memory");
  const ModelTypeError& refusal = std::get<ModelTypeError>(error);
  FUZZ_CHECK(refusal.message().find('\n') == std::string::npos, refusal.message());
  FUZZ_CHECK(!refusal.key.empty(), "a refusal naming no key");
}

// The configuration's own findings are one-line config-invalid findings with
// a key; the inventory of an absurd configuration is refused, never built
// past its limits, and lists shapes whose element counts fit.
inline void check_config_findings_and_inventory(const ModelConfigFile& file) {
  for (const Finding& finding : invalid_config_findings(file)) {
    FUZZ_CHECK(finding.code == FindingCode::config_invalid && finding.key.has_value(), finding.message);
    FUZZ_CHECK(finding.message.find('\n') == std::string::npos, finding.message);
    FUZZ_CHECK(finding.file == std::string(file.file_name()), "a finding about another file");
  }
  const ModelConfig& c = file.config;
  const auto inventory = tensor_inventory(c);
  if (!inventory) return;
  const std::uint64_t layers = c.vision.num_hidden_layers + (c.text ? c.text->num_hidden_layers : 0);
  FUZZ_CHECK(inventory->parameter_count() <= 16 * layers + 32, "an inventory beyond its layers");
  if (layers > 64) return;
  std::uint64_t visited = 0;
  inventory->for_each_parameter([&](const InventoryTensor& tensor) {
    ++visited;
    std::uint64_t elements = 1;
    for (std::uint64_t size : tensor.shape) {
      FUZZ_CHECK(!__builtin_mul_overflow(elements, size, &elements), "an overflowing shape: " + std::string(tensor.name));
    }
  });
  FUZZ_CHECK(visited == inventory->parameter_count(), "a visit that disagrees with the count");
}

}  // namespace tolva::fuzz
