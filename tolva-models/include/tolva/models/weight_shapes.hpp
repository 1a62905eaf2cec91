#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tolva {

// The tensors of a checkpoint as the diagnosis reads them: each name once,
// with its shape, whatever files hold them.
class WeightShapes {
 public:
  virtual ~WeightShapes() = default;

  // The shape of the named tensor; nothing when no file holds it.
  virtual std::optional<std::vector<std::uint64_t>> shape(std::string_view name) const = 0;
  // Calls `visit` with every tensor's name (a view valid during the call).
  virtual void for_each_name(const std::function<void(std::string_view)>& visit) const = 0;

  bool has(std::string_view name) const { return shape(name).has_value(); }
};

}  // namespace tolva
