// The primary file's reads and updates with their event points, stamps,
// delete guard, modification log and cascades.
#include "runtime/pi_pcf.h"

#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_dyna.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_mlog.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr const char *kModule = "pi_pcf";
constexpr u16 kHold = kAoHold | kAoHoldMode;
constexpr u8 kAccChange = 4, kAccDelete = 8;
constexpr u8 kPhaseDelete = 2, kPhaseInquire = 3, kPhaseChange = 7;
constexpr u8 kOpPhaseGuarded = 2;
constexpr u8 kCascadeOnChange = 3;

// Trace kinds and the messages of the record operations.
constexpr u32 kTraceRecord = 8;
constexpr u32 kTracePush = 0x400, kTracePop = 0x200;
constexpr u32 kMsgReadKey = 603600, kMsgReadRid = 603700, kMsgReadNext = 603800;
constexpr u32 kMsgWrite = 603900, kMsgRewrite = 604000, kMsgDelete = 604100, kMsgUnreadable = 604200;
constexpr u32 kMsgDelCascade = 603200, kMsgChgCascade = 603300, kMsgChgSnap = 603400, kMsgChgCompare = 603500;

u32 &end_status(PCB *pcb) { return pcb->inv.end_status; }
bool input(const PCB *pcb) { return pcb->inv.type == kTypeInput; }
fi_blk *pcf_blk(PCB *pcb) { return static_cast<fi_blk *>(pcb->pcf_blk.get()); }

// The primary file's CFI record, looked up once and kept for the reads
// after: found again when the process, its module, the module's CFI file,
// the primary file block or the key the block names changes, or when
// module records may have moved (em_cfi_epoch: a module freed, an
// invocation's files opened, which may also change the record's access).
struct pcf_seen {
  const PCB *pcb = nullptr;
  const em *m = nullptr;
  const arb *cfis = nullptr;
  const fi_blk *b = nullptr;
  u32 epoch = 0;
  u8 key[11] = {};
  const u8 *cfi = nullptr;
};
thread_local pcf_seen seen;

const u8 *pcf_cfi(PCB *pcb) {
  fi_blk *b = pcf_blk(pcb);
  const em *m = pcb->module.get();
  const u8 *key = b != nullptr ? b->cfi.get() : nullptr;
  if (key == nullptr || m == nullptr) return nullptr;
  const arb *cfis = m->sub[kEmCfi].get();
  pcf_seen &s = seen;
  if (s.cfi != nullptr && s.pcb == pcb && s.m == m && s.cfis == cfis && s.b == b && s.epoch == em_cfi_epoch &&
      std::memcmp(s.key, key + cfi_rec::kAp, 3) == 0 && std::memcmp(s.key + 3, key + cfi_rec::kFile, 8) == 0)
    return s.cfi;
  s = pcf_seen{pcb, m, cfis, b, em_cfi_epoch, {}, pi_get_cfi(m, key)};
  std::memcpy(s.key, key + cfi_rec::kAp, 3);
  std::memcpy(s.key + 3, key + cfi_rec::kFile, 8);
  return s.cfi;
}
u8 pcf_access(const u8 *cfi) { return cfi != nullptr ? reinterpret_cast<const FDB *>(cfi)->access : 0; }
i32 pcf_secr(const u8 *cfi) { return cfi != nullptr ? ii_fi_secr(cfi) : -1; }

u8 *pdf_byte(PCB *pcb, u32 rec, u32 off) {
  u8 *p = pcb_pdf(pcb, rec, off + 1);
  return p != nullptr ? p + off : nullptr;
}
u8 phase(PCB *pcb) {
  const u8 *p = pdf_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase);
  return p != nullptr ? *p : 0;
}

// The INTERACTIVE PHASE as the hold rule reads it: it decides only for an
// INPUT process with change or delete access (any other process holds by
// its access alone), so no other process looks the field up.
u8 hold_phase(PCB *pcb, u8 access) { return (access & (kAccChange | kAccDelete)) != 0 && input(pcb) ? phase(pcb) : 0; }

void trace_rec(PCB *pcb, u32 msg, arb *a) {
  if (trace_velt_point != nullptr)
    trace_velt_point(kTraceRecord, 0, msg, pcb, reinterpret_cast<ii_call *>(a != nullptr ? fm_path(a) : nullptr));
}
u32 trace_lvl(PCB *pcb, u32 flags, u32 serial, u32 msg) {
  return trace_velt_point != nullptr ? trace_velt_point(flags, serial, msg, pcb, nullptr) : 0;
}

