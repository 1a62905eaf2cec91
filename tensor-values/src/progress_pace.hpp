#pragma once

#include <chrono>
#include <optional>

namespace tolva {

// When a scan reports its progress: at the first chance, to give the total
// and a first rate early, then at most every 100 ms.
class ProgressPace {
 public:
  bool due() {
    const auto now = std::chrono::steady_clock::now();
    if (last_ && now - *last_ < kInterval) return false;
    last_ = now;
    return true;
  }

 private:
  static constexpr auto kInterval = std::chrono::milliseconds(100);
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace tolva
