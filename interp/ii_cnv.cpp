// Format conversions of SET between fields of different kinds: numbers,
// logic and text into text under the target's alpha rules, text into the
// binary accumulator and into logic, binary into logic and into a packed
// temporary, and the store of the binary accumulator.
//
// The binary accumulator is the first 4 bytes of S2: a signed 32-bit value
// (an unsigned field's value as its 32 bits) that CMPRS_BIN stores.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "interp/ii_text.h"
#include "types/cnv.h"
#include "types/num.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr const char *kModule = "II";
constexpr u32 kErrMinus = 100550;  // a minus sign for a target without sign information
constexpr u32 kScratch = 32;
constexpr char kParaHold = static_cast<char>(kIiParaHold);
constexpr char kFirstMark = static_cast<char>(kIiFirstMark);
constexpr char kLastMark = static_cast<char>(kIiLastMark);

u8 *target(const ii_regs *r) { return ii_reg(r, 0); }
u8 *source(const ii_regs *r) { return ii_reg(r, 1); }

i32 acc(const ii_regs *r) { return static_cast<i32>(get_u32le(r->s[1])); }
void set_acc(ii_regs *r, u32 v) { put_u32le(r->s[1], v); }

// A fresh alpha block over the field f (len bytes) and the display text d.
void alpha_blk(cnv_blk *b, u8 *f, u16 len, char *d, u16 dlen, u32 cols, const u8 *attrs, const char *msk, u16 msk_len) {
  std::memset(static_cast<void *>(b), 0, sizeof *b);
  b->cnv_type = ET_ALP;
  b->int_addr = f;
  b->int_len = len;
  b->dspl = d;
  b->dspl_len = dlen;
  b->rows = 1;
  b->cols = cols;
  b->pitch = cols;
  b->status = 1;
  cv_alp_sec &a = b->sec.alp;
  a.fill = static_cast<char>(attrs[0]);
  a.hide_marks = attrs[1];
  a.align = attrs[2];
  SET_BLANK(a.msk, kMaskLen);
  std::memcpy(a.msk, msk, std::min<u32>(msk_len, kMaskLen));
  a.cmpl_flag = 1;
  SET_BLANK(a.xl_ap, sizeof a.xl_ap);
  SET_BLANK(a.xl_ver, sizeof a.xl_ver);
  SET_BLANK(a.xl_fld, sizeof a.xl_fld);
  SET_BLANK(a.xl_base, sizeof a.xl_base);
}

// The work buffer of ALP_TO_ALP: one for the run, grown and never shrunk.
mm_pool_rec *g_perm_pool = nullptr;
char *g_work = nullptr;
u32 g_work_size = 0;

char *work_buffer(u32 need) {
  if (need <= g_work_size) return g_work;
  if (g_perm_pool == nullptr) g_perm_pool = mm_create_pool(" IIPERMPOOL", com->base_scope);
  if (g_work != nullptr) mm_free(g_work);
  g_work = static_cast<char *>(MM_ALLOC(g_perm_pool, need));
  g_work_size = need;
  return g_work;
}

u64 binary_value(const u8 *p, u32 size, bool sign) {
  switch (size) {
    case 1:
      return sign ? static_cast<u64>(static_cast<i64>(static_cast<i8>(p[0]))) : p[0];
    case 2:
      return sign ? static_cast<u64>(static_cast<i64>(static_cast<i16>(get_u16le(p)))) : get_u16le(p);
    case 4:
      return sign ? static_cast<u64>(static_cast<i64>(static_cast<i32>(get_u32le(p)))) : get_u32le(p);
    default:
      return 0;
  }
}

}  // namespace

// ---- To text ----

void inst_log_to_alp(ii_call *, ii_regs *r) {
  u8 *s1 = r->s[0];
  std::memset(s1, ' ', kScratch);
  const u8 v = source(r)[0];
  if (v == '1') s1[0] = static_cast<u8>(com->logic_in[1]);
  if (v == '0') s1[0] = static_cast<u8>(com->logic_in[3]);
  PC_ADJUST(4, r);
}

void inst_fmt_alp(ii_call *c, ii_regs *r) {
  const int n = ii_u8(r, 6) - 1;
  const u16 size = static_cast<u16>(13 + ii_u16(r, 10));
  if (n < 0 || n > 3) {
    sys_err(kModule, __LINE__, "inst_fmt_alp() - unexpected case switch");
    PC_ADJUST(size, r);
    return;
  }
  char *text = reinterpret_cast<char *>(r->s[n]);
  r->l[0] = static_cast<u16>(ut_buflen(text, kScratch));
  // A blank text is still one column of display.
  const u16 cols = std::max<u16>(r->l[0], 1);
  cnv_blk b;
  alpha_blk(&b, target(r), ii_u16(r, 4), text, cols, cols, r->pc + 7, reinterpret_cast<const char *>(r->pc + 12),
            ii_u16(r, 10));
  if (!alp_etoi(&b)) {
    err_handler(r, c, b.status);
    return;
  }
  PC_ADJUST(size, r);
}