// An event point of the process; true when it raised an error message.
// One without code runs nothing and raises none.
bool ep_fails(PCB *pcb, u16 ep) {
  const em *m = pcb->module.get();
  if (m == nullptr || m->ep[ep - 1].page == kNoPage) return false;
  ii_call c{};
  II_EXEC_PROC(pcb, ep, &c);
  return c.errs != 0;
}
void chld_ep(PCB *pcb, const u8 *child, u16 ep) {
  ii_call c{};
  II_EXEC_CHLD(pcb, child, ep, &c);
}

// The invocation carries a query (its application is neither blank nor
// unset).
bool has_query(const PCB *pcb) {
  return !ut_is_all(pcb->inv.query_ap, ' ', 3) && !ut_is_all(pcb->inv.query_ap, '\0', 3);
}

bool lock_status(u32 s) { return s == kFsHeldHere || s == kFsHeldElsewhere; }
u32 rec_len(const arb *a) { return a->rec_len != 0 ? a->rec_len : a->max_len; }

// The length a write or rewrite gives: none (0) for a variable-length
// file, which the file manager trims; the record's own for a fixed-length
// one, which the native driver would otherwise write empty.
u16 write_len(PCB *pcb, const arb *a) {
  const auto *fdb = reinterpret_cast<const FDB *>(pcf_cfi(pcb));
  return fdb != nullptr && fdb->var_len == 0 ? a->max_len : 0;
}

// The constraints step: the invocation's values into the record.
void constraints(PCB *pcb, u8 *rec) {
  const em *m = pcb->module.get();
  if (m != nullptr && m->pcf_rec != 0 && rec != nullptr) pi_set_cns(pcb, rec);
}

// Steps 8 to 12 of a read: the record as read becomes the process's.
u8 accept(PCB *pcb, arb *a, bool locked) {
  if (u8 *before = pcb->before_img.get(); before != nullptr) std::memcpy(before, a->rec.get(), rec_len(a));
  CPY_RID(pcb, a);
  if (!locked && (a->options & kHold) != 0) {
    if (fi_blk *b = pcf_blk(pcb); b != nullptr) b->held = a;
  }
  if (locked && input(pcb)) {
    if (u8 *p = pdf_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase); p != nullptr) *p = kPhaseInquire;
  }
  if (ep_fails(pcb, 3)) {
    end_status(pcb) = kPcfEp3Failed;
    return 0;
  }
  if (ep_fails(pcb, 11)) {
    end_status(pcb) = kPcfEp11Failed;
    return 0;
  }
  return locked ? 0 : 1;
}

// A read that failed: 1 when the record came back held by another user (the
// operation goes on with it), else 0 after the trace record.
bool read_failed(PCB *pcb, arb *a) {
  end_status(pcb) = kPcfFileFailed;
  if (lock_status(a->status)) return true;
  trace_rec(pcb, a->status, a);
  return false;
}

// An exact read of a record the user may not read: not found, and the
// record is not kept held against other users.
u8 unreadable_exact(PCB *pcb, arb *a, bool locked) {
  if (!locked && (a->options & kHold) != 0) fm_release(a);
  end_status(pcb) = kPcfFileFailed;
  a->status = kFsNotFound;
  trace_rec(pcb, a->status, a);
  return 0;
}

}  // namespace

pcf_hold velt::pcf_hold_rule(const PCB *pcb, u16 options, u32 lock_wait, u8 access, u8 phase, bool next) {
  pcf_hold h{options, lock_wait};
  const u8 type = pcb->inv.type;
  const bool automatic = pcb->inv.auto_mode != 0;
  if ((access & (kAccChange | kAccDelete)) != 0 &&
      (phase == kPhaseChange || phase == kPhaseDelete || type != kTypeInput))
    h.options |= kHold;
  if (!next) {
    if (type == kTypeInquiry) {
      h.options &= static_cast<u16>(~kHold);
    } else if (automatic) {
      h.options |= kHold;
      h.lock_wait = kWaitForever;
    }
  } else if (automatic || type == kTypeAction || type == kTypeUpdate || type == kTypeOutput) {
    // An action or update process that rewrites or deletes its primary
    // record reads it with a hold, as an input process does, so that the
    // statement finds it held; the hold goes after the record's frame.
    const em *m = pcb->module.get();
    const bool updates = m != nullptr && m->pcf_upd != 0 && (type == kTypeAction || type == kTypeUpdate);
    if (automatic && type != kTypeInquiry) {
      h.options |= kHold;
      h.lock_wait = kWaitForever;
    } else if (updates) {
      h.options |= kHold;
    } else {
      h.options &= static_cast<u16>(~kHold);
      h.lock_wait = 0;
    }
  }
  return h;
}

