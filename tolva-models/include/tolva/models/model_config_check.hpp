#pragma once

#include <vector>

#include "tolva/models/finding.hpp"
#include "tolva/models/model_config_file.hpp"

namespace tolva {

// The `config-invalid` errors of a configuration that was read: a size of 0,
// attention heads that do not divide the hidden size, an image smaller than
// one patch, a SigLIP2 num_patches that is not a square. Each names its key
// as config.json spells it. (Sizes that overflow are found while the tensor
// inventory is built.)
std::vector<Finding> invalid_config_findings(const ModelConfigFile& file);

}  // namespace tolva
