/*
 * Builds the text of a config.json for a checkpoint and checks the key names a caller asks to omit
 * or add. vision_keys and text_keys list every key a section may hold, with its JSON value,
 * whether it is written by default, and what a reader assumes when it is absent. sections groups
 * these keys under a prefix, and adds a text section only for layouts that are not vision-only.
 * config_json writes the members that Section::written keeps, either flat in the top object or
 * nested under their prefix. check_config_keys rejects unknown names, and it rejects leaving out a
 * key whose fallback differs from its value.
 */
#include "tolva/tools/config_json.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "json_text.hpp"
#include "tolva/tools/siglip_inventory.hpp"

namespace tolva {
namespace {

// One key a section of config.json may hold.
struct ConfigKey {
  std::string_view name;
  std::string value;                    // JSON text
  // When false, the key appears only if its qualified name is in add_keys.
  bool written_by_default = true;
  std::optional<std::string> fallback;  // what a reader takes when the key is absent
};

using Keys = std::vector<ConfigKey>;

std::string number(std::uint64_t value) { return std::to_string(value); }

std::string quoted(std::string_view text) { return json_quoted(text); }

// What a reader takes for an absent key; CLIP's defaults are not SigLIP's,
// and its keys are left out freely.
std::optional<std::string> fallback(const ConfigOptions& options, std::string value) {
  // With clip set, no key has a fallback, so check_config_keys lets any CLIP key be left out.
  if (options.clip) return std::nullopt;
  return value;
}

Keys vision_keys(const Geometry& g, const ConfigOptions& options) {
  const bool second = is_siglip2(options.layout);
  const auto or_else = [&](std::string value) { return fallback(options, std::move(value)); };
  Keys keys;
  keys.push_back({"hidden_size", number(g.hidden_size), true, or_else("768")});
  // SigLIP2 sections hold num_patches instead of image_size.
  if (!second) keys.push_back({"image_size", number(g.image_size), true, or_else("224")});
  keys.push_back({"intermediate_size", number(g.intermediate_size), true, or_else("3072")});
  // Its value always equals its fallback, so leaving it out by default never fails the check.
  keys.push_back({"layer_norm_eps", "1e-06", options.all_vision_keys, or_else("1e-06")});
  if (!is_vision_only(options.layout)) {
    // A nested object names its own type; SigLIP configurations often leave it out.
    const std::string_view type =
        options.clip ? "clip_vision_model" : second ? "siglip2_vision_model" : "siglip_vision_model";
    // Written by default only for SigLIP2 and CLIP. With no fallback, its absence is never
    // rejected.
    keys.push_back({"model_type", quoted(type), second || options.clip, std::nullopt});
  }
  keys.push_back({"num_attention_heads", number(g.num_attention_heads), true, or_else("12")});
  keys.push_back({"num_channels", number(g.num_channels), options.all_vision_keys, or_else("3")});
  keys.push_back({"num_hidden_layers", number(g.num_hidden_layers), true, or_else("12")});
  if (second) {
    // Taken from sequence_length for this geometry and layout.
    keys.push_back({"num_patches", number(sequence_length(g, options.layout)), true, or_else("256")});
  }
  keys.push_back({"patch_size", number(g.patch_size), true, or_else("16")});
  if (!options.clip) {
    // Written by default only when the head is off. An absent key reads as true, which matches
    // use_head true.
    keys.push_back({"vision_use_head", g.use_head ? "true" : "false", !g.use_head, "true"});
  }
  return keys;
}

Keys text_keys(const Geometry& g, const ConfigOptions& options) {
  // The text tower's sizes are derived from the geometry and options.text together.
  const TextSizes t = text_sizes(g, options.text);
  const bool second = is_siglip2(options.layout);
  const auto or_else = [&](std::string value) { return fallback(options, std::move(value)); };
  const std::string_view type =
      options.clip ? "clip_text_model" : second ? "siglip2_text_model" : "siglip_text_model";
  Keys keys = {
      {"hidden_size", number(t.hidden_size), true, or_else("768")},
      {"intermediate_size", number(t.intermediate_size), true, or_else("3072")},
      {"layer_norm_eps", "1e-06", true, or_else("1e-06")},
      {"max_position_embeddings", number(t.max_position_embeddings), true, or_else("64")},
      {"model_type", quoted(type), true, std::nullopt},
      {"num_attention_heads", number(t.num_attention_heads), true, or_else("12")},
      {"num_hidden_layers", number(t.num_hidden_layers), true, or_else("12")},
  };
  // Left out unless options.text sets a projection size. check_config_keys then fails if
  // t.projection_size differs from t.hidden_size.
  if (!options.clip) {
    // Absent, the projection is as wide as the text tower.
    keys.push_back({"projection_size", number(t.projection_size),
                    options.text.projection_size.has_value(), number(t.hidden_size)});
  }
  keys.push_back({"vocab_size", number(t.vocab_size), true, or_else("32000")});
  return keys;
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The keys of one section that are written, given the omitted and added names.
struct Section {
  std::string_view prefix;  // "vision_config" or "text_config"
  Keys keys;

  // A bare prefix in omit_keys drops every key of the section.
  bool omitted(const ConfigOptions& options) const { return listed(options.omit_keys, prefix); }

  bool written(const ConfigKey& key, const ConfigOptions& options) const {
    // For example, "vision_config.patch_size". Omission wins over add_keys when a name is in both
    // lists.
    const std::string name = std::string(prefix) + "." + std::string(key.name);
    if (omitted(options) || listed(options.omit_keys, name)) return false;
    return key.written_by_default || listed(options.add_keys, name);
  }

  // Needs the prefix, a dot and an existing key name, so "vision_config" alone, "vision_config."
  // and "vision_configx" all return false.
  bool knows(std::string_view qualified) const {
    if (!qualified.starts_with(prefix) || qualified.size() <= prefix.size() + 1 ||
        qualified[prefix.size()] != '.') {
      return false;
    }
    const std::string_view key = qualified.substr(prefix.size() + 1);
    return std::any_of(keys.begin(), keys.end(),
                       [&](const ConfigKey& k) { return k.name == key; });
  }
};

std::vector<Section> sections(const Geometry& g, const ConfigOptions& options) {
  std::vector<Section> out;
  out.push_back({"vision_config", vision_keys(g, options)});
  if (!is_vision_only(options.layout)) out.push_back({"text_config", text_keys(g, options)});
  return out;
}

// Members of one JSON object; values are already JSON text.
using Members = std::vector<std::pair<std::string, std::string>>;

void append_object(std::string& out, Members members, std::string_view indent) {
  // Sorted by name, comparing bytes, so output order never follows push order. Equal names keep
  // their relative order.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out += "{\n";
  // Every member but the last gets a comma. An empty list gives "{\n", the indent and "}".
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

Members written_members(const Section& section, const ConfigOptions& options) {
  Members members;
  for (const ConfigKey& key : section.keys) {
    if (section.written(key, options)) members.emplace_back(key.name, key.value);
  }
  return members;
}

// The final return is reached only for a value that no case names.
std::string_view architecture(const ConfigOptions& options) {
  if (options.clip) return is_vision_only(options.layout) ? "CLIPVisionModel" : "CLIPModel";
  switch (options.layout) {
    case ConfigLayout::siglip: return "SiglipModel";
    case ConfigLayout::siglip_vision_model: return "SiglipVisionModel";
    case ConfigLayout::siglip2: return "Siglip2Model";
    case ConfigLayout::siglip2_vision_model: return "Siglip2VisionModel";
  }
  return "SiglipModel";
}

std::string_view model_type(const ConfigOptions& options) {
  if (options.clip) return is_vision_only(options.layout) ? "clip_vision_model" : "clip";
  // Otherwise the top-level type is the layout's own name, for example "siglip2_vision_model".
  return layout_name(options.layout);
}

}  // namespace

std::string config_json(const Geometry& g, const ConfigOptions& options) {
  const std::vector<Section> parts = sections(g, options);
  Members top;
  // A one-element array, indented by hand to match the top level's two-space members.
  top.emplace_back("architectures", "[\n    " + quoted(architecture(options)) + "\n  ]");
  // Only the bare name "model_type" drops this key. The model_type keys inside the sections use
  // qualified names.
  if (!listed(options.omit_keys, "model_type")) {
    top.emplace_back("model_type", quoted(model_type(options)));
  }
  // Vision-only layouts get the vision keys as top-level members, with no initializer_factor.
  if (is_vision_only(options.layout)) {
    const Section& vision = parts.front();
    for (auto& member : written_members(vision, options)) top.push_back(std::move(member));
  } else {
    top.emplace_back("initializer_factor", "1.0");
    if (options.clip) {
      // CLIP's projection width goes at the top level, since CLIP text sections hold no
      // projection_size.
      top.emplace_back("projection_dim", number(text_sizes(g, options.text).projection_size));
    }
    for (const Section& section : parts) {
      if (section.omitted(options)) continue;
      std::string object;
      // Nested members sit at four spaces and the closing brace sits at two.
      append_object(object, written_members(section, options), "  ");
      top.emplace_back(section.prefix, std::move(object));
    }
  }
  std::string out;
  append_object(out, std::move(top), "");
  out += '\n';
  return out;
}

std::expected<void, std::string> check_config_keys(const Geometry& g,
                                                   const ConfigOptions& options) {
  const std::vector<Section> parts = sections(g, options);
  // whole_objects is true for omit_keys. Those may also name "model_type" or a whole section
  // prefix, but a prefix only when a text tower exists.
  const auto known = [&](std::string_view name, bool whole_objects) {
    // "model_type" can be left out but never added.
    if (name == "model_type") return whole_objects;
    return std::any_of(parts.begin(), parts.end(), [&](const Section& section) {
      return section.knows(name) ||
             (whole_objects && !is_vision_only(options.layout) && name == section.prefix);
    });
  };
  // The first unknown name ends the check with an error.
  for (const std::string& name : options.omit_keys) {
    if (!known(name, true)) {
      return std::unexpected("no config.json key " + quoted(name) + " to leave out of the " +
                             std::string(layout_name(options.layout)) + " layout");
    }
  }
  for (const std::string& name : options.add_keys) {
    if (!known(name, false)) {
      return std::unexpected("no config.json key " + quoted(name) + " to add to the " +
                             std::string(layout_name(options.layout)) + " layout");
    }
  }
  for (const Section& section : parts) {
    for (const ConfigKey& key : section.keys) {
      // For example, a SigLIP vision section with image_size 384 left out fails with "means 224,
      // not 384". Keys that are written, or have no fallback, are skipped.
      if (section.written(key, options) || !key.fallback || *key.fallback == key.value) continue;
      return std::unexpected("a config.json without " + std::string(section.prefix) + "." +
                             std::string(key.name) + " means " + *key.fallback + ", not " +
                             key.value);
    }
  }
  return {};
}

}  // namespace tolva