void CPY_RID(PCB *pcb, const arb *a) {
  const u16 n = a->rec_id.len;
  if (pcb->rid_cap < n) {
    if (u8 *old = pcb->rid.get(); old != nullptr) mm_free(old);
    len_str s{};
    char *buf = MM_ALLOC_STR(pcb->pool.get() != nullptr ? pcb->pool.get() : mm_generic_pool(), &s, n);
    pcb->rid = reinterpret_cast<u8 *>(buf);
    pcb->rid_cap = n;
  }
  if (n != 0) std::memcpy(pcb->rid.get(), a->rec_id.str.get(), n);
}

u8 pi_read(PCB *pcb, u16 options) {
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr) {
    end_status(pcb) = kFsNotFound;
    return 0;
  }
  if (has_query(pcb) && (options & kAoFirst) != 0) return pi_rdnxt(pcb, options);
  const u8 *cfi = pcf_cfi(pcb);
  const u8 access = pcf_access(cfi);
  const pcf_hold h = pcf_hold_rule(pcb, options, a->lock_wait, access, hold_phase(pcb, access), false);
  a->lock_wait = h.lock_wait;
  trace_rec(pcb, (h.options & kAoById) != 0 ? kMsgReadRid : kMsgReadKey, a);
  a->options = h.options;
  bool locked = false;
  if (!dyna_read(pcb, a)) {
    if (!read_failed(pcb, a)) return 0;
    locked = true;
  }
  if (!pi_chk_acc_secr(pcb, a->rec.get(), pcf_secr(cfi))) {
    trace_rec(pcb, kMsgUnreadable, a);
    if ((h.options & kAoEqual) != 0) return unreadable_exact(pcb, a, locked);
    return pi_rdnxt(pcb, static_cast<u16>(h.options & ~kAoFirst));
  }
  return accept(pcb, a, locked);
}

u8 pi_rdnxt(PCB *pcb, u16 options) {
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr) return 1;
  const u8 *cfi = pcf_cfi(pcb);
  const u8 access = pcf_access(cfi);
  const pcf_hold h = pcf_hold_rule(pcb, options, a->lock_wait, access, hold_phase(pcb, access), true);
  a->lock_wait = h.lock_wait;
  u16 opt = h.options;
  for (;;) {
    trace_rec(pcb, kMsgReadNext, a);
    a->options = opt;
    bool locked = false;
    if (!dyna_rdnxt(pcb, a)) {
      if (!read_failed(pcb, a)) return 0;
      locked = true;
    }
    if (pi_chk_acc_secr(pcb, a->rec.get(), pcf_secr(cfi))) return accept(pcb, a, locked);
    trace_rec(pcb, kMsgUnreadable, a);
    if ((opt & kAoEqual) != 0) return unreadable_exact(pcb, a, locked);
    opt = static_cast<u16>(opt & ~kAoFirst);
  }
}

// ---- Stamps ----

void velt::STAMP_DATE(date_blk *b, const u8 *desc, u8 *rec) {
  b->data = rec + static_cast<i32>(get_u32le(desc + date_stamp::kOff));
  b->len = get_u16le(desc + date_stamp::kLen);
  b->msk_len = get_u16le(desc + date_stamp::kMskLen);
  b->msk = reinterpret_cast<char *>(const_cast<u8 *>(desc + date_stamp::kMsk));
  b->hi = desc[date_stamp::kHi];
  b->lo = desc[date_stamp::kLo];
  b->type = desc[date_stamp::kType];
  b->julian = desc[date_stamp::kFlag1];
  b->ampm = desc[date_stamp::kFlag2];
  b->input_item = 0;
  b->external = 0;
}

