// The text instructions' byte routines against the library's: every length
// up to past 32, every overlap of a move, a difference at every position.
#include "interp/ii_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
namespace ii_text_test {

using namespace velt;

constexpr u32 kMax = 40;

std::vector<u8> pattern(u32 n) {
  std::vector<u8> v(n);
  for (u32 i = 0; i < n; ++i) v[i] = static_cast<u8>(0x41 + i * 7 % 53);
  return v;
}

TEST(IiText, MovesAsMemmoveOverEveryOverlap) {
  for (u32 n = 0; n <= kMax; ++n) {
    // Source and target in one buffer, the target from 8 bytes before the
    // source to 8 after it.
    for (int shift = -8; shift <= 8; ++shift) {
      std::vector<u8> want = pattern(3 * kMax), got = want;
      const u32 from = kMax, to = static_cast<u32>(static_cast<int>(kMax) + shift);
      std::memmove(want.data() + to, want.data() + from, n);
      ii_move_bytes(got.data() + to, got.data() + from, n);
      EXPECT_EQ(got, want) << "length " << n << " shift " << shift;
    }
  }
}

TEST(IiText, FillsBlanksAsMemsetWithinItsBytes) {
  for (u32 n = 0; n <= kMax; ++n) {
    std::vector<u8> want = pattern(kMax + 16), got = want;
    std::memset(want.data() + 8, ' ', n);
    ii_blank_fill(got.data() + 8, n);
    EXPECT_EQ(got, want) << "length " << n;
  }
}

TEST(IiText, ComparesAsMemcmpAtEveryPosition) {
  const auto sign = [](int m) { return (m > 0) - (m < 0); };
  for (u32 n = 0; n <= kMax; ++n) {
    const std::vector<u8> a = pattern(n);
    EXPECT_EQ(ii_cmp_bytes(a.data(), a.data(), n), 0) << n;
    for (u32 at = 0; at < n; ++at) {
      // A lower and a higher byte at one position, a later difference the
      // other way that must not count, and a byte above 127.
      for (const u8 to : {u8{0x20}, u8{0x7A}, u8{0xE9}}) {
        std::vector<u8> b = a;
        b[at] = to;
        if (at + 1 < n) b[n - 1] = static_cast<u8>(to < a[at] ? 0xFF : 0x00);
        EXPECT_EQ(ii_cmp_bytes(a.data(), b.data(), n), sign(std::memcmp(a.data(), b.data(), n)))
            << "length " << n << " at " << at;
        EXPECT_EQ(ii_cmp_bytes(b.data(), a.data(), n), sign(std::memcmp(b.data(), a.data(), n)))
            << "length " << n << " at " << at;
      }
    }
  }
}

TEST(IiText, FindsAMarkAtEveryPosition) {
  for (u32 n = 0; n <= kMax; ++n) {
    std::vector<u8> p(n, ' ');
    EXPECT_FALSE(ii_holds_mark(p.data(), n)) << n;
    for (u32 at = 0; at < n; ++at) {
      for (const u8 mark : {kIiFirstMark, kIiLastMark, kIiParaHold}) {
        p.assign(n, 'A');
        p[at] = mark;
        EXPECT_TRUE(ii_holds_mark(p.data(), n)) << "length " << n << " at " << at << " mark " << int{mark};
      }
      // Bytes next to the marks' values are none of them.
      for (const u8 near : {u8{0x01}, u8{0x04}, u8{0x1C}, u8{0x1E}, u8{0x82}, u8{0x9D}}) {
        p.assign(n, 'A');
        p[at] = near;
        EXPECT_FALSE(ii_holds_mark(p.data(), n)) << "length " << n << " at " << at << " byte " << int{near};
      }
    }
  }
}

// A rest of blanks with one other byte, below or above a blank, at every
// position: its order is that byte's against a blank; all blanks equal.
TEST(IiText, OrdersARestByItsFirstByteThatIsNoBlank) {
  for (u32 n = 0; n <= 2 * kMax; ++n) {
    const std::vector<u8> blanks(n, ' ');
    EXPECT_EQ(ii_rest_order(blanks.data(), n), 0) << n;
    for (u32 at = 0; at < n; ++at)
      for (const u8 other : {u8{0x01}, u8{0x1F}, u8{0x21}, u8{0xFF}}) {
        std::vector<u8> v = blanks;
        v[at] = other;
        // A later byte on the other side of a blank does not count.
        if (at + 1 < n) v[n - 1] = other < ' ' ? 0xFF : 0x01;
        EXPECT_EQ(ii_rest_order(v.data(), n), other < ' ' ? -1 : 1) << n << " at " << at << " " << int{other};
      }
  }
}

}  // namespace ii_text_test
}  // namespace
