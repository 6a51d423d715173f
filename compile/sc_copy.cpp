// COPY, VERIFY and PRINT. COPY compiles the statements of a subroutine
// process inline, under the COPY statement's condition columns, recording
// the process in the module's CLIB subfile and the chain of COPYs being
// compiled in RECURSE. VERIFY expands a field's range limits into IF, AND
// and OR tests before its VFY; PRINT loads a field and its positions.
#include <cstring>
#include <string>
#include <vector>

#include "compile/sc_ctl.h"
#include "compile/sc_set.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "process/em.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::get_u16le;
using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

namespace {

constexpr const char *kModule = "SCMISC";
constexpr u32 kMsgCopy = 101180;
constexpr u32 kMsgVfy = 101570;  // VERIFY and PRINT
constexpr u32 kMsgFailOpt = 102630;
constexpr u32 kMsgUnknownAp = 101910;
constexpr u32 kMsgNoElement = 102070;
constexpr u32 kDupKey = 200170;
constexpr u16 kMaxNesting = 50;
constexpr u8 kSubr = 6;
constexpr u8 kVfyAll = 3;
constexpr u8 kPrintEp = 21;
constexpr u16 kVIf = 38, kVAnd = 3, kVOr = 52;
constexpr u32 kRecurseLen = 40;
constexpr u32 kClibLen = 48;
constexpr char kUnknownTf[5] = {'?', '?', '?', '?', '?'};

// The CLIB sequence counter of the program run.
u32 clib_seq = 0;

bool quiet_fail(sc_blk *sc, bool quiet) {
  sc->msg = kMsgCopy;
  if (!quiet) sc_err(sc, kMsgCopy);
  return false;
}

em *module_of(sc_blk *sc) { return sc->pcb->module.get(); }

// The RECURSE subfile, made on the first COPY.
arb *recurse_file(sc_blk *sc) {
  em *m = module_of(sc);
  if (m->sub[kEmRecurse]) return m->sub[kEmRecurse].get();
  mm_pool_rec *pool = sc->pc->pool;
  auto *kdb = static_cast<KDB *>(MM_ALLOC(pool, sizeof(KDB) * kEmKeys));
  auto *sdb = static_cast<SDB *>(MM_ALLOC(pool, sizeof(SDB) * kEmSegs));
  FDB fdb;
  em_recurse_fdb(&fdb, kdb, sdb);
  u8 ok = 0;
  u32 status = 0;
  arb *a = CREATE_EM_FI(fdb, &ok, &status);
  if (!ok || a == nullptr) {
    checkstat(status, "can't create RECURSE file", kModule, __LINE__);
    return nullptr;
  }
  m->sub[kEmRecurse] = a;
  return a;
}

// The design file of a CAP slot, opened afresh for this COPY (the slot
// keeps what it held): nested COPYs of one application each read their
// own.
arb *own_open(sc_blk *sc, u8 *cap, velt::cap_slot s) {
  u8 *slot = cap + velt::cap_rec::kSlots + 4 * s;
  u8 kept[4];
  std::memcpy(kept, slot, 4);
  arb *a = pc_open_src(sc->pc, cap, slot);
  std::memcpy(slot, kept, 4);
  return a;
}

arb *cached_open(sc_blk *sc, u8 *cap, velt::cap_slot s) {
  u8 *slot = cap + velt::cap_rec::kSlots + 4 * s;
  arb *a = static_cast<arb *>(velt::from_off(get_u32le(slot)));
  return a != nullptr ? a : pc_open_src(sc->pc, cap, slot);
}

bool add_clib(sc_blk *sc, const u8 *ops, u32 stamp0, u32 stamp1) {
  u8 rec[kClibLen] = {};
  std::memcpy(rec, ops, 33);
  SET_BLANK(rec + 33, 3);
  put_u32le(rec + 36, clib_seq++);
  put_u32le(rec + 40, stamp0);
  put_u32le(rec + 44, stamp1);
  arb *lib = module_of(sc)->sub[kEmClib].get();
  if (lib == nullptr || !velt::pc_write(lib, rec, kClibLen)) {
    checkstat(lib != nullptr ? lib->status : 0, "can't write clib", kModule, __LINE__);
    return false;
  }
  return true;
}

// The statement's own branch after the included code, as every statement
// takes it: a fresh one after a comment or a label.
void copy_branch(sc_blk *sc, const u8 *stmt) {
  const char *cols = reinterpret_cast<const char *>(stmt + dstmt::kTf);
  const bool after_unknown = std::memcmp(sc->prev_tf, kUnknownTf, 5) == 0;
  if (!after_unknown && std::memcmp(cols, sc->prev_tf, 5) == 0) {
    inst_addr here{kNoPage, 0};
    if (!sc_resolve_labels(sc, &here)) velt::sys_err("IBMISC", __LINE__, "label resolution failure");
    if (cols[0] == ' ') sc->shift = 10;
  } else {
    bld_br(sc, cols);
    std::memcpy(sc->prev_tf, cols, 5);
  }
}

// COPY, the included statements when compile is set, or an ABORT with
// abort_msg (when not 0) where they would be, the COPY statement's branch,
// END_COPY.
bool copy_body(sc_blk *sc, u8 compile, u8 type, const u8 *stmt, u32 abort_msg) {
  u8 *p = sc_emit(sc, op::COPY, 12);
  if (p == nullptr) return false;
  put_u32le(p + 8, type);
  if (compile) {
    // The included group has a TOC record of its own.
    u8 toc[sizeof sc->toc];
    std::memcpy(toc, sc->toc, sizeof toc);
    sc_cmpl(sc, 1);
    std::memcpy(sc->toc, toc, sizeof toc);
  }
  copy_branch(sc, stmt);
  if (abort_msg != 0 && !bld_abort(sc, abort_msg)) return false;
  if (sc_emit(sc, op::END_COPY, 4) == nullptr) return false;
  put_u16le(p + 4, sc->cur.page);
  put_u16le(p + 6, sc->cur.off);
  return true;
}

bool empty_copy(sc_blk *sc, const u8 *stmt, u32 abort_msg) { return copy_body(sc, 0, kSubr, stmt, abort_msg); }

}  // namespace