namespace {

// A stamp field lies wholly inside the record.
bool inside(i32 off, u32 len, u32 rec_len) { return off >= 0 && static_cast<u32>(off) + len <= rec_len; }

void stamp_user(u8 *rec, i32 off, u32 len) {
  if (inside(off, 3, len)) std::memcpy(rec + off, com->user_id, 3);
}

bool stamp_date(const date_blk &now, const u8 *desc, u8 *rec, u32 len) {
  const i32 off = static_cast<i32>(get_u32le(desc + date_stamp::kOff));
  if (off < 0) return true;
  if (!inside(off, get_u16le(desc + date_stamp::kLen), len)) return false;
  date_blk b{};
  STAMP_DATE(&b, desc, rec);
  std::memcpy(b.ud, now.ud, sizeof b.ud);
  return cv_ston_date(&b) != 0;
}

}  // namespace

void velt::pcf_stamp(PCB *pcb, u8 *rec, bool add) {
  const em *m = pcb->module.get();
  arb *a = pcb->pcf_arb.get();
  if (m == nullptr || a == nullptr || rec == nullptr) return;
  const u32 len = a->max_len;
  if (add) stamp_user(rec, m->user_add_off, len);
  stamp_user(rec, m->user_chg_off, len);
  u8 clock[8];
  os_velt_time(clock);
  date_blk now{};
  GREG_BIN_TO_STD(&now, clock);
  bool ok = true;
  if (add) ok = stamp_date(now, m->date_add, rec, len) && ok;
  ok = stamp_date(now, m->date_chg, rec, len) && ok;
  if (!ok) sys_err(kModule, __LINE__, add ? "pi_write() - bad stamp date" : "pi_rewrite() - bad stamp date");
}

// ---- Delete guard ----

u8 velt::pcf_del_guard(const PCB *pcb, const u8 *rec) {
  const em *m = pcb->module.get();
  const arb *a = pcb->pcf_arb.get();
  if (m == nullptr || a == nullptr || rec == nullptr) return 0;
  const u32 len = a->max_len;
  if (inside(m->spec_off1, 1, len) && rec[m->spec_off1] == '1') return 1;
  const i32 off = static_cast<i32>(get_u32le(m->spec3));
  const u8 type = m->spec3[4];
  const u16 n = get_u16le(m->spec3 + 6);
  if (off < 0) return 0;
  if (!inside(off, n, len)) {
    sys_err(kModule, __LINE__, "pi_del() - delete guard count outside the record");
    return 0;
  }
  const u8 *p = rec + off;
  switch (type) {
    case ET_BIN:
      if (n == 1) return p[0] != 0;
      if (n == 2) return get_u16le(p) != 0;
      if (n == 4) return get_u32le(p) != 0;
      return 0;
    case ET_PD:
    case ET_PD_VAR:
      return pd_cmp(p, n, com->pd_0, 8) != 0;
    default:
      sys_err(kModule, __LINE__, "pi_del() - unexpected case switch");
      return 0;
  }
}

// ---- Updates ----

