#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/models/finding.hpp"
#include "tolva/models/model_config_file.hpp"
#include "tolva/models/weight_geometry.hpp"
#include "tolva/models/weight_shapes.hpp"

namespace tolva {

// Why a directory's findings say less than they could: the checkpoint is
// of another kind, or its configuration describes other weights. Each
// diagnosis is one finding that names its evidence, in place of the
// shape findings that follow from it.

// The pickled PyTorch files that stand in for safetensors weights, in the
// order they are named: "pytorch_model.bin", "open_clip_pytorch_model.bin".
std::span<const std::string_view> pickled_weight_files();

// pickle-only: the directory's only weights are `pickle_file`, which is not
// opened (unpickling can run code).
Finding pickle_only_finding(std::string_view pickle_file);

// not-siglip: a CLIP checkpoint in any of its forms (transformers, open_clip,
// timm), told by its class embedding, positions with a class-token slot or
// pre-layernorm, or a configuration whose model_type names another model.
// `model_type` is the one config.json gave when it is no SigLIP layout;
// `weights` may be null when no weight file could be read. Nothing when
// neither shows another model. A model_type "clip" over SigLIP weights is
// instead a config-weights-mismatch on model_type.
// `architecture` is the timm architecture that a timm or open_clip
// configuration names, when it names one ("vit_base_patch16_clip_224").
std::optional<Finding> foreign_model_finding(const std::optional<std::string>& model_type,
                                             const WeightShapes* weights,
                                             const std::optional<std::string>& architecture = std::nullopt);

// The tensor findings a foreign model makes (missing, wrong-shape and
// unexpected tensors) are removed, and counted in its message.
void replace_tensor_findings(Finding foreign, std::vector<Finding>& findings);

// config-weights-mismatch: each key of the configuration as read (defaults
// included) that disagrees with what the weights imply is one finding, with
// the key, both values and the tensor that shows it. The missing,
// wrong-shape and unexpected tensor findings that the corrected keys explain
// are removed, and each mismatch says how many it explains. The mismatch
// findings come first.
void diagnose_configuration(const ModelConfigFile& file, const WeightGeometry& weights,
                            std::vector<Finding>& findings);

}  // namespace tolva
