// The summary table: one entry a summed field of the process and a bucket a
// range level, rolled outwards at the end of each group and, at level 0,
// into the matching entry of the parent output process; and the total
// items and column headings an output process registers in its report.
#include "proctypes/op_sum.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "interp/ii_err.h"
#include "interp/ii_ld.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/op.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "types/cnv.h"
#include "types/num.h"

using namespace velt;
namespace ent = sum_tbl_ent;

// The interpreter reads the table through the raw pointer sum_tbl_of hands out, using its own
// sum_ent offsets. Changing an offset or the entry length on one side alone would make it read the
// wrong words, so the build stops here instead.
static_assert(ent::kLen == sum_ent::kLen && ent::kBuckets == sum_ent::kBase && ent::kLast == sum_ent::kIndex);
// bucket() steps by sizeof(pd_var) while the interpreter's side steps by kAccLen. Padding in
// pd_var would shift every bucket after level 0.
static_assert(sizeof(pd_var) == sum_ent::kAccLen);

namespace {

constexpr char kModule[] = "op_sum";
constexpr u32 kWork = 16;  // bytes of the packed work value: 31 digits

// The field identity of a SUM_REF record: application id, data reference
// and occurrence offset (key 1).
bool same_field(const u8 *a, const u8 *b) {
  return std::memcmp(a + sum_rec::kAp, b + sum_rec::kAp, 3) == 0 &&
         get_u32le(a + sum_rec::kAno) == get_u32le(b + sum_rec::kAno) &&
         get_u32le(a + sum_rec::kOff) == get_u32le(b + sum_rec::kOff);
}

// The module's SUM_REF record of the field identity, null when it has none.
const u8 *find_sum_ref(const em *m, const char *ap, u32 ano, u32 off) {
  // The probe is zero except for the three parts of key 1, so the lookup depends on the field
  // identity alone.
  arb *sr = m != nullptr ? m->sum_ref.get() : nullptr;
  if (sr == nullptr) return nullptr;
  u8 probe[sum_rec::kLen] = {};
  std::memcpy(probe + sum_rec::kAp, ap, 3);
  put_u32le(probe + sum_rec::kAno, ano);
  put_u32le(probe + sum_rec::kOff, off);
  return pc_read_at(sr, 1, probe);
}
// Looks up the identity found in another record, so that a child's SUM_REF record can be searched
// for in an ancestor's module.
const u8 *find_sum_ref(const em *m, const u8 *like) {
  return find_sum_ref(m, reinterpret_cast<const char *>(like + sum_rec::kAp), get_u32le(like + sum_rec::kAno),
                      get_u32le(like + sum_rec::kOff));
}

u8 *entries(const op_state *s) { return static_cast<u8 *>(s->sum_tbl.get()); }
// The module's own entries come first, at 0 to sum_cnt - 1, and the auto totals follow. The result
// describes the table only while auto_tot_cnt still has the value it was built with.
u32 entry_count(const PCB *pcb, const op_state *s) {
  const em *m = pcb->module.get();
  return (m != nullptr ? m->sum_cnt : 0u) + s->auto_tot_cnt;
}
// Null means the entry has no buckets. The level is not checked here: callers compare it with
// kLast first or pass kLast itself.
pd_var *bucket(u8 *e, u32 level) {
  auto *b = static_cast<u8 *>(from_off(get_u32le(e + ent::kBuckets)));
  return b != nullptr ? reinterpret_cast<pd_var *>(b + level * sizeof(pd_var)) : nullptr;
}
// Resetting the scale with the digits matters: a leftover scale would carry over into the next
// group, since op_sum_add keeps the larger of the two.
void clear(pd_var *b) {
  std::memcpy(b->pd, com->pd_0, 8);
  b->dec = 0;
}

// n must be the entry count the table was built with. The buckets go first because their offsets
// are stored in the table. Roll targets and SUM_REF records are left alone, as they belong to an
// ancestor's table and to the report's pool.
void free_table(op_state *s, u32 n) {
  u8 *t = entries(s);
  if (t == nullptr) return;
  for (u32 i = 0; i < n; ++i)
    if (void *b = from_off(get_u32le(t + i * ent::kLen + ent::kBuckets))) mm_free(b);
  mm_free(t);
  s->sum_tbl = nullptr;
}

// The totals file's records of the processes below this one's level, in
// file order, that the module does not sum itself.
template <class F>
void each_auto_total(PCB *pcb, arb *tot, u8 level, F f) {
  // Restarts from the first record at each call, because op_bld_sum walks the file twice: once to
  // count the entries and once to fill them. Both walks must apply the same filter or the count
  // would not match.
  tot->key_num = 0;
  tot->key_end = nullptr;
  tot->options = kAoFirst;
  if (!fm_start(tot)) {
    if (tot->status == kFsEof || tot->status == kFsNotFound) return;
    checkstat(tot->status, "op_bld_sum() - auto total item start failed", kModule, __LINE__);
    return;
  }
  const em *m = pcb->module.get();
  while (const u8 *r = fm_rdnxt_fast(tot, 0)) {
    // write_total stamps each record with the level of the process that registered it, so a
    // process at level 1 takes records of level 2 and deeper but not its own or a sibling's.
    if (r[tb_rec::kLevel] <= level) continue;
    const auto *ref = static_cast<const u8 *>(from_off(get_u32le(r + tb_rec::kSumRef)));
    // A field the module sums itself already has an entry there; a second one would total it twice
    // over.
    if (ref == nullptr || (m->sum_ref.get() != nullptr && find_sum_ref(m, ref) != nullptr)) continue;
    f(r, ref);
  }
  // A null record ends the loop both at the end of the file and on a read error; only the status
  // tells them apart.
  if (tot->status != kFsEof && tot->status != kFsNotFound)
    checkstat(tot->status, "op_bld_sum() - auto total item readnext failed", kModule, __LINE__);
}

// The entry of the ancestor that level 0 of the entry rolls into, null
// when there is none.
u8 *roll_target(PCB *pcb, const u8 *ref) {
  // Climbs from the process towards the report's owner and stops at the nearest ancestor that
  // totals the field. The owner itself never enters the loop and gets null. The result points into
  // the ancestor's table, so that table has to be built before this process's.
  const op_state *s = op_st(pcb);
  PCB *owner = s->rpt_start.get();
  for (PCB *p = pcb; p != owner;) {
    PCB *parent = p->inv.parent.get();
    if (parent == nullptr) {
      sys_err(kModule, __LINE__, "NULL ancestor pcb pointer");
      return nullptr;
    }
    const auto *frm = static_cast<const u8 *>(parent->cur_frame.get());
    const auto *chld = static_cast<const u8 *>(parent->cur_child.get());
    // One ancestor that is not in a detail frame, or whose current child has a non-zero image
    // sequence, breaks the whole chain: ancestors further out are not tried.
    if (frm == nullptr || frm[cfrm_rec::kType] != kFcDetail || chld == nullptr ||
        get_u32le(chld + cchld_rec::kImgSeq) != 0)
      return nullptr;
    const op_state *ps = op_st_if(parent);
    u8 *pt = ps != nullptr ? entries(ps) : nullptr;
    // An ancestor whose module names the field settles the search. If its record is not of kind 1
    // or it has no table, the answer is null rather than a further climb.
    if (const u8 *own = find_sum_ref(parent->module.get(), ref)) {
      if (own[sum_rec::kKind2] != 1 || pt == nullptr) return nullptr;
      const u16 n = get_u16le(own + sum_rec::kNum);
      return n < entry_count(parent, ps) ? pt + n * ent::kLen : nullptr;
    }
    // Without a SUM_REF record of its own, the ancestor may still hold the field as an auto total.
    // Those entries carry no module index, so they are matched by field identity.
    if (pt != nullptr && ps->auto_tot_cnt != 0) {
      const u32 first = parent->module->sum_cnt;
      for (u32 i = first; i < first + ps->auto_tot_cnt; ++i) {
        u8 *e = pt + i * ent::kLen;
        const auto *r = static_cast<const u8 *>(from_off(get_u32le(e + ent::kSumRef)));
        if (r != nullptr && same_field(r, ref)) return e;
      }
    }
    p = parent;
  }
  return nullptr;
}

}  // namespace

