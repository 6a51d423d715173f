// The read loops (BEGIN READ start, BEGIN READ, END READ) over a stream of
// their own, and SCAN with its SCAN TST comparisons.
//
// A loop's stream is attached to the file's primary access block with the
// pending BEGIN AT and END AT keys as its key range, and lives at the
// running process's pool scope; the loop_blk names it until the next start
// of the same loop detaches it, or until the loop reads past its range.
// The loop top is set from the start to the end of the range, and zeroed
// when the event point ends.
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_flow.h"
#include "interp/ii_int.h"
#include "interp/ii_ld.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "runtime/pi_cfi.h"

using namespace velt;

namespace {

// The scan-statement file: created at the base scope, its options.
constexpr u32 kScanOpts = 0x883;

loop_blk *loop_of(const ii_regs *r, u32 off) { return reinterpret_cast<loop_blk *>(ii_area(r, off)); }

u32 fi_scope(const fi_blk *fi) { return fi->own_scope != 0 ? fi->own_scope : fi->open_scope; }

// Detaches the loop's stream; the file's held stream goes with it.
void drop_stream(fi_blk *fi, loop_blk *lb) {
  arb *la = lb->loop_arb.get();
  if (la == nullptr) return;
  if (fi->held.get() == la) fi->held = nullptr;
  fm_detach(la);
  lb->loop_arb = nullptr;
}

// The loop's marker on the open-loop list, once per execution.
void push_loop(ii_regs *r, loop_blk *lb) {
  for (ii_open_loop *l = r->loops; l != nullptr; l = l->next)
    if (l->marker == &lb->top) return;
  auto *n = static_cast<ii_open_loop *>(MM_ALLOC(ii_pool, sizeof(ii_open_loop)));
  n->marker = &lb->top;
  n->next = r->loops;
  r->loops = n;
}

}  // namespace

// ---- BEGIN READ start ----

void rloc_beg_read_start(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {4, 8}); }

void inst_beg_read_start(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 4);
  loop_blk *lb = loop_of(r, 8);
  const u8 key = ii_u8(r, 16);
  const u16 pos = ii_u16(r, 14);
  arb *a = fi->fi_arb.get();
  const u32 scope = ii_proc_scope(c);
  drop_stream(fi, lb);
  if (a == nullptr) {
    err_handler(r, c, kIiNotOpen);
    return;
  }
  // The pending keys as the stream's range.
  SCB range{};
  const bool ranged = fi->beg_len != 0 || fi->end_len != 0;
  if (ranged) {
    range.type = kScbRange;
    range.range.key_num = key;
    range.range.lo_flags = fi->beg_opt;
    range.range.hi_flags = fi->end_cond;
    u8 *area = a->rec.get();
    if (fi->beg_len != 0) {
      range.range.lo = len_str{fi->beg_len, 0, reinterpret_cast<char *>(fi->beg_key.get())};
      range.range.lo_ext = area + pos + fi->beg_len - 1;
    }
    if (fi->end_len != 0) {
      range.range.hi = len_str{fi->end_len, 0, reinterpret_cast<char *>(fi->end_key.get())};
      range.range.hi_ext = area + pos + fi->end_len - 1;
    }
  }
  fm_att_req req{ranged ? &range : nullptr, nullptr};
  arb *la = FM_ATTACH(a, &req, scope);
  if (la == nullptr) {
    err_handler(r, c, kIiNotOpen);
    return;
  }
  la->rec = a->rec;
  la->max_len = a->max_len;
  lb->loop_arb = la;
  // A block that outlives the stream must not keep naming it.
  if (fi_scope(fi) < scope) {
    static constexpr u32 kNone = 0;
    ut_add_reset(scope, &lb->loop_arb, &kNone, 4);
    ut_add_reset(scope, &fi->held, &kNone, 4);
  }
  la->key_num = key;
  la->key = len_str{};
  la->key_end = nullptr;
  la->options = kAoFirst;
  fm_start(la);
  fi->beg_len = 0;
  fi->end_len = 0;
  fi->act_end_len = 0;
  PC_ADJUST(20, r);
  push_loop(r, lb);
  lb->top = to_off(r->pc);
}

// ---- BEGIN READ ----

void rloc_beg_read(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {4, 8}, {12}); }

