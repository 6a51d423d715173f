// The tests of IF, AND and OR: texts of equal and unequal length, texts
// without their surrounding blanks, substrings, binaries, packed numbers
// and dates. Each compares its operands and records the relational
// table's value at the statement's level.
//
// Invariants:
//   1. A test changes only the T/F mask, the first word of S1 (IF_STR_EQ),
//      R1 and R2 (IF_PD), a date block's universal date (IF_DAT) and the
//      position field of IF_IN and IF_EX.
//   2. An operator above 7, a level no statement has, or a date range past
//      the eight components comes from a damaged module (end status 37).
#include <algorithm>
#include <cstring>

#include "compile/sc_set.h"
#include "interp/ii_calc.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_pd_step.h"
#include "interp/ii_text.h"
#include "types/date.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr u32 kDateMsg = 102540;

// Records value at the instruction's level (+4).
void SET_IF_TF(ii_call *c, ii_regs *r, u32 value, u8 /*connective*/) {
  if (!SET_TF(value, ii_u32(r, 4), r)) ii_damage(c, r, "test level");
}

// Records the table's value for the comparison and the operator at op_at,
// then moves past size bytes.
void record(ii_call *c, ii_regs *r, int cmp, u32 op_at, u32 conn_at, u32 size) {
  const u8 oper = ii_u8(r, op_at);
  if (oper > 7) ii_damage(c, r, "relational operator");
  SET_IF_TF(c, r, ii_rel_value(cmp, oper), ii_u8(r, conn_at));
  PC_ADJUST(size, r);
}

// The order of the first bytes that differ, as unsigned bytes.
int cmp_bytes(const u8 *a, const u8 *b, u32 n) {
  const int m = std::memcmp(a, b, n);
  return (m > 0) - (m < 0);
}

// The part of a text without its leading and trailing blanks.
struct span {
  const u8 *p;
  u32 n;
};
span trimmed(const u8 *p, u32 n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  while (n > 0 && *p == ' ') ++p, --n;
  return {p, n};
}

bool blankish(u8 ch) { return ch == ' ' || ch == '_'; }

// The position (1 the first character) of the sought text in the searched
// one, blank and underscore alike; 0 when it does not occur; -1 when the
// sought text is all blank.
int find_in(const u8 *text, u32 len, const u8 *sought, u32 sought_len) {
  while (sought_len > 0 && sought[sought_len - 1] == ' ') --sought_len;
  if (sought_len == 0) return -1;
  for (u32 at = 0; at + sought_len <= len; ++at) {
    u32 k = 0;
    for (; k < sought_len; ++k) {
      const u8 a = text[at + k], b = sought[k];
      if (a != b && !(blankish(a) && blankish(b))) break;
    }
    if (k == sought_len) return static_cast<int>(at + 1);
  }
  return 0;
}

void in_or_ex(ii_call *c, ii_regs *r, bool in) {
  const int at = find_in(ii_reg(r, 0), ii_u16(r, 8), ii_reg(r, 1), ii_u16(r, 10));
  if (at > 0) put_u16le(ii_reg(r, 2), static_cast<u16>(at));
  const bool found = at > 0;
  SET_IF_TF(c, r, found == in ? kTfTrue : kTfFalse, ii_u8(r, 12));
  PC_ADJUST(16, r);
}

// A binary operand by its type: 1 to 3 unsigned 32, 16, 8 bits; 4 to 6
// signed.
i64 bin_of(const u8 *p, int type) {
  switch (type) {
    case 1:
      return get_u32le(p);
    case 2:
      return get_u16le(p);
    case 3:
      return p[0];
    case 4:
      return static_cast<i32>(get_u32le(p));
    case 5:
      return static_cast<i16>(get_u16le(p));
    default:
      return static_cast<i8>(p[0]);
  }
}

// ---- IF_DAT's date blocks ----

constexpr u32 kDatBlk1 = 16, kDatBlk2 = 48, kDatMasks = 80;

