// The INITIAL and NULL record images: one slot per element, at the
// element's offset and of its length, converted from the texts of the
// element into its storage form.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "fms/fm.h"
#include "types/date.h"
#include "types/pd.h"

using velt::dd::field_err;

namespace {

constexpr const char *kModule = "DD2";

void all_ones(u8 *slot, u16 len) { std::memset(slot, 0xFF, len); }

// Reads decimal text into a packed value of len bytes scaled to dec
// decimals; false when it does not convert or fit.
bool packed(const char *text, u16 n, u8 *slot, u16 len, u8 dec) {
  u8 buf[16] = {};
  pd_desc d{buf, sizeof buf, 0, 0};
  if (n == 0) {
    text = "0";
    n = 1;
  }
  if (!pd_cva(text, n, '.', &d)) return false;
  // d.dec holds the decimals the text came with. For dec 2, 1.5 is 15 with one decimal and shifts
  // up to 150; for dec 1, 1.25 is 125 and shifts down to 13, rounded.
  if (d.dec != dec && !pd_shft(buf, sizeof buf, static_cast<int>(dec) - static_cast<int>(d.dec))) return false;
  return pd_set(slot, len, buf, sizeof buf);
}

// A packed work variable: the 8-byte value and its decimal places.
bool work_var(const char *text, u16 n, u8 *slot) {
  pd_var v{};
  pd_desc d{v.pd, 8, 0, 0};
  if (n == 0) {
    text = "0";
    n = 1;
  }
  if (!pd_cva(text, n, '.', &d)) return false;
  // The value is not scaled: 1.25 is kept as 125 with 2 decimals beside it. The slot must have
  // room for a whole pd_var, as elem_len is not looked at here.
  v.dec = d.dec;
  std::memcpy(slot, &v, sizeof v);
  return true;
}

// Gives the message itself, with the number bin_etoi puts into st, so callers must not report
// again. The conversion goes into raw, which limits the element to 4 bytes, and slot is written
// only on success. lo_digits counts decimals here: -1.5 with two of them becomes -150, stored as
// 6A FF.
bool binary(dd_blk *b, dd_elem *e, const char *text, u16 n, u8 *slot) {
  const DELEM &d = e->elem;
  if (n == 0) {
    std::memset(slot, 0, d.elem_len);
    return true;
  }
  u8 raw[4];
  u32 st = 0;
  if (!bin_etoi(text, raw, d.lo_digits, n, static_cast<u8>(d.elem_len), d.signed_flag == '1', &st)) {
    field_err(b, e, st);
    return false;
  }
  std::memcpy(slot, raw, d.elem_len);
  return true;
}

// The element's storage mask compiled for its type and range.
u32 compile_mask(const DELEM &d, char *msk, date_blk *db) {
  // db->msk points to this copy, so the caller's msk must live as long as db is in use.
  std::memcpy(msk, d.elem_msk, kMaskLen);
  *db = date_blk{};
  db->msk = msk;
  db->msk_len = kMaskLen;
  db->hi = d.hi_digits;
  db->lo = d.lo_digits;
  db->type = d.elem_type;
  db->ampm = 1;
  return cv_cmpl_date_msk(db);
}

void date_init(dd_blk *b, dd_elem *e, u8 *slot) {
  const DELEM &d = e->elem;
  char msk[kMaskLen];
  date_blk out;
  const u32 len = compile_mask(d, msk, &out);
  if (len != d.elem_len) velt::sys_err(kModule, __LINE__, "init_etoi() - bad element length");
  if (out.hi != d.hi_digits || out.lo != d.lo_digits)
    velt::sys_err(kModule, __LINE__, "init_etoi() - bad element mask");
  char text[16];
  std::memcpy(text, d.init_val, 16);
  date_blk in{};
  UNIVERSAL_DATE(&in, text, 16);
  bool ok = cv_ntos_date(&in) != 0;
  // Only the components the element stores are checked; the time parts of a plain date are not
  // looked at. Component c is at ud[8 - c], so hi 8 and lo 5 cover ud[0] to ud[3], and the bounds
  // 1 and 8 keep the index inside the array.
  for (u8 c = d.lo_digits; ok && c <= d.hi_digits && c >= 1 && c <= 8; ++c) {
    const i8 v = in.ud[8 - c];
    if (v == kUdUnknown || v == kUdBad) ok = false;
  }
  if (!ok || len != d.elem_len) {
    // Nothing has been written yet, so the slot keeps what the image held.
    field_err(b, e, 100380);
    return;
  }
  std::memcpy(out.ud, in.ud, 8);
  out.data = slot;
  out.len = d.elem_len;
  out.hi = d.hi_digits;
  out.lo = d.lo_digits;
  if (!cv_ston_date(&out)) field_err(b, e, 100380);
}

// Alpha text without a mask and without word wrap, placed by the alignment.
void align_text(const DELEM &d, u8 *slot) {
  const char *v = d.init_val;
  u32 lead = 0;
  while (lead < sizeof d.init_val && lead < d.elem_len && v[lead] == ' ') ++lead;
  const u32 vlen = ut_buflen(v + lead, sizeof d.init_val - lead);
  std::memset(slot, d.fill_char, d.elem_len);
  if (lead >= d.elem_len) return;
  const u32 n = vlen < d.elem_len - lead ? vlen : d.elem_len - lead;
  // A value longer than the field starts at the slot's start.
  const u32 room = vlen < d.elem_len ? d.elem_len - vlen : 0;
  u32 start;
  // With ABC in 10 bytes room is 7: right-aligned text starts at 7, centred text at 3. Alignment 0
  // keeps the text where it was entered, with fill characters in place of its leading blanks. In
  // each case start + n stays within elem_len, which the copy relies on.
  switch (d.alignment) {
    case 0:
      start = lead;
      break;
    case 1:
      start = 0;
      break;
    case 2:
    case 3:
      start = room;
      break;
    case 4:
      start = room / 2;
      break;
    default:
      velt::sys_err(kModule, __LINE__, "dd2, init_etoi entered default in switch");
      return;
  }
  std::memcpy(slot + start, v + lead, n);
}

// Running text: runs of blanks become one; the paragraph mark replaces the
// blank before it and swallows those after it.
void wrap_text(const DELEM &d, u8 *slot) {
  std::memset(slot, ' ', d.elem_len);
  const char *v = d.init_val;
  const u32 end = sizeof d.init_val;
  u32 i = 0, o = 0;
  while (i < end && v[i] == ' ') ++i;
  const char mark = com->para_mark;
  for (; i < end && o < d.elem_len; ++i) {
    const char c = v[i];
    if (c == ' ') {
      if (o > 0 && slot[o - 1] == ' ') continue;
      slot[o++] = ' ';
    } else if (c == mark) {
      // With P as the mark, A, two blanks, P, two blanks and B give APB: the one blank kept so far
      // is overwritten by the mark.
      if (o > 0 && slot[o - 1] == ' ') --o;
      slot[o++] = static_cast<u8>(mark);
      while (i + 1 < end && v[i + 1] == ' ') ++i;
    } else {
      slot[o++] = static_cast<u8>(c);
    }
  }
}

bool token_init(dd_blk *b, const DELEM &d, u8 *slot) {
  // All ones is also the NULL value of a token. It stays when b has no token file or the token is
  // not found, and neither gives a message.
  all_ones(slot, d.elem_len);
  if (b->token == nullptr) return true;
  u8 rec[60];
  std::memset(rec, 0, sizeof rec);
  std::memcpy(rec + 1, d.base_name, 22);
  // The key is the base name at 1 and the token text at 28. The read puts the record it finds into
  // the same buffer, from which the number at 24 is then taken.
  std::memcpy(rec + 28, d.init_val, 30);
  arb *a = b->token;
  a->rec = rec;
  a->max_len = sizeof rec;
  a->key_num = 1;
  a->key_end = nullptr;
  a->options = kAoEqual;
  if (!fm_read(a)) {
    if (a->status != kFsNotFound) checkstat(a->status, "Bad token read ", kModule, __LINE__);
    return true;
  }
  // Any length but 1 and 2 is written as 4 bytes. The number 3 in a 2-byte element is stored as 03
  // 00.
  const u32 n = get_u32le(rec + 24);
  if (d.elem_len == 1)
    slot[0] = static_cast<u8>(n);
  else if (d.elem_len == 2)
    put_u16le(slot, static_cast<u16>(n));
  else
    put_u32le(slot, n);
  return true;
}

}  // namespace

