#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tolva {

// From a tensor name to its entry's number: one flat array of slots, linear
// probing, each slot holding the number and the high half of the name's hash,
// so that most probes never look at a name. The names themselves stay where
// the index keeps them; `name_of(number)` reads one.
class NameTable {
 public:
  static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};

  // Seeded per process, so that no header can be written to collide.
  static std::uint64_t hash(std::string_view name) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
    std::uint64_t h = seed() ^ (name.size() * kMultiplier);
    const char* p = name.data();
    std::size_t left = name.size();
    for (; left >= 8; left -= 8, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      h = (h ^ word) * kMultiplier;
      h ^= h >> 29;
    }
    if (left != 0) {
      std::uint64_t word = 0;
      if (std::endian::native == std::endian::little && name.size() >= 8) {
        // The last eight bytes in one load, those before the tail shifted
        // out: the same word as copying the tail alone, without a copy of
        // variable length.
        std::memcpy(&word, p + left - 8, 8);
        word >>= 8 * (8 - left);
      } else {
        std::memcpy(&word, p, left);
      }
      h = (h ^ word) * kMultiplier;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    h ^= h >> 33;
    return h;
  }

  // An empty table with room for `count` names (at most four fifths full).
  void reset(std::size_t count);

  void prefetch(std::uint64_t hash) const { __builtin_prefetch(slots_.data() + (hash & mask_)); }

  // The number stored for `name`, or kAbsent.
  template <class NameOf>
  std::uint32_t find(std::string_view name, std::uint64_t hash, const NameOf& name_of) const {
    if (slots_.empty()) return kAbsent;
    const std::uint64_t tag = tag_of(hash);
    for (std::uint64_t i = hash & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return kAbsent;
      const auto number = static_cast<std::uint32_t>(slot) - 1;
      if ((slot & kTagBits) == tag && name_of(number) == name) return number;
    }
  }

  // Stores `number` for a name not yet in the table and returns kAbsent; for a
  // name already there, changes nothing and returns its number.
  template <class NameOf>
  std::uint32_t find_or_insert(std::string_view name, std::uint64_t hash, std::uint32_t number, const NameOf& name_of) {
    const std::uint64_t tag = tag_of(hash);
    for (std::uint64_t i = hash & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = tag | (std::uint64_t{number} + 1);
        return kAbsent;
      }
      const auto stored = static_cast<std::uint32_t>(slot) - 1;
      if ((slot & kTagBits) == tag && name_of(stored) == name) return stored;
    }
  }

  // Stores `number` for a name that is in the table.
  template <class NameOf>
  void assign(std::string_view name, std::uint64_t hash, std::uint32_t number, const NameOf& name_of) {
    const std::uint64_t tag = tag_of(hash);
    for (std::uint64_t i = hash & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t slot = slots_[i];
      if ((slot & kTagBits) == tag && slot != 0 && name_of(static_cast<std::uint32_t>(slot) - 1) == name) {
        slots_[i] = tag | (std::uint64_t{number} + 1);
        return;
      }
    }
  }

 private:
  static constexpr std::uint64_t kTagBits = 0xFFFFFFFF'00000000u;
  static std::uint64_t tag_of(std::uint64_t hash) { return hash & kTagBits; }
  static std::uint64_t seed() {
    static const std::uint64_t value = random_seed();
    return value;
  }
  static std::uint64_t random_seed();

  std::vector<std::uint64_t> slots_;  // 0 when empty, else tag | (number + 1)
  std::uint64_t mask_ = 0;
};

}  // namespace tolva