bool velt::op_sum_add(pd_var *t, const pd_var *b) {
  // All arithmetic runs on wide copies, so the early failure returns leave t as it was, and a sum
  // of two 15-digit values fits before it is cut back.
  u8 w[kWork], x[kWork];
  if (!pd_set(w, kWork, t->pd, 8) || !pd_set(x, kWork, b->pd, 8)) return false;
  const u8 scale = std::max(t->dec, b->dec);
  // Raises the operand with the smaller scale. Adding 0.5 to 100 shifts 100 by one place to 1000
  // and adds 5, giving 1005 at scale 1. Equal scales shift by 0.
  if (!pd_shft(t->dec < scale ? w : x, kWork, scale - std::min(t->dec, b->dec))) return false;
  if (!pd_add(w, kWork, x, kWork)) return false;
  const u16 digits = pd_sig_digits(w, kWork);
  u8 dec = scale;
  if (digits > 15) {
    const u16 drop = static_cast<u16>(digits - 15);
    // The integer part alone needs more than 15 digits.
    if (drop > dec) return false;
    // The dropped digits are cut off, not rounded. 1234567890123.45 plus 9000000000000.00 gives
    // the 16 digits 1023456789012345 at scale 2; one digit goes, leaving 102345678901234 at scale
    // 1.
    pd_shftn(w, kWork, -static_cast<int>(drop));
    dec = static_cast<u8>(dec - drop);
  }
  if (!pd_set(t->pd, 8, w, kWork)) return false;
  t->dec = dec;
  return true;
}

