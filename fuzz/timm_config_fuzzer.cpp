// timm's configuration reader: any bytes as a timm config.json. A JSON error
// renders as one line at a position inside the input; any other refusal is
// one line naming a key; an accepted configuration is a vision tower alone
// of the timm layout, and its checks and tensor inventory run without
// crashing. config.json's reader hands the same bytes to it exactly when they
// name an "architecture" and no "model_type" nor "vision_config", and then
// gives the same result; the same bytes from an open file too.

#include <cstddef>
#include <cstdint>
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
  FUZZ_CHECK(c.layout == CheckpointLayout::timm, "another layout from a timm config.json");
  FUZZ_CHECK(!c.text.has_value(), "a timm tower with a text tower");
  FUZZ_CHECK(c.architecture == Architecture::siglip_vision || c.architecture == Architecture::siglip2_vision,
             "a timm tower that is not a vision tower alone");
  FUZZ_CHECK(file.defaults.size() <= 1, "more defaults than num_classes");
  fuzz::check_config_findings_and_inventory(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = as_text(data, size);
  const std::span<const std::uint8_t> bytes(data, size);
  const Result from_bytes = read_timm_config(bytes);
  if (from_bytes) {
    check_accepted(*from_bytes);
  } else {
    fuzz::check_refusal(from_bytes.error(), input);
  }
  const Result through_config = read_model_config(bytes);
  if (through_config && through_config->config.layout == CheckpointLayout::timm) {
    FUZZ_CHECK(fuzz::describe_config(from_bytes) == fuzz::describe_config(through_config),
               "timm: " + fuzz::describe_config(from_bytes) + "\n  config.json: " +
                   fuzz::describe_config(through_config));
  }
  const int fd = fuzz::memory_file_of(input, "config.json");
  const Result from_file = read_model_config(UniqueFd(fd));
  FUZZ_CHECK(fuzz::is_closed(fd), "the reader left the file open");
  FUZZ_CHECK(fuzz::describe_config(through_config) == fuzz::describe_config(from_file),
             "bytes: " + fuzz::describe_config(through_config) + "\n  file:  " + fuzz::describe_config(from_file));
  return 0;
}
