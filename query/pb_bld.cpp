// The query build: a query process's suspend file, its specification
// files and the compiled selection and sort made into a built query; the
// specification copies a built query was made from, and the test whether
// the query's specification still equals them.
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "query/pb_bind.h"
#include "query/pb_drv.h"
#include "query/pb_parse.h"
#include "query/pb_qfi.h"
#include "query/pb_slct.h"
#include "query/pb_sort.h"
#include "query/pb_susp.h"
#include "runtime/pi_pcb.h"

namespace {

using namespace velt;

constexpr const char *kModule = "PB";

bool start_first(arb *a) {
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  return fm_start(a) != 0;
}

// The records of a restricted path from its first, in key order, copied
// into an array of n records of len bytes from the pool (null for none).
u8 *copy_all(arb *a, u16 len, mm_pool_rec *pool, u32 *n, const char *start_fail) {
  *n = 0;
  if (!start_first(a)) {
    if (a->status != kFsEof && a->status != kFsNotFound) checkstat(a->status, start_fail, kModule, __LINE__);
    return nullptr;
  }
  u32 count = 0;
  while (fm_rdnxt_fast(a, 0) != nullptr) ++count;
  if (count == 0 || !start_first(a)) return nullptr;
  auto *out = static_cast<u8 *>(MM_ALLOC(pool, count * len));
  u32 i = 0;
  while (i < count) {
    const u8 *r = fm_rdnxt_fast(a, 0);
    if (r == nullptr) break;
    std::memcpy(out + i * len, r, len);
    ++i;
  }
  *n = i;
  return out;
}

// Whether the path's records from its first are the n copies, and no more.
bool same_records(arb *a, const u8 *copies, u32 n, u16 len) {
  if (!start_first(a)) return n == 0;
  for (u32 i = 0; i < n; ++i) {
    const u8 *r = fm_rdnxt_fast(a, 0);
    if (r == nullptr || std::memcmp(r, copies + i * len, len) != 0) return false;
  }
  return fm_rdnxt_fast(a, 0) == nullptr;
}

void close_qfi(arb *a, const char *fail) {
  if (a != nullptr && !FM_CLOSE(a, 0)) checkstat(a->status, fail, kModule, __LINE__);
}

}  // namespace

void copy_specs(FQRY *q, const pb_qfi_blk *files) {
  arb *parm = files->qparm;
  if (!start_first(parm)) {
    checkstat(parm->status, "can't start qparm file", kModule, __LINE__);
    return;
  }
  const u8 *p = fm_rdnxt_fast(parm, 0);
  if (p == nullptr) {
    checkstat(parm->status, "can't read qparm", kModule, __LINE__);
    return;
  }
  std::memcpy(q->qparm, p, qparm_rec::kLen);
  u32 n = 0;
  q->qsorts = copy_all(files->qsort, qsort_rec::kLen, q->pool.get(), &n, "can't start qsort");
  q->n_qsorts = n;
  q->qslcts = copy_all(files->qslct, qslct_rec::kLen, q->pool.get(), &n, "can't start qslct");
  q->n_qslcts = n;
}

bool pb_compatible(FQRY *q, const fscb *rst) {
  const rst_query &r = rst->query;
  arb *parm = open_qfi(r.word, com->level, "QPARM   ", r.app, r.proc);
  arb *slct = open_qfi(r.word, com->level, "QSLCT   ", r.app, r.proc);
  arb *sort = open_qfi(r.word, com->level, "QSORT   ", r.app, r.proc);
  bool same = parm != nullptr && slct != nullptr && sort != nullptr;
  if (same) {
    const u8 *p = start_first(parm) ? fm_rdnxt_fast(parm, 0) : nullptr;
    if (p == nullptr) {
      checkstat(parm->status, "can't read QPARM", kModule, __LINE__);
      same = false;
    } else {
      same = std::memcmp(p, q->qparm, qparm_rec::kLen) == 0 &&
             same_records(slct, q->qslcts.get(), q->n_qslcts, qslct_rec::kLen) &&
             same_records(sort, q->qsorts.get(), q->n_qsorts, qsort_rec::kLen);
    }
  }
  close_qfi(parm, "can't close qparm");
  close_qfi(slct, "can't close qslct");
  close_qfi(sort, "can't close qsort");
  return same;
}