// The date block at off with its field and its mask (the slot relocation
// filled).
date_blk date_of(const ii_regs *r, u32 off, u8 *field) {
  date_blk b = dblk::decode(r->pc + off);
  b.data = field;
  b.msk = static_cast<char *>(from_off_nn(ii_u32(r, off + dblk::kMsk)));
  return b;
}

bool is_null(const date_blk &b) { return (static_cast<u8>(b.ud[0]) & 0x80) != 0; }

}  // namespace

void inst_if_str_eq(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_if_str_eq_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  const i32 cmp = cmp_bytes(ii_reg(r, 0), ii_reg(r, 1), ii_u16(r, 8));
  std::memcpy(r->s[0], &cmp, sizeof cmp);
  record(c, r, cmp, 10, 11, 12);
}

void inst_if_str_rest(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_if_str_rest_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  i32 kept;
  std::memcpy(&kept, r->s[0], sizeof kept);
  if (kept != 0) return PC_ADJUST(16, r);
  const u16 n = ii_u16(r, 8), off = ii_u16(r, 10);
  const bool first_longer = ii_u8(r, 13) == 1;
  const u8 *rest = ii_reg(r, first_longer ? 0 : 1) + off;
  // Eight blanks at a time up to the first other byte.
  u16 i = 0;
  for (u64 w; i + 8 <= n; i += 8) {
    std::memcpy(&w, rest + i, 8);
    if (w != 0x2020202020202020ull) break;
  }
  while (i < n && rest[i] == ' ') ++i;
  const int cmp = i == n ? 0 : rest[i] < ' ' ? -1 : 1;
  record(c, r, first_longer ? cmp : -cmp, 12, 14, 16);
}

void inst_if_str_just(ii_call *c, ii_regs *r) {
  const span a = trimmed(ii_reg(r, 0), ii_u16(r, 8));
  const span b = trimmed(ii_reg(r, 1), ii_u16(r, 10));
  int cmp = cmp_bytes(a.p, b.p, std::min(a.n, b.n));
  if (cmp == 0) cmp = a.n < b.n ? -1 : a.n > b.n ? 1 : 0;
  record(c, r, cmp, 12, 13, 16);
}

void inst_if_in(ii_call *c, ii_regs *r) { in_or_ex(c, r, true); }
void inst_if_ex(ii_call *c, ii_regs *r) { in_or_ex(c, r, false); }

u8 *velt::ii_if_bin_step(ii_regs *r, u8 *pc) {
  constexpr int kMaxDec = 18;
  const int forms = pc[9], dec1 = pc[12], dec2 = pc[11];
  const u8 oper = pc[8];
  const u32 level = get_u32le(pc + 4);
  if (forms < 1 || forms > 36 || dec1 > kMaxDec || dec2 > kMaxDec || oper > 7 || !tf_level_ok(level) || r->r[0] == 0 ||
      r->r[1] == 0)
    return nullptr;
  __int128 a = bin_of(ii_reg(r, 0), (forms - 1) / 6 + 1);
  __int128 b = bin_of(ii_reg(r, 1), (forms - 1) % 6 + 1);
  for (int i = dec1; i < dec2; ++i) a *= 10;
  for (int i = dec2; i < dec1; ++i) b *= 10;
  SET_TF(ii_rel_value(a < b ? -1 : a > b ? 1 : 0, oper), level, r);
  return pc + 16;
}

void inst_if_bin(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_if_bin_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  constexpr int kMaxDec = 18;
  const int forms = ii_u8(r, 9);
  int cmp = -1;
  if (forms >= 1 && forms <= 36) {
    const int dec1 = ii_u8(r, 12), dec2 = ii_u8(r, 11);
    if (dec1 > kMaxDec || dec2 > kMaxDec) ii_damage(c, r, "IF_BIN decimals");
    __int128 a = bin_of(ii_reg(r, 0), (forms - 1) / 6 + 1);
    __int128 b = bin_of(ii_reg(r, 1), (forms - 1) % 6 + 1);
    for (int i = dec1; i < dec2; ++i) a *= 10;
    for (int i = dec2; i < dec1; ++i) b *= 10;
    cmp = a < b ? -1 : a > b ? 1 : 0;
  }
  record(c, r, cmp, 8, 10, 16);
}

