// The query process: set-up, main routine, clean-up, the dialogs' children
// and the ELEMENT files the selection dialog reads.
#include "proctypes/qp.h"

#include <cstring>
#include <utility>

#include "core/com.h"
#include "core/invoc.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "query/pb.h"
#include "query/pb_susp.h"
#include "query/qp_pend.h"
#include "query/rt_scan.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_types.h"
#include "runtime/start.h"

using namespace velt;

namespace {

constexpr const char *kModule = "QP";
constexpr u32 kOpenHint = 50;
// Every specification record begins with the application id and name.
constexpr u16 kPrefix = 33;

u32 pool_scope(const PCB *pcb) {
  const mm_pool_rec *p = pcb->pool.get();
  return p != nullptr ? p->scope : com->level;
}

// The scope level of the holder of the process's category-7 areas: where
// its specification files and its suspend file are.
u32 spec_level(PCB *pcb) {
  PCB *h = pcb->holders[7].get();
  return pool_scope(h != nullptr ? h : pcb);
}

constexpr std::pair<const char *, void (*)(FDB *, KDB *, SDB *, u32)> kSpecFiles[] = {
    {"QPARM   ", INIT_QPARM_FDB},
    {"QSLCT   ", INIT_QSLCT_FDB},
    {"QSORT   ", INIT_QSORT_FDB},
    {"QTAG    ", INIT_QTAG_FDB},
};

mm_pool_rec *pool_of(PCB *pcb) { return pcb->pool.get() != nullptr ? pcb->pool.get() : mm_generic_pool(); }

u8 *zalloc(PCB *pcb, u32 n) {
  auto *p = static_cast<u8 *>(MM_ALLOC(pool_of(pcb), n));
  std::memset(p, 0, n);
  return p;
}

void child(qp_child *c, const char *ap, u8 type, const char *name, const char *file) {
  std::memcpy(c->ap, ap, 3);
  c->type = type;
  ut_cpy_fill(c->name, name, 30);
  ut_cpy_fill(c->file, file, 8);
}

// The settled query option of the process (slot 15), 1 when the module
// has no such slot.
u8 *option_field(PCB *pcb) { return pi_slot(pcb, kSlotQueryOption, 1); }
u8 query_option(PCB *pcb) {
  const u8 *o = option_field(pcb);
  return o != nullptr ? o[0] : kQoRebuild;
}

// The module's default option (a character or a byte).
u8 default_option(const em *m) {
  const u8 c = static_cast<u8>(m->opt91);
  return c >= '0' && c <= '9' ? static_cast<u8>(c - '0') : c;
}

u8 settle_option(PCB *pcb) {
  if (pcb->inv.auto_mode != 0) return kQoRebuild;
  u8 o = query_option(pcb);
  if (o == 0 || o == 0xFF) o = default_option(pcb->module.get());
  return o == kQoNone || o == kQoKeep || o == kQoKeep4 ? o : kQoRebuild;
}

// Fast reads hand back the stored record and leave the access block's
// record buffer pointing at it; these keep the buffer.
const u8 *peek_next(arb *a, u16 options) {
  u8 *const was = a->rec.get();
  const u8 *r = fm_rdnxt_fast(a, options);
  a->rec = was;
  return r;
}
const u8 *peek_read(arb *a, u16 options) {
  u8 *const was = a->rec.get();
  const u8 *r = fm_read_fast(a, options);
  a->rec = was;
  return r;
}

// The key prefix of the process's records.
u8 *prefix_of(const char *ap, const char *name) {
  auto *p = static_cast<u8 *>(fm_zalloc(kPrefix));
  std::memcpy(p, ap, 3);
  std::memcpy(p + 3, name, 30);
  return p;
}

// Positions the file before the process's first record (key 0, the
// prefix as a partial key): false when there is none.
bool start_own(arb *a, u8 *prefix) {
  u8 *const was = a->rec.get();
  PROTO_FULL(a, 0, prefix);
  a->key_end = prefix + kPrefix - 1;
  a->options = 0;
  const bool started = fm_start(a) != 0;
  a->rec = was;
  return started;
}
// The next record when it is still the process's.
const u8 *next_own(arb *a, const u8 *prefix, u16 options) {
  const u8 *r = peek_next(a, options);
  return r != nullptr && std::memcmp(r, prefix, kPrefix) == 0 ? r : nullptr;
}

bool start_first(arb *a) {
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  return fm_start(a) != 0;
}

// True when the module's first frame of the type takes part.
bool in_use(em *m, u8 type) {
  const u8 *f = find_cfrm(m, type, nullptr);
  return f != nullptr && f[kCfrmInUse] != 0;
}

// The frame's expression text (a relocated constant), blank padded.
void expression(em *m, u8 type, u8 *out) {
  std::memset(out, ' ', qparm_rec::kExprLen);
  const u8 *f = find_cfrm(m, type, nullptr);
  if (f == nullptr || !m->relocated) return;
  const u16 len = get_u16le(f + cfrm_rec::kTextLen);
  const u32 ref = get_u32le(f + cfrm_rec::kText);
  if (len == 0 || ref == 0) return;
  std::memcpy(out, from_off(ref), len < qparm_rec::kExprLen ? len : qparm_rec::kExprLen);
}

// The OPEN record of the process and application, held; null without one.
u8 *open_rec(PCB *pcb, const char *ap, u8 *proto, u16 options) {
  arb *a = qp_open_arb;
  std::memset(proto, 0, qp_open_rec::kLen);
  put_u32le(proto + qp_open_rec::kPcb, to_off(pcb));
  std::memcpy(proto + qp_open_rec::kAp, ap, 3);
  PROTO_FULL(a, 0, proto);
  return const_cast<u8 *>(peek_read(a, static_cast<u16>(kAoEqual | options)));
}

// Opens the application's ELEMENT file for the process once.
void open_dd(PCB *pcb, const char *ap) {
  auto *proto = static_cast<u8 *>(fm_zalloc(qp_open_rec::kLen));
  if (open_rec(pcb, ap, proto, 0) != nullptr) return;
  const char ver[3] = {IS_ZOZ_AP(ap) ? '0' : pcb->inv.ver[0], IS_ZOZ_AP(ap) ? '0' : pcb->inv.ver[1], 0};
  const char app[4] = {ap[0], ap[1], ap[2], 0};
  cat_file f(INIT_DELEM_FDB, app, ver);
  if (f.open(pool_scope(pcb), 0, 0x0F, 0x0F) != 1) return;
  put_u32le(proto + qp_open_rec::kArb, to_off(f.file()));
  proto[qp_open_rec::kFiller] = ' ';
  arb *a = qp_open_arb;
  a->rec = proto;
  a->rec_len = qp_open_rec::kLen;
  a->options = 0;
  if (!fm_write(a)) checkstat(a->status, "can't write open_proto", kModule, __LINE__);
  f.release();
}

}  // namespace

