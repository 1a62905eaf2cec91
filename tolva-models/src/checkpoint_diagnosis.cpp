/*
 * Diagnoses checkpoints that are not the SigLIP model they claim to be, or whose configuration
 * contradicts their weights. foreign_model_finding weighs model_type, the architecture name and
 * CLIP-only tensors, and returns one finding. replace_tensor_findings then swaps the per-tensor
 * findings for that finding, with a count of what it explains. diagnose_configuration has
 * MismatchFinder compare each configured size with the size inferred from the weights. It applies
 * each mismatch's fix to a copy of the configuration and recomputes expected tensor shapes through
 * tensor_inventory. Tensor findings the fixes resolve are dropped and credited to the mismatch
 * that caused them.
 */
#include "tolva/models/checkpoint_diagnosis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "tolva/models/tensor_inventory.hpp"
#include "tolva/models/tensor_shape_text.hpp"
#include "tolva/text/quoted_text.hpp"

namespace tolva {
namespace {

// Index 1 is the open_clip file; pickle_only_finding compares against it to choose which
// safetensors name to suggest.
constexpr std::array<std::string_view, 2> kPickledWeightFiles = {"pytorch_model.bin", "open_clip_pytorch_model.bin"};
constexpr std::string_view kConfigFile = "config.json";

// Where each form of CLIP keeps what SigLIP lacks: a class token (and so a
// position for it) and a layer norm before the encoder.
struct ClipForm {
  // Tensor whose presence, with its position table, is reported as the CLIP evidence.
  std::string_view class_embedding;
  // Position table; its row count minus the class token is checked for a square patch grid.
  std::string_view positions;
  // Presence alone marks CLIP weights, even without a class embedding.
  std::string_view pre_norm;
  std::string_view text_probe;  // a text-tower tensor: the whole image-text model
};

// Tried in order, and only the first form with a class embedding or pre-norm is reported. The last
// form has an empty text_probe, so it can never mark an image-text model.
constexpr std::array kClipForms = {
    ClipForm{"vision_model.embeddings.class_embedding", "vision_model.embeddings.position_embedding.weight",
             "vision_model.pre_layrnorm.weight", "text_model.embeddings.token_embedding.weight"},
    ClipForm{"visual.class_embedding", "visual.positional_embedding", "visual.ln_pre.weight", "token_embedding.weight"},
    ClipForm{"visual.trunk.cls_token", "visual.trunk.pos_embed", "visual.trunk.norm_pre.weight",
             "text.token_embedding.weight"},
    ClipForm{"cls_token", "pos_embed", "norm_pre.weight", ""},
};

// Matches "clip" and any "clip_" name such as "clip_vision_model", but not names that merely
// contain clip.
bool is_clip_model_type(std::string_view type) { return type == "clip" || type.starts_with("clip_"); }

std::string number(std::uint64_t value) { return std::to_string(value); }

// The double square root can be off by one for large n, so the two loops correct it using 128-bit
// products that cannot overflow. Only perfect squares give a value: 576 gives 24, 577 gives
// nothing, 0 gives 0.
std::optional<std::uint64_t> exact_root(std::uint64_t n) {
  auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
  while (root > 0 && static_cast<unsigned __int128>(root) * root > n) --root;
  while (static_cast<unsigned __int128>(root + 1) * (root + 1) <= n) ++root;
  if (static_cast<unsigned __int128>(root) * root != n) return std::nullopt;
  return root;
}

// "name [a, b]"
std::string shown(std::string_view tensor, const std::vector<std::uint64_t>& shape) {
  std::string text(tensor);
  text += ' ';
  append_shape_text(text, shape);
  return text;
}

// Rows of a position table: [N, D] or [1, N, D].
std::optional<std::uint64_t> position_rows(const std::vector<std::uint64_t>& shape) {
  if (shape.size() == 2) return shape[0];
  if (shape.size() == 3 && shape[0] == 1) return shape[1];
  return std::nullopt;
}

// Joins with commas but puts " and " before the last part: three parts give "a, b and c", and one
// part is returned alone.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

// "a, b, c"
std::string listed(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Indexes the count arrays below; kKinds is the number of kinds and must stay last.
enum Explained : std::size_t { kWrongShape, kMissing, kUnexpected, kKinds };

// " (explains 3 wrong-shape tensors and 16 missing tensors)", or nothing.
std::string explained_text(const std::array<std::uint64_t, kKinds>& counts) {
  // Order matches the Explained enum; a count of exactly 1 gets the singular "tensor".
  static constexpr std::array<std::string_view, kKinds> kinds = {"wrong-shape", "missing", "unexpected"};
  std::vector<std::string> parts;
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    if (counts[kind] == 0) continue;
    parts.push_back(number(counts[kind]) + " " + std::string(kinds[kind]) +
                    (counts[kind] == 1 ? " tensor" : " tensors"));
  }
  return parts.empty() ? std::string() : " (explains " + joined(parts) + ")";
}

// Only findings tied to a tensor can be explained away; findings of these codes without a tensor
// are never removed or counted.
std::optional<Explained> explainable_kind(const Finding& finding) {
  if (!finding.tensor) return std::nullopt;
  switch (finding.code) {
    case FindingCode::wrong_shape: return kWrongShape;
    case FindingCode::missing_tensor: return kMissing;
    case FindingCode::unexpected_tensor: return kUnexpected;
    default: return std::nullopt;
  }
}

// SigLIP's own tensors: a patch embedding with a bias, an attention-pooling head.
std::optional<std::string> siglip_evidence(const WeightShapes& weights) {
  // The attention-pooling probe is checked first, so it is the evidence shown when both exist.
  for (std::string_view name : {"vision_model.head.probe", "vision_model.embeddings.patch_embedding.bias"}) {
    if (auto shape = weights.shape(name)) return shown(name, *shape);
  }
  return std::nullopt;
}

// The model_type that SigLIP weights are published under.
std::string siglip_model_type(const WeightShapes& weights) {
  // A 2-D patch weight means flattened patches, giving "siglip2"; a 4-D one gives "siglip". For
  // example, a 4-D weight with no text token embedding yields "siglip_vision_model".
  const auto patch = weights.shape("vision_model.embeddings.patch_embedding.weight");
  const bool flattened = patch && patch->size() == 2;
  const bool text = weights.has("text_model.embeddings.token_embedding.weight");
  return std::string(flattened ? "siglip2" : "siglip") + (text ? "" : "_vision_model");
}

// Points the finding at config.json's model_type key.
Finding about_model_type(FindingCode code, std::string message) {
  Finding finding = Finding::of(code, std::move(message));
  finding.file = std::string(kConfigFile);
  finding.key = "model_type";
  return finding;
}

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const std::string_view> pickled_weight_files() { return kPickledWeightFiles; }

Finding pickle_only_finding(std::string_view pickle_file) {
  Finding finding = Finding::of(
      FindingCode::pickle_only,
      "the only weights are " + std::string(pickle_file) +
          ", a pickled PyTorch file; it is not opened, because loading a pickle can run any code: convert it to "
          "safetensors (" + std::string(pickle_file == kPickledWeightFiles[1] ? "open_clip_model" : "model") +
          ".safetensors) on a machine you trust with it, then check again");
  finding.file = std::string(pickle_file);
  // Marks that no tensor of this checkpoint was examined.
  finding.tensors_unread = true;
  return finding;
}

// Results are chosen in order. A CLIP configuration over SigLIP weights becomes a config mismatch.
// Otherwise any CLIP sign gives not_siglip, and any other model_type given is reported as another
// kind of model. Nothing is returned only when no model_type is given and no CLIP sign is found.
std::optional<Finding> foreign_model_finding(const std::optional<std::string>& model_type,
                                             const WeightShapes* weights,
                                             const std::optional<std::string>& architecture) {
  std::vector<std::string> evidence;
  std::optional<std::string> tensor;
  bool clip = false;
  bool whole_model = false;
  // Only model_type exactly "clip" marks the whole image-text model from the configuration;
  // "clip_*" types leave that to the weights.
  if (model_type && is_clip_model_type(*model_type)) {
    clip = true;
    whole_model = *model_type == "clip";
    evidence.push_back("model_type " + tolva::quoted(*model_type));
  }
  // Any architecture name containing "_clip_" counts as evidence; it never sets whole_model.
  if (architecture && architecture->find("_clip_") != std::string::npos) {
    clip = true;
    evidence.push_back("architecture " + tolva::quoted(*architecture));
  }
  bool clip_weights = false;
  if (weights != nullptr) {
    for (const ClipForm& form : kClipForms) {
      const auto class_embedding = weights->shape(form.class_embedding);
      const bool pre_norm = weights->has(form.pre_norm);
      // A form with neither the class embedding nor the pre-norm is skipped; the break below stops
      // after the first match.
      if (!class_embedding && !pre_norm) continue;
      clip = clip_weights = true;
      if (class_embedding) {
        std::string text = "class embedding `" + std::string(form.class_embedding) + "`";
        if (const auto positions = weights->shape(form.positions)) {
          if (const auto rows = position_rows(*positions)) {
            text += " and " + number(*rows) + " positions";
            // Zero rows would underflow rows - 1, so they are skipped. For example, 577 rows give
            // root 24: "24 × 24 patches and the class token".
            const auto side = *rows > 0 ? exact_root(*rows - 1) : std::nullopt;
            if (side) text += " (" + number(*side) + " × " + number(*side) + " patches and the class token)";
          }
        }
        evidence.push_back(std::move(text));
        // The named tensor, class embedding or pre-norm, becomes the finding's tensor.
        tensor = std::string(form.class_embedding);
      } else {
        evidence.push_back("pre-layernorm `" + std::string(form.pre_norm) + "`");
        tensor = std::string(form.pre_norm);
      }
      // True if model_type was exactly "clip" or this form's text-tower tensor is present.
      whole_model = whole_model || (!form.text_probe.empty() && weights->has(form.text_probe));
      break;
    }
  }

  // Needs a model_type: a CLIP architecture name alone over SigLIP weights falls through to the
  // not_siglip finding.
  if (clip && !clip_weights && weights != nullptr && model_type) {
    // The configuration of a CLIP model over SigLIP's weights: copied from elsewhere.
    if (const auto siglip = siglip_evidence(*weights)) {
      const std::string published = siglip_model_type(*weights);
      Finding finding = about_model_type(
          FindingCode::config_weights_mismatch,
          "config.json says model_type " + tolva::quoted(*model_type) + ", but the weights are SigLIP's (" + *siglip +
              ", no class embedding): the configuration belongs to another checkpoint; use the config.json "
              "published with these weights, model_type " + tolva::quoted(published));
      // Expected holds the configured type and found holds the type SigLIP weights are published
      // under.
      finding.expected_value = *model_type;
      finding.found_value = published;
      return finding;
    }
  }
  // The file and key are attached only when model_type itself was CLIP evidence, not when only the
  // architecture or the weights were.
  if (clip) {
    Finding finding = Finding::of(
        FindingCode::not_siglip,
        listed(evidence) + ": this is a CLIP " + (whole_model ? "image-text model" : "vision tower") +
            ", not SigLIP; load it as CLIP, or fetch the SigLIP checkpoint that was meant");
    finding.tensor = tensor;
    if (model_type && is_clip_model_type(*model_type)) {
      finding.file = std::string(kConfigFile);
      finding.key = "model_type";
    }
    return finding;
  }
  if (model_type) {
    return about_model_type(FindingCode::not_siglip,
                            "model_type " + tolva::quoted(*model_type) +
                                " names another kind of model, not a SigLIP layout (expected \"siglip\", "
                                "\"siglip_vision_model\", \"siglip2\" or \"siglip2_vision_model\"); check it with "
                                "a tool for that model");
  }
  return std::nullopt;
}

// Every finding explainable_kind accepts is removed and counted by kind, and the count is appended
// to the foreign finding's message. That finding then goes first. For example, 3 wrong-shape and
// 16 missing tensors become one finding ending "(explains 3 wrong-shape tensors and 16 missing
// tensors)".
void replace_tensor_findings(Finding foreign, std::vector<Finding>& findings) {
  std::array<std::uint64_t, kKinds> counts{};
  std::erase_if(findings, [&](const Finding& finding) {
    const auto kind = explainable_kind(finding);
    if (kind) ++counts[*kind];
    return kind.has_value();
  });
  foreign.message += explained_text(counts);
  findings.insert(findings.begin(), std::move(foreign));
}

// ---- configuration against weights ------------------------------------------

namespace {

// One key of the configuration that the weights contradict.
struct Mismatch {
  std::string key;
  // Holds a number, a bool or a model_type string, depending on the key.
  ConfigValue configured;
  // Empty when the weights imply no single value, such as a position count that forms no square
  // grid.
  std::optional<ConfigValue> implied;
  // Empty when no tensor backs the mismatch; then the finding gets no tensor.
  std::string tensor;  // the evidence
  std::string message;
  // The configuration with this key as the weights have it; empty when the
  // weights show no value to put there.
  std::function<void(ModelConfig&)> fix;
  // Filled by diagnose_configuration with the tensor findings this mismatch's fix resolves.
  std::array<std::uint64_t, kKinds> explained{};
};

// "(vision_model.embeddings.patch_embedding.weight [1152, 3, 14, 14])"
std::string in_brackets(const WeightEvidence& evidence) {
  // A placeholder text stands in for an empty tensor name.
  if (evidence.tensor.empty()) return "(no tensor of them)";
  return "(" + shown(evidence.tensor, evidence.shape) + ")";
}

// What each layout's configuration calls the sizes (empty: no key of its
// own). timm and open_clip name a trunk architecture; its sizes are
// overridden by keys under the vision prefix (model_args, timm_model_kwargs).
struct KeyNames {
  std::string_view hidden_size, intermediate_size, num_hidden_layers, num_channels, patch_size, image_size;
  std::string_view vocab_size, text_width, text_intermediate_size, text_layers, text_positions;
  std::string_view projection;  // a whole key: the prefixes do not apply
};

// Text sizes reuse the vision key names; file_.text_key_prefix() and vision_key_prefix() keep them
// apart.
constexpr KeyNames kTransformersKeys{"hidden_size", "intermediate_size", "num_hidden_layers", "num_channels",
                                     "patch_size", "image_size", "vocab_size", "hidden_size", "intermediate_size",
                                     "num_hidden_layers", "max_position_embeddings", "text_config.projection_size"};
// The empty names mean these layouts' intermediate sizes are never compared, because size returns
// early on an empty key name.
constexpr KeyNames kTrunkKeys{"embed_dim", "", "depth", "in_chans", "patch_size", "img_size",
                              "vocab_size", "width", "", "layers", "context_length", "model_cfg.embed_dim"};

// Collects mismatches in the order they are compared. find moves them out, so a finder serves a
// single call.
class MismatchFinder {
 public:
  // source_ is set only for non-transformers layouts that name a trunk architecture, and it
  // changes how vision sizes are worded.
  explicit MismatchFinder(const ModelConfigFile& file)
      : file_(file), names_(file.config.layout == CheckpointLayout::transformers ? kTransformersKeys : kTrunkKeys) {
    // A trunk's sizes come from its architecture unless overridden: the message says so.
    if (file.config.layout != CheckpointLayout::transformers && file.config.trunk_architecture) {
      source_ = std::string(file.file_name()) + " names the trunk " +
                (file.config.layout == CheckpointLayout::open_clip ? "model_cfg.vision_cfg.timm_model_name "
                                                                   : "architecture ") +
                tolva::quoted(*file.config.trunk_architecture) + ", whose ";
    }
  }

