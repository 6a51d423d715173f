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

// n bytes from src to dst as memmove moves them (every byte read before
// any is written).
[[gnu::always_inline]] inline void ii_move_bytes(u8 *dst, const u8 *src, u32 n) {
  if (n > 32) {
    std::memmove(dst, src, n);
  } else if (n >= 16) {
    u8 head[16], tail[16];
    std::memcpy(head, src, 16);
    std::memcpy(tail, src + n - 16, 16);
    std::memcpy(dst, head, 16);
    std::memcpy(dst + n - 16, tail, 16);
  } else if (n >= 8) {
    u64 head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    u32 head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n > 0) {
    const u8 first = src[0], mid = src[n / 2], last = src[n - 1];
    dst[0] = first;
    dst[n / 2] = mid;
    dst[n - 1] = last;
  }
}

// n blanks at dst.
[[gnu::always_inline]] inline void ii_blank_fill(u8 *dst, u32 n) {
  constexpr u64 kBlanks = 0x2020202020202020ULL;
  constexpr u32 kBlanks4 = 0x20202020U;
  if (n > 32) {
    std::memset(dst, ' ', n);
  } else if (n >= 8) {
    std::memcpy(dst, &kBlanks, 8);
    std::memcpy(dst + n - 8, &kBlanks, 8);
    if (n > 16) {
      std::memcpy(dst + 8, &kBlanks, 8);
      std::memcpy(dst + n - 16, &kBlanks, 8);
    }
  } else if (n >= 4) {
    std::memcpy(dst, &kBlanks4, 4);
    std::memcpy(dst + n - 4, &kBlanks4, 4);
  } else if (n > 0) {
    dst[0] = dst[n / 2] = dst[n - 1] = ' ';
  }
}

// The order of the first of n bytes that differ, as unsigned bytes: -1, 0
// or 1.
[[gnu::always_inline]] inline int ii_cmp_bytes(const u8 *a, const u8 *b, u32 n) {
  const auto order = [](u64 x, u64 y) { return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1; };
  if (n > 32) {
    const int m = std::memcmp(a, b, n);
    return (m > 0) - (m < 0);
  }
  if (n < 8) {
    for (u32 i = 0; i < n; ++i)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  }
  u64 x, y;
  for (u32 i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return order(x, y);
  }
  // The last 8 bytes, those before them equal.
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x != y ? order(x, y) : 0;
}

// The bytes with which ALP_TO_ALP's edit marks a text's first and last
// characters and holds its paragraph marks.
inline constexpr u8 kIiFirstMark = 0x02, kIiLastMark = 0x03, kIiParaHold = 0x1D;

// Whether any of the n bytes at p is one of those marks: 16 bytes at a
// time from 16 bytes on.
[[gnu::always_inline]] inline bool ii_holds_mark(const u8 *p, u32 n) {
  static_assert((kIiFirstMark & 0xFE) == kIiFirstMark && (kIiLastMark & 0xFE) == kIiFirstMark);
  if (n < 16) {
    for (u32 i = 0; i < n; ++i)
      if ((p[i] & 0xFE) == kIiFirstMark || p[i] == kIiParaHold) return true;
    return false;
  }
  using v16 = u8 __attribute__((vector_size(16)));
  const auto holds = [](const u8 *at) {
    v16 v;
    std::memcpy(&v, at, 16);
    const v16 hit = ((v & 0xFE) == kIiFirstMark) | (v == kIiParaHold);
    u64 w[2];
    std::memcpy(w, &hit, 16);
    return (w[0] | w[1]) != 0;
  };
  for (u32 i = 0; i + 16 <= n; i += 16)
    if (holds(p + i)) return true;
  return holds(p + n - 16);
}

// IF_STR_EQ at pc over R1 and R2: the order kept in S1's first word and
// the level set; the instruction after it, or null, nothing changed, for an
// operator or a level no statement has (the handler's damage).
[[gnu::always_inline]] inline u8 *ii_if_str_eq_step(ii_regs *r, u8 *pc) {
  const u8 oper = pc[10];
  const u32 level = get_u32le(pc + 4);
  if (oper > 7 || !tf_level_ok(level)) return nullptr;
  const i32 cmp = ii_cmp_bytes(ii_reg(r, 0), ii_reg(r, 1), get_u16le(pc + 8));
  std::memcpy(r->s[0], &cmp, sizeof cmp);
  SET_TF(ii_rel_value(cmp, oper), level, r);
  return pc + 12;
}

// IF_STR_REST at pc: where IF_STR_EQ left its texts equal, the longer one's
// rest against blanks; the instruction after it, or null as above.
[[gnu::always_inline]] inline u8 *ii_if_str_rest_step(ii_regs *r, u8 *pc) {
  i32 kept;
  std::memcpy(&kept, r->s[0], sizeof kept);
  if (kept != 0) return pc + 16;
  const u8 oper = pc[12];
  const u32 level = get_u32le(pc + 4);
  if (oper > 7 || !tf_level_ok(level)) return nullptr;
  const u16 n = get_u16le(pc + 8), off = get_u16le(pc + 10);
  const bool first_longer = pc[13] == 1;
  const u8 *rest = ii_reg(r, first_longer ? 0 : 1) + off;
  int cmp = 0;
  for (u16 i = 0; i < n && cmp == 0; ++i)
    if (rest[i] != ' ') cmp = rest[i] < ' ' ? -1 : 1;
  SET_TF(ii_rel_value(first_longer ? cmp : -cmp, oper), level, r);
  return pc + 16;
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