// ---- Start-up ----

void qp_init() {
  // The pending-query file and its sequential path are made beside the
  // OPEN file.
  qp_pend_init();
  if (qp_chld == nullptr) {
    qp_chld = static_cast<qp_children *>(MM_ALLOC(mm_generic_pool(), sizeof(qp_children)));
    child(&qp_chld->slct, "0LA", kTypeInput, "QSLCT EDIT", "QSLCT");
    child(&qp_chld->sort, "0LA", kTypeInput, "QSORT EDIT", "QSORT");
    child(&qp_chld->scan, "0LA", kTypeSubr, "SCAN", "");
  }
  FDB fdb{};
  KDB kdb{};
  SDB sdb[2]{};
  INIT_FDB(&fdb, kClassMemory, qp_open_rec::kLen, 0, &kdb, 1);
  fdb.org = kOrgKeyed;
  INIT_KDB(&kdb, 0, kAscending, 0, sdb, 2);
  init_sdb_func(&sdb[0], 1, qp_open_rec::kPcb, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[1], 2, qp_open_rec::kAp, 3, kStAlpha, kAscending);
  INIT_UNIQUE_PATH(&fdb, "QP", "OP", kPathData);
  // Made again when the start-up runs again.
  if (qp_open_arb != nullptr) FM_CLOSE(qp_open_arb, kAoCloseDel);
  qp_open_arb = nullptr;
  if (!FM_CREATE(&fdb, com->base_scope, kOpenHint, kFoCreateOpen, 0x0F, 0x0F) || fdb.fi_arb.get() == nullptr) {
    checkstat(fdb.status, "can't create open", kModule, __LINE__);
    return;
  }
  qp_open_arb = fdb.fi_arb.get();
}

// ---- The module ----

bool chk_refs() { return true; }

u8 *find_cfrm(em *m, u8 type, const u32 *num) {
  arb *a = m != nullptr && m->frm_cnt != 0 ? m->sub[kEmCfrm].get() : nullptr;
  if (a == nullptr || !start_first(a)) return nullptr;
  while (u8 *r = const_cast<u8 *>(peek_next(a, 0)))
    if (r[cfrm_rec::kType] == type && (num == nullptr || get_u32le(r + cfrm_rec::kNum) == *num)) return r;
  return nullptr;
}

