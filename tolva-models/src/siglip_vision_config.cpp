#include "tolva/models/siglip_vision_config.hpp"

#include <bit>

namespace tolva {

std::uint64_t default_image_channels() { return 3; }

float default_layer_norm_epsilon() { return std::bit_cast<float>(std::uint32_t{0x358637BD}); }

}  // namespace tolva
