// The open_clip configuration reader: any bytes as open_clip_config.json. A
// JSON error renders as one line at a position inside the input; any other
// refusal is one line naming a key; the same bytes read from an open file
// (which the reader closes) give the same result; an accepted configuration
// is an open_clip two-tower model whose defaults are text keys (and timm_pool),
// each once, and its checks and tensor inventory run without crashing.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_input_file.hpp"
#include "model_config_invariants.hpp"
#include "tolva/models/model_config_file.hpp"

namespace {

using namespace tolva;
using tolva::fuzz::as_text;
using Result = std::expected<ModelConfigFile, ModelConfigError>;

void check_accepted(const ModelConfigFile& file) {
  const ModelConfig& c = file.config;
  FUZZ_CHECK(c.layout == CheckpointLayout::open_clip, "another layout from open_clip_config.json");
  FUZZ_CHECK(c.text.has_value(), "an open_clip model without its text tower");
  FUZZ_CHECK(c.architecture == Architecture::siglip || c.architecture == Architecture::siglip2,
             "an open_clip model that is not a two-tower one");
  FUZZ_CHECK(c.trunk_architecture.has_value(), "no trunk architecture");
  std::set<std::string> keys;
  for (const DefaultedKey& d : file.defaults) {
    FUZZ_CHECK(keys.insert(d.key).second, "a key defaulted twice: " + d.key);
    FUZZ_CHECK(d.key.starts_with("model_cfg.text_cfg.") || d.key == "model_cfg.vision_cfg.timm_pool",
               "a defaulted key outside the text tower: " + d.key);
  }
  fuzz::check_config_findings_and_inventory(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = as_text(data, size);
  const Result from_bytes = read_open_clip_config(std::span<const std::uint8_t>(data, size));
  if (from_bytes) {
    check_accepted(*from_bytes);
  } else {
    fuzz::check_refusal(from_bytes.error(), input);
  }
  const int fd = fuzz::memory_file_of(input, "open_clip_config.json");
  const Result from_file = read_open_clip_config(UniqueFd(fd));
  FUZZ_CHECK(fuzz::is_closed(fd), "the reader left the file open");
  FUZZ_CHECK(fuzz::describe_config(from_bytes) == fuzz::describe_config(from_file),
             "bytes: " + fuzz::describe_config(from_bytes) + "\n  file:  " + fuzz::describe_config(from_file));
  return 0;
}