void bld_qparm(em *m, u8 *q) {
  using namespace qparm_rec;
  std::memset(q, 0, kLen);
  std::memcpy(q + kAp, m->ap, 3);
  std::memcpy(q + kName, m->name, 30);
  std::memcpy(q + kVer, m->ver, 2);
  const u8 *sort = find_cfrm(m, kFrmSort, nullptr);
  put_u32le(q + kLimit, sort != nullptr ? get_u32le(sort + cfrm_rec::kSortLimit) : 0);
  expression(m, kFrmFixed, q + kExpr9);
  expression(m, kFrmSelect, q + kExpr8);
  const u8 *sel = find_cfrm(m, kFrmSelect, nullptr);
  q[kOpt] = sel != nullptr ? sel[kCfrmSelectOpt] : 0;
}

// ---- The specification files ----

arb *get_qfi_arb(PCB *pcb, const char *name) {
  u8 key[cfi_rec::kLen];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key + cfi_rec::kAp, "0LA", 3);
  std::memcpy(key + cfi_rec::kFile, name, 8);
  const u8 *cfi = pi_get_cfi(pcb->module.get(), key);
  const u32 slot = cfi != nullptr ? get_u32le(cfi + cfi_rec::kCtlIra) : 0;
  const auto *ref = slot != 0 ? static_cast<const u32 *>(from_off(slot)) : nullptr;
  auto *fi = ref != nullptr ? static_cast<fi_blk *>(from_off(*ref)) : nullptr;
  if (fi == nullptr || fi->fi_arb.get() == nullptr) pi_fail(kModule, __LINE__, "can't find qfi cfi", kEndFatal);
  // The files of the level where the query is pending, which the query
  // build reads: opened there (made when missing) in place of the file the
  // runtime bound, and kept in the file block for the rest of the run.
  arb *a = fi->fi_arb.get();
  const u32 level = spec_level(pcb);
  const log_path *path = fm_path(a);
  if (path != nullptr && path != fm_err_path && path->scope == level) return a;
  void (*init)(FDB *, KDB *, SDB *, u32) = nullptr;
  for (const auto &[n, f] : kSpecFiles)
    if (std::memcmp(n, name, 8) == 0) init = f;
  if (init == nullptr) pi_fail(kModule, __LINE__, "can't find qfi cfi", kEndFatal);
  cat_file f(init, level);
  if (!f.open(pool_scope(pcb), kFoScopedTmp, 0x0F, 0x0F)) {
    if (f.status() != kFsNoFile) checkstat(f.status(), "can't open QFI", kModule, __LINE__);
    cat_file c(init, level);
    if (!c.create(level, 10, kFoScopedTmp, 0x0F, 0x0F)) checkstat(c.status(), "can't create QFI", kModule, __LINE__);
    if (!f.open(pool_scope(pcb), kFoScopedTmp, 0x0F, 0x0F)) checkstat(f.status(), "can't open QFI", kModule, __LINE__);
  }
  arb *own = f.release();
  own->rec = zalloc(pcb, own->max_len);
  fi->fi_arb = own;
  return own;
}

void purge_qfi_recs(arb *a, const char *ap, const char *name) {
  u8 *prefix = prefix_of(ap, name);
  while (start_own(a, prefix) && next_own(a, prefix, kAoHold) != nullptr) {
    a->options = 0;
    if (!fm_del(a)) {
      checkstat(a->status, "purge failed", kModule, __LINE__);
      return;
    }
  }
}

bool copy_qfi(arb *dst, arb *src) {
  if (src == nullptr) return true;
  if (dst == nullptr) pi_fail(kModule, __LINE__, "NULL dst file", kEndFatal);
  if (!start_first(src)) {
    if (src->status == kFsEof || src->status == kFsNotFound) return true;
    checkstat(src->status, "can't start source file", kModule, __LINE__);
    return false;
  }
  u8 *buf = dst->rec.get();
  u8 *const was = src->rec.get();
  const u16 was_max = src->max_len;
  for (;;) {
    src->rec = buf;
    src->max_len = dst->max_len;
    src->options = 0;
    const bool got = fm_rdnxt(src) != 0;
    src->rec = was;
    src->max_len = was_max;
    if (!got) return src->status == kFsEof;
    dst->rec = buf;
    dst->rec_len = src->rec_len;
    dst->options = 0;
    if (!fm_write(dst)) {
      if (dst->status != kFsDupKey) checkstat(dst->status, "bad QFI write", kModule, __LINE__);
      return false;
    }
  }
}

// ---- Set-up, main routine, clean-up ----

