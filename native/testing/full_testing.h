// Shared by the full-disk tests and their writer process: the record
// layout and the order in which the writer adds records.
#pragma once

#include <cstdio>
#include <cstring>

#include "core/base.h"

namespace velt_test {

// Two long keys, so that a few records split pages: key 0 is bytes 0-254
// (K = 255, 7 entries a page), key 1 bytes 255-404 (K = 150, 12 a page).
inline constexpr u16 kFullKey0Len = 255;
inline constexpr u16 kFullKey1Len = 150;
inline constexpr u16 kFullRecLen = kFullKey0Len + kFullKey1Len;

// Record k: "K0-" and k in 8 digits, then key 1's "K1-" and another
// number of 8 digits, unique for every k below 1000003 and in another
// order; blanks fill the rest.
inline void full_record(u32 k, u8 *out) {
  std::memset(out, ' ', kFullRecLen);
  char text[16];
  std::snprintf(text, sizeof text, "K0-%08u", k);
  std::memcpy(out, text, std::strlen(text));
  std::snprintf(text, sizeof text, "K1-%08u", static_cast<u32>((static_cast<u64>(k) * 7 + 3) % 1000003));
  std::memcpy(out + kFullKey0Len, text, std::strlen(text));
}

// The record the i-th add of n writes: a fixed shuffle of 0 .. n-1 (1000003
// is a prime, so the step meets every number once).
inline u32 full_order(u32 i, u32 n) { return static_cast<u32>((static_cast<u64>(i) * 1000003 + 17) % n); }

}  // namespace velt_test