void inst_alp_to_alp(ii_call *, ii_regs *r) {
  if (u8 *next = ii_alp_as_it_stands_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  const u16 len = ii_u16(r, 4), dlen = ii_u16(r, 6), msk_len = ii_u16(r, 12);
  const u32 w = std::max(len, dlen);
  char *copy = work_buffer(std::max<u32>(w, 1));
  std::memset(copy, ' ', w);
  char *t = reinterpret_cast<char *>(target(r));
  std::memcpy(copy, t, len);
  // The markers hold the text's first and last characters where they are.
  // What each byte of the marks' values stands for, in order: the edit
  // keeps their order, so the n-th such byte of the result is the n-th of
  // the copy, and a byte of that value that the text held itself comes
  // back as it was.
  const auto is_mark = [](char ch) { return ch == kFirstMark || ch == kLastMark || ch == kParaHold; };
  std::string held;
  for (u32 i = 0; i < w; ++i) {
    if (copy[i] == com->para_mark) {
      copy[i] = kParaHold;
      held += com->para_mark;
    } else if (is_mark(copy[i])) {
      held += copy[i];
    }
  }
  const u32 used = ut_buflen(copy, w);
  u32 first = 0;
  while (first < used && copy[first] == ' ') ++first;
  // The place in held of the marks at first and at used - 1.
  const auto held_at = [&](u32 at) {
    u32 n = 0;
    for (u32 i = 0; i < at; ++i) n += is_mark(copy[i]) ? 1 : 0;
    return n;
  };
  if (first < used) {
    // A byte that is already a mark's value keeps its place in held.
    const auto mark = [&](u32 at, char with) {
      if (!is_mark(copy[at])) held.insert(held.begin() + held_at(at), copy[at]);
      copy[at] = with;
    };
    mark(first, kFirstMark);
    if (used > first + 1) mark(used - 1, kLastMark);
  }
  cnv_blk b;
  alpha_blk(&b, target(r), len, copy, dlen, len, r->pc + 8, reinterpret_cast<const char *>(r->pc + 14), msk_len);
  if (!alp_etoi(&b)) sys_err(kModule, __LINE__, "FMT_ALP: alp_etoi() call unsuccessful");
  for (u32 i = 0, n = 0; i < len && n < held.size(); ++i)
    if (is_mark(t[i])) t[i] = held[n++];
  PC_ADJUST(15u + msk_len, r);
}

void inst_num_to_alp(ii_call *c, ii_regs *r) {
  const u16 msk_len = ii_u16(r, 16);
  const u8 form = ii_u8(r, 4);
  cnv_blk b;
  std::memset(static_cast<void *>(&b), 0, sizeof b);
  b.cnv_type = form == kNumPd ? ET_PD : form == kNumPdVar ? ET_PD_VAR : ET_BIN;
  b.int_addr = source(r);
  b.int_len = ii_u16(r, 14);
  b.dspl = reinterpret_cast<char *>(r->s[0]);
  b.dspl_len = kScratch;
  b.rows = 1;
  b.cols = kScratch;
  b.status = 1;
  cv_num_sec *ns = num_sec(&b);
  ns->kind = form;
  ns->int_digits = ii_u8(r, 5);
  ns->dec_digits = ii_u8(r, 6);
  ns->tot_digits = static_cast<u8>(ns->int_digits + ns->dec_digits);
  ns->signed_flag = 1;
  SET_BLANK(ns->msk, kMaskLen);
  std::memcpy(ns->msk, r->pc + 18, std::min<u32>(msk_len, kMaskLen));
  ns->digits = ii_u8(r, 7);
  ns->int_pos = ii_u8(r, 8);
  ns->dec_pos = ii_u8(r, 9);
  ns->right = ii_u8(r, 10);
  ns->point = ii_u8(r, 11);
  ns->sign_kind = ii_u8(r, 12);
  cv_num_msk(&b);
  // A work variable with a negative decimal count is shown from its value
  // at 0 decimals in 31 digits.
  u8 wide[kWideLen];
  if (form == kNumPdVar && ii_var_dec(source(r)) < 0) {
    i32 dec = 0;
    if (!ii_var_wide(source(r), wide, &dec)) {
      err_handler(r, c, kErrOverflow);
      return;
    }
    ns->kind = kNumPd;
    b.cnv_type = ET_PD;
    b.int_addr = wide;
    b.int_len = kWideLen;
  }
  std::memset(r->s[0], ' ', kScratch);
  if (!num_itoe(&b)) sys_err(kModule, __LINE__, "NUM_TO_ALP conversion unsuccessful");
  // A point that no digit follows goes; a minus behind it takes its place.
  char *s = reinterpret_cast<char *>(r->s[0]);
  u32 i = 0;
  if (s[i] == '-') ++i;
  while (i < kScratch && s[i] >= '0' && s[i] <= '9') ++i;
  if (i < kScratch && s[i] == '.' && (i + 1 >= kScratch || s[i + 1] < '0' || s[i + 1] > '9')) {
    if (i + 1 < kScratch && s[i + 1] == '-') {
      s[i] = '-';
      s[i + 1] = ' ';
    } else {
      s[i] = ' ';
    }
  }
  PC_ADJUST(19u + msk_len, r);
}

// ---- Text into the binary accumulator ----

void inst_alp_to_bin(ii_call *c, ii_regs *r) {
  const u16 len = ii_u16(r, 4);
  const u32 digits = ii_u8(r, 6), want_dec = ii_u8(r, 7);
  const u8 sign = ii_u8(r, 8);
  const char *t = reinterpret_cast<const char *>(source(r));
  const u32 end = ut_buflen(t, len);
  u32 i = 0;
  while (i < end && t[i] == ' ') ++i;
  // 64 bits: at most 255 + 255 digits are appended, each tested.
  constexpr u64 kCap = u64{1} << 40;
  u64 v = 0;
  u32 seen = 0, dec = 0;
  bool negative = false, point = false, big = false;
  for (; i < end; ++i) {
    const char ch = t[i];
    if (ch >= '0' && ch <= '9') {
      if (++seen > digits + want_dec) {
        if (ch >= '5') ++v;
        break;
      }
      v = v * 10 + static_cast<u64>(ch - '0');
      if (v > kCap) big = true;
      if (point) ++dec;
    } else if (ch == '-') {
      negative = true;
    } else if (ch == '.') {
      point = true;
    } else {
      break;
    }
    if (big) break;
  }
  for (; !big && dec < want_dec; ++dec) {
    v *= 10;
    if (v > kCap) big = true;
  }
  for (; !big && dec > want_dec; --dec) v = v / 10 + (v % 10 >= 5 ? 1 : 0);
  if (negative && sign == 0) {
    err_handler(r, c, kErrMinus);
    return;
  }
  // The magnitude must fit the accumulator as the field reads it; a
  // negative value for an unsigned field is left for CMPRS_BIN to refuse.
  const bool is_signed = sign == '1';
  const u64 limit = negative ? u64{1} << 31 : is_signed ? 0x7FFFFFFFu : 0xFFFFFFFFu;
  if (big || v > limit) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  set_acc(r, negative ? static_cast<u32>(0 - v) : static_cast<u32>(v));
  PC_ADJUST(10, r);
}

// ---- To logic ----

void inst_alp_to_log(ii_call *, ii_regs *r) {
  const char ch = static_cast<char>(source(r)[0]);
  u8 *t = target(r);
  if (ch == ' ')
    t[0] = ' ';
  else if (ch == '0' || ch == com->logic_in[2] || ch == com->logic_in[3])
    t[0] = '0';
  else
    t[0] = '1';
  PC_ADJUST(4, r);
}

void inst_bin_to_log(ii_call *, ii_regs *r) {
  const u8 size = ii_u8(r, 4);
  if (size != 1 && size != 2 && size != 4) {
    sys_err(kModule, __LINE__, "inst_bin_to_log() - unexpected case switch");
  } else {
    target(r)[0] = binary_value(source(r), size, false) != 0 ? '1' : '0';
  }
  PC_ADJUST(6, r);
}

// ---- Binary and packed ----

void inst_cnv_pd(ii_call *c, ii_regs *r) {
  const int n = ii_u8(r, 6) - 1;
  if (n < 0 || n > 3) ii_damage(c, r, "CNV_PD register");
  const bool sign = ii_signed(ii_u8(r, 4));
  const u8 size = ii_u8(r, 5);
  const u64 v = binary_value(ii_reg(r, n), size, sign);
  u8 *sn = r->s[n];
  // An unsigned 4-byte value keeps its magnitude.
  if (sign || size != 4)
    pd_cvp(sn, kWideLen, static_cast<i32>(v));
  else
    pd_cvpu(sn, kWideLen, static_cast<u32>(v));
  ii_set_reg(r, n, sn);
  PC_ADJUST(8, r);
}

void inst_cmprs_bin(ii_call *c, ii_regs *r) {
  const u8 size = ii_u8(r, 4);
  const bool sign = ii_signed(ii_u8(r, 5));
  const i32 v = acc(r);
  const u32 u = static_cast<u32>(v);
  bool fits = false;
  switch (size) {
    case 1:
      fits = sign ? WILL_FIT(v, -128, 127) : u < 0xFF;
      break;
    case 2:
      fits = sign ? WILL_FIT(v, -32768, 32767) : u < 0xFFFF;
      break;
    case 4:
      fits = sign || u < 0xFFFFFFFF;
      break;
    default:
      break;
  }
  if (!fits) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  u8 *t = target(r);
  for (u32 i = 0; i < size; ++i) t[i] = static_cast<u8>(u >> (8 * i));
  PC_ADJUST(6, r);
}