void inst_if_pd(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_if_pd_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  const u16 l1 = r->l[0], l2 = r->l[1];
  if (l1 == 0 || l2 == 0 || l1 > sizeof r->s[0] || l2 > sizeof r->s[1]) ii_damage(c, r, "IF_PD lengths");
  ii_set_reg(r, 0, r->s[0]);
  ii_set_reg(r, 1, r->s[1]);
  // Two 16-byte values of at most 15 digits: their last 8 bytes are the
  // values, in one word each.
  constexpr u16 kWide = 16;
  const u8 *a = r->s[0], *b = r->s[1];
  const bool short8 = l1 == kWide && l2 == kWide && velt::pdi::be64(a) == 0 && velt::pdi::be64(b) == 0;
  record(c, r, short8 ? pd_fast_cmp(a + 8, b + 8) : pd_cmp(a, l1, b, l2), 12, 13, 16);
}

void rloc_if_dat(ii_call *c, ii_regs *r) {
  const u16 size = ii_u16(r, 8);
  const u16 m1 = ii_u16(r, kDatBlk1 + dblk::kMskLen), m2 = ii_u16(r, kDatBlk2 + dblk::kMskLen);
  if (size < kDatMasks || kDatMasks + m1 + m2 > size) ii_damage(c, r, "IF_DAT masks");
  if (ii_u8(r, 10) + ii_u8(r, 11) > 8) ii_damage(c, r, "IF_DAT components");
  put_u32le(r->pc + kDatBlk2 + dblk::kMsk, to_off(r->pc + kDatMasks));
  put_u32le(r->pc + kDatBlk1 + dblk::kMsk, to_off(r->pc + kDatMasks + m2));
  ii_rloc_done(c, r);
}

namespace {

// The order of two dates read from their blocks over the components from
// first, count of them, a two-digit year's century supplied by the pivot.
int dat_order(date_blk *a, date_blk *b, int first, int count) {
  if (is_null(*a) != is_null(*b)) return is_null(*a) ? -1 : 1;
  if (a->hi >= 7 && b->hi >= 7 && cv_date_pivot(0, a, b) && first > 0) --first, ++count;
  for (int i = first; i < first + count; ++i)
    if (a->ud[i] != b->ud[i]) return a->ud[i] < b->ud[i] ? -1 : 1;
  return 0;
}

}  // namespace

u8 *velt::ii_if_dat_step(ii_regs *r, u8 *pc) {
  const int first = pc[10], count = pc[11];
  const u8 oper = pc[12];
  const u32 level = get_u32le(pc + 4);
  if (first + count > 8 || oper > 7 || !tf_level_ok(level) || r->r[0] == 0 || r->r[1] == 0) return nullptr;
  date_blk a = dblk::decode(pc + kDatBlk1), b = dblk::decode(pc + kDatBlk2);
  a.data = ii_reg(r, 0);
  a.msk = static_cast<char *>(from_off_nn(get_u32le(pc + kDatBlk1 + dblk::kMsk)));
  b.data = ii_reg(r, 1);
  b.msk = static_cast<char *>(from_off_nn(get_u32le(pc + kDatBlk2 + dblk::kMsk)));
  if (!cv_ntos_date(&a) || !cv_ntos_date(&b)) return nullptr;
  SET_TF(ii_rel_value(dat_order(&a, &b, first, count), oper), level, r);
  // The size rounded up to the next instruction's place.
  return pc + ((get_u16le(pc + 8) + 3u) & ~3u);
}

void inst_if_dat(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_if_dat_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  const int first = ii_u8(r, 10), count = ii_u8(r, 11);
  if (first + count > 8) ii_damage(c, r, "IF_DAT components");
  date_blk a = date_of(r, kDatBlk1, ii_reg(r, 0));
  date_blk b = date_of(r, kDatBlk2, ii_reg(r, 1));
  if (!cv_ntos_date(&a) || !cv_ntos_date(&b)) {
    err_handler(r, c, kDateMsg);
    return;
  }
  record(c, r, dat_order(&a, &b, first, count), 12, 13, ii_u16(r, 8));
}