namespace {

void log_build(const rst_query &r, const char *what) {
  int n = 30;
  while (n > 0 && r.proc[n - 1] == ' ') --n;
  std::snprintf(ut_dbg, sizeof ut_dbg, "query %.3s %.*s: %s", r.app, n, r.proc, what);
  la_sys_err(ut_dbg, 0);
}

// The cause of a selection that does not compile: its status, and for an
// expression that does not parse the offset of the character not accepted.
void log_selection(FQRY *q, const rst_query &r, arb *parm) {
  char what[160];
  std::snprintf(what, sizeof what, "the selection does not compile (%u)", q->ep_status);
  const u8 *rec = start_first(parm) ? fm_rdnxt_fast(parm, 0) : nullptr;
  const struct {
    const char *name;
    u32 at;
  } exprs[] = {{"fixed", qparm_rec::kExpr9}, {"user", qparm_rec::kExpr8}};
  for (const auto &e : exprs) {
    u32 st = 0, off = 0;
    if (rec != nullptr &&
        !pb_valid_expr(&q->qry, reinterpret_cast<const char *>(rec + e.at), qparm_rec::kExprLen, &st, &off))
      std::snprintf(what, sizeof what, "the %s selection expression does not compile: %u at offset %u", e.name, st,
                    off);
  }
  log_build(r, what);
}

}  // namespace

bool cns_pcf(FQRY *q, pcf_scb_qry *qry, pcf_scb_cns *cns, SCB *chain, arb *base) {
  PCB *p = &q->qry;
  SCB *rest = chain;
  while (rest != nullptr && rest->type == kScbQuery) rest = rest->next.get();
  SCB *const parts[] = {reinterpret_cast<SCB *>(qry), reinterpret_cast<SCB *>(cns), rest};
  SCB *head = nullptr;
  SCB *last = nullptr;
  for (SCB *e : parts) {
    if (e == nullptr) continue;
    if (last != nullptr)
      last->next = e;
    else
      head = e;
    last = e;
  }
  if (last != nullptr && last != rest) last->next = nullptr;
  // A refined query reads its primary file through the old query's path.
  // Further restrictions there would be attached on the file itself and
  // lose the old query's selection, delivering records it never selected:
  // such a refine is refused, the old query kept.
  if (base != nullptr && head != nullptr) {
    velt::sys_err(kModule, __LINE__, "cns_pcf() - a refined query cannot restrict its primary file again");
    return false;
  }
  const bool id_is_pcf = q->id_arb == p->pcf_arb;
  // A given path reads into the query process's record area.
  if (base != nullptr && p->pcf_arb) base->rec = p->pcf_arb->rec;
  if (head == nullptr) {
    if (base == nullptr) return true;
    if (p->pcf_arb && !fm_detach(p->pcf_arb.get()))
      checkstat(p->pcf_arb->status, "can't detach pcf", kModule, __LINE__);
    p->pcf_arb = base;
    if (id_is_pcf) q->id_arb = base;
    return true;
  }
  arb *from = p->pcf_arb.get();
  if (from == nullptr) return true;
  fm_att_req req = *fm_fad;
  req.scb = head;
  arb *n = FM_ATTACH(from, &req, q->level);
  if (n == nullptr) {
    checkstat(from->status, "can't constrain pcf", kModule, __LINE__);
    return false;
  }
  n->key_num = from->key_num;
  n->rec = from->rec;
  if (p->pcf_arb && !fm_detach(p->pcf_arb.get())) checkstat(p->pcf_arb->status, "can't detach pcf", kModule, __LINE__);
  p->pcf_arb = n;
  if (id_is_pcf) q->id_arb = n;
  return true;
}

