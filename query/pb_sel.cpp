// The first build of a query's pointer file: the sort prepared, the query
// module's Query Pre-execute and Post Execute code, the scan of the
// primary file that selects records (record security, the Query
// Pre-select and Post Select code, the compiled selection) and gives each
// its sort entry, the sort; in tag mode the records a scan tagged instead.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_fi.h"
#include "process/pc_rec.h"
#include "query/pb_bind.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"
#include "query/pb_key.h"
#include "query/pb_run.h"
#include "query/sp.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"

namespace {

using namespace velt;

constexpr const char *kModule = "PB_SEL";
constexpr u16 kEpPreSelect = 7, kEpPostSelect = 8, kEpPreExecute = 9, kEpPostExecute = 10;
constexpr u16 kTagPtrLen = 1029;

pb_run_blk *run_of(FQRY *q) { return static_cast<pb_run_blk *>(q->run.get()); }

// The collating table: message 524000 of the current language, or the
// byte order itself (logged once) when the message is missing or short.
void fill_coll(FQRY *q) {
  u8 *coll = static_cast<u8 *>(MM_ALLOC(q->pool.get(), 256));
  q->coll = coll;
  i32 cls = 0;
  len_str out{256, 0, reinterpret_cast<char *>(coll)};
  const u32 len = la_xlate(kPbMsgCollate, &out, &cls);
  if (len == 256 && cls == 0) return;
  for (u32 i = 0; i < 256; ++i) coll[i] = static_cast<u8>(i);
  static bool logged = false;
  if (logged) return;
  logged = true;
  std::snprintf(ut_dbg, sizeof ut_dbg, "message %u is no collating table: the byte order is used", kPbMsgCollate);
  la_sys_err(ut_dbg, 0);
}

// Prepares the sort at the first read: the built flag, and except in tag
// mode the run, distribution and merge blocks, the collating table, the
// run's capacity (at least one entry), heap and entry area.
void alloc_exec(FQRY *q) {
  q->built = 1;
  if (q->tag_mode) return;
  mm_pool_rec *pool = q->pool.get();
  auto *r = static_cast<pb_run_blk *>(MM_ALLOC(pool, sizeof(pb_run_blk)));
  auto *d = static_cast<pb_dist_blk *>(MM_ALLOC(pool, sizeof(pb_dist_blk)));
  auto *m = static_cast<pb_merge_blk *>(MM_ALLOC(pool, sizeof(pb_merge_blk)));
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  std::memset(static_cast<void *>(d), 0, sizeof *d);
  std::memset(static_cast<void *>(m), 0, sizeof *m);
  d->n = kPbWorkFiles;
  m->n = kPbWorkFiles;
  q->run = r;
  q->dist = d;
  q->merge = m;
  fill_coll(q);
  if (const char *env = std::getenv("VELT_RUN_MEM")) pb_run_mem = pb_parse_run_mem(env);
  r->entry_len = q->key_len + q->id_len;
  r->cap = q->key_len == 0 || r->entry_len == 0 ? 1 : pb_run_mem / r->entry_len;
  if (r->cap == 0) r->cap = 1;
  r->last = -1;
  std::snprintf(r->query, sizeof r->query, "%.3s%.30s", q->qry.inv.ap, q->qry.inv.name);
  r->heap = static_cast<u32 *>(MM_ALLOC(pool, r->cap * 4u));
  const u32 even = r->cap + (r->cap & 1u);
  r->area = static_cast<u8 *>(MM_ALLOC(pool, even * r->entry_len));
}

// Runs event code of the query module in the query process; false when
// the module has none.
bool run_ep(FQRY *q, u16 ep) {
  ii_call c{};
  return II_EXEC_PROC(&q->qry, ep, &c);
}

bool has_ep(FQRY *q, u16 ep) {
  const em *m = q->qry.module.get();
  return m != nullptr && m->ep[ep - 1].page != 0xFFFF;
}

// A tagged record's id into the pointer record, zeros after it; out of line,
// since the optimiser takes these copies into engine-region blocks for ones
// outside any object.
[[gnu::noinline]] void put_tag_id(u8 *rec, const u8 *tag, u32 tag_len) {
  std::memset(rec + kPtrId, 0, qtag_rec::kIdMax);
  if (tag_len > qtag_rec::kId)
    std::memcpy(rec + kPtrId, tag + qtag_rec::kId, std::min<u32>(tag_len - qtag_rec::kId, qtag_rec::kIdMax));
}

// Fills the pointer file from the records the scan tagged, consuming them.
void tag_fill(FQRY *q) {
  q->ptr_arb = open_wrk_fi(q, 0, true, true, true);
  arb *p = q->ptr_arb.get();
  mm_pool_rec *pool = q->pool.get();
  u8 *rec = static_cast<u8 *>(MM_ALLOC(pool, kTagPtrLen));
  std::memset(rec, 0, kTagPtrLen);
  put_u16le(rec + kPtrPrev, kPtrTagLevel);
  put_u16le(rec + kPtrNext, kPtrTagLevel);
  arb *t = q->qtag_arb.get();
  if (t != nullptr) {
    u8 *buf = static_cast<u8 *>(MM_ALLOC(pool, qtag_rec::kMax));
    t->rec = buf;
    t->key_num = 0;
    t->key_end = nullptr;
    t->options = kAoFirst;
    if (!fm_start(t) && t->status != kFsEof && t->status != kFsNotFound)
      pb_fatal(t->status, "can't start QTAG file", kModule, __LINE__);
    for (;;) {
      t->rec = buf;
      t->max_len = qtag_rec::kMax;
      t->options = kAoHold;
      if (!fm_rdnxt(t)) break;
      put_tag_id(rec, buf, t->rec_len);
      p->rec = rec;
      p->rec_len = static_cast<u16>(q->id_len + kPtrExtra);
      p->options = 0;
      if (!fm_write(p)) pb_fatal(p->status, "QTAG copy failed", kModule, __LINE__);
      t->options = 0;
      if (!fm_del(t)) pb_fatal(t->status, "QTAG delete failed", kModule, __LINE__);
    }
  }
  if (has_ep(q, kEpPostExecute)) run_ep(q, kEpPostExecute);
  if (t != nullptr) {
    if (!FM_CLOSE(t, 0)) pb_fatal(t->status, "can't close qtag", kModule, __LINE__);
    q->qtag_arb = nullptr;
  }
}

// The sort of the selection into the pointer file; 1 or the status that
// ends the step.
u32 sort_fill(FQRY *q, bool *mem) {
  arb *a = q->qry.pcf_arb.get();
  if (a == nullptr) {
    int n = 30;
    while (n > 0 && q->qry.inv.name[n - 1] == ' ') --n;
    std::snprintf(ut_dbg, sizeof ut_dbg, "query %.3s %.*s: the query has no primary file to select from", q->qry.inv.ap,
                  n, q->qry.inv.name);
    la_sys_err(ut_dbg, 0);
    return kPbNoQuery;
  }
  a->key_num = 0;
  a->key_end = nullptr;
  a->rrn = 0;
  a->options = kAoFirst;
  if (!fm_start(a)) return a->status;
  pb_run_blk *r = run_of(q);
  const u32 n = make_run(q);
  u32 st = 1;
  *mem = n < r->cap;
  if (*mem)
    single_run(q);
  else
    st = pb_distribute(q);
  if (st != 1) return st;
  (void)fm_release(a);
  if (has_ep(q, kEpPostExecute)) run_ep(q, kEpPostExecute);
  return 1;
}

// Reopens the built pointer file for reading at its first record. A disk
// pointer file is positioned first: the writes it gathered go out there,
// a failure being the status of its own access block.
void reopen_ptr(FQRY *q, bool mem) {
  const auto start = [](arb *p, const char *fail) {
    if (!pb_to_first(p) && p->status != kFsEof && p->status != kFsNotFound)
      pb_fatal(p->status, fail, kModule, __LINE__);
  };
  if (!mem) start(q->ptr_arb.get(), "bad pointer write");
  if (!FM_CLOSE(q->ptr_arb.get(), kAoKeepId))
    pb_fatal(q->ptr_arb->status, "can't close pointer file", kModule, __LINE__);
  q->ptr_arb = nullptr;
  arb *p = open_wrk_fi(q, 0, true, mem, false);
  start(p, "can't start ptr arb");
  q->ptr_arb = p;
}

struct build_args {
  FQRY *q;
  u32 status;
};

void build_body(build_args *b) {
  FQRY *q = b->q;
  alloc_exec(q);
  if (has_ep(q, kEpPreExecute)) run_ep(q, kEpPreExecute);
  bool mem = true;
  if (q->tag_mode) {
    tag_fill(q);
  } else {
    const u32 st = sort_fill(q, &mem);
    if (st != 1) {
      b->status = st;
      return;
    }
  }
  reopen_ptr(q, mem);
  b->status = 1;
}

}  // namespace