void velt::op_bld_sum(PCB *pcb) {
  if (pcb == nullptr) {
    sys_err(kModule, __LINE__, "NULL pcb pointer");
    return;
  }
  op_state *s = op_st(pcb);
  const bool report = pcb->inv.type == kTypeOutput || pcb->inv.type == kTypeInquiry;
  arb *tot = nullptr;
  // The totals file is kept by the process that starts the report, so a child reads the owner's
  // file rather than one of its own.
  if (report) {
    PCB *owner = s->rpt_start.get();
    tot = op_st(owner != nullptr ? owner : pcb)->tot_arb.get();
  }
  // Mode 1 is what oitm_rec sets when it runs a child. Such a process returns before anything is
  // freed or counted.
  if (pcb->inv.auto_mode == 1 || pcb->inv.auto_mode == 2) return;
  em *m = pcb->module.get();
  // Must come before auto_tot_cnt is reset: the old count is what tells how many entries have
  // buckets to free.
  free_table(s, entry_count(pcb, s));
  s->auto_tot_cnt = 0;
  if (report && tot != nullptr)
    each_auto_total(pcb, tot, s->rpt_level, [&](const u8 *, const u8 *) { ++s->auto_tot_cnt; });
  const u32 n = m->sum_cnt + s->auto_tot_cnt;
  // Leaves sum_tbl null, which op_sum_roll and op_sum_item_bucket take as nothing to do.
  if (n == 0) return;
  auto *t = static_cast<u8 *>(MM_ALLOC_ARRAY(pcb->pool.get(), n, ent::kLen));
  // Zero is the "none" value of the target, bucket and SUM_REF offsets, and the later steps fill
  // only those that apply.
  std::memset(t, 0, n * ent::kLen);
  s->sum_tbl = t;
  // The module's own entries, by the entry index each SUM_REF record names.
  std::vector<std::array<u8, sum_rec::kLen>> own(m->sum_cnt);
  if (arb *sr = m->sum_ref.get(); sr != nullptr && m->sum_cnt != 0) {
    sr->key_num = 0;
    sr->key_end = nullptr;
    sr->options = kAoFirst;
    if (!fm_start(sr)) checkstat(sr->status, "op_bld_sum() - Bad start of sum ", kModule, __LINE__);
    for (u32 i = 0; i < m->sum_cnt; ++i) {
      const u8 *r = fm_rdnxt_fast(sr, 0);
      if (r == nullptr) {
        checkstat(sr->status, "op_bld_sum() - em_sum_arb readnext failed ", kModule, __LINE__);
        break;
      }
      // File order need not be entry order, so each record is copied to the slot its number names;
      // a number outside the module's count is ignored.
      const u16 k = get_u16le(r + sum_rec::kNum);
      if (k < m->sum_cnt) std::memcpy(own[k].data(), r, sum_rec::kLen);
    }
  }
  if (s->auto_tot_cnt != 0) {
    if (tot == nullptr) {
      sys_err(kModule, __LINE__, "NULL tot_arb");
    } else {
      u32 i = m->sum_cnt;
      each_auto_total(pcb, tot, s->rpt_level, [&](const u8 *r, const u8 *ref) {
        // Keeps the second walk inside the allocation should it yield more records than the first
        // one counted.
        if (i >= n) return;
        u8 *e = t + i++ * ent::kLen;
        put_u32le(e + ent::kSumRef, to_off(ref));
        put_u32le(e + ent::kPcb, get_u32le(r + tb_rec::kPcb));
        put_u32le(e + ent::kItm, get_u32le(r + tb_rec::kItm));
        put_u32le(e + ent::kImg, get_u32le(r + tb_rec::kImg));
      });
    }
  }
  // Roll targets and buckets.
  const u32 levels = std::max<u32>(pcb->rng_cnt, 1);
  for (u32 i = 0; i < n; ++i) {
    u8 *e = t + i * ent::kLen;
    const u8 *ref = i < m->sum_cnt ? own[i].data() : static_cast<const u8 *>(from_off(get_u32le(e + ent::kSumRef)));
    if (ref == nullptr) continue;
    // Only output and inquiry processes link to an ancestor. In other process types the target
    // stays 0, so their entries get buckets whatever their kind.
    if (report) put_u32le(e + ent::kTarget, to_off(roll_target(pcb, ref)));
    // A field totalled without a summary item and with no ancestor to add
    // into still keeps its buckets: its TOTAL and the subtotals reach them.
    if (ref[sum_rec::kKind2] == 1 || get_u32le(e + ent::kTarget) == 0) {
      // An entry that is skipped here has a target but no buckets; op_sum_item_bucket then shows
      // the target's last bucket in its place.
      auto *b = static_cast<pd_var *>(MM_ALLOC_ARRAY(pcb->pool.get(), levels, sizeof(pd_var)));
      for (u32 l = 0; l < levels; ++l) clear(b + l);
      put_u32le(e + ent::kBuckets, to_off(b));
      put_u16le(e + ent::kLast, static_cast<u16>(levels - 1));
    }
  }
}