  std::vector<Mismatch> find(const WeightGeometry& weights) {
    if (weights.vision) vision(*weights.vision);
    // The text tower is compared only when both the weights and the configuration have one.
    if (weights.text && file_.config.text) text(*weights.text, *file_.config.text);
    return std::move(mismatches_);
  }

 private:
  // "config.json says KEY", or for a trunk's size "… names the trunk …, whose KEY is".
  std::string says(const std::string& key, bool trunk_size) const {
    if (trunk_size && !source_.empty()) return source_ + key + " is";
    return std::string(file_.file_name()) + " says " + key;
  }

  // True when the key was filled in by default rather than written in the file.
  bool defaulted(std::string_view key) const {
    return std::any_of(file_.defaults.begin(), file_.defaults.end(),
                       [&](const DefaultedKey& d) { return d.key == key; });
  }

  // A size key: "config.json says K C; the weights hold WHAT (EVIDENCE): NAME F".
  void size(std::string_view prefix, std::string_view name, std::uint64_t configured,
            const std::optional<InferredSize>& inferred, const std::function<std::string(std::uint64_t)>& what,
            std::function<void(ModelConfig&, std::uint64_t)> set) {
    // Skipped when the layout has no key for this size, the weights show nothing, or the two
    // agree.
    if (name.empty() || !inferred || inferred->value == configured) return;
    const std::uint64_t found = inferred->value;
    Mismatch m;
    m.key = std::string(prefix) + std::string(name);
    m.configured = configured;
    m.implied = found;
    m.tensor = inferred->evidence.tensor;
    m.message = says(m.key, prefix == file_.vision_key_prefix()) + " " + number(configured) +
                "; the weights hold " + what(found) + " " + in_brackets(inferred->evidence) + ": " +
                (source_.empty() || prefix != file_.vision_key_prefix() ? std::string(name.substr(name.rfind('.') + 1))
                                                                          : m.key) +
                " " + number(found);
    // The fix stores the found value, so applying it later needs no access to the weights.
    m.fix = [set = std::move(set), found](ModelConfig& config) { set(config, found); };
    mismatches_.push_back(std::move(m));
  }