void inst_beg_read(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 4);
  loop_blk *lb = loop_of(r, 8);
  arb *la = lb->loop_arb.get();
  if (la == nullptr) {
    err_handler(r, c, kIiNotOpen);
    return;
  }
  const u8 *cfi = ii_fi_cfi(c, fi);
  if (cfi == nullptr) ii_damage(c, r, "file block names no compiled file");
  const u16 opts = ii_u16(r, 16);
  bool ok;
  for (;;) {
    la->lock_wait = static_cast<u32>(r->lock_wait);
    la->options = opts;
    ok = fm_rdnxt(la) != 0;
    if (!ok || pi_chk_acc_secr(c->pcb, la->rec.get(), ii_fi_secr(cfi))) break;
  }
  if (ok) {
    if (opts & kAoHold) fi->held = la;
    return PC_ADJUST(20, r);
  }
  const u32 status = la->status;
  if (ii_lock_status(status) && r->timeout != nullptr) {
    r->pc = r->timeout;
    return;
  }
  r->pc = ii_ptr(r, 12);
  lb->top = 0;
  drop_stream(fi, lb);
  // The end of the range ends the loop quietly; another failure ends it
  // too, but says why.
  if (status != kFsEof) ii_fi_report(c, r, status, kFailError, cfi);
}

// ---- END READ ----

void rloc_end_read(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {4}); }

void inst_end_read(ii_call *c, ii_regs *r) {
  const loop_blk *lb = loop_of(r, 4);
  if (lb->top == 0) {
    err_handler(r, c, kIiLoopIdle);
    return;
  }
  r->pc = static_cast<u8 *>(from_off_nn(lb->top));
}

// ---- SCAN ----

void INIT_SCAN_STMT_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(sdb, 1, scan_stmt::kFile, 2, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  INIT_FDB(fdb, kClassMemory, scan_stmt::kLen, 0, kdb, 1);
  INIT_UNIQUE_PATH(fdb, "PI", "SC", 1);
}

namespace {

arb *scan_file(ii_call *c) {
  PCB *pcb = c->pcb;
  if (auto *a = static_cast<arb *>(pcb->cur_scan.get())) return a;
  struct {
    FDB fdb;
    KDB kdb;
    SDB sdb;
  } d{};
  INIT_SCAN_STMT_FDB(&d.fdb, &d.kdb, &d.sdb);
  if (!FM_CREATE(&d.fdb, com->base_scope, 0, kScanOpts, 0x0F, 0x0F))
    checkstat(d.fdb.status, "pif file create failed", "II", __LINE__);
  pcb->cur_scan = d.fdb.fi_arb.get();
  return d.fdb.fi_arb.get();
}

arb *scanb_file(ii_call *c) {
  em *m = c->pcb->module.get();
  if (arb *a = m->scanb.get()) return a;
  FDB fdb{};
  em_scanb_fdb(&fdb);
  if (!FM_CREATE(&fdb, m->pool_level != 0 ? m->pool_level : com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F))
    checkstat(fdb.status, "pif file create failed", "II", __LINE__);
  m->scanb = fdb.fi_arb.get();
  return fdb.fi_arb.get();
}

}  // namespace

void rloc_scan(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {4}, {8}); }

void inst_scan(ii_call *c, ii_regs *r) {
  const fi_blk *fi = ii_fi_of(r, 4);
  const u8 *cfi = ii_fi_cfi(c, fi);
  if (cfi == nullptr) ii_damage(c, r, "file block names no compiled file");
  arb *stmts = scan_file(c);
  arb *blocks = scanb_file(c);
  FDB fdb;
  ii_fi_fdb(c, fi, cfi, &fdb);
  fdb.options |= kFoJoin;
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), scan_stmt::kLen));
  std::memset(rec, 0, scan_stmt::kLen);
  std::memcpy(rec + scan_stmt::kFile, cfi + cfi_rec::kNum, 2);
  stmts->rec = rec;
  stmts->max_len = scan_stmt::kLen;
  stmts->key_num = 0;
  stmts->key = len_str{};
  stmts->key_end = nullptr;
  stmts->options = kAoEqual;
  if (!fm_read(stmts)) {
    std::memcpy(rec + scan_stmt::kFile, cfi + cfi_rec::kNum, 2);
    std::memcpy(rec + scan_stmt::kFiBlk, fi, sizeof *fi);
    std::memcpy(rec + scan_stmt::kPath, &fdb.path, sizeof fdb.path);
    put_u32le(rec + scan_stmt::kArea, 0);
    stmts->rec_len = scan_stmt::kLen;
    stmts->options = 0;
    if (!fm_write(stmts)) checkstat(stmts->status, "Bad write ", "II", __LINE__);
  }
  stmts->rec = nullptr;
  mm_free(rec);
  auto *at = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 4));
  std::memcpy(at, r->pc + 12, 4);
  blocks->rec = at;
  blocks->rec_len = 4;
  blocks->options = 0;
  if (!fm_write(blocks)) checkstat(blocks->status, "Bad scan bud write ", "II", __LINE__);
  blocks->rec = nullptr;
  mm_free(at);
  r->pc = ii_ptr(r, 8);
}

// ---- SCAN TST ----

void rloc_scan_tst(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {}, {4}); }

void inst_scan_tst(ii_call *, ii_regs *r) {
  if (std::memcmp(ii_reg(r, 0), ii_reg(r, 1), ii_u32(r, 8)) == 0) return PC_ADJUST(12, r);
  r->pc = ii_ptr(r, 4);
}