namespace {

// The stored record read again into the before image after a failed
// rewrite, held; the record buffer keeps the user's changes.
void reread_before(PCB *pcb, arb *a) {
  u8 *before = pcb->before_img.get();
  if (before == nullptr) return;
  const u32 status = a->status;
  u8 *rec = a->rec.get();
  // The read takes its key from the buffer: the record as it was read.
  a->rec = before;
  a->options =
      pcb->scroll.get() != nullptr ? static_cast<u16>(kHold | kAoById) : static_cast<u16>(kAoKeepId | kHold | kAoEqual);
  if (dyna_read(pcb, a)) {
    if (fi_blk *b = pcf_blk(pcb); b != nullptr) b->held = a;
  }
  a->rec = rec;
  a->status = status;
}

// The frame, image and child a cascade changes, put back on every way out.
struct saved_pos {
  PCB *pcb;
  ref32<void> frame, image, child;
  explicit saved_pos(PCB *p) : pcb(p), frame(p->cur_frame), image(p->cur_image), child(p->cur_child) {}
  ~saved_pos() {
    pcb->cur_frame = frame;
    pcb->cur_image = image;
    pcb->cur_child = child;
  }
  saved_pos(const saved_pos &) = delete;
  saved_pos &operator=(const saved_pos &) = delete;
};

invoc *child_invoc(u8 *child) { return reinterpret_cast<invoc *>(child + cchld_rec::kInvoc); }

// A cascaded child ended with the fatal status.
u8 child_fatal(PCB *pcb, arb *a) {
  end_status(pcb) = kPcfFileFailed;
  if (a != nullptr) a->status = kPcfChildFatal;
  ss_reset_sig_handler();
  return 0;
}

// Where a constraint descriptor's value lies, null when it names nothing.
const u8 *cns_datum(const u8 *d) {
  const u32 loc = get_u32le(d + cns_rec::kCdbLoc);
  const u8 *p = static_cast<const u8 *>(from_off(loc));
  if (p != nullptr && d[cns_rec::kCdbKind] != 0) p = static_cast<const u8 *>(from_off(get_u32le(p)));
  return p != nullptr ? p + get_u16le(d + cns_rec::kCdbSrcOff) : nullptr;
}

// Each constraint value of the child into its snapshot (or, with compare,
// whether a flagged one differs from it). False for a descriptor that
// reaches past the snapshot or names no datum: a damaged module.
bool cns_values(const invoc *inv, u8 *snap, bool compare, bool *differs) {
  const auto *desc = static_cast<const u8 *>(inv->cns_desc.get());
  if (desc == nullptr) return inv->cns_count == 0;
  for (u32 i = 0; i < inv->cns_count; ++i) {
    const u8 *d = desc + static_cast<size_t>(i) * cns_rec::kCdbLen;
    const u32 at = get_u16le(d + cns_rec::kCdbDataOff), n = get_u16le(d + cns_rec::kCdbLength);
    const u8 *v = cns_datum(d);
    if (v == nullptr || at + n > inv->cns_len) return false;
    if (!compare) {
      std::memcpy(snap + at, v, n);
    } else if (d[cns_rec::kCdbFlag] != 0 && std::memcmp(snap + at, v, n) != 0) {
      *differs = true;
      return true;
    }
  }
  return true;
}

u8 *snapshot_of(PCB *pcb, chld_ent &e, u16 len) {
  if (e.word == 0) {
    auto *b = static_cast<u8 *>(MM_ALLOC(pcb->pool.get() != nullptr ? pcb->pool.get() : mm_generic_pool(), len));
    std::memset(b, 0, len);
    e.word = to_off(b);
  }
  return static_cast<u8 *>(from_off(e.word));
}

void enter_child(PCB *pcb, u8 *child) {
  pcb->cur_child = child;
  const u32 frm = get_u32le(child + cchld_rec::kFrmSeq), img = get_u32le(child + cchld_rec::kImgSeq);
  const em *m = pcb->module.get();
  if (frm_ent *f = pcb_frames(pcb); f != nullptr && m != nullptr && frm <= m->frm_cnt)
    pcb->cur_frame = f[frm].frm.get();
  if (img_ent *i = pcb_images(pcb); i != nullptr && m != nullptr && img != 0 && img <= m->img_seq)
    pcb->cur_image = i[img].img.get();
}

// The change cascade of a rewrite: the record buffer holds the new record,
// the before image the old one. 1 when no child ended fatally.
u8 change_cascade(PCB *pcb, arb *a) {
  em *m = pcb->module.get();
  chld_ent *kids = pcb_children(pcb);
  if (kids == nullptr) return 1;
  saved_pos keep(pcb);
  u8 *rec = a != nullptr ? a->rec.get() : nullptr;
  u8 *before = pcb->before_img.get();
  u8 *after = pcb->rec2.get();
  const u32 len = a != nullptr ? a->max_len : 0;
  const u32 serial = trace_lvl(pcb, kTracePush, 0, kMsgChgCascade);
  trace_lvl(pcb, 0, 0, kMsgChgSnap);
  // Every way out leaves the new record in the buffer and the before image.
  auto finish = [&](u8 result) {
    trace_lvl(pcb, kTracePop, serial, 0);
    if (rec != nullptr && after != nullptr) std::memcpy(rec, after, len);
    if (before != nullptr && after != nullptr) std::memcpy(before, after, len);
    return result;
  };
  std::vector<u16> marked;
  for (u16 i = 1; i <= m->chld_cnt; ++i) {
    u8 *c = kids[i].chld.get();
    if (c == nullptr || c[cchld_rec::kMode] != kCascadeOnChange) continue;
    pcb->cur_child = c;
    chld_ep(pcb, c, 61);
    invoc *inv = child_invoc(c);
    if (inv->cns_len != 0 && !cns_values(inv, snapshot_of(pcb, kids[i], inv->cns_len), false, nullptr)) {
      sys_err(kModule, __LINE__, "pi_rewrite() - constraint past its values");
      return finish(child_fatal(pcb, a));
    }
    marked.push_back(i);
  }
  trace_lvl(pcb, kTracePop, serial + 1, kMsgChgCompare);
  if (rec != nullptr && before != nullptr) std::memcpy(rec, before, len);
  ep_fails(pcb, 11);
  for (u16 i : marked) {
    u8 *c = kids[i].chld.get();
    enter_child(pcb, c);
    chld_ep(pcb, c, 61);
    invoc *inv = child_invoc(c);
    u8 *snap = inv->cns_len != 0 ? static_cast<u8 *>(from_off(kids[i].word)) : nullptr;
    bool differs = false;
    if (snap != nullptr && !cns_values(inv, snap, true, &differs)) {
      sys_err(kModule, __LINE__, "pi_rewrite() - constraint past its values");
      return finish(child_fatal(pcb, a));
    }
    if (!differs) continue;
    inv->auto_mode = 1;
    inv->parent = pcb;
    inv->cns_vals = snap;
    pi_exec(inv);
    inv->auto_mode = 0;
    if (inv->end_status == kEndFatal) return finish(child_fatal(pcb, a));
    chld_ep(pcb, c, 62);
  }
  return finish(1);
}

// The delete cascade: each marked child deletes its records, then the
// current record is read again.
u8 delete_cascade(PCB *pcb, arb *a) {
  em *m = pcb->module.get();
  chld_ent *kids = pcb_children(pcb);
  if (kids == nullptr) return 1;
  saved_pos keep(pcb);
  const u32 serial = trace_lvl(pcb, kTracePush, 0, kMsgDelCascade);
  u8 result = 1;
  for (u16 i = 1; i <= m->chld_cnt && result != 0; ++i) {
    u8 *c = kids[i].chld.get();
    if (c == nullptr || c[cchld_rec::kFlagA6] == 0) continue;
    pcb->cur_child = c;
    chld_ep(pcb, c, 61);
    invoc *inv = child_invoc(c);
    inv->auto_mode = 2;
    inv->parent = pcb;
    pi_exec(inv);
    inv->auto_mode = 0;
    if (inv->end_status == kEndFatal) {
      result = child_fatal(pcb, a);
      break;
    }
    chld_ep(pcb, c, 62);
    if (a != nullptr) pi_read(pcb, kAoById);
  }
  trace_lvl(pcb, kTracePop, serial, 0);
  return result;
}

// A primary file that is not open (the process has one, but no access
// block): nothing can be added, changed or deleted; the call fails as a
// file statement on a file without an access block does.
bool pcf_not_open(PCB *pcb) {
  if (pcb->pcf_arb.get() != nullptr || pcf_blk(pcb) == nullptr) return false;
  end_status(pcb) = kIiNotOpen;
  return true;
}

}  // namespace