  // NaFlex configuration is recognized by num_patches. Only the transformers layout checks
  // model_type against the patch embedding. When that check fires, type_fixed skips the position
  // comparison, since the model_type fix replaces image_size or num_patches itself.
  void vision(const InferredVision& w) {
    const VisionTowerConfig& c = file_.config.vision;
    const std::string prefix = file_.vision_key_prefix();
    const bool full = file_.config.text.has_value();
    const bool naflex_config = c.num_patches.has_value();
    bool type_fixed = false;

    const bool transformers = file_.config.layout == CheckpointLayout::transformers;
    if (!transformers) {
      // The architecture fixes NaFlex or not; its sizes are compared below.
    } else if (naflex_config && w.patch_embedding == PatchEmbedding::convolution) {
      // Fixed-resolution SigLIP2 weights, published as SigLIP.
      const std::optional<std::uint64_t> image = w.image_size();
      Mismatch m;
      m.key = "model_type";
      m.configured = std::string(full ? "siglip2" : "siglip2_vision_model");
      m.implied = std::string(full ? "siglip" : "siglip_vision_model");
      m.tensor = w.hidden_size ? w.hidden_size->evidence.tensor : std::string();
      std::string holds = "a convolution patch embedding";
      if (w.hidden_size) holds += " " + shown(w.hidden_size->evidence.tensor, w.hidden_size->evidence.shape);
      if (w.positions) {
        holds += std::string(w.grid_side ? " and a square table of " : " and a table of ") +
                 number(w.positions->value) + " positions";
      }
      m.message = "config.json says model_type " + std::get<std::string>(m.configured) +
                  " (NaFlex: patches flattened, any resolution), but the weights hold " + holds +
                  ": they are a fixed-resolution checkpoint; fixed-resolution SigLIP2 checkpoints are published as "
                  "model_type " + std::get<std::string>(*m.implied) +
                  (image ? " with image_size " + number(*image) : std::string());
      // A fix exists only when the weights give an image size. It maps siglip2 to siglip and any
      // other architecture to siglip_vision.
      if (image) {
        m.fix = [image = *image](ModelConfig& config) {
          config.architecture =
              config.architecture == Architecture::siglip2 ? Architecture::siglip : Architecture::siglip_vision;
          config.vision.num_patches.reset();
          config.vision.image_size = image;
        };
      }
      mismatches_.push_back(std::move(m));
      type_fixed = true;
    } else if (!naflex_config && w.patch_embedding == PatchEmbedding::linear) {
      Mismatch m;
      m.key = "model_type";
      m.configured = std::string(full ? "siglip" : "siglip_vision_model");
      m.implied = std::string(full ? "siglip2" : "siglip2_vision_model");
      m.tensor = w.hidden_size->evidence.tensor;
      m.message = "config.json says model_type " + std::get<std::string>(m.configured) +
                  " (fixed resolution), but the weights hold a linear patch embedding " +
                  shown(w.hidden_size->evidence.tensor, w.hidden_size->evidence.shape) +
                  " (patches flattened): they are a NaFlex SigLIP2 checkpoint, model_type " +
                  std::get<std::string>(*m.implied) +
                  (w.positions ? " with num_patches " + number(w.positions->value) : std::string()) +
                  "; only fixed-resolution SigLIP2 checkpoints are published as model_type siglip";
      // A fix exists only with a position count. It maps siglip to siglip2 and any other
      // architecture to siglip2_vision.
      if (w.positions) {
        m.fix = [patches = w.positions->value](ModelConfig& config) {
          config.architecture =
              config.architecture == Architecture::siglip ? Architecture::siglip2 : Architecture::siglip2_vision;
          config.vision.image_size.reset();
          config.vision.num_patches = patches;
        };
      }
      mismatches_.push_back(std::move(m));
      type_fixed = true;
    }

    size(prefix, names_.hidden_size, c.hidden_size, w.hidden_size,
         [](std::uint64_t n) { return "vectors " + number(n) + " wide"; },
         [](ModelConfig& config, std::uint64_t n) { config.vision.hidden_size = n; });
    size(prefix, names_.intermediate_size, c.intermediate_size, w.intermediate_size,
         [](std::uint64_t n) { return "MLPs " + number(n) + " wide"; },
         [](ModelConfig& config, std::uint64_t n) { config.vision.intermediate_size = n; });
    size(prefix, names_.num_hidden_layers, c.num_hidden_layers, w.num_hidden_layers,
         [](std::uint64_t n) { return number(n) + (n == 1 ? " encoder layer" : " encoder layers"); },
         [](ModelConfig& config, std::uint64_t n) { config.vision.num_hidden_layers = n; });
    // Channels are compared only for a convolution patch embedding.
    if (w.patch_embedding == PatchEmbedding::convolution) {
      size(prefix, names_.num_channels, c.num_channels, w.num_channels,
           [](std::uint64_t n) { return number(n) + (n == 1 ? " image channel" : " image channels"); },
           [](ModelConfig& config, std::uint64_t n) { config.vision.num_channels = n; });
    }
    size(prefix, names_.patch_size, c.patch_size, w.patch_size,
         [](std::uint64_t n) { return number(n) + " × " + number(n) + " patches"; },
         [](ModelConfig& config, std::uint64_t n) { config.vision.patch_size = n; });

    // NaFlex configurations compare num_patches directly. Fixed-resolution ones compare through
    // image_size, which accepts any image size giving the same grid.
    if (!type_fixed && w.positions) {
      if (naflex_config && transformers) {
        size(prefix, "num_patches", *c.num_patches, w.positions,
             [](std::uint64_t n) { return number(n) + " positions"; },
             [](ModelConfig& config, std::uint64_t n) { config.vision.num_patches = n; });
      } else if (c.image_size && !naflex_config) {
        image_size(prefix, *c.image_size, w);
      }
    }

    // Compared only for the transformers layout, and only when the weights settle whether a head
    // exists.
    if (transformers && w.pooling_head_known && (w.pooling_head.has_value() != c.use_head)) {
      Mismatch m;
      m.key = prefix + "vision_use_head";
      m.configured = c.use_head;
      m.implied = w.pooling_head.has_value();
      m.message = says(m.key, false) + (c.use_head ? " true" : " false");
      if (w.pooling_head) {
        m.tensor = w.pooling_head->tensor;
        m.message += "; the weights hold the attention-pooling head (" +
                     shown(w.pooling_head->tensor, w.pooling_head->shape) + "): vision_use_head true";
      } else {
        m.message += "; the weights hold no attention-pooling head: vision_use_head false";
      }
      m.fix = [head = w.pooling_head.has_value()](ModelConfig& config) { config.vision.use_head = head; };
      mismatches_.push_back(std::move(m));
    }
  }