// Fills the element's NULL slot and must run before init_etoi, which copies from it. Text, logic
// and universal dates are left alone, so the image has to hold their blanks beforehand. False
// means that the null text did not convert; the message has been given by then.
bool null_etoi(dd_blk *b, dd_elem *e) {
  const DELEM &d = e->elem;
  u8 *slot = b->null_img + d.elem_off;
  const u16 n = static_cast<u16>(ut_buflen(d.null_text, sizeof d.null_text));
  switch (d.elem_type) {
    case ET_ALP:
    case ET_DATE_ALP_JUL:
    case ET_DATE_ALP:
    case ET_LOG:
    case ET_DATE_UNIV:
      return true;
    case ET_BIN:
      if (d.token_len != 0) {
        all_ones(slot, d.elem_len);
        return true;
      }
      return binary(b, e, d.null_text, n, slot);
    case ET_DATE_BIN_JUL:
    case ET_DATE_BIN:
      all_ones(slot, 4);
      // A date with a time is two parts of 4 bytes, and each gets its own all ones.
      if (e->part_cnt == 2 && d.elem_len >= 8) all_ones(slot + 4, 4);
      return true;
    case ET_PD:
      // Scaled to the element's decimals, as the initial slot and the
      // conversions read it.
      if (!packed(d.null_text, n, slot, d.elem_len, d.lo_digits)) {
        field_err(b, e, 100460);
        return false;
      }
      return true;
    case ET_DATE_PD_JUL:
    case ET_DATE_PD:
      pd_cvp(slot, d.elem_len, -1);
      return true;
    case ET_PD_VAR:
      if (!work_var(d.null_text, n, slot)) {
        field_err(b, e, 100460);
        return false;
      }
      return true;
    default:
      velt::sys_err(kModule, __LINE__, "dd2, null_etoi entered default in switch");
      return true;
  }
}

