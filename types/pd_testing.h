// Test helpers for packed values: building a value from text and showing one
// as text, written independently of the routines under test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "types/pd.h"

namespace pdt {

using bytes = std::vector<u8>;

// Text "-123" or "123", optionally followed by "/X": the sign nibble X in
// hex instead of the run's nibble. Digits beyond the field are an error.
inline bytes P(u32 len, const std::string &text) {
  bytes v(len, 0);
  std::string t = text;
  int nibble = -1;
  if (auto slash = t.find('/'); slash != std::string::npos) {
    nibble = std::stoi(t.substr(slash + 1), nullptr, 16);
    t = t.substr(0, slash);
  }
  bool negative = !t.empty() && t[0] == '-';
  if (negative) t = t.substr(1);
  EXPECT_LE(t.size(), 2 * len - 1) << "test value " << text << " does not fit " << len << " bytes";
  for (u32 k = 0; k < t.size() && k < 2 * len - 1; ++k) {
    const u8 d = static_cast<u8>(t[t.size() - 1 - k] - '0');
    const u32 e = k + 1;
    u8 &b = v[len - 1 - e / 2];
    b = (e & 1) ? static_cast<u8>(b | (d << 4)) : static_cast<u8>(b | d);
  }
  if (nibble < 0) nibble = (negative ? com->pd_m1[7] : com->pd_1[7]) & 0x0F;
  v[len - 1] = static_cast<u8>(v[len - 1] | nibble);
  return v;
}

// The digits without leading zeros ("0" for zero), "-" before them for the
// run's negative nibble, "/X" after them for a nibble that is neither.
inline std::string S(const u8 *p, u32 len) {
  std::string digits;
  for (u32 i = 0; i < len; ++i) {
    digits += static_cast<char>('0' + (p[i] >> 4));
    if (i + 1 < len) digits += static_cast<char>('0' + (p[i] & 0x0F));
  }
  const auto first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  const u8 nibble = p[len - 1] & 0x0F;
  if (nibble == (com->pd_m1[7] & 0x0F)) return "-" + digits;
  if (nibble == (com->pd_1[7] & 0x0F)) return digits;
  static const char hex[] = "0123456789ABCDEF";
  return digits + "/" + hex[nibble];
}
inline std::string S(const bytes &v) { return S(v.data(), static_cast<u32>(v.size())); }

}  // namespace pdt

// Sets the common area's packed constants (with the default sign nibbles)
// and blanks, as the start-up does.
class PdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pd_init_com_constants(0xC, 0xD);
    std::memset(com->blanks, ' ', sizeof com->blanks);
  }
};