FQRY *pb_bld_fqry(const fscb *rst, arb *base, u32 qry_id, SCB *chain) {
  const rst_query &r = rst->query;
  mm_pool_rec *pool = mm_create_pool(nullptr, r.word);
  auto *q = static_cast<FQRY *>(MM_ALLOC(pool, sizeof(FQRY)));
  std::memset(static_cast<void *>(q), 0, sizeof *q);
  q->pool = pool;
  q->level = r.word;
  mm_pool_rec *work = mm_create_pool(nullptr, com->level);
  auto *b = static_cast<pb_bld *>(MM_ALLOC(work, sizeof(pb_bld)));
  std::memset(static_cast<void *>(b), 0, sizeof *b);
  b->files.pool = work;
  if (qry_id != 0) {
    q->qry_id = qry_id;
  } else {
    q->qry_id = pb_qry_id;
    pb_qry_id += 20;
  }
  q->bld = b;
  // Everything the build took, given back once when it fails.
  bool given_back = false;
  auto fail = [&](const char *what) -> FQRY * {
    if (given_back) return nullptr;
    given_back = true;
    if (what != nullptr) log_build(r, what);
    close_qfi(b->files.qparm, "can't close qparm");
    close_qfi(b->files.qsort, "can't close qsort");
    close_qfi(b->files.qslct, "can't close qslct");
    close_qfi(b->files.qtag, "can't close qtag");
    q->qtag_arb = nullptr;
    pb_unload(q);
    // The selection module's compile, ended for its temporary files.
    if (q->slct.module) pc_cmpl_finish(&b->pc);
    pb_drop_slct(q);
    mm_destroy_pool(work);
    mm_destroy_pool(pool);
    return nullptr;
  };
  pcf_scb_cns *cns = nullptr;
  pcf_scb_qry *qry = nullptr;
  // A system error cancelled unwinds through the build (through its
  // clean-up too): what it took goes back first.
  try {
    if (!read_suspend(q, rst, &cns, &qry)) return fail(nullptr);
    if (!q->id_arb) return fail("the file the query delivers is not open");
    b->files.qparm = open_qfi(r.word, q->level, "QPARM   ", r.app, r.proc);
    b->files.qslct = open_qfi(r.word, q->level, "QSLCT   ", r.app, r.proc);
    b->files.qsort = open_qfi(r.word, q->level, "QSORT   ", r.app, r.proc);
    b->files.qtag = open_qfi(r.word, q->level, "QTAG    ", r.app, r.proc);
    q->qtag_arb = b->files.qtag;
    if (b->files.qparm == nullptr || b->files.qslct == nullptr || b->files.qsort == nullptr)
      return fail("the specification files do not open");
    if (!cmpl_slct(q)) {
      log_selection(q, r, b->files.qparm);
      return fail(nullptr);
    }
    if (!cmpl_sort(q)) return fail("the sort does not compile");
    pc_cmpl_finish(&b->pc);
    q->slct.msg_lists[0] = q->qry.msg_lists[0];
    q->slct.msg_lists[1] = q->qry.msg_lists[1];
    if (!rloc_qry(q)) return fail("the selection does not relocate");
    if (!cns_pcf(q, qry, cns, chain, base)) return fail("the primary file cannot be restricted");
  } catch (const velt::unwind &) {
    fail(nullptr);
    throw;
  }
  copy_specs(q, &b->files);
  pb_add_fqry(q);
  close_qfi(b->files.qparm, "can't close qparm");
  close_qfi(b->files.qsort, "can't close qsort");
  close_qfi(b->files.qslct, "can't close qslct");
  mm_destroy_pool(work);
  q->bld = nullptr;
  return q;
}
