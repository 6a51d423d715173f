// Encoding one sort key part.
#include "query/pb_key.h"

#include <cstdio>
#include <cstring>

#include "core/ss.h"
#include "types/date.h"
#include "types/pd.h"
#include "types/pd_int.h"

namespace {

bool all_are(const u8 *p, u32 n, u8 c) {
  for (u32 i = 0; i < n; ++i)
    if (p[i] != c) return false;
  return true;
}

// 1 unless the field has no null value or holds it.
u8 null_byte(const pb_kpart &kp, const u8 *value) {
  const u8 *null = kp.null_val.get();
  for (u32 i = 0; i < kp.null_len; ++i)
    if (value[i] != null[i]) return 1;
  return 0;
}

// The packed value of n bytes in order-preserving form into out (n bytes):
// with an even digit count the spare leading nibble becomes 1 (not
// negative) or F (negative) and the sign nibble a fixed 0; with an odd count
// the digits move one nibble right over the sign, 1 or F in front. A zero is
// positive zero; a negative value is complemented.
void enc_packed(const u8 *p, u32 n, bool even, u8 *out) {
  using namespace velt::pdi;
  if (n >= 1 && n <= 8) {
    // The same in one word.
    const u32 bits = 8 * n;
    const u64 v = load_be(p, n);
    const bool neg = (v >> 4) != 0 && (v & 0x0F) == neg_nibble();
    const u64 top = u64{neg ? 0xFu : 0x1u} << (bits - 4);
    u64 w = even ? (v & ~(u64{0xF} << (bits - 4)) & ~u64{0xF}) | top : top | v >> 4;
    if (neg) w = ~w;
    store_be(out, n, w);
    return;
  }
  bool zero = true;
  for (u32 i = 0; i < n && zero; ++i) zero = (i + 1 < n ? p[i] : p[i] & 0xF0) == 0;
  const bool neg = !zero && velt::pdi::is_neg(p, n);
  const u8 lead = neg ? 0xF : 0x1;
  if (even) {
    std::memcpy(out, p, n);
    out[0] = static_cast<u8>((lead << 4) | (out[0] & 0x0F));
    out[n - 1] &= 0xF0;
  } else {
    u8 prev = lead;
    for (u32 i = 0; i < n; ++i) {
      out[i] = static_cast<u8>((prev << 4) | (p[i] >> 4));
      prev = p[i] & 0x0F;
    }
  }
  if (neg)
    for (u32 i = 0; i < n; ++i) out[i] = static_cast<u8>(~out[i]);
}

// The n bytes at p complemented, a word at a time.
void complement(u8 *p, u32 n) {
  u32 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 w;
    std::memcpy(&w, p + i, 8);
    w = ~w;
    std::memcpy(p + i, &w, 8);
  }
  if (i + 4 <= n) {
    u32 w;
    std::memcpy(&w, p + i, 4);
    w = ~w;
    std::memcpy(p + i, &w, 4);
    i += 4;
  }
  for (; i < n; ++i) p[i] = static_cast<u8>(~p[i]);
}

// Out of line, as the scaled part is: their buffers stay off the frame of
// the common parts' encoding.
[[gnu::noinline]] void enc_date(const pb_kpart &kp, const u8 *value, pb_key_run *run, u8 *out) {
  const pb_date_ctl &d = *kp.date.get();
  char msk[60];
  std::memcpy(msk, d.msk, sizeof msk);
  date_blk b{};
  b.len = d.len;
  b.data = const_cast<u8 *>(value);
  b.msk = msk;
  b.msk_len = sizeof msk;
  b.hi = d.hi;
  b.lo = d.lo;
  b.type = d.type;
  b.ampm = 1;
  const bool blank = all_are(value, d.len, ' ') || all_are(value, d.len, 0);
  const bool ok = !blank && cv_ntos_date(&b) == 1;
  if (!ok || b.ud[0] < 0 || all_are(reinterpret_cast<u8 *>(b.ud), 8, 0)) {
    std::memset(out, 0, 8);
    if (!ok && !blank && !run->bad_date_logged) {
      run->bad_date_logged = 1;
      if (dbg_log_fi != nullptr) {
        std::fprintf(dbg_log_fi, "query %.33s: a sort date does not convert; such records sort as empty dates\n",
                     run->query != nullptr ? run->query : "");
        std::fflush(dbg_log_fi);
      }
    }
    return;
  }
  std::memcpy(out, b.ud, 8);
  out[0] ^= 0x80;
}

// The stored number (len / 2 - 1 bytes, then its decimals byte) scaled to
// a common exponent in len - 1 bytes, encoded as a packed value of an odd
// digit count.
[[gnu::noinline]] void enc_scaled(const pb_kpart &kp, const u8 *value, u8 *out) {
  const u32 stored = kp.len / 2, n = kp.len - 1;
  u8 num[64];
  if (n > sizeof num) {
    std::memset(out, 0, kp.len);
    return;
  }
  out[0] = null_byte(kp, value);
  pd_set(num, n, value, stored - 1);
  pd_shft(num, n, static_cast<int>(kp.digits) - static_cast<int>(value[stored - 1]));
  enc_packed(num, n, false, out + 1);
}

}  // namespace

bool pb_part_form(u8 elem_type, u32 stored_len, u8 *key_type, u32 *key_len) {
  switch (elem_type) {
    case 1:
    case 13:
      *key_type = elem_type;
      *key_len = stored_len;
      return true;
    case 11:
      *key_type = kPbKeyLogic;
      *key_len = stored_len;
      return true;
    case 5:
    case 8:
      *key_type = elem_type;
      *key_len = stored_len + 1;
      return true;
    case 12:
      *key_type = kPbKeyScaled;
      *key_len = stored_len * 2;
      return true;
    case 3:
    case 4:
    case 6:
    case 7:
    case 9:
    case 10:
    case 15:
      *key_type = kPbKeyDate;
      *key_len = 8;
      return true;
    default:
      return false;
  }
}

void pb_enc_part(const pb_kpart &kp, const u8 *value, u32 count, pb_key_run *run, u8 *out) {
  switch (kp.type) {
    case kPbKeyCount:
      velt::pdi::put_be32(out, count);
      break;
    case kPbKeyAlpha:
    case 13: {
      u8 other = 0;
      for (u32 i = 0; i < kp.len; ++i) {
        other |= static_cast<u8>(value[i] ^ ' ');
        out[i] = run->coll[value[i]];
      }
      if (other == 0) std::memset(out, 0, kp.len);
      break;
    }
    case kPbKeyLogic:
      std::memcpy(out, value, kp.len);
      break;
    case kPbKeyBinary: {
      const u32 n = kp.len - 1;
      out[0] = null_byte(kp, value);
      for (u32 i = 0; i < n; ++i) out[1 + i] = value[n - 1 - i];
      if (kp.sign) out[1] ^= 0x80;
      break;
    }
    case kPbKeyPacked:
      out[0] = null_byte(kp, value);
      enc_packed(value, kp.len - 1, (kp.digits + kp.decimals) % 2 == 0, out + 1);
      break;
    case kPbKeyScaled:
      enc_scaled(kp, value, out);
      break;
    case kPbKeyDate:
      enc_date(kp, value, run, out);
      break;
    default:
      std::memset(out, 0, kp.len);
      break;
  }
  if (kp.order == '-') complement(out, kp.len);
}