  // image_size is right when it gives the weights' grid at their patch size:
  // 384 and 378 both give 27 × 27 patches of 14.
  void image_size(const std::string& prefix, std::uint64_t image, const InferredVision& w) {
    // The weights' patch size is preferred; a zero or unknown one falls back to the configured
    // patch size. A zero there too means no grid can be computed.
    const std::uint64_t patch = w.patch_size && w.patch_size->value != 0 ? w.patch_size->value
                                                                         : file_.config.vision.patch_size;
    if (patch == 0) return;
    // Grid side is image / patch rounded down, squared in 128 bits: image 384 at patch 14 gives
    // 27, so 729 positions.
    const auto positions_at = [&](std::uint64_t side) {
      const std::uint64_t grid = side == 0 ? 0 : image / side;
      return static_cast<unsigned __int128>(grid) * grid;
    };
    // Positions matching the configured patch size also pass, because the patch-size mismatch then
    // explains them.
    const unsigned __int128 configured_positions = positions_at(patch);
    // Positions that fit the configured patch size leave the patch embedding alone at fault.
    if (configured_positions == w.positions->value ||
        positions_at(file_.config.vision.patch_size) == w.positions->value) {
      return;
    }
    Mismatch m;
    m.key = prefix + std::string(names_.image_size);
    m.configured = image;
    m.tensor = w.positions->evidence.tensor;
    m.message = says(m.key, true) + " " + number(image) + " (";
    // The 128-bit count can exceed 64 bits only for huge image sizes at tiny patches, such as
    // patch 1.
    m.message += configured_positions > UINT64_MAX ? std::string("more than 2^64")
                                                    : number(static_cast<std::uint64_t>(configured_positions));
    m.message += " positions at patch " + number(patch) + "); the weights hold " + number(w.positions->value) +
                 " positions " + in_brackets(w.positions->evidence);
    if (w.grid_side) {
      // For example, a 27-wide grid at patch 14 implies image_size 378. Without a square grid,
      // implied and fix stay empty.
      const std::uint64_t found = *w.grid_side * patch;
      m.implied = found;
      m.message += ": " + (source_.empty() ? std::string(names_.image_size) : m.key) + " " + number(found);
      m.fix = [found](ModelConfig& config) { config.vision.image_size = found; };
    } else {
      m.message += ", which make no square grid of patches";
    }
    mismatches_.push_back(std::move(m));
  }