// An empty initial value takes over the NULL slot as it is. A value that does not convert gives a
// message and still returns true, except for a work variable, which returns false.
bool init_etoi(dd_blk *b, dd_elem *e) {
  const DELEM &d = e->elem;
  u8 *slot = b->init_img + d.elem_off;
  const u16 n = static_cast<u16>(ut_buflen(d.init_val, sizeof d.init_val));
  if (n == 0) {
    std::memcpy(slot, b->null_img + d.elem_off, d.elem_len);
    return true;
  }
  switch (d.elem_type) {
    case ET_ALP: {
      const u32 m = ut_buflen(d.elem_msk, kMaskLen);
      if (m != 0) {
        // A masked text is copied without alignment or fill. The mask's length says how much, cut
        // to the slot and to the size of init_val: the mask XXXX takes ABCD from ABCDEFG.
        const u32 k = m < d.elem_len ? m : d.elem_len;
        std::memcpy(slot, d.init_val, k < sizeof d.init_val ? k : sizeof d.init_val);
      } else if (d.wrap_flag == '0') {
        align_text(d, slot);
      } else {
        wrap_text(d, slot);
      }
      return true;
    }
    case ET_DATE_ALP_JUL:
    case ET_DATE_ALP:
    case ET_DATE_BIN_JUL:
    case ET_DATE_BIN:
    case ET_DATE_PD_JUL:
    case ET_DATE_PD:
    case ET_DATE_UNIV:
      date_init(b, e, slot);
      return true;
    case ET_BIN: {
      if (d.token_len != 0) return token_init(b, d, slot);
      // A value that does not convert keeps the NULL slot.
      u8 tmp[4];
      std::memcpy(slot, b->null_img + d.elem_off, d.elem_len);
      if (binary(b, e, d.init_val, n, tmp)) std::memcpy(slot, tmp, d.elem_len);
      return true;
    }
    case ET_PD:
      if (!packed(d.init_val, n, slot, d.elem_len, d.lo_digits)) field_err(b, e, 100380);
      return true;
    case ET_LOG: {
      // Only the first character counts, and letters only in upper case. Any other character
      // leaves the slot untouched.
      const char c = d.init_val[0];
      if (c == ' ')
        slot[0] = ' ';
      else if (c == '0' || c == 'N')
        slot[0] = '0';
      else if (c == '1' || c == 'Y')
        slot[0] = '1';
      else
        field_err(b, e, 100380);
      return true;
    }
    case ET_PD_VAR:
      if (!work_var(d.init_val, n, slot)) {
        field_err(b, e, 100380);
        return false;
      }
      return true;
    default:
      velt::sys_err(kModule, __LINE__, "dd2, init_etoi entered default in switch");
      return true;
  }
}