void pb_fatal(u32 status, const char *text, const char *module, u32 line) {
  checkstat(status, text, module, line);
  unwind_to_frame(status != 0 ? status : kFsUnexpected);
}

u32 pb_build_ptr(FQRY *q) {
  if (q->built) return q->ep_status != 0 ? q->ep_status : kPbNoQuery;
  build_args b{q, 0};
  const u32 end = MARK(kMarkNested, build_body, &b, clean_stub);
  const u32 st = end != kEndNormal ? end : b.status;
  if (st != 1 && q->ptr_arb) {
    // A failed build's pointer file holds part of the selection at most:
    // it goes, so that no later stream takes it for the result.
    (void)FM_CLOSE(q->ptr_arb.get(), kAoKeepId | kAoCloseDel);
    q->ptr_arb = nullptr;
  }
  if (st != 1 || !q->ptr_arb) q->ep_status = st != 1 ? st : kPbNoQuery;
  return q->ptr_arb ? st : q->ep_status;
}

namespace {

// The progress of the scan by one record; no call while none is shown.
inline void scanned(FQRY *q) {
  if (pb_show_progress) pb_upd_progress(1, q);
}

// What the scan's reads and tests of every record take from the query and
// its process, found once for a stretch of records.
struct scan {
  FQRY *q;
  PCB *p;
  arb *a;
  pb_run_blk *r;
  bool hold, pre, post, slct;
  // The read's options and lock wait; whether the id is the record's
  // address; whether the selection's kept tests are still to be checked
  // against its code in this stretch.
  u16 options;
  u32 wait;
  bool by_addr;
  mutable bool check_tests = true;
  u8 *include;
  const u8 *cancel;
  i32 cls_off;
  const u8 *prof;
  explicit scan(FQRY *query) : q(query), p(&query->qry), a(p->pcf_arb.get()), r(run_of(query)) {
    const em *m = p->module.get();
    hold = m != nullptr && m->qry_hold == '1';
    options = hold ? kAoHold | kAoHoldMode : 0;
    wait = hold ? kWaitForever : 0;
    by_addr = q->n_id_parts == 0 && q->id_len == 4;
    include = pi_pdf(p, pdf::PDF4, pdf::kPdfIncludeRecord + 1);
    cancel = pi_pdf(p, pdf::PDF2, pdf::kPdfCancelOk + 1);
    const auto *fi = static_cast<const fi_blk *>(p->pcf_blk.get());
    cls_off = fi != nullptr && fi->cfi ? ii_fi_secr(fi->cfi.get()) : -1;
    prof = p->prof.get();
    pre = has_ep(q, kEpPreSelect);
    post = has_ep(q, kEpPostSelect);
    slct = static_cast<u16>(q->slct_entry) != kPbNoSelection;
  }
  bool next(u8 *entry, pb_key_run *kr) const;
  // A break request ends the scan where CANCEL OK allows it, and is
  // cleared either way.
  void test_break() const {
    if (pi_loop_break(cancel != nullptr ? cancel + pdf::kPdfCancelOk : nullptr)) unwind_to_frame(kPbCancelled);
  }
};

bool scan::next(u8 *entry, pb_key_run *kr) const {
  const u32 k = q->key_len;
  for (;;) {
    // A break that a yield inside the last record's code took, then one
    // this yield takes.
    test_break();
    (void)ss_yield();
    test_break();
    a->options = options;
    a->lock_wait = wait;
    if (!fm_rdnxt(a)) {
      if (a->status == kFsEof) return false;
      if (a->status != kFsHeldHere && a->status != kFsHeldElsewhere) unwind_to_frame(a->status);
    }
    const u8 *rec = a->rec.get();
    u8 *id = entry + k;
    if (by_addr && a->rec_id.len >= 4) {
      std::memcpy(id, a->rec_id.str.get(), 4);  // a record address
    } else if (q->n_id_parts == 0) {
      std::memset(id, 0, q->id_len);
      std::memcpy(id, a->rec_id.str.get(), a->rec_id.len < q->id_len ? a->rec_id.len : q->id_len);
    } else {
      const auto *parts = reinterpret_cast<const pb_id_part *>(q->id_parts.get());
      for (u16 i = 0; i < q->n_id_parts; ++i) {
        std::memcpy(id, from_off(parts[i].data), parts[i].len);
        id += parts[i].len;
      }
    }
    if (prof != nullptr && cls_off >= 0 && !sp_rec_allowed(prof, cls_off, rec)) continue;
    if (include != nullptr) include[pdf::kPdfIncludeRecord] = ' ';
    if (pre) {
      run_ep(q, kEpPreSelect);
      if (include != nullptr && include[pdf::kPdfIncludeRecord] == '0') {
        ++q->n_ev_rejected;
        scanned(q);
        continue;
      }
    }
    if ((include == nullptr || include[pdf::kPdfIncludeRecord] != '1') && slct) {
      // The selection module is the query's own and stays loaded for the
      // scan: its entry is relocated at the first record only, and its
      // tests, kept beside it, are checked against its code at the first
      // record of each stretch.
      ii_call c{};
      if (r->slct_at != 0) {
        II_EXEC_REF(&q->slct, kEpPreSelect, &c, r->slct_at, r->slct_tests.get(), check_tests);
        check_tests = false;
      } else {
        const inst_addr e{static_cast<u16>(q->slct_entry), static_cast<u16>(q->slct_entry >> 16)};
        if (II_EXEC_MISC(&q->slct, kEpPreSelect, &c, e)) {
          r->slct_at = c.entry;
          r->slct_tests = ii_tests_new(q->pool.get());
        }
      }
      if (((c.tf >> 8) & 3) != 1) {
        ++q->n_sel_rejected;
        scanned(q);
        continue;
      }
    }
    if (post) {
      if (include != nullptr) include[pdf::kPdfIncludeRecord] = ' ';
      run_ep(q, kEpPostSelect);
      if (include != nullptr && include[pdf::kPdfIncludeRecord] == '0') {
        ++q->n_ev_rejected;
        scanned(q);
        continue;
      }
    }
    // The record's code may have yielded and taken a break.
    test_break();
    const u32 seq = ++q->n_selected;
    scanned(q);
    const pb_kpart *kp = q->parts.get();
    for (u32 i = 0; i < q->n_parts; ++i)
      pb_enc_part(kp[i], static_cast<const u8 *>(from_off(kp[i].data)), seq, kr, entry + kp[i].off);
    return true;
  }
}

}  // namespace

u32 pb_scan_into(FQRY *q, u8 *area, u32 stride, u32 most) {
  const scan s(q);
  pb_key_run kr{q->coll.get(), s.r->query, s.r->bad_date_logged};
  u32 n = 0;
  while (n < most && s.next(area + static_cast<size_t>(n) * stride, &kr)) {
    s.r->bad_date_logged = kr.bad_date_logged;
    ++n;
  }
  return n;
}

bool get_pcf_rec(u8 *entry, FQRY *q) { return pb_scan_into(q, entry, 0, 1) == 1; }