  void text(const InferredText& w, const TextTowerConfig& c) {
    const std::string prefix(file_.text_key_prefix());
    // Left out, the projection follows the width: correcting the width corrects it too.
    const bool projection_follows = file_.config.layout == CheckpointLayout::transformers &&
                                    defaulted(prefix + "projection_size");
    size(prefix, names_.vocab_size, c.vocab_size, w.vocab_size,
         [](std::uint64_t n) { return "a vocabulary of " + number(n) + " tokens"; },
         [](ModelConfig& config, std::uint64_t n) { config.text->vocab_size = n; });
    size(prefix, names_.text_width, c.hidden_size, w.hidden_size,
         [](std::uint64_t n) { return "vectors " + number(n) + " wide"; },
         [projection_follows](ModelConfig& config, std::uint64_t n) {
           config.text->hidden_size = n;
           if (projection_follows) config.text->projection_size = n;
         });
    size(prefix, names_.text_intermediate_size, c.intermediate_size, w.intermediate_size,
         [](std::uint64_t n) { return "MLPs " + number(n) + " wide"; },
         [](ModelConfig& config, std::uint64_t n) { config.text->intermediate_size = n; });
    size(prefix, names_.text_layers, c.num_hidden_layers, w.num_hidden_layers,
         [](std::uint64_t n) { return number(n) + (n == 1 ? " encoder layer" : " encoder layers"); },
         [](ModelConfig& config, std::uint64_t n) { config.text->num_hidden_layers = n; });
    size(prefix, names_.text_positions, c.max_position_embeddings, w.max_position_embeddings,
         [](std::uint64_t n) { return number(n) + " text positions"; },
         [](ModelConfig& config, std::uint64_t n) { config.text->max_position_embeddings = n; });
    // When the weights' projection equals their width and follows it by default, the width
    // comparison already covers it. A configuration with no projection form is never compared.
    const bool follows_width = projection_follows && w.hidden_size && w.projection_size &&
                               w.hidden_size->value == w.projection_size->value;
    if (!follows_width && c.projection != TextProjectionForm::none) {
      // An empty prefix, because the projection name is already a whole key.
      size("", names_.projection, c.projection_size, w.projection_size,
           [](std::uint64_t n) { return "a projection to " + number(n); },
           [](ModelConfig& config, std::uint64_t n) { config.text->projection_size = n; });
    }
  }

