// The suspend of a submitted process into its session file, the start of
// its background run, and the snapshots of a process's data areas.
#include "runtime/pi_susp.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_shr.h"

using namespace velt;

namespace {

constexpr char kModule[] = "pi_susp";
constexpr u16 kFdbLen = sizeof(FDB);
constexpr u32 kHundredthsPerDay = 8640000;
// Session ids tried past the clock's before the suspend gives up.
constexpr u32 kIdTries = 1000;

[[noreturn]] void fatal(u32 status, const char *text, u32 line) {
  checkstat(status, text, kModule, line);
  unwind_to_frame(kEndAbort);
}

// The session file while it is written: removed unless it was finished.
struct sess_out {
  arb *a = nullptr;
  bool done = false;
  ~sess_out() {
    if (a != nullptr && !done) FM_CLOSE(a, kAoCloseDel);
  }
};

void put(arb *a, const void *rec, u32 len, const char *fail, u32 line) {
  if (len > kSessRecMax || !stream_put(a, static_cast<const u8 *>(rec), static_cast<u16>(len)))
    fatal(len > kSessRecMax ? kFsRecLen : a->status, fail, line);
}

// The session id of the clock's moment, or of the next hundredth whose
// file does not exist yet: a pending session is never replaced.
void fresh_id(PCB *pcb, char *id8) {
  u32 stamp[2];
  if (pi_susp_clock_point != nullptr) {
    pi_susp_clock_point(stamp);
  } else {
    os_velt_time(stamp);
  }
  for (u32 i = 0; i < kIdTries; ++i) {
    pl_gen_nam(nullptr, stamp, id8);
    FDB f;
    pi_sess_fdb(&f, pcb->inv.ap, pcb->inv.ver, id8);
    if (!fm_locate(&f)) return;
    if (++stamp[1] >= kHundredthsPerDay) {
      stamp[1] = 0;
      ++stamp[0];
    }
  }
  fatal(kFsExisted, "can't create suspend file", __LINE__);
}

// The invocation's constraint block (type 4) on the scan chain, or null.
const pcf_scb_cns *cns_of(const PCB *pcb) {
  for (auto *b = static_cast<const pcf_scb *>(pcb->pcf_scb.get()); b != nullptr; b = b->next.get())
    if (b->type == kPcfScbCns) return reinterpret_cast<const pcf_scb_cns *>(b);
  return nullptr;
}

void put_header(arb *a, PCB *pcb) {
  u8 h[kSessHeadLen] = {};
  invoc v = pcb->inv;
  // The constraint words name storage of this run: the values travel in
  // the record after the header.
  pi_sess_invoc(&v);
  std::memcpy(h, &v, sizeof v);
  if (const u8 *pdf5 = pi_pdf(pcb, pdf::PDF5, pdf::kPdfProcessDatabaseLen))
    std::memcpy(h + kSessDb, pdf5 + pdf::kPdfProcessDatabase, 3);
  else
    std::memset(h + kSessDb, ' ', 3);
  u32 total = 0;
  const auto *desc = static_cast<const u8 *>(pcb->inv.cns_desc.get());
  for (u32 i = 0; desc != nullptr && i < pcb->inv.cns_count; ++i)
    total += get_u16le(desc + i * kCnsDescLen + kCnsDescLength);
  put_u32le(h + kSessCnsTotal, total);
  put(a, h, sizeof h, "SESSION write failed", __LINE__);
}

void put_constraints(arb *a, PCB *pcb) {
  const pcf_scb_cns *b = cns_of(pcb);
  const u32 n = b != nullptr ? b->count : 0;
  const u32 tlen = b != nullptr ? b->vals.len : 0;
  const u32 len = kSessCnsHead + n * kCnsMapLen + tlen;
  if (len > kSessRecMax) fatal(kFsRecLen, "SESSION write failed", __LINE__);
  // The stream takes the record's address: it lies in the region.
  auto *rec = static_cast<u8 *>(fm_zalloc(len));
  put_u16le(rec, static_cast<u16>(n));
  put_u16le(rec + 2, static_cast<u16>(tlen));
  if (n != 0) std::memcpy(rec + kSessCnsHead, b->map.get(), n * kCnsMapLen);
  if (tlen != 0) std::memcpy(rec + kSessCnsHead + n * kCnsMapLen, b->vals.str.get(), tlen);
  const bool ok = stream_put(a, rec, static_cast<u16>(len));
  mm_free(rec);
  if (!ok) fatal(a->status, "SESSION write failed", __LINE__);
}

u32 pool_scope(const PCB *pcb) {
  const mm_pool_rec *p = pcb->pool.get();
  return p != nullptr ? p->scope : com->base_scope;
}

void put_pending(arb *a, PCB *pcb) {
  if (qp_save_pend_point != nullptr) {
    qp_save_pend_point(a, pool_scope(pcb));
    return;
  }
  u8 end = 1;
  put(a, &end, 1, "SESSION write failed", __LINE__);
}

// The open session temporary files, each with its keys and records.
void put_temp_files(arb *sess) {
  FDB sf;
  KDB sk;
  SDB ss[7];
  INIT_STF_FDB(&sf, &sk, ss);
  if (!FM_CREATE(&sf, com->level, 50, kFoCreateOpen, 0x0F, 0x0F)) fatal(sf.status, "can't create stf file", __LINE__);
  arb *stf = sf.fi_arb.get();
  auto *rec = static_cast<FDB *>(fm_zalloc(kFdbLen));
  stf->rec = reinterpret_cast<u8 *>(rec);
  stf->max_len = kFdbLen;
  fm_find_fis(stf);
  for (;;) {
    stf->rec = reinterpret_cast<u8 *>(rec);
    stf->max_len = kFdbLen;
    stf->options = 0;
    if (!fm_rdnxt(stf)) break;
    FDB f = *rec;
    f.fi_arb = nullptr;
    f.status = f.sub_status = 0;
    if (!FM_OPEN(&f, com->level, f.options, f.access, f.share)) {
      if (f.status == kFsNoFile) continue;
      fatal(f.status, "can't open temp file", __LINE__);
    }
    arb *t = f.fi_arb.get();
    // The references mean nothing in another run.
    FDB out = f;
    out.kdb = nullptr;
    out.fi_arb = nullptr;
    out.status = out.sub_status = 0;
    put(sess, &out, kFdbLen, "can't write tmp fdb", __LINE__);
    if (f.key_cnt != 0) {
      const KDB *k = f.kdb.get();
      auto *kr = static_cast<KDB *>(fm_zalloc(f.key_cnt * sizeof(KDB)));
      for (u32 i = 0; i < f.key_cnt; ++i) {
        kr[i] = k[i];
        kr[i].sdb = nullptr;
      }
      const bool ok = stream_put(sess, reinterpret_cast<u8 *>(kr), static_cast<u16>(f.key_cnt * sizeof(KDB)));
      mm_free(kr);
      if (!ok) fatal(sess->status, "can't write tmp kdb", __LINE__);
      for (u32 i = 0; i < f.key_cnt; ++i)
        put(sess, k[i].sdb.get(), k[i].seg_cnt * sizeof(SDB), "can't write tmp sdb", __LINE__);
    }
    sess->status = 0;
    fm_save_fi(sess, t);
    if (sess->status != 0) fatal(sess->status, "can't write tmp file", __LINE__);
    if (!FM_CLOSE(t, 0)) fatal(t->status, "can't detach tmp arb", __LINE__);
  }
  mm_free(rec);
  stf->rec = nullptr;
  if (!FM_CLOSE(stf, kAoCloseDel)) fatal(stf->status, "can't close stf file", __LINE__);
}

// The records the PCB holds at the category, in key order.
std::vector<saa *> held(u8 cat, const PCB *pcb) {
  arb *a = pi_saa_arb[cat];
  if (a == nullptr) return {};
  return pi_held_saas(a, pcb);
}

void put_areas(arb *a, PCB *pcb) {
  char saas[sizeof kSessSaas];
  std::memcpy(saas, kSessSaas, sizeof saas);
  put(a, saas, sizeof saas, "can't write tmp fdb", __LINE__);
  for (u8 cat = 0; cat < kShareCats; ++cat) {
    u32 num = cat;
    put(a, &num, 4, "can't write shr_cat", __LINE__);
    for (saa *r : held(cat, pcb)) {
      put(a, r, saa_size(r->count), "can't write saa", __LINE__);
      for (u32 n = 1; n <= r->count; ++n) {
        const saa_ent *e = r->ent(n);
        if (!e->data && !e->link) continue;
        if (e->size == 0) {
          sys_err(kModule, __LINE__, "oops - no len");
          unwind_to_frame(kEndAbort);
        }
        if (e->data)
          put(a, e->data.get(), e->size, "can't write cur", __LINE__);
        else
          put(a, e->link.get(), e->size, "can't write anc", __LINE__);
      }
    }
  }
}

// The job's disposition from the submit fields of PDF0.
ss_job job_of(PCB *pcb) {
  ss_job job{};
  job.print_mode = -1;
  job.notify = ' ';
  job.start_day = -1;
  std::memset(job.priority, ' ', sizeof job.priority);
  std::memset(job.queue, ' ', sizeof job.queue);
  std::memset(job.user, ' ', sizeof job.user);
  std::memcpy(job.user, com->user_id, sizeof com->user_id);
  const u8 *p = pi_pdf(pcb, pdf::PDF0, pdf::kPdfSubmitStartDate + pdf::kPdfSubmitStartDateLen);
  if (p == nullptr) return job;
  // A mode that was never set (blank) is none.
  if (p[pdf::kPdfSubmitMode] != ' ') job.print_mode = static_cast<i8>(p[pdf::kPdfSubmitMode]);
  job.notify = static_cast<char>(p[pdf::kPdfSubmitNotify]);
  std::memcpy(job.priority, p + pdf::kPdfSubmitPriority, sizeof job.priority);
  std::memcpy(job.queue, p + pdf::kPdfSubmitQueue, sizeof job.queue);
  const i32 day = static_cast<i32>(get_u32le(p + pdf::kPdfSubmitStartDate));
  const i32 time = static_cast<i32>(get_u32le(p + pdf::kPdfSubmitStartDate + 4));
  // A start date of zeros or blanks is none.
  if (day != 0 && day != 0x20202020) {
    job.start_day = day;
    job.start_time = time;
  }
  return job;
}

// The snapshot walk: every area the PCB holds with data or a link, in the
// session file's order; fi_blk areas are left out.
template <class F>
void each_area(PCB *pcb, F &&f) {
  for (u8 cat = 0; cat < kShareCats; ++cat)
    for (saa *r : held(cat, pcb))
      for (u32 n = 1; n <= r->count; ++n) {
        saa_ent *e = r->ent(n);
        if ((!e->data && !e->link) || e->type == kLocCtl) continue;
        if (!f(e->data ? e->data.get() : e->link.get(), e->size)) return;
      }
}

// One area's copy into or out of the snapshot buffer (*at, *avail bytes
// left); the system error and nothing copied when it does not fit.
template <class B>
bool snap_copy(void *to, const void *from, u16 size, B **at, u32 *avail) {
  if (*avail < size) {
    sys_err(kModule, __LINE__, "pi_store_data() - too much data");
    return false;
  }
  std::memcpy(to, from, size);
  *at += size;
  *avail -= size;
  return true;
}

}  // namespace

