// The configuration reader of the checks: any bytes as config.json, read as
// the whole record (layout, towers, defaults). A JSON error renders as one
// line at a position inside the input; a model_type error is one line; the
// same bytes read from an open file (which the reader closes) give the same
// result; an accepted configuration has the layout's towers, one default note
// per key at most, and its checks and tensor inventory run without crashing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_input_file.hpp"
#include "tolva/models/model_config_check.hpp"
#include "tolva/models/model_config_file.hpp"
#include "tolva/models/tensor_inventory.hpp"

namespace {

using namespace tolva;
using tolva::fuzz::as_text;
using Result = std::expected<ModelConfigFile, ModelConfigError>;

std::string describe(const Result& result) {
  if (!result) {
    const Finding finding = model_config_finding(result.error());
    return std::string(finding.code_name()) + " " + finding.message;
  }
  const ModelConfig& c = result->config;
  const VisionTowerConfig& v = c.vision;
  std::uint64_t eps_bits = 0;
  std::memcpy(&eps_bits, &v.layer_norm_eps, sizeof eps_bits);
  std::string text = "ok " + std::string(architecture_name(c.architecture));
  for (std::uint64_t n : {v.hidden_size, v.intermediate_size, v.num_hidden_layers, v.num_attention_heads,
                          v.num_channels, v.image_size.value_or(~0ull), v.patch_size, v.num_patches.value_or(~0ull),
                          eps_bits, std::uint64_t{v.use_head}}) {
    text += " " + std::to_string(n);
  }
  if (c.text) {
    const TextTowerConfig& t = *c.text;
    for (std::uint64_t n : {t.vocab_size, t.hidden_size, t.intermediate_size, t.num_hidden_layers,
                            t.num_attention_heads, t.max_position_embeddings, t.projection_size}) {
      text += " " + std::to_string(n);
    }
  }
  for (const DefaultedKey& d : result->defaults) text += " " + d.key + "=" + d.value;
  return text;
}

void check_accepted(const ModelConfigFile& file) {
  const ModelConfig& c = file.config;
  const bool full = c.architecture == Architecture::siglip || c.architecture == Architecture::siglip2;
  const bool second = c.architecture == Architecture::siglip2 || c.architecture == Architecture::siglip2_vision;
  FUZZ_CHECK(c.text.has_value() == full, "a text tower where the layout has none, or none where it has one");
  FUZZ_CHECK(c.vision.image_size.has_value() != second && c.vision.num_patches.has_value() == second,
             "image_size and num_patches do not follow the generation");
  std::set<std::string> keys;
  for (const DefaultedKey& d : file.defaults) {
    FUZZ_CHECK(keys.insert(d.key).second, "a key defaulted twice: " + d.key);
    FUZZ_CHECK(full == (d.key.starts_with("vision_config.") || d.key.starts_with("text_config.")),
               "a defaulted key outside its layout's objects: " + d.key);
  }
  FUZZ_CHECK(file.defaults.size() <= (full ? 16u : 9u), "more defaults than keys");
  for (const Finding& finding : invalid_config_findings(file)) {
    FUZZ_CHECK(finding.code == FindingCode::config_invalid && finding.key.has_value(), finding.message);
    FUZZ_CHECK(finding.message.find('\n') == std::string::npos, finding.message);
  }
  // The inventory of an absurd configuration is refused, never built past its limits.
  const auto inventory = tensor_inventory(c);
  if (inventory) {
    const std::uint64_t layers = c.vision.num_hidden_layers + (c.text ? c.text->num_hidden_layers : 0);
    FUZZ_CHECK(inventory->parameter_count() <= 16 * layers + 32, "an inventory beyond its layers");
    if (layers <= 64) {
      // Every tensor it lists has an element count that fits in 64 bits.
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
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = as_text(data, size);
  const Result from_bytes = read_model_config(std::span<const std::uint8_t>(data, size));
  if (from_bytes) {
    check_accepted(*from_bytes);
  } else if (const auto* json = std::get_if<JsonError>(&from_bytes.error())) {
    fuzz::check_positioned_error(*json, input);
  } else {
    FUZZ_CHECK(std::holds_alternative<ModelTypeError>(from_bytes.error()), "an I/O error from bytes in memory");
    const std::string message = std::get<ModelTypeError>(from_bytes.error()).message();
    FUZZ_CHECK(message.find('\n') == std::string::npos, message);
  }
  const int fd = fuzz::memory_file_of(input, "config.json");
  const Result from_file = read_model_config(UniqueFd(fd));
  FUZZ_CHECK(fuzz::is_closed(fd), "the reader left the file open");
  FUZZ_CHECK(describe(from_bytes) == describe(from_file),
             "bytes: " + describe(from_bytes) + "\n  file:  " + describe(from_file));
  return 0;
}