const pd_var *velt::op_sum_item_bucket(PCB *pcb, const u8 *itm) {
  op_state *s = op_st_if(pcb);
  u8 *t = s != nullptr ? entries(s) : nullptr;
  const em *m = pcb->module.get();
  if (t == nullptr || m == nullptr) return nullptr;
  const auto *c = reinterpret_cast<const cnv_blk *>(itm + citm_rec::kCnv);
  // Occurrences count from 1, and 0 is read as 1. With an item offset of 16, a length of 8 and
  // occurrence 3, the field looked up is at 16 + 2 * 8 = 32.
  const u16 occ = std::max<u16>(get_u16le(itm + citm_rec::kSumOcc), 1);
  const u8 *ref = find_sum_ref(m, reinterpret_cast<const char *>(itm + citm_rec::kAp), get_u32le(itm + citm_rec::kAno),
                               get_u32le(itm + citm_rec::kOff) + static_cast<u32>(occ - 1u) * c->int_len);
  if (ref == nullptr) return nullptr;
  const u16 k = get_u16le(ref + sum_rec::kNum);
  if (k >= m->sum_cnt) return nullptr;
  u8 *e = t + k * ent::kLen;
  if (get_u32le(e + ent::kBuckets) != 0)
    return s->rng_level <= get_u16le(e + ent::kLast) ? bucket(e, s->rng_level) : nullptr;
  u8 *target = static_cast<u8 *>(from_off(get_u32le(e + ent::kTarget)));
  // The target's last bucket is its innermost level, the same one op_sum_roll adds level 0 into.
  return target != nullptr ? bucket(target, get_u16le(target + ent::kLast)) : nullptr;
}