void velt::pi_sess_invoc(invoc *v) {
  v->kind = kInvNew;
  v->submit = 0;
  v->surface1 = nullptr;
  v->surface2 = nullptr;
  v->parent = nullptr;
  v->cns_count = 0;
  v->cns_map = nullptr;
  v->cns_desc = nullptr;
  v->cns_len = 0;
  v->cns_vals = nullptr;
}

void velt::pi_sess_fdb(FDB *fdb, const char *ap, const char *ver, const char *id8) {
  INIT_FDB(fdb, kClassDisk, kSessRecMax, 1, nullptr, 0);
  char name[9];
  std::memcpy(name, id8, 8);
  name[8] = 0;
  INIT_SRC_PATH(fdb, "", "", name, kPathSess);
  std::memcpy(fdb->path.src_app, ap, 3);
  std::memcpy(fdb->path.src_ver, ver, 2);
  fdb->path.scope = 1;
  // A session file has no directory record: without these options a
  // locate in a run that did not write it answers "no such file", and a
  // pending session of another run would be taken over.
  fdb->options = kFoSysdirOpt | kFoNoDict | kFoScopedTmp;
}

void velt::pi_write_session(PCB *pcb, char *id8) {
  FDB f;
  for (u32 i = 0;; ++i) {
    fresh_id(pcb, id8);
    pi_sess_fdb(&f, pcb->inv.ap, pcb->inv.ver, id8);
    if (!FM_CREATE(&f, com->base_scope, 0, kFoSysdirOpt | kFoNoDict | kFoCreateOpen | kFoScopedTmp, 0x0F, 0))
      fatal(f.status, "can't create suspend file", __LINE__);
    if (f.status != kFsExisted) break;
    // Another run wrote a session under the id since it was found free:
    // its file stays as it is, and this session takes another id.
    FM_CLOSE(f.fi_arb.get(), kAoKeepId);
    if (i + 1 >= kIdTries) fatal(kFsExisted, "can't create suspend file", __LINE__);
  }
  sess_out out;
  out.a = f.fi_arb.get();
  // The file holds the process's data: its owner's alone.
  if (!ss_owner_only(&f.path)) fatal(kFsDenied, "can't create suspend file", __LINE__);
  put_header(out.a, pcb);
  put_constraints(out.a, pcb);
  put_pending(out.a, pcb);
  put_temp_files(out.a);
  put_areas(out.a, pcb);
  out.done = true;
  if (!FM_CLOSE(out.a, kAoKeepId)) {
    out.done = false;
    fatal(out.a->status, "can't close suspend file", __LINE__);
  }
}

