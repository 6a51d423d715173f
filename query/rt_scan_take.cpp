// RT_SCAN_CLEANUP: the end of an engine-driven scan. The chosen line's
// record is taken back into the scanned field (or the editor's request),
// or, for a query process, every marked line becomes a query tag; then
// the scan's files and its run-time block go.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ss_path.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii_call.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "process/pl_int.h"
#include "query/rt_scan.h"
#include "query/rt_scan_int.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "runtime/pi_pcb.h"
#include "types/cnv.h"

using namespace velt;

namespace {

constexpr char kModule[] = "RT_SCAN";
constexpr char kRoutine[] = "RT_SCAN_CLEANUP";

// The record id of the line's tag, into *id; false when there is none.
bool tag_id(arb *tag, u16 line, std::vector<u8> *id) {
  u8 *t = tag->rec.get();
  put_u16le(t, line);
  tag->key_num = 0;
  tag->key_end = nullptr;
  tag->options = kAoEqual;
  if (!fm_read(tag) || get_u16le(t) != line || tag->rec_len < 2) return false;
  id->assign(t + 2, t + tag->rec_len);
  return true;
}

// The record of the id read through the scan's attached block.
bool read_id(arb *att, const std::vector<u8> &id) {
  const u16 n = att->rec_id.len;
  if (n == 0 || att->rec_id.str.get() == nullptr || id.size() < n) return false;
  std::memcpy(att->rec_id.str.get(), id.data(), n);
  att->options = kAoById;
  const bool ok = fm_read(att) != 0;
  att->options = 0;
  return ok;
}

// The lines the user marked, in the display file's order.
std::vector<u16> marked_lines(arb *disp) {
  std::vector<u16> out;
  rt_own_buf b(disp, rt_line::kLen);
  if (!sp_rewind(disp)) return out;
  while (fm_rdnxt(disp)) {
    const u8 *l = disp->rec.get();
    if (l[rt_line::kFlag] != '0') out.push_back(get_u16le(l + rt_line::kNo));
  }
  return out;
}

// The identity of a query's record: the record id of a file organised by
// record number, else its key 0 as the primary file's key table gives
// its segments.
std::vector<u8> identity(const rt_scan *s, const arb *att) {
  const u8 org = reinterpret_cast<const FDB *>(s->cfi + cfi_rec::kFdb)->org;
  if (org == kOrgRelative || org == kOrgSequential)
    return {att->rec_id.str.get(), att->rec_id.str.get() + att->rec_id.len};
  std::vector<u8> id;
  arb *pk = s->scanned->module ? s->scanned->module->pk.get() : nullptr;
  if (pk == nullptr || !pl_start(pk)) return id;
  const u8 *rec = att->rec.get();
  while (const u8 *r = fm_rdnxt_fast(pk, 0)) {
    if (get_u16le(r + pk_rec::kKeyNum) != 0) continue;
    const u32 off = get_u16le(r + pk_rec::kOffset), len = get_u16le(r + pk_rec::kLength);
    if (off + len <= att->max_len) id.insert(id.end(), rec + off, rec + off + len);
  }
  return id;
}

// Every marked line of a query process's scan as a query tag record, in
// line order from 0.
void write_qtags(rt_scan *s, arb *disp) {
  PCB *pcb = s->scanned;
  const std::vector<u16> lines = marked_lines(disp);
  if (lines.empty()) return;
  arb *q = nullptr;
  if (rt_qtag_file_point != nullptr) {
    q = rt_qtag_file_point(pcb);
  } else {
    const u8 *qcfi = sp_cfi_named(pcb->module.get(), "0LA", "QTAG    ");
    const fi_blk *fi = qcfi != nullptr ? sp_fi_of(qcfi) : nullptr;
    q = fi != nullptr ? fi->fi_arb.get() : nullptr;
  }
  if (q == nullptr || s->cfi == nullptr) {
    sp_log("RT_SCAN_CLEANUP: can't find qfi cfi");
    return;
  }
  arb *att = s->b.att.get();
  rt_own_buf b(q, static_cast<u16>(qtag_rec::kMax));
  u32 seq = 0;
  for (u16 line : lines) {
    std::vector<u8> id;
    if (!tag_id(s->b.tag.get(), line, &id)) {
      checkstat(s->b.tag->status, "Bad tag read ", kModule, __LINE__);
      continue;
    }
    if (!read_id(att, id)) {
      checkstat(att->status, "Bad rec id read", kModule, __LINE__);
      continue;
    }
    id = identity(s, att);
    u8 *r = b.get();
    std::memset(r, 0, qtag_rec::kMax);
    std::memcpy(r + qtag_rec::kAp, pcb->inv.ap, 3);
    std::memcpy(r + qtag_rec::kName, pcb->inv.name, 30);
    std::memset(r + qtag_rec::kBlank, ' ', 3);
    put_u32le(r + qtag_rec::kSeq, seq);
    const u32 n = std::min<u32>(static_cast<u32>(id.size()), qtag_rec::kIdMax);
    std::memcpy(r + qtag_rec::kId, id.data(), n);
    q->rec_len = static_cast<u16>(qtag_rec::kId + n);
    q->options = 0;
    if (!fm_write(q)) {
      checkstat(q->status, "Bad qtag write ", kModule, __LINE__);
      continue;
    }
    ++seq;
  }
}

itm_state *state_of(PCB *pcb, const u8 *citm) {
  const em *m = pcb->module.get();
  itm_state *tbl = pcb_itm_states(pcb);
  const u16 n = citm != nullptr ? get_u16le(citm + citm_rec::kNum) : 0;
  return m != nullptr && tbl != nullptr && n != 0 && n <= m->itm_cnt ? &tbl[n - 1] : nullptr;
}

// The token into the field: a field that keeps the token's text takes the
// text in the element's length, any other the token id in the element's
// length, 1, 2 or 4 bytes, which must be the field's storage length;
// another length is a system error.
void take_token(const rt_scan *s, const u8 *citm, const u8 *rec, u16 rec_len) {
  const auto *b = reinterpret_cast<const cnv_blk *>(citm + citm_rec::kCnv);
  auto *field = static_cast<u8 *>(cv_field_addr(b));
  if (field == nullptr) return;
  const u32 len = std::min<u32>(s->b.val_len, b->int_len);
  if (b->sec.alp.token_text != 0) {
    if (kTokenText + len > rec_len) return;
    std::memcpy(field, rec + kTokenText, len);
  } else {
    if (kTokenId + 4 > rec_len) return;
    // A design changed since the compile: never a write past the field.
    if (b->int_len != s->b.val_len) {
      sys_err(kModule, __LINE__, "rt_scan_cleanup() - unexpected case switch");
      return;
    }
    if (!sp_put_token_id(field, get_u32le(rec + kTokenId), s->b.val_len)) {
      sys_err(kModule, __LINE__, "RT_SCAN_CLEANUP: a token field of %u bytes takes no token id", s->b.val_len);
      return;
    }
  }
  sp_mark(s->scanned, citm);
}

// The chosen line's record into the scanned field by the scan's type.
void take_back(rt_scan *s, const u8 *rec) {
  PCB *pcb = s->scanned;
  const u8 type = s->type;
  const bool editor = se_scan.active != 0;
  const auto *citm = static_cast<const u8 *>(from_off(pcb->frm_word));
  if (rec[rt_scan_rec::kStatus] == kRtNoScan) return;
  if (type != kScanPrimary && !editor && !(type >= kScanAppl && type <= kScanProcs)) {
    const itm_state *st = state_of(pcb, citm);
    if (st == nullptr || st->input == 0) return;
  }
  const u16 line = get_u16le(rec + rt_scan_rec::kChosen);
  std::vector<u8> id;
  if (line == 0) return;
  if (!tag_id(s->b.tag.get(), line, &id)) {
    checkstat(s->b.tag->status, "Bad tag read ", kModule, __LINE__);
    return;
  }
  if (type == kScanPrimary) {
    sp_take_primary(pcb, id.data(), static_cast<u16>(id.size()));
    return;
  }
  arb *att = s->b.att.get();
  if (!read_id(att, id)) {
    checkstat(att->status, "Bad rec id read", kModule, __LINE__);
    return;
  }
  u8 *r = att->rec.get();
  const u16 len = att->max_len;
  if (editor) {
    sp_take_editor(type, r, len);
    return;
  }
  switch (type) {
    case kScanLookup: {
      const u16 lkp = get_u16le(citm + citm_rec::kLkp);
      arb *cdlu = pcb->module ? pcb->module->sub[kEmCdlu].get() : nullptr;
      u8 proto[cdlu_rec::kLen] = {};
      put_u16le(proto + cdlu_rec::kNum, lkp);
      const u8 *c = cdlu != nullptr ? pc_read_at(cdlu, 0, proto, kAoFast | kAoEqual) : nullptr;
      if (c == nullptr) {
        sp_log("RT_SCAN_CLEANUP: Bad cdlu read ");
        return;
      }
      if (static_cast<u32>(s->b.val_off) + s->b.val_len > len) return;
      sp_spread_key(pcb, lkp, get_u32le(c + cdlu_rec::kFirst), r + s->b.val_off, s->b.val_len);
      return;
    }
    case kScanToken:
      take_token(s, citm, r, len);
      return;
    case kScanStmt:
      sp_run_scan_code(pcb, r);
      return;
    default:
      return;
  }
}

// The scan goes, whatever the take-back did: its run-time block and
// files, the token checked at the start (the DRL code the take-back ran
// may have changed the word at 240); the scanned process's scan-statement
// list unless the DRL code keeps it.
class release {
 public:
  release(rt_scan *s, u8 *rec, u32 token) : s_(s), rec_(rec), token_(token) {}
  release(const release &) = delete;
  release &operator=(const release &) = delete;
  ~release() {
    PCB *pcb = s_->scanned;
    rt_scan_free(s_);
    sp_handle_drop(token_);
    put_u32le(rec_ + rt_scan_rec::kRtb, 0);
    const u8 st = rec_[rt_scan_rec::kStatus];
    // Never unwinds from here: a failure is only logged.
    if (st != kRtKeepList1 && st != kRtKeepList2) rt_close_stmts(pcb, true);
  }

 private:
  rt_scan *s_;
  u8 *rec_;
  u32 token_;
};

u32 rt_scan_cleanup(const ii_args &a) {
  u8 *rec = rt_scan_record(a, 0);
  arb *disp = a.file(1, rt_line::kLen);
  if (rec == nullptr) return 0;
  PCB *scanned = sp_scanned(a.pcb);
  rt_scan *s = scanned != nullptr ? rt_scan_of(scanned, rec, kRoutine) : nullptr;
  if (s == nullptr) return 1;
  rt_scan_track(scanned)[scan_info_rec::kChoice + 2] = rec[rt_scan_rec::kNoKeys] == '1' ? 1 : 0;
  release done(s, rec, get_u32le(rec + rt_scan_rec::kRtb));
  if (s->type == kScanQuery) {
    if (disp != nullptr && rec[rt_scan_rec::kStatus] != kRtNoScan) write_qtags(s, disp);
  } else {
    take_back(s, rec);
  }
  return 1;
}

}  // namespace

void velt::rt_scan_take_register() { ii_ifn_point(IFN_RT_SCAN_CLEANUP) = rt_scan_cleanup; }