bool bld_copy(sc_blk *sc, u8 compile, u8 type, u8 *stmt) { return copy_body(sc, compile, type, stmt, 0); }

bool cmpl_copy_guts(sc_blk *sc, u8 *stmt, u8 quiet) {
  sc->msg = kMsgCopy;
  if (copy_level >= kMaxNesting) return quiet_fail(sc, quiet);
  const u8 *ops = stmt + dstmt::kOps;
  em *m = module_of(sc);
  const char ap[4] = {static_cast<char>(ops[0]), static_cast<char>(ops[1]), static_cast<char>(ops[2]), 0};
  u8 *cap = pc_ap(ap, m);
  // An unknown application: the included logic fails when it runs.
  if (cap == nullptr) return empty_copy(sc, stmt, kMsgUnknownAp);
  // The included process, recorded once with its stamp.
  arb *lib = m->sub[kEmClib].get();
  u8 key[kClibLen] = {};
  std::memcpy(key, ops, 33);
  if (lib == nullptr) return quiet_fail(sc, quiet);
  if (velt::pc_read_at(lib, 1, key) == nullptr) {
    arb *proc = cached_open(sc, cap, velt::kSlotProcess);
    if (proc == nullptr) {
      const u32 status = m->status != 0 ? static_cast<u32>(m->status) : kMsgCopy;
      if (!add_clib(sc, ops, 0xFFFFFFFF, 0)) return quiet_fail(sc, quiet);
      return empty_copy(sc, stmt, status);
    }
    u8 prec[velt::dproc::kLen];
    SET_BLANK(prec, sizeof prec);
    prec[velt::dproc::kType] = kSubr;
    std::memcpy(prec + velt::dproc::kName, ops + 3, 30);
    if (!velt::pc_read_key(proc, 0, prec, sizeof prec)) return quiet_fail(sc, quiet);
    if (!add_clib(sc, ops, get_u32le(prec + velt::dproc::kModStamp), get_u32le(prec + velt::dproc::kModStamp + 4)))
      return quiet_fail(sc, quiet);
  }
  // Its statements, from a statement file of this COPY's own.
  arb *outer = sc->stmt;
  arb *in = own_open(sc, cap, velt::kSlotStmt);
  if (in == nullptr) return quiet_fail(sc, quiet);
  auto *rec = static_cast<u8 *>(MM_ALLOC(sc->pc->pool, dstmt::kLen));
  std::memset(rec, 0, dstmt::kLen);
  rec[dstmt::kOwnerType] = kSubr;
  std::memcpy(rec + dstmt::kOwnerName, ops + 3, 30);
  in->rec = rec;
  in->max_len = dstmt::kLen;
  in->key_num = 0;
  in->key_end = nullptr;
  in->options = 0;
  const bool found =
      fm_read(in) != 0 && rec[dstmt::kOwnerType] == kSubr && std::memcmp(rec + dstmt::kOwnerName, ops + 3, 30) == 0;
  sc->stmt = in;
  // The included statements run under the COPY's columns (copy_tf already
  // heads them when this COPY is itself included) and in its event point.
  char tf[5];
  std::memcpy(tf, copy_tf, 5);
  const u8 ep = copy_ep;
  copy_ep = stmt[dstmt::kEp];
  std::memcpy(copy_tf, stmt + dstmt::kTf, 5);
  ++copy_level;
  const bool ok = bld_copy(sc, found ? 1 : 0, kSubr, stmt);
  --copy_level;
  std::memcpy(copy_tf, tf, 5);
  copy_ep = ep;
  sc->msg = kMsgCopy;
  if (!FM_CLOSE(in, 0)) checkstat(in->status, "can't close COPY stmt file", kModule, __LINE__);
  sc->stmt = outer;
  return ok || quiet_fail(sc, quiet);
}