  // Both are references: the ModelConfigFile must outlive the finder, and names_ points at one of
  // the constant tables.
  const ModelConfigFile& file_;
  const KeyNames& names_;
  std::string source_;  // how a trunk's sizes are given, when they are
  std::vector<Mismatch> mismatches_;
};

// Expected shapes of the named tensors under a configuration; nothing when
// it has no inventory.
using ShapesByName = std::map<std::string_view, std::vector<std::uint64_t>>;

// Keeps only the shapes of the named tensors and views their names from the given set. It returns
// nothing when the configuration has no inventory.
std::optional<ShapesByName> shapes_under(const ModelConfig& config, const std::set<std::string_view>& names) {
  auto inventory = tensor_inventory(config);
  if (!inventory) return std::nullopt;
  ShapesByName shapes;
  inventory->for_each_parameter([&](const InventoryTensor& tensor) {
    if (const auto at = names.find(tensor.name); at != names.end()) {
      shapes.emplace(*at, std::vector<std::uint64_t>(tensor.shape.begin(), tensor.shape.end()));
    }
  });
  return shapes;
}

const std::vector<std::uint64_t>* shape_in(const ShapesByName& shapes, std::string_view name) {
  const auto at = shapes.find(name);
  return at == shapes.end() ? nullptr : &at->second;
}

// Whether the finding no longer arises under these shapes.
bool resolved(const Finding& finding, Explained kind, const ShapesByName& shapes) {
  const std::vector<std::uint64_t>* shape = shape_in(shapes, *finding.tensor);
  if (kind == kMissing) return shape == nullptr;
  return shape != nullptr && finding.found && *shape == *finding.found;
}

// Equal when both configurations leave the tensor out, or both expect the same shape.
bool same_expectation(const ShapesByName& a, const ShapesByName& b, std::string_view name) {
  const auto* x = shape_in(a, name);
  const auto* y = shape_in(b, name);
  return (x == nullptr && y == nullptr) || (x != nullptr && y != nullptr && *x == *y);
}

}  // namespace

// Applies every fix to one copy and each fix alone to its own copy, and recomputes the expected
// shapes of each flagged tensor. A tensor finding is removed only when all fixes together resolve
// it.
void diagnose_configuration(const ModelConfigFile& file, const WeightGeometry& weights,
                            std::vector<Finding>& findings) {
  std::vector<Mismatch> mismatches = MismatchFinder(file).find(weights);
  if (mismatches.empty()) return;

  std::set<std::string_view> names;
  for (const Finding& finding : findings) {
    if (explainable_kind(finding)) names.insert(*finding.tensor);
  }
  ModelConfig corrected = file.config;
  for (const Mismatch& m : mismatches) {
    if (m.fix) m.fix(corrected);
  }
  const auto original = shapes_under(file.config, names);
  const auto all_fixed = shapes_under(corrected, names);
  // Parallel to mismatches; an entry stays empty when its mismatch has no fix or either inventory
  // is unavailable.
  std::vector<std::optional<ShapesByName>> one_fixed;
  for (const Mismatch& m : mismatches) {
    if (!m.fix || !original || !all_fixed) {
      one_fixed.emplace_back();
      continue;
    }
    ModelConfig single = file.config;
    m.fix(single);
    one_fixed.push_back(shapes_under(single, names));
  }

  // Without both inventories no finding is removed, and the mismatches are reported with no
  // counts.
  if (original && all_fixed) {
    std::erase_if(findings, [&](const Finding& finding) {
      const auto kind = explainable_kind(finding);
      if (!kind || !resolved(finding, *kind, *all_fixed)) return false;
      bool attributed = false;
      for (std::size_t i = 0; i < mismatches.size(); ++i) {
        // A finding is credited to every mismatch whose fix alone changes that tensor's expected
        // shape, so one tensor can count toward several mismatches.
        if (one_fixed[i] && !same_expectation(*original, *one_fixed[i], *finding.tensor)) {
          ++mismatches[i].explained[*kind];
          attributed = true;
        }
      }
      if (!attributed) {
        // When the tensor changes only under the fixes combined, the first mismatch with a fix
        // takes the credit.
        const auto first = std::find_if(mismatches.begin(), mismatches.end(), [](const Mismatch& m) { return bool(m.fix); });
        if (first == mismatches.end()) return false;
        ++first->explained[*kind];
      }
      return true;
    });
  }

  std::vector<Finding> diagnosed;
  for (Mismatch& m : mismatches) {
    Finding finding = Finding::of(FindingCode::config_weights_mismatch, m.message + explained_text(m.explained));
    finding.file = std::string(kConfigFile);
    finding.key = m.key;
    if (!m.tensor.empty()) finding.tensor = m.tensor;
    finding.expected_value = m.configured;
    finding.found_value = m.implied;
    diagnosed.push_back(std::move(finding));
  }
  // Mismatch findings go before all others, in the order they were found.
  findings.insert(findings.begin(), std::make_move_iterator(diagnosed.begin()),
                  std::make_move_iterator(diagnosed.end()));
}

}  // namespace tolva