void velt::op_sum_roll(PCB *pcb) {
  op_state *s = op_st_if(pcb);
  u8 *t = s != nullptr ? entries(s) : nullptr;
  if (t == nullptr) return;
  const u32 n = entry_count(pcb, s);
  // One call moves one level only: level 2 goes into bucket 1, and level 0 into the target's last
  // bucket. Rolling several levels takes a call for each, from the innermost outwards, with
  // rng_level set in between.
  const u16 level = s->rng_level;
  for (u32 i = 0; i < n; ++i) {
    u8 *e = t + i * ent::kLen;
    if (get_u32le(e + ent::kBuckets) == 0 || level > get_u16le(e + ent::kLast)) continue;
    pd_var *b = bucket(e, level);
    u8 *target = static_cast<u8 *>(from_off(get_u32le(e + ent::kTarget)));
    pd_var *to = nullptr;
    if (level > 0)
      to = bucket(e, level - 1u);
    else if (target != nullptr)
      to = bucket(target, get_u16le(target + ent::kLast));
    if (to != nullptr && !op_sum_add(to, b)) {
      // The total cannot keep its integer digits: the process ends with
      // the arithmetic overflow, which its report shows.
      unwind_to_frame(kErrOverflow);
    }
    // Cleared even when there was nowhere to roll to. A grand total at level 0 without a target is
    // gone after this, so it has to be shown before the roll.
    clear(b);
  }
}

namespace {

// The column heading alignment of an item: 1 left, 3 right, 4 centred;
// len loses a right-aligned mask's trailing positions. 0 for an item of no
// known conversion.
u8 alignment(const u8 *itm, u16 *len) {
  const auto *c = reinterpret_cast<const cnv_blk *>(itm + citm_rec::kCnv);
  switch (c->cnv_type) {
    case 1:
    case 2:
    case 13: {
      // The tests run in order and a later one wins: right with spread gives 3, right with centred
      // gives 4.
      const u8 a = c->sec.alp.align;
      u8 out = 1;  // none of the bits: left
      if ((a & (kAlnEntered | kAlnLeft | kAlnSpread)) != 0) out = 1;
      if ((a & kAlnRight) != 0) out = 3;
      if ((a & kAlnCentre) != 0) out = 4;
      return out;
    }
    case 3:
    case 4:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
    case 15:
      return 1;
    case 5:
    case 8:
    case 12: {
      const auto *num = reinterpret_cast<const cv_num_sec *>(&c->sec);
      if (num->right == 0) return 1;
      // A length of 10 with regions of 1 and 2 becomes 7. The length stops at 0, since an unsigned
      // subtraction would wrap to a huge value.
      const u16 trail = static_cast<u16>(num->regions[2] + num->regions[3]);
      *len = *len > trail ? static_cast<u16>(*len - trail) : 0;
      return 3;
    }
    default:
      return 0;
  }
}

void write_total(PCB *pcb, const op_state *s, arb *tot, rpt_blk *r, const u8 *itm, const u8 *img) {
  // Looks up the item's own offset; unlike op_sum_item_bucket, no summary occurrence is added.
  const u8 *found = find_sum_ref(pcb->module.get(), reinterpret_cast<const char *>(itm + citm_rec::kAp),
                                 get_u32le(itm + citm_rec::kAno), get_u32le(itm + citm_rec::kOff));
  if (found == nullptr) {
    checkstat(pcb->module->sum_ref.get() != nullptr ? pcb->module->sum_ref->status : kFsNotFound,
              "oitm_rec() - summary reference read failed", kModule, __LINE__);
    return;
  }
  // The SUM_REF record lives as long as the report that totals it.
  auto *ref = static_cast<u8 *>(MM_ALLOC(r->pool.get(), sum_rec::kLen));
  // The totals file stores only the offset of this record, and ancestors read it later when they
  // build their tables, so it must be a lasting copy rather than the record just read.
  std::memcpy(ref, found, sum_rec::kLen);
  u8 rec[kTbLen] = {};
  rec[tb_rec::kLevel] = s->rpt_level;
  put_u32le(rec + tb_rec::kPcb, to_off(pcb));
  put_u32le(rec + tb_rec::kSumRef, to_off(ref));
  put_u32le(rec + tb_rec::kItm, to_off(itm));
  put_u32le(rec + tb_rec::kImg, to_off(img));
  if (!pc_write(tot, rec, kTbLen)) checkstat(tot->status, "oitm_rec() - auto total write failed", kModule, __LINE__);
}

void write_heading(arb *hitm, const u8 *std, u16 counter, const u8 *itm, const u8 *img) {
  const char *h1 = reinterpret_cast<const char *>(itm + citm_rec::kText1);
  const char *h2 = reinterpret_cast<const char *>(itm + citm_rec::kText2);
  // An item with both heading lines blank takes no part in the column headings.
  if (ut_is_all(h1, ' ', 30) && ut_is_all(h2, ' ', 30)) return;
  const u16 width = get_u16le(std + std_rec::kWidth);
  // Both columns count from 1, hence the - 1: an item at column 20 of an image at column 1 is at
  // report column 20.
  const i32 col =
      static_cast<i32>(get_u32le(itm + citm_rec::kCol)) - 1 + static_cast<i32>(get_u32le(img + cimg_rec::kCol));
  const auto *c = reinterpret_cast<const cnv_blk *>(itm + citm_rec::kCnv);
  u16 len = c->dspl_len;
  // Cuts the heading at the right edge of the report: at column 78 of an 80-column report, a
  // length of 6 becomes 3. A column outside the report leaves the length alone.
  if (col >= 1 && col <= width) len = static_cast<u16>(std::min<i32>(len, width - col + 1));
  const u8 align = alignment(itm, &len);
  if (align == 0) {
    sys_err(kModule, __LINE__, "oitm_rec invalid itm cnv_type");
    return;
  }
  const u32 l2 = ut_buflen(h2, 30);
  // A second heading line ending in an underscore, such as "CODE_", suppresses the item's heading.
  if (l2 != 0 && h2[l2 - 1] == '_') return;
  u8 rec[kStdhitmLen] = {};
  put_u16le(rec + stdhitm_rec::kCol, static_cast<u16>(std::clamp<i32>(col, 0, 0xFFFF)));
  put_u16le(rec + stdhitm_rec::kLen, len);
  put_u16le(rec + stdhitm_rec::kImg, counter);
  rec[stdhitm_rec::kAlign] = align;
  std::memcpy(rec + stdhitm_rec::kHdg1, h1, 30);
  std::memcpy(rec + stdhitm_rec::kHdg2, h2, 30);
  rec[stdhitm_rec::kReserved] = ' ';
  if (!pc_write(hitm, rec, kStdhitmLen)) checkstat(hitm->status, "oitm_rec write STDHITM failed", kModule, __LINE__);
}

}  // namespace