u8 pi_write(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  u8 *rec = a != nullptr ? a->rec.get() : nullptr;
  constraints(pcb, rec);
  if (ep_fails(pcb, 11)) {
    end_status(pcb) = kPcfEp11Failed;
    return 0;
  }
  if (ep_fails(pcb, 4)) {
    end_status(pcb) = kPcfEp4Failed;
    return 0;
  }
  constraints(pcb, rec);
  if (pcf_not_open(pcb)) return 0;
  if (a != nullptr) {
    pcf_stamp(pcb, rec, true);
    trace_rec(pcb, kMsgWrite, a);
    a->rec_len = write_len(pcb, a);
    a->options = 0;
    if (!dyna_write(pcb, a)) {
      trace_rec(pcb, a->status, a);
      end_status(pcb) = kPcfFileFailed;
      return 0;
    }
    CPY_RID(pcb, a);
    if (input(pcb) && pcb->mlog_owner.get() != nullptr) pcf_log_add(pcb);
    if (u8 *before = pcb->before_img.get(); before != nullptr) std::memcpy(before, rec, a->max_len);
    if (pcb->scroll.get() != nullptr && pi_add_tag_point != nullptr) pi_add_tag_point(pcb);
  }
  if (ep_fails(pcb, 5)) {
    end_status(pcb) = kPcfEp5Failed;
    return 0;
  }
  return 1;
}