bool cmpl_copy(sc_blk *sc, u8 *stmt) {
  const bool quiet = sc->msg == kQuiet;
  arb *rc = recurse_file(sc);
  if (rc == nullptr) return quiet_fail(sc, quiet);
  u8 rec[kRecurseLen];
  std::memcpy(rec, stmt + dstmt::kOps, kRecurseLen);
  rc->rec = rec;
  rc->rec_len = kRecurseLen;
  rc->options = 0;
  if (!fm_write(rc)) {
    // Already being included: a COPY of itself.
    if (rc->status != kDupKey) checkstat(rc->status, "can't hold recurse block", kModule, __LINE__);
    return quiet_fail(sc, quiet);
  }
  const bool ok = cmpl_copy_guts(sc, stmt, quiet ? 1 : 0);
  rc->rec = rec;
  rc->max_len = kRecurseLen;
  rc->key_num = 0;
  rc->key_end = nullptr;
  rc->options = kAoHold;
  if (!fm_read(rc) || !fm_del(rc)) checkstat(rc->status, "can't throw away recurse arb", kModule, __LINE__);
  return ok;
}

// ---- VERIFY ----

namespace {

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

// The names of a file's fields that have storage, in field order.
bool file_fields(sc_blk *sc, u8 *cap, const u8 *file, std::vector<std::string> *names) {
  arb *a = cached_open(sc, cap, velt::kSlotElement);
  if (a == nullptr) return false;
  auto *e = static_cast<DELEM *>(MM_ALLOC(sc->pc->pool, sizeof(DELEM)));
  SET_BLANK(e, sizeof *e);
  std::memcpy(e->fi_name, file, 8);
  e->seq_no = 0;
  a->rec = reinterpret_cast<u8 *>(e);
  a->max_len = sizeof *e;
  a->key_num = 2;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) return true;
  for (;;) {
    a->options = 0;
    if (!fm_rdnxt(a) || std::memcmp(e->fi_name, file, 8) != 0) break;
    if (e->fld_class >= 2 && e->fld_class <= 5) continue;
    names->emplace_back(e->elem_name, sizeof e->elem_name);
  }
  return true;
}

bool verify_file(sc_blk *sc, u8 *stmt) {
  const u8 *ref = stmt + dstmt::kOps;
  const char ap[4] = {static_cast<char>(ref[fref::kAp]), static_cast<char>(ref[fref::kAp + 1]),
                      static_cast<char>(ref[fref::kAp + 2]), 0};
  u8 *cap = pc_ap(ap, module_of(sc));
  if (cap == nullptr) return sc_report(sc, kMsgUnknownAp);
  std::vector<std::string> names;
  if (!file_fields(sc, cap, ref + fref::kName, &names)) return sc_report(sc, kMsgNoElement);
  bool ok = true;
  u8 one[dstmt::kLen];
  for (const std::string &n : names) {
    std::memcpy(one, stmt, dstmt::kLen);
    std::memcpy(one + dstmt::kOps + fref::kName, n.data(), 22);
    one[dstmt::kOps + 30] = 1;
    ok = cmpl_vfy(sc, one) && ok;
  }
  return ok;
}

}  // namespace

bool bld_dd_if(sc_blk *sc, u8 *scratch, const char *value, u8 oper, u32 *counter) {
  const bool final_or = value == nullptr;
  if (!final_or && (oper == 0xFF || ut_is_all(value, ' ', 30))) return true;
  u8 *o = scratch + dstmt::kOps;
  SET_BLANK(o + fref::kLen + fref::kName, 22);
  if (!final_or) std::memcpy(o + fref::kLen + fref::kName, value, 22);
  o[2 * fref::kLen] = final_or ? 1 : oper;
  put_u16le(scratch + dstmt::kVerb, final_or ? kVOr : *counter == 0 ? kVIf : kVAnd);
  ++*counter;
  return cmpl_if_and_or(sc, scratch);
}

