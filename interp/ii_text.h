// The byte moves, blank fills and compares of the text instructions
// (MOVE_CHAR, MOVE_CHAR_PAD, IF_STR_EQ, IF_STR_REST, ALP_TO_ALP's text as it
// stands), shared by their handlers and the execution loop, which runs them
// in place: texts of up to 32 bytes without a library call, longer ones
// through the library.
#pragma once

#include <cstring>

#include "core/base.h"
#include "interp/ii_flow.h"
#include "interp/ii_int.h"
#include "types/cnv.h"

namespace velt {

// A text of at most 32 bytes is moved, filled, compared and searched in the
// same pieces: 16 bytes from its start where its length has 16 (two where
// it is 32), then 8, 4, 2 and 1 as the further bits of its length say. A
// text read right after a move wrote it is then read in the pieces that
// wrote it (a read across two writes waits until both are in the cache).
struct ii_pieces {
  u32 at8, at4, at2, at1;
  explicit ii_pieces(u32 n) : at8(n & 16), at4(n & 24), at2(n & 28), at1(n & 30) {}
};

// n bytes from src to dst as memmove moves them (every byte read before
// any is written).
[[gnu::always_inline]] inline void ii_move_bytes(u8 *dst, const u8 *src, u32 n) {
  if (n > 32) {
    std::memmove(dst, src, n);
    return;
  }
  const ii_pieces at(n);
  u8 x16[2][16] = {};
  u64 x8 = 0;
  u32 x4 = 0;
  u16 x2 = 0;
  u8 x1 = 0;
  if (n & 48) std::memcpy(x16[0], src, 16);
  if (n == 32) std::memcpy(x16[1], src + 16, 16);
  if (n & 8) std::memcpy(&x8, src + at.at8, 8);
  if (n & 4) std::memcpy(&x4, src + at.at4, 4);
  if (n & 2) std::memcpy(&x2, src + at.at2, 2);
  if (n & 1) x1 = src[at.at1];
  if (n & 48) std::memcpy(dst, x16[0], 16);
  if (n == 32) std::memcpy(dst + 16, x16[1], 16);
  if (n & 8) std::memcpy(dst + at.at8, &x8, 8);
  if (n & 4) std::memcpy(dst + at.at4, &x4, 4);
  if (n & 2) std::memcpy(dst + at.at2, &x2, 2);
  if (n & 1) dst[at.at1] = x1;
}

// n blanks at dst.
[[gnu::always_inline]] inline void ii_blank_fill(u8 *dst, u32 n) {
  if (n > 32) {
    std::memset(dst, ' ', n);
    return;
  }
  constexpr u64 kBlanks = 0x2020202020202020ULL;
  const ii_pieces at(n);
  const u64 blanks16[2] = {kBlanks, kBlanks};
  if (n & 48) std::memcpy(dst, blanks16, 16);
  if (n == 32) std::memcpy(dst + 16, blanks16, 16);
  if (n & 8) std::memcpy(dst + at.at8, &kBlanks, 8);
  if (n & 4) std::memcpy(dst + at.at4, &kBlanks, 4);
  if (n & 2) std::memcpy(dst + at.at2, &kBlanks, 2);
  if (n & 1) dst[at.at1] = ' ';
}

// The order of the first of n bytes that differ, as unsigned bytes: -1, 0
// or 1.
[[gnu::always_inline]] inline int ii_cmp_bytes(const u8 *a, const u8 *b, u32 n) {
  if (n > 32) {
    const int m = std::memcmp(a, b, n);
    return (m > 0) - (m < 0);
  }
  const auto order = [](u64 x, u64 y) { return x < y ? -1 : 1; };
  u64 x, y;
  for (u32 i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return order(__builtin_bswap64(x), __builtin_bswap64(y));
  }
  const ii_pieces at(n);
  if (n & 4) {
    u32 x4, y4;
    std::memcpy(&x4, a + at.at4, 4);
    std::memcpy(&y4, b + at.at4, 4);
    if (x4 != y4) return order(__builtin_bswap32(x4), __builtin_bswap32(y4));
  }
  if (n & 2) {
    u16 x2, y2;
    std::memcpy(&x2, a + at.at2, 2);
    std::memcpy(&y2, b + at.at2, 2);
    if (x2 != y2) return order(__builtin_bswap16(x2), __builtin_bswap16(y2));
  }
  if ((n & 1) && a[at.at1] != b[at.at1]) return a[at.at1] < b[at.at1] ? -1 : 1;
  return 0;
}

// The bytes with which ALP_TO_ALP's edit marks a text's first and last
// characters and holds its paragraph marks.
inline constexpr u8 kIiFirstMark = 0x02, kIiLastMark = 0x03, kIiParaHold = 0x1D;

// Whether any of the n bytes at p is one of those marks.
[[gnu::always_inline]] inline bool ii_holds_mark(const u8 *p, u32 n) {
  static_assert((kIiFirstMark & 0xFE) == kIiFirstMark && (kIiLastMark & 0xFE) == kIiFirstMark);
  if (n > 32) {
    for (u32 i = 0; i < n; ++i)
      if ((p[i] & 0xFE) == kIiFirstMark || p[i] == kIiParaHold) return true;
    return false;
  }
  using v16 = u8 __attribute__((vector_size(16)));
  const auto holds16 = [](const u8 *q) {
    v16 v;
    std::memcpy(&v, q, 16);
    const v16 hit = ((v & 0xFE) == kIiFirstMark) | (v == kIiParaHold);
    u64 w[2];
    std::memcpy(w, &hit, 16);
    return (w[0] | w[1]) != 0;
  };
  constexpr u64 kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const auto zero_byte = [](u64 v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const auto holds8 = [&](u64 w) {
    return zero_byte((w & (kOnes * 0xFE)) ^ (kOnes * kIiFirstMark)) || zero_byte(w ^ (kOnes * kIiParaHold));
  };
  if ((n & 48) != 0 && holds16(p)) return true;
  if (n == 32 && holds16(p + 16)) return true;
  const ii_pieces at(n);
  u64 x8 = 0;
  if (n & 8) {
    std::memcpy(&x8, p + at.at8, 8);
    if (holds8(x8)) return true;
  }
  // The last pieces in one word, its other bytes 'A'.
  u64 rest = 0x4141414141414141ULL;
  if (n & 4) {
    u32 x4;
    std::memcpy(&x4, p + at.at4, 4);
    rest = (rest & ~0xFFFFFFFFULL) | x4;
  }
  if (n & 2) {
    u16 x2;
    std::memcpy(&x2, p + at.at2, 2);
    rest = (rest & ~(0xFFFFULL << 32)) | static_cast<u64>(x2) << 32;
  }
  if (n & 1) rest = (rest & ~(0xFFULL << 48)) | static_cast<u64>(p[at.at1]) << 48;
  return holds8(rest);
}

// The order of the n bytes at rest against as many blanks: -1, 0 or 1.
[[gnu::always_inline]] inline int ii_rest_order(const u8 *rest, u32 n) {
  // Sixteen blanks at a time, then eight, up to the piece that holds
  // another byte.
  using v16 = u8 __attribute__((vector_size(16)));
  u32 i = 0;
  for (; i + 16 <= n; i += 16) {
    v16 v;
    std::memcpy(&v, rest + i, 16);
    const v16 other = v != ' ';
    u64 w[2];
    std::memcpy(w, &other, 16);
    if ((w[0] | w[1]) != 0) break;
  }
  for (u64 w; i + 8 <= n; i += 8) {
    std::memcpy(&w, rest + i, 8);
    if (w != 0x2020202020202020ULL) break;
  }
  for (; i < n; ++i)
    if (rest[i] != ' ') return rest[i] < ' ' ? -1 : 1;
  return 0;
}

// IF_STR_EQ at pc over the texts a and b: *cmp their order and the level
// set in *mask; false, nothing changed, for an operator or a level no
// statement has (the handler's damage).
[[gnu::always_inline]] inline bool ii_str_eq_test(const u8 *pc, const u8 *a, const u8 *b, i32 *cmp, u32 *mask) {
  const u8 oper = pc[10];
  const u32 level = get_u32le(pc + 4);
  if (oper > 7 || !tf_level_ok(level)) return false;
  *cmp = ii_cmp_bytes(a, b, get_u16le(pc + 8));
  if (level != 0) *mask = tf_set(*mask, ii_rel_value(*cmp, oper), level);
  return true;
}

// IF_STR_EQ at pc over R1 and R2: the order kept in S1's first word and
// the level set; the instruction after it, or null, nothing changed, as
// above.
[[gnu::always_inline]] inline u8 *ii_if_str_eq_step(ii_regs *r, u8 *pc) {
  i32 cmp;
  if (!ii_str_eq_test(pc, ii_reg(r, 0), ii_reg(r, 1), &cmp, &r->tf_msk)) return nullptr;
  std::memcpy(r->s[0], &cmp, sizeof cmp);
  return pc + 12;
}

// IF_STR_REST at pc over the texts a and b, kept the order IF_STR_EQ left:
// where it left them equal, the longer one's rest against blanks, the
// level set in *mask; false as above.
[[gnu::always_inline]] inline bool ii_str_rest_test(const u8 *pc, i32 kept, const u8 *a, const u8 *b, u32 *mask) {
  if (kept != 0) return true;
  const u8 oper = pc[12];
  const u32 level = get_u32le(pc + 4);
  if (oper > 7 || !tf_level_ok(level)) return false;
  const u16 n = get_u16le(pc + 8), off = get_u16le(pc + 10);
  const bool first_longer = pc[13] == 1;
  const int cmp = ii_rest_order((first_longer ? a : b) + off, n);
  if (level != 0) *mask = tf_set(*mask, ii_rel_value(first_longer ? cmp : -cmp, oper), level);
  return true;
}

// IF_STR_REST at pc over R1 and R2 and the order in S1: the instruction
// after it, or null as above.
[[gnu::always_inline]] inline u8 *ii_if_str_rest_step(ii_regs *r, u8 *pc) {
  i32 kept;
  std::memcpy(&kept, r->s[0], sizeof kept);
  if (kept != 0) return pc + 16;
  return ii_str_rest_test(pc, kept, ii_reg(r, 0), ii_reg(r, 1), &r->tf_msk) ? pc + 16 : nullptr;
}

// ALP_TO_ALP at pc where it gives R1's text back as it stands (aligned as
// entered, blank fill, no mask, none of its bytes a mark of the edit): the
// instruction after it; null where the edit must run.
[[gnu::always_inline]] inline u8 *ii_alp_as_it_stands_step(const ii_regs *r, u8 *pc) {
  const u16 len = get_u16le(pc + 4), msk_len = get_u16le(pc + 12);
  if (pc[10] != kAlnEntered || pc[8] != ' ' || msk_len != 0) return nullptr;
  if (ii_holds_mark(ii_reg(r, 0), len)) return nullptr;
  return pc + 16;
}

}  // namespace velt