u8 pi_rewrite(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  u8 *rec = a != nullptr ? a->rec.get() : nullptr;
  const bool automatic = pcb->inv.auto_mode != 0;
  constraints(pcb, rec);
  if (ep_fails(pcb, 11)) {
    end_status(pcb) = kPcfEp11Failed;
    return 0;
  }
  if (!automatic && ep_fails(pcb, 4)) {
    end_status(pcb) = kPcfEp4Failed;
    return 0;
  }
  constraints(pcb, rec);
  if (pcf_not_open(pcb)) return 0;
  if (a != nullptr) {
    pcf_stamp(pcb, rec, false);
    trace_rec(pcb, kMsgRewrite, a);
    fi_blk *b = pcf_blk(pcb);
    arb *held = b != nullptr ? b->held.get() : nullptr;
    bool ok = false;
    if (held != nullptr && held != a) {
      held->rec = rec;
      held->rec_len = write_len(pcb, a);
      held->options = 0;
      ok = dyna_rewrite(pcb, held) != 0;
      if (ok) {
        a->status = held->status;
        CPY_RID(pcb, held);
      }
    }
    if (!ok) {
      a->rec_len = write_len(pcb, a);
      a->options = 0;
      ok = dyna_rewrite(pcb, a) != 0;
      CPY_RID(pcb, a);
    }
    if (pcb->scroll.get() != nullptr && !automatic && pi_cur_tag_point != nullptr) pi_cur_tag_point(pcb);
    if (!ok) {
      trace_rec(pcb, a->status, a);
      end_status(pcb) = kPcfFileFailed;
      reread_before(pcb, a);
      return 0;
    }
    u8 *before = pcb->before_img.get();
    if (input(pcb) && pcb->mlog_owner.get() != nullptr && before != nullptr &&
        std::memcmp(before, rec, a->max_len) != 0)
      pcf_log_change(pcb);
    if (u8 *after = pcb->rec2.get(); after != nullptr) std::memcpy(after, rec, a->max_len);
  }
  const em *m = pcb->module.get();
  if (m != nullptr && m->chld_cnt != 0 && change_cascade(pcb, a) == 0) return 0;
  if (a != nullptr) {
    u8 *after = pcb->rec2.get();
    if (after != nullptr) std::memcpy(rec, after, a->max_len);
    if (u8 *before = pcb->before_img.get(); before != nullptr) std::memcpy(before, rec, a->max_len);
  }
  ep_fails(pcb, 11);
  if (!automatic && ep_fails(pcb, 5)) {
    end_status(pcb) = kPcfEp5Failed;
    return 0;
  }
  return 1;
}

u8 pi_del(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  // Before the cascade: no child's records go when the record cannot.
  if (pcf_not_open(pcb)) return 0;
  if (a != nullptr) {
    const u8 *op = pdf_byte(pcb, pdf::PDF5, pdf::kPdfOperationalPhase);
    if (op != nullptr && *op == kOpPhaseGuarded && pcf_del_guard(pcb, a->rec.get())) {
      end_status(pcb) = kPcfFileFailed;
      a->status = kPcfDelRefused;
      trace_rec(pcb, a->status, a);
      return 0;
    }
  }
  const em *m = pcb->module.get();
  if (m != nullptr && m->chld_cnt != 0 && delete_cascade(pcb, a) == 0) return 0;
  if (a != nullptr) {
    // The log is taken from the record as read, and written once the
    // deletion succeeded.
    // (a copy in the engine's region, where the conversions reach it).
    const bool log = input(pcb) && pcb->mlog_owner.get() != nullptr;
    u8 *gone = nullptr;
    if (log) {
      gone = static_cast<u8 *>(MM_ALLOC(pcb->pool.get() != nullptr ? pcb->pool.get() : mm_generic_pool(), a->max_len));
      std::memcpy(gone, a->rec.get(), a->max_len);
    }
    trace_rec(pcb, kMsgDelete, a);
    fi_blk *b = pcf_blk(pcb);
    arb *held = b != nullptr ? b->held.get() : nullptr;
    bool ok = false;
    if (held != nullptr && held != a) {
      held->options = 0;
      ok = dyna_del(pcb, held) != 0;
      if (!ok) a->status = held->status;
    }
    if (!ok) {
      a->options = 0;
      ok = dyna_del(pcb, a) != 0;
    }
    if (!ok) {
      if (gone != nullptr) mm_free(gone);
      end_status(pcb) = kPcfFileFailed;
      trace_rec(pcb, a->status, a);
      return 0;
    }
    if (gone != nullptr) {
      pcf_log_delete(pcb, gone);
      mm_free(gone);
    }
  }
  if (ep_fails(pcb, 5)) {
    end_status(pcb) = kPcfEp5Failed;
    return 0;
  }
  return 1;
}
