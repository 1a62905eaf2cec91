#include "tolva/tools/config_json.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace tolva {
namespace {

// Members of one flat JSON object; values are already JSON text.
using Members = std::vector<std::pair<std::string_view, std::string>>;

void append_object(std::string& out, const Members& members, std::string_view indent) {
  out += "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += indent;
    out += "  \"";
    out += members[i].first;
    out += "\": ";
    out += members[i].second;
    if (i + 1 != members.size()) out += ',';
    out += '\n';
  }
  out += indent;
  out += '}';
}

std::string number(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string config_json(const Geometry& g, const ConfigOptions& options) {
  const Members text_config{
      {"hidden_size", number(g.hidden_size)},
      {"intermediate_size", number(g.intermediate_size)},
      {"layer_norm_eps", "1e-06"},
      {"max_position_embeddings", number(options.text.max_position_embeddings)},
      {"model_type", "\"siglip_text_model\""},
      {"num_attention_heads", number(g.num_attention_heads)},
      {"num_hidden_layers", number(g.num_hidden_layers)},
      {"vocab_size", number(options.text.vocab_size)},
  };

  Members vision_config{
      {"hidden_size", number(g.hidden_size)},
      {"image_size", number(g.image_size)},
      {"intermediate_size", number(g.intermediate_size)},
  };
  if (options.all_vision_keys) vision_config.emplace_back("layer_norm_eps", "1e-06");
  vision_config.emplace_back("num_attention_heads", number(g.num_attention_heads));
  if (options.all_vision_keys) vision_config.emplace_back("num_channels", number(g.num_channels));
  vision_config.emplace_back("num_hidden_layers", number(g.num_hidden_layers));
  vision_config.emplace_back("patch_size", number(g.patch_size));

  std::string text_object;
  append_object(text_object, text_config, "  ");
  std::string vision_object;
  append_object(vision_object, vision_config, "  ");

  const Members top{
      {"architectures", "[\n    \"SiglipModel\"\n  ]"},
      {"initializer_factor", "1.0"},
      {"model_type", "\"siglip\""},
      {"text_config", std::move(text_object)},
      {"vision_config", std::move(vision_object)},
  };
  std::string out;
  append_object(out, top, "");
  out += '\n';
  return out;
}

}  // namespace tolva