bool bld_vfy(sc_blk *sc, const u8 *celem, u8 fail, const char *ap, u8 ranges) {
  u8 *p = sc_emit(sc, op::VFY, 136);
  if (p == nullptr) return false;
  const DELEM *e = el(celem);
  put_u32le(p + 4, sc->shift);
  put_u16le(p + 8, e->elem_len);
  p[11] = static_cast<u8>(e->elem_type);
  if (e->elem_type == ET_BIN && e->token_len != 0) {
    p[10] = 1;
    std::memcpy(p + 12, ap, 3);
    std::memcpy(p + 16, e->base_name, 22);
  }
  p[40] = fail;
  p[41] = e->hi_digits;
  p[42] = e->lo_digits;
  p[43] = ranges;
  const u32 n = ut_buflen(e->label, sizeof e->label);
  std::memcpy(p + 44, e->label, n);
  p[44 + n] = 0;
  if (IS_ELEM_DATE(e->elem_type)) {
    date_blk b;
    char msk[kMaskLen];
    sc_date_mask(celem, &b, msk);
    std::memcpy(p + 75, msk, b.msk_len < 60 ? b.msk_len : 60);
  }
  return true;
}

bool cmpl_vfy(sc_blk *sc, u8 *stmt) {
  const u8 *o = stmt + dstmt::kOps;
  const u8 fail = o[31];
  if (fail > 3) return sc_report(sc, kMsgFailOpt);
  if (o[30] == kVfyAll) return verify_file(sc, stmt);
  sc->msg = kMsgVfy;
  u8 celem[velt::celem_rec::kLen] = {};
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, o, celem, 1, &kind, 2)) {
    if (sc->msg == kMsgUnknownAp) return true;
    return sc_report(sc, sc->msg != 0 ? sc->msg : kMsgVfy);
  }
  // The range tests: IF, then AND, then OR with a blank value.
  u8 scratch[dstmt::kLen];
  std::memcpy(scratch, stmt, dstmt::kLen);
  u8 *s = scratch + dstmt::kOps;
  std::memset(s + fref::kLen, 0, fref::kAp);
  put_u16le(s + fref::kLen + fref::kOcc, 1);
  SET_BLANK(s + fref::kLen + fref::kAp, fref::kLen - fref::kAp);
  const DELEM *e = el(celem);
  u32 tests = 0;
  bool ok = bld_dd_if(sc, scratch, e->dom_rng_val1, e->dom_rng_op1, &tests);
  ok = bld_dd_if(sc, scratch, e->dom_rng_val2, e->dom_rng_op2, &tests) && ok;
  ok = bld_dd_if(sc, scratch, e->lo_rng_val, e->lo_rng_op, &tests) && ok;
  ok = bld_dd_if(sc, scratch, e->hi_rng_val, e->hi_rng_op, &tests) && ok;
  if (tests != 0) ok = bld_dd_if(sc, scratch, nullptr, 1, &tests) && ok;
  // A numeric compare leaves register 1 at its widened copy of the field:
  // the check reads the field itself.
  if (tests != 0) {
    u8 again[velt::celem_rec::kLen] = {};
    if (!sc_cmpl_ref(sc, o, again, 1, &kind, 2)) return sc_report(sc, sc->msg != 0 ? sc->msg : kMsgVfy);
  }
  const char ap[3] = {static_cast<char>(o[fref::kAp]), static_cast<char>(o[fref::kAp + 1]),
                      static_cast<char>(o[fref::kAp + 2])};
  if (!bld_vfy(sc, celem, fail, ap, tests != 0 ? 1 : 0)) return sc_report(sc, kMsgVfy);
  return ok;
}

// ---- PRINT ----

bool bld_print(sc_blk *sc, const u8 *celem) {
  u8 *p = sc_emit(sc, op::PRINT, 8);
  if (p == nullptr) return false;
  put_u32le(p + 4, el(celem)->elem_len);
  return true;
}

bool cmpl_print(sc_blk *sc, u8 *stmt) {
  sc->msg = kMsgVfy;
  if (stmt[dstmt::kEp] != kPrintEp) return bld_nop(sc) || sc_report(sc, kMsgVfy);
  const u8 *o = stmt + dstmt::kOps;
  u8 celem[velt::celem_rec::kLen] = {};
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, o, celem, 1, &kind, 2)) {
    if (sc->msg == kMsgUnknownAp) return true;
    return sc_report(sc, sc->msg != 0 ? sc->msg : kMsgVfy);
  }
  for (u8 r = 2; r <= 4; ++r)
    if (!cmpl_ndx(sc, o + 30 + 4 * (r - 2), r, 0, 0)) return sc_report(sc, kMsgVfy);
  return bld_print(sc, celem) || sc_report(sc, kMsgVfy);
}