void velt::oitm_rec(PCB *pcb) {
  op_state *s = op_st(pcb);
  PCB *owner = s->rpt_start.get() != nullptr ? s->rpt_start.get() : pcb;
  op_state *os = op_st(owner);
  rpt_blk *r = s->rpt.get();
  u8 *std = r != nullptr ? r->std_rec.get() : nullptr;
  arb *tot = os->tot_arb.get();
  // The process's own heading file takes precedence over the owner's.
  arb *hitm = s->oitm_arb.get() != nullptr ? s->oitm_arb.get() : os->oitm_arb.get();
  if (r == nullptr || std == nullptr) return;
  const u8 mode = std[std_rec::kHdgMode];
  const em *om = owner->module.get();
  // Range column headings always register heading items; in other modes the owner's module has to
  // ask for standard column headings.
  const bool headings = mode == kHdgRngCol || (om != nullptr && om->std_col_hdg != 0);
  const u16 width = get_u16le(std + std_rec::kWidth);
  frm_ent *frames = pcb_frames(pcb);
  img_ent *images = pcb_images(pcb);
  itm_state *items = pcb_itm_states(pcb);
  chld_ent *kids = pcb_children(pcb);
  const u32 frm_cnt = pcb->module->frm_cnt;
  // The chain of detail frames; a link past the table or back to a frame
  // already walked ends it.
  std::vector<bool> seen(frm_cnt + 1u);
  for (u32 f = load_frm_no(pcb, kFcDetail); f != 0 && f <= frm_cnt && !seen[f];) {
    seen[f] = true;
    const u8 *frm = frames != nullptr ? frames[f].frm.get() : nullptr;
    if (frm == nullptr) break;
    const u16 first = get_u16le(frm + cfrm_rec::kFirstImg), last = get_u16le(frm + cfrm_rec::kLastImg);
    // Image number 0 means the frame has none. The index is wider than the u16 bounds, so a last
    // image of 65535 cannot wrap it into an endless loop.
    for (u32 i = first; first != 0 && i <= last && images != nullptr; ++i) {
      const u8 *img = images[i].img.get();
      if (img == nullptr) continue;
      const u16 counter = get_u16le(std + std_rec::kImgCounter);
      // The image's columns, start to start + width - 1, within the owners
      // the record keeps and the report's width.
      const i64 start = static_cast<i32>(get_u32le(img + cimg_rec::kCol));
      // Worked in 64 bits so that a large width cannot wrap. An image at column 20 with width 80
      // would end at 99; an 80-column report stops it at 80.
      const i64 end = std::min<i64>({start + get_u32le(img + cimg_rec::kWidth) - 1, 255, width});
      for (i64 c = std::max<i64>(start, 1); c <= end; ++c) {
        u8 *o = std + std_rec::kOwners + 2 * (c - 1);
        // The first image to claim a column keeps it; an overlapping later image gets only the
        // columns still at 0.
        if (get_u16le(o) == 0) put_u16le(o, counter);
      }
      const u16 fi = get_u16le(img + cimg_rec::kFirstItm), li = get_u16le(img + cimg_rec::kLastItm);
      for (u32 n = fi; fi != 0 && n <= li && items != nullptr; ++n) {
        // Items are numbered from 1 but stored from 0, while the frame and image tables are
        // indexed by the number itself.
        const u8 *itm = items[n - 1].itm.get();
        if (itm == nullptr) continue;
        if (itm[citm_rec::kTotKind] != 0 && mode != kHdgRngCol && tot != nullptr) write_total(pcb, s, tot, r, itm, img);
        if (headings && hitm != nullptr) write_heading(hitm, std, counter, itm, img);
      }
      // The counter lives in the standard record, so numbering goes on across frames and calls
      // that use the same record. Heading items carry the same number as the columns' owners.
      put_u16le(std + std_rec::kImgCounter, static_cast<u16>(counter + 1));
    }
    if (mode != kHdgRngCol && kids != nullptr) {
      const u16 fc = get_u16le(frm + cfrm_rec::kFirstChld), lc = get_u16le(frm + cfrm_rec::kLastChld);
      for (u32 k = fc; fc != 0 && k <= lc; ++k) {
        u8 *chld = kids[k].chld.get();
        if (chld == nullptr) continue;
        const auto *inv = reinterpret_cast<const invoc *>(chld + cchld_rec::kInvoc);
        if (inv->type != kTypeOutput || inv->kind != 0) continue;
        // The child runs from a copy, because the mode, surfaces and parent set below must not
        // change the compiled invocation.
        auto *h = static_cast<invoc *>(MM_ALLOC(pcb->pool.get(), sizeof(invoc)));
        std::memcpy(h, inv, sizeof(invoc));
        h->auto_mode = 1;
        h->surface1 = pcb->inv.surface1;
        h->surface2 = pcb->inv.surface2;
        h->parent = pcb;
        pi_exec(h);
        // Read before h is freed, and h is freed before a possible unwind, which would otherwise
        // skip the release.
        const u32 end = h->end_status;
        mm_free(h);
        // Only an abort or a fatal end of the child ends this process too; after any other status
        // the walk goes on.
        if (end == kEndAbort || end == kEndFatal) unwind_to_frame(end);
      }
    }
    f = get_u32le(frm + cfrm_rec::kNext);
  }
}

namespace {
u8 *sum_tbl_of(PCB *pcb, u32 *count, u16 *level) {
  op_state *s = pcb != nullptr ? op_st_if(pcb) : nullptr;
  u8 *t = s != nullptr ? entries(s) : nullptr;
  // Without a table, count and level are left unset, so a caller must test the returned pointer
  // before using them.
  if (t == nullptr) return nullptr;
  *count = entry_count(pcb, s);
  *level = s->rng_level;
  return t;
}
}  // namespace

void velt::op_sum_register() {
  // These routines are reached through function pointers, so registration has to come before the
  // first process that builds, rolls or reads a summary table.
  op_sum_fns.bld_sum = op_bld_sum;
  op_sum_fns.oitm_rec = oitm_rec;
  op_sum_fns.sum_roll = op_sum_roll;
  op_sum_fns.gen_std_pgh = gen_std_pgh;
  ii_sum_tbl_point = sum_tbl_of;
}
