// The scan for the end of a run of plain string text against a byte-by-byte
// reference: every byte value at every place of runs long and short.

#include "plain_string_scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tolva {
namespace {

const std::uint8_t* reference_scan(const std::uint8_t* p, const std::uint8_t* end) {
  while (p < end && *p >= 0x20 && *p != '"' && *p != '\\') ++p;
  return p;
}

TEST(PlainStringScan, StopsWhereAByteByByteScanStops) {
  constexpr std::size_t kLength = 40;
  for (unsigned value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < kLength; ++at) {
      // Plain text of every kind around the byte: ASCII and UTF-8 continuation bytes.
      std::vector<std::uint8_t> bytes(kLength);
      for (std::size_t i = 0; i < kLength; ++i) bytes[i] = i % 3 == 0 ? 0xC3 : i % 3 == 1 ? 0xA9 : 'a' + i % 26;
      bytes[at] = static_cast<std::uint8_t>(value);
      for (const std::size_t length : {at, at + 1, kLength}) {
        const std::uint8_t* end = bytes.data() + length;
        ASSERT_EQ(scan_plain_string(bytes.data(), end) - bytes.data(), reference_scan(bytes.data(), end) - bytes.data())
            << "byte " << value << " at " << at << " of " << length;
      }
    }
  }
}

}  // namespace
}  // namespace tolva