void qp_setup(PCB *pcb, void **) {
  em *m = pcb->module.get();
  arb *qparm = get_qfi_arb(pcb, "QPARM   ");
  arb *qslct = get_qfi_arb(pcb, "QSLCT   ");
  arb *qsort = get_qfi_arb(pcb, "QSORT   ");
  const u8 opt = settle_option(pcb);
  if (u8 *o = option_field(pcb)) o[0] = opt;
  const char *ap = pcb->inv.ap, *name = pcb->inv.name;
  auto purge = [&] {
    purge_qfi_recs(qslct, ap, name);
    purge_qfi_recs(qsort, ap, name);
    purge_qfi_recs(qparm, ap, name);
  };
  if (opt == kQoNone) {
    purge();
    pb_cleanup(pcb, ap, name);
    return;
  }
  if (opt == kQoKeep || opt == kQoKeep4) {
    // This process's own record: the file holds those of every query
    // process of the level.
    u8 *proto = zalloc(pcb, qparm_rec::kLen);
    std::memcpy(proto + qparm_rec::kAp, ap, 3);
    std::memcpy(proto + qparm_rec::kName, name, 30);
    PROTO_FULL(qparm, 0, proto);
    if (peek_read(qparm, kAoEqual) != nullptr) return;
    if (qparm->status != kFsNotFound && qparm->status != kFsEof)
      checkstat(qparm->status, "QPARM start failed", kModule, __LINE__);
  }
  purge();
  if (!copy_qfi(qslct, m->sub[kEmQslct].get())) checkstat(qslct->status, "QSLCT copy failed", kModule, __LINE__);
  if (!copy_qfi(qsort, m->sub[kEmQsort].get())) checkstat(qsort->status, "QSORT copy failed", kModule, __LINE__);
  u8 *rec = zalloc(pcb, qparm_rec::kLen);
  bld_qparm(m, rec);
  qparm->rec = rec;
  qparm->rec_len = qparm_rec::kLen;
  qparm->options = 0;
  if (!fm_write(qparm)) checkstat(qparm->status, "QPARM copy failed", kModule, __LINE__);
}

void qp_exec(PCB *pcb) {
  if (query_option(pcb) == kQoNone) unwind_to_frame(kEndEnd);
  chk_refs();
  em *m = pcb->module.get();
  if (m->qry_opt == '1') {
    const u32 st = qp::scan(pcb);
    if (st == kEndAbort || st == kEndFatal) unwind_to_frame(st);
    return;
  }
  const bool slct = in_use(m, kFrmSelect), sort = in_use(m, kFrmSort);
  const qp_children &c = *qp_chld;
  u32 st = pcb->inv.end_status;
  do {
    if (slct) {
      open_dds(pcb);
      st = qp::invoc_chld(pcb, c.slct.ap, c.slct.name, c.slct.type, 0, pcb->inv.query_opt, c.slct.file);
      pcb->inv.end_status = st;
      close_dds(pcb);
      if (st == kEndAbort || st == kEndPrevious || st == kEndFatal) break;
    }
    if (sort) {
      st = qp::invoc_chld(pcb, c.sort.ap, c.sort.name, c.sort.type, 0, slct ? 1 : pcb->inv.query_opt, c.sort.file);
      pcb->inv.end_status = st;
      if (st == kEndAbort || st == kEndFatal) break;
    }
    // PREVIOUS ACTIVITY in the sort dialog goes back to the selection
    // dialog; without one there is nothing to go back to.
  } while (slct && st == kEndPrevious);
  unwind_to_frame(st == 0 ? kEndNormal : st);
}

void qp_auto(PCB *) {}

u32 qp_cleanup(PCB *pcb, void *) {
  // An unwound dialog left its ELEMENT files open and their OPEN records,
  // which a later process at this PCB's address would take as its own.
  close_dds(pcb);
  if (query_option(pcb) != kQoNone) suspend(pcb);
  return 0;
}

// ---- Children ----