u32 pi_suspend(PCB *pcb) {
  char id[8];
  pi_write_session(pcb, id);
  const ss_job job = job_of(pcb);
  if (os_submit(id, &job)) return kEndEnd;
  // Nobody would ever resume it: the file goes, and the submitter is told.
  FDB f;
  pi_sess_fdb(&f, pcb->inv.ap, pcb->inv.ver, id);
  if (!FM_SCRATCH(&f, kFoSysdirOpt | kFoNoDict | kFoScopedTmp))
    checkstat(f.status, "can't scratch suspend file", kModule, __LINE__);
  if (PCB *par = pcb->inv.parent.get(); par != nullptr && par->msg_lists[0])
    la_add_msg(3, par->msg_lists[0].get(), kMsgNoBackground, 0);
  return kEndAbort;
}

void pi_store_data(PCB *pcb, u8 *buf, u32 avail) {
  each_area(pcb, [&](const u8 *area, u16 size) { return snap_copy(buf, area, size, &buf, &avail); });
}

void pi_restore_data(PCB *pcb, const u8 *buf, u32 avail) {
  each_area(pcb, [&](u8 *area, u16 size) { return snap_copy(area, buf, size, &buf, &avail); });
}

void INIT_STF_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  INIT_FDB(fdb, kClassMemory, kFdbLen, 0, kdb, 1);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 7);
  init_sdb_func(&sdb[0], 1, 4, 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[1], 2, 7, 2, kStAlpha, kAscending);
  init_sdb_func(&sdb[2], 3, 9, 8, kStAlpha, kAscending);
  init_sdb_func(&sdb[3], 4, 17, 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[4], 5, 20, 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[5], 6, 23, 2, kStAlpha, kAscending);
  init_sdb_func(&sdb[6], 7, 25, 1, kStBinary, kAscending);
  INIT_UNIQUE_PATH(fdb, "PI", "ST", kPathData);
}

void velt::pi_susp_set_points() {
  pi_suspend_point = pi_suspend;
  pi_resume_point = pi_resume;
  pi_store_data_point = [](void *pcb, void *buf, u32 size) {
    pi_store_data(static_cast<PCB *>(pcb), static_cast<u8 *>(buf), size);
  };
  pi_restore_data_point = [](void *pcb, const void *buf, u32 size) {
    pi_restore_data(static_cast<PCB *>(pcb), static_cast<const u8 *>(buf), size);
  };
}
