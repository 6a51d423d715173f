// Fixed-width integer names used throughout the engine, and the byte
// accessors through which stored formats are read and written.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

namespace velt {

// On a little-endian host each is one load or store of the word, which a
// store followed by a load of the same bytes forwards.
inline u16 get_u16le(const void *p) {
  if constexpr (std::endian::native == std::endian::little) {
    u16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  const u8 *b = static_cast<const u8 *>(p);
  return static_cast<u16>(b[0] | (b[1] << 8));
}
inline u32 get_u32le(const void *p) {
  if constexpr (std::endian::native == std::endian::little) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  const u8 *b = static_cast<const u8 *>(p);
  return static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
         (static_cast<u32>(b[3]) << 24);
}
inline void put_u16le(void *p, u16 v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  u8 *b = static_cast<u8 *>(p);
  b[0] = static_cast<u8>(v);
  b[1] = static_cast<u8>(v >> 8);
}
inline void put_u32le(void *p, u32 v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  u8 *b = static_cast<u8 *>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace velt