namespace {

// The record-area number of 0LA's file (8 characters) in its FILE design
// record; 0 when that cannot be read.
u32 file_ano(const char *file) {
  cat_file design(INIT_DFI_FDB, "0LA", "00");
  if (design.open(com->level, 0xC00, 1, 0x0F) != 1) return 0;
  u8 d[dfile::kLen];
  std::memset(d, ' ', sizeof d);
  std::memcpy(d + dfile::kName, file, 8);
  return pc_read_key(design.file(), 0, d, sizeof d) ? get_u32le(d + dfile::kRecAno) : 0;
}

// The child's primary stream restricted to the query process's records of
// 0LA's specification file: one constraint on the application and name
// that begin each record.
void restrict_to_caller(PCB *pcb, invoc *inv, const char *file) {
  const u32 ano = file_ano(file);
  // Unrestricted, the dialog would show and change every query process's
  // statements: it does not run.
  if (ano == 0) pi_fail(kModule, __LINE__, "can't find the specification file's design", kEndFatal);
  u8 *vals = zalloc(pcb, kPrefix);
  std::memcpy(vals, pcb->inv.ap, 3);
  std::memcpy(vals + 3, pcb->inv.name, 30);
  u8 *desc = zalloc(pcb, kCnsDescLen);
  put_u32le(desc + kCnsDescRef, to_off(vals));
  put_u16le(desc + kCnsDescLength, kPrefix);
  desc[kCnsDescKeep] = 1;
  u8 *map = zalloc(pcb, kCnsMapLen);
  put_u16le(map + cns_rec::kMapLength, kPrefix);
  inv->cns_count = 1;
  inv->cns_desc = desc;
  inv->cns_map = map;
  inv->cns_len = kPrefix;
  inv->cns_vals = vals;
  std::memcpy(inv->cns_ap, "0LA", 3);
  inv->cns_fi = ano;
}

}  // namespace

u32 velt::qp::invoc_chld(PCB *pcb, const char *ap, const char *name, u8 type, u8 kind, u8 option, const char *file) {
  auto *inv = reinterpret_cast<invoc *>(zalloc(pcb, sizeof(invoc)));
  *inv = pi_invoc;
  if (kind == 0) {
    inv->surface1 = pcb->inv.surface1;
    inv->surface2 = pcb->inv.surface2;
  }
  std::memcpy(inv->ap, ap, 3);
  std::memcpy(inv->ver, "00", 2);
  std::memcpy(inv->name, name, 30);
  inv->type = type;
  inv->kind = kind;
  inv->parent = pcb;
  inv->query_opt = option;
  inv->end_status = 0;
  if (file != nullptr && !ut_is_all(file, ' ', 8)) restrict_to_caller(pcb, inv, file);
  pi_exec(inv);
  return inv->end_status;
}

u32 velt::qp::scan(PCB *pcb) {
  const qp_child &s = qp_chld->scan;
  return invoc_chld(pcb, s.ap, s.name, s.type, 0, pcb->inv.query_opt);
}

// ---- ELEMENT files ----

void open_dds(PCB *pcb) {
  if (qp_open_arb == nullptr) qp_init();
  if (qp_open_arb == nullptr) return;
  char ap[3] = {'0', 'L', 'A'};
  open_dd(pcb, ap);
  arb *qslct = get_qfi_arb(pcb, "QSLCT   ");
  u8 *prefix = prefix_of(pcb->inv.ap, pcb->inv.name);
  if (start_own(qslct, prefix)) {
    while (const u8 *r = next_own(qslct, prefix, 0)) {
      if (ut_is_all(reinterpret_cast<const char *>(r + qslct_rec::kAp2), ' ', 3))
        std::memcpy(ap, r + qslct_rec::kAp1, 3);
      if (!ut_is_all(ap, ' ', 3)) open_dd(pcb, ap);
    }
  }
  start_first(qslct);
}

void close_dds(PCB *pcb) {
  arb *a = qp_open_arb;
  if (a == nullptr) return;
  auto *proto = static_cast<u8 *>(fm_zalloc(qp_open_rec::kLen));
  for (;;) {
    std::memset(proto, 0, qp_open_rec::kLen);
    put_u32le(proto + qp_open_rec::kPcb, to_off(pcb));
    PROTO_FULL(a, 0, proto);
    a->options = 0;
    if (!fm_start(a)) return;
    const u8 *r = peek_next(a, kAoHold);
    if (r == nullptr || get_u32le(r + qp_open_rec::kPcb) != to_off(pcb)) return;
    if (auto *el = static_cast<arb *>(from_off(get_u32le(r + qp_open_rec::kArb)))) FM_CLOSE(el, 0);
    a->options = 0;
    if (!fm_del(a)) {
      checkstat(a->status, "can't delete open record", kModule, __LINE__);
      return;
    }
  }
}

// ---- Registration ----

void velt::qp_register() {
  pi_types[kTypeQuery].setup = qp_setup;
  pi_types[kTypeQuery].exec = qp_exec;
  pi_types[kTypeQuery].auto_exec = qp_auto;
  pi_types[kTypeQuery].cleanup = qp_cleanup;
  start_init_points[kInitQueries] = qp_init;
  qp_pend_register();
  // A scan's query tags go into the QTAG file the build reads.
  rt_qtag_file_point = [](PCB *pcb) { return get_qfi_arb(pcb, "QTAG    "); };
}
