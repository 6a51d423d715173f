// The next sequence number of a new record: the highest number of the
// constraint range found by probing the primary file digit by digit, plus
// the designed increment.
#include <cstring>
#include <limits>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fms.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_pcb_scr.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "proctypes/ip.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr char kModule[] = "ip_sno";
constexpr u8 kSeqBinary = 5, kSeqPacked = 8, kSeqPackedDate = 12;
constexpr u32 kWorkLen = 16;
constexpr u8 kWorkDigits = 31;

bool packed(u8 type) { return type == kSeqPacked || type == kSeqPackedDate; }

// The sequence-field descriptor: the module's automatic key-value item
// block.
struct seq_desc {
  u32 off;
  const u8 *incr;
  u8 type;
  u16 width;
  u32 digits;  // integer plus decimal digits
  u8 key;
};
seq_desc desc_of(const em *m) {
  const u8 *b = m->auto_key;
  return {get_u32le(b + em_seq::kOff),
          b + em_seq::kIncr,
          b[em_seq::kType],
          get_u16le(b + em_seq::kWidth),
          u32{b[em_seq::kInt]} + b[em_seq::kDec],
          b[em_seq::kKey]};
}

// The largest value a binary field of the width holds.
i64 binary_max(u16 width) { return width == 1 ? 0xFF : width == 2 ? 0xFFFF : std::numeric_limits<i32>::max(); }
// The digits a field of the type and width holds.
u32 field_digits(u8 type, u16 width) {
  if (packed(type)) return 2u * width - 1;
  return width == 1 ? 3 : width == 2 ? 5 : 10;
}

i64 get_binary(const u8 *f, u16 width) {
  if (width == 1) return f[0];
  if (width == 2) return get_u16le(f);
  return static_cast<i32>(get_u32le(f));
}
void put_binary(u8 *f, u16 width, i64 v) {
  if (width == 1) {
    f[0] = static_cast<u8>(v);
  } else if (width == 2) {
    put_u16le(f, static_cast<u16>(v));
  } else {
    put_u32le(f, static_cast<u32>(v));
  }
}

// The work value into the field: false when the field cannot hold it.
bool store(const seq_desc &q, u8 *f, const u8 *work) {
  if (packed(q.type)) return pd_set(f, q.width, work, kWorkLen);
  bool ok = true;
  const i64 v = pd_cvb(work, kWorkLen, &ok);
  if (!ok || v < 0 || v > binary_max(q.width)) return false;
  put_binary(f, q.width, v);
  return true;
}

// The search over the constraint range through a stream and buffer of its
// own: the highest number of the range into the sequence field of rec
// (left as it is when the range is empty).
void search(PCB *pcb, const seq_desc &q, u8 *rec, u16 len) {
  auto *fi = static_cast<fi_blk *>(pcb->pcf_blk.get());
  arb *file = fi != nullptr ? fi->fi_arb.get() : nullptr;
  if (file == nullptr) return;
  fm_att_req req = *fm_fad;
  if (pcb->pcf_scb) req.scb = static_cast<SCB *>(pcb->pcf_scb.get());
  arb *s = FM_ATTACH(file, &req, com->level);
  if (s == nullptr) return checkstat(file->status, "Bad arb attach ", kModule, __LINE__);
  auto *buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len));
  s->rec = buf;
  s->max_len = len;
  s->key_num = q.key;
  const u32 off = q.off;
  const u16 width = q.width;
  // A record at or after the key of rec with the value in the field.
  auto found_at = [&](const u8 *work) {
    std::memcpy(buf, rec, len);
    if (!store(q, buf + off, work)) return false;
    s->key_end = nullptr;
    s->options = 0;
    return fm_read(s) != 0;
  };
  u8 work[kWorkLen] = {};
  work[kWorkLen - 1] = static_cast<u8>(com->pd_0[7] & 0x0F);
  const u8 n = static_cast<u8>(q.digits);
  const u8 low = n < 2 ? n : 2;
  for (u8 p = n; p >= low && p >= 1; --p) {
    for (u8 d = 1; d <= 9; ++d) {
      SET_PD_DIG(work, p, kWorkDigits, static_cast<u8>(GET_PD_DIG(work, p, kWorkDigits) + 1));
      if (!found_at(work)) {
        SET_PD_DIG(work, p, kWorkDigits, static_cast<u8>(GET_PD_DIG(work, p, kWorkDigits) - 1));
        break;
      }
    }
  }
  u8 last[kWorkLen];
  bool any = false;
  if (found_at(work)) {
    std::memcpy(last, buf + off, width);
    any = true;
    while (fm_rdnxt(s)) std::memcpy(last, buf + off, width);
  }
  if (any) std::memcpy(rec + off, last, width);
  fm_detach(s);
  mm_free(buf);
}

}  // namespace

u8 GET_PD_DIG(const u8 *pd, u8 pos, u8 digits) {
  const u8 b = pd[(digits / 2 + 1) - (pos / 2 + 1)];
  return (pos & 1) != 0 ? static_cast<u8>(b >> 4) : static_cast<u8>(b & 0x0F);
}

void SET_PD_DIG(u8 *pd, u8 pos, u8 digits, u8 digit) {
  u8 &b = pd[(digits / 2 + 1) - (pos / 2 + 1)];
  b = (pos & 1) != 0 ? static_cast<u8>((b & 0x0F) | (digit & 0x0F) << 4) : static_cast<u8>((b & 0xF0) | (digit & 0x0F));
}

bool find_nxt_sno(PCB *pcb, bool do_search) {
  const em *m = pcb->module.get();
  arb *a = pcb->pcf_arb.get();
  if (m == nullptr || a == nullptr || a->rec.get() == nullptr) return true;
  const seq_desc q = desc_of(m);
  if (q.width == 0) return true;
  const FDB *f = im_pcf_fdb(pcb);
  const u16 len = f != nullptr ? f->rec_len : a->max_len;
  const u8 type = q.type;
  const u16 width = q.width;
  if (type != kSeqBinary && !packed(type)) {
    sys_err(kModule, __LINE__, "unexpected sequence number data type");
    return true;
  }
  const u32 n = q.digits;
  const bool bad_width = packed(type) ? width > kWorkLen : width != 1 && width != 2 && width != 4;
  if (bad_width || q.off + width > len || n == 0 || n > kWorkDigits || n > field_digits(type, width))
    fp::damaged(pcb, "sequence field", n);
  u8 *rec = a->rec.get();
  if (do_search) search(pcb, q, rec, len);
  u8 *fld = rec + q.off;
  u8 work[kWorkLen];
  u8 sum[kWorkLen];
  bool ok = true;
  if (type == kSeqBinary) {
    const i64 v = get_binary(fld, width) + static_cast<i32>(get_u32le(q.incr));
    ok = v >= 0 && v <= binary_max(width) && pd_cvp(work, kWorkLen, static_cast<i32>(v));
    if (ok) put_binary(sum, width, v);
  } else {
    std::memcpy(sum, fld, width);
    ok = pd_add(sum, width, q.incr, kWorkLen) && pd_set(work, kWorkLen, sum, width);
  }
  u16 digits = 0;
  if (ok) SIG_DIGITS(work, kWorkLen, digits);
  // Beyond the field: the range's highest number stays, for the user to
  // replace.
  if (!ok || digits > n) return false;
  std::memcpy(fld, sum, width);
  return true;
}
