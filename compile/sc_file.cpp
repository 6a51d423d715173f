// The file statements: each finds its application and file, checks its
// options, records in the file's CFI how the process opens the file, and
// emits one instruction naming the file's control area.
#include "compile/sc_file.h"

#include <cstddef>
#include <cstring>

#include "compile/sc_ctl.h"
#include "compile/sc_file_int.h"
#include "compile/sc_set.h"
#include "core/ut.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

// Control runs from a cmpl_ routine through find_file, the option and class checks and a bld_
// function, which writes the instruction's bytes. What one statement learns is kept in the file's
// CFI bytes, which are shared with the other statements on that file, so access bits add up over
// the process. A routine that returns false has reported its error, but an unknown application
// outside IF EXIST compiles to an abort instruction and counts as success. The builders return
// false without a report and leave that to their callers.
static_assert(offsetof(FDB, var_len) == cfi_use::kVarLen && offsetof(FDB, fi_class) == cfi_use::kClass);
// The cfi_use offsets are applied to raw CFI bytes below. If FDB's layout moves, the build has to
// stop here, or access bits and open options would land in other fields.
static_assert(offsetof(FDB, org) == cfi_use::kOrg && offsetof(FDB, access) == cfi_use::kAccess);
static_assert(offsetof(FDB, options) == cfi_use::kOpen && velt::cfi_rec::kOne == cfi_use::kReport);

namespace {

constexpr u32 kMsgOpen = 101500;
constexpr u32 kMsgClose = 101090;
constexpr u32 kMsgCreate = 101190;
constexpr u32 kMsgScratch = 101670;
constexpr u32 kMsgIfExist = 101380;
constexpr u32 kMsgRead = 101590;
constexpr u32 kMsgReadNext = 101600;
constexpr u32 kMsgWrite = 101840;
constexpr u32 kMsgRewrite = 101640;
constexpr u32 kMsgDelete = 101230;
constexpr u32 kMsgFail = 102630;
constexpr u32 kMsgPhysical = 102760;
constexpr u32 kMsgShare = 102790;
constexpr u32 kMsgVarRewrite = 102780;
constexpr u32 kMsgNumDelete = 102590;
constexpr u32 kMsgSingleKey = 102860;
constexpr u32 kMsgConvert = 102520;

const char kRuntimeAp[] = "0LA";
// File names are compared over eight characters, blank-filled, hence the trailing blank.
const char kOldPath[] = "OLDPATH ";
const char kPathAp[] = "0DO";

// A SHARE or PHYSICAL flag: blank is the default; false for any other
// character than '1' or '0'.
bool yes_no(u8 in, u8 blank, u8 *out) {
  *out = in == ' ' ? blank : in;
  // The test is made on the result, so a blank passes as its default: '0' for SHARE, '1' for
  // PHYSICAL. The value stays a character and goes into the instruction as such.
  return *out == '1' || *out == '0';
}

// Emits an instruction with its control area at ctl_at and, if shift is set, the result shift at
// 4, so ctl_at must then be 8 or more. An ano of 0 means no control area and leaves a zero there.
// The control area is looked up before anything is emitted, so a failed lookup leaves no
// half-filled instruction behind. The caller fills in the remaining operands.
u8 *file_inst(sc_blk *sc, op code, u32 size, const u8 *ops, u32 ano, u32 ctl_at, bool shift) {
  u32 ctl = 0;
  if (ano != 0) {
    ctl = pc_get_ira(sc->pc, reinterpret_cast<const char *>(ops + fops::kAp), ano, velt::kLocCtl, 0);
    if (ctl == 0) return nullptr;
  }
  u8 *p = sc_emit(sc, code, size);
  if (p == nullptr) return nullptr;
  if (shift) put_u32le(p + 4, sc->shift);
  put_u32le(p + ctl_at, ctl);
  return p;
}

// The instructions of one shape: result shift, control area, one option.
bool shift_ctl_opt(sc_blk *sc, op code, const u8 *ops, u32 ano, u8 opt) {
  u8 *p = file_inst(sc, code, 16, ops, ano, 8, true);
  if (p == nullptr) return false;
  p[12] = opt;
  return true;
}

// READ's and READNEXT's key operands from the key field's celem.
struct key_ops {
  u16 len, off;
  u8 num, type;
};
// A key celem left all zero, as for a READNEXT that names no key, gives zeros throughout;
// bld_readnext recognises that case by the zero length.
key_ops key_of(const u8 *key) {
  const auto *e = reinterpret_cast<const DELEM *>(key);
  return {e->elem_len, e->elem_off, e->key_no, e->elem_type};
}

}  // namespace

// Hold 2 sets bit 0x80 on top of hold 1's 0x40. The value is assigned, not ORed in, so options set
// earlier would be lost.
void SET_GFH_HOLD(u16 *options, u8 hold) { *options = hold == 1 ? 0x40 : hold == 2 ? 0xC0 : 0; }

// ---- Builders ----

bool bld_open(sc_blk *sc, const u8 *ops, u32 ctl, u32 old_ctl, u8 share, u8 fail) {
  // An old_ctl of 0 means that no OLDPATH file is involved, and the operand stays zero. Otherwise
  // the lookup must succeed before OPEN is emitted.
  u32 old = 0;
  if (old_ctl != 0) {
    old = pc_get_ira(sc->pc, kRuntimeAp, old_ctl, velt::kLocCtl, 0);
    if (old == 0) return false;
  }
  u8 *p = file_inst(sc, op::OPEN, 20, ops, ctl, 8, true);
  if (p == nullptr) return false;
  put_u32le(p + 12, old);
  p[16] = share;
  p[17] = fail;
  return true;
}

bool bld_create(sc_blk *sc, const u8 *ops, u32 ctl, u8 share, u8 fail) {
  u8 *p = file_inst(sc, op::CREATE, 16, ops, ctl, 8, true);
  if (p == nullptr) return false;
  p[12] = share;
  p[13] = fail;
  return true;
}

// For an unknown application or file the control number is forced to 0, which keeps file_inst from
// looking up a control area that does not exist.
bool bld_if_exist(sc_blk *sc, const u8 *ops, u32 ctl, u8 fail, u8 unknown) {
  u8 *p = file_inst(sc, op::IF_EXIST, 16, ops, unknown ? 0 : ctl, 8, true);
  if (p == nullptr) return false;
  p[12] = fail;
  p[13] = unknown;
  return true;
}

// CLOSE and DELETE carry no result shift, so their control area moves up to offset 4.
bool bld_close(sc_blk *sc, const u8 *ops, u32 ctl, u8 physical) {
  u8 *p = file_inst(sc, op::CLOSE, 12, ops, ctl, 4, false);
  if (p == nullptr) return false;
  p[8] = physical;
  return true;
}

bool bld_scratch(sc_blk *sc, const u8 *ops, u32 ctl, u8 fail) { return shift_ctl_opt(sc, op::SCRATCH, ops, ctl, fail); }
bool bld_write(sc_blk *sc, const u8 *ops, u32 ctl, u8 fail) { return shift_ctl_opt(sc, op::WRITE, ops, ctl, fail); }
bool bld_rewrite(sc_blk *sc, const u8 *ops, u32 ctl, u8 fail) { return shift_ctl_opt(sc, op::REWRITE, ops, ctl, fail); }
bool bld_delete(sc_blk *sc, const u8 *ops, u32 ctl) { return file_inst(sc, op::DELETE, 8, ops, ctl, 4, false); }

bool bld_read(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *key, u16 hold, u8 fail) {
  u8 *p = file_inst(sc, op::READ, 24, ops, ctl, 8, true);
  if (p == nullptr) return false;
  const key_ops k = key_of(key);
  put_u16le(p + 12, k.len);
  put_u16le(p + 14, k.off);
  p[16] = k.num;
  p[17] = k.type;
  put_u16le(p + 18, hold);
  p[20] = fail;
  return true;
}

bool bld_readnext(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *key, u16 hold, u8 fail) {
  // The range location goes by the same control number as the control area. It is fetched before
  // file_inst, so that a failure emits nothing.
  const u32 range = pc_get_ira(sc->pc, reinterpret_cast<const char *>(ops + fops::kAp), ctl, velt::kLocRange, 0);
  if (range == 0) return false;
  u8 *p = file_inst(sc, op::READNEXT, 28, ops, ctl, 8, true);
  if (p == nullptr) return false;
  const key_ops k = key_of(key);
  put_u32le(p + 12, range);
  put_u16le(p + 16, k.len);
  put_u16le(p + 18, k.off);
  // A key field always has a length: none named, the current key.
  p[20] = k.len == 0 ? '1' : '0';
  p[21] = k.num;
  put_u16le(p + 22, hold);
  p[24] = fail;
  return true;
}

// ---- The common frame ----

namespace sc_file {

// Sets sc->msg to the statement's own message and fills f. With quiet set, an unknown application
// or file is only returned as unknown. Otherwise an unknown application is compiled into an abort
// and an unknown file is reported at once. f->cfi is null unless the result is ok, so callers must
// not touch the CFI in the other cases.
found find_file(sc_blk *sc, const u8 *ops, u32 msg, bool quiet, file_ref *f) {
  sc->msg = msg;
  f->ap = reinterpret_cast<const char *>(ops + fops::kAp);
  f->file = reinterpret_cast<const char *>(ops + fops::kFile);
  f->cap = pc_ap(f->ap, sc->pcb->module.get());
  f->cfi = nullptr;
  if (f->cap == nullptr) {
    if (quiet) return found::unknown;
    if (bld_abort(sc, kMsgUnknownAp)) return found::aborted;
    sc_report(sc, msg);
    return found::failed;
  }
  if (!pc_fi(f->cap, f->file, &f->cfi, sc->pc)) {
    f->cfi = nullptr;
    if (quiet) return found::unknown;
    sc_report(sc, kMsgNoFile);
    return found::failed;
  }
  return found::ok;
}

bool class_ok(sc_blk *sc, const file_ref &f) {
  const u8 c = f.cfi[cfi_use::kClass];
  return c == kClassDisk || c == kClassMemory || sc_report(sc, kMsgClass);
}

u8 org(const file_ref &f) { return f.cfi[cfi_use::kOrg]; }
u32 ctl_ano(const file_ref &f) { return get_u32le(f.cfi + velt::cfi_rec::kCtlAno); }
// The bits are ORed in, so a READ and a WRITE of one file leave both recorded, whatever their
// order.
void access(const file_ref &f, u8 bits) { f.cfi[cfi_use::kAccess] |= bits; }
void no_report(const file_ref &f) { f.cfi[cfi_use::kReport] = 0; }

// Builds a reference to the first occurrence of a named field from scratch and compiles it into a
// cleared celem. On failure the reason is left in sc->msg and not reported, since record_number
// and key_field do that themselves.
bool field_ref(sc_blk *sc, const char *ap, const u8 *name, u8 *celem, u8 reg) {
  u8 ref[fref::kLen];
  SET_BLANK(ref, sizeof ref);
  put_u16le(ref + fref::kOcc, 1);
  put_u16le(ref + fref::kOccKind, 0);
  std::memcpy(ref + fref::kAp, ap, 3);
  std::memcpy(ref + fref::kName, name, 22);
  std::memset(celem, 0, velt::celem_rec::kLen);
  u8 kind = 0;
  return sc_cmpl_ref(sc, ref, celem, reg, &kind, 0);
}

bool key_field(sc_blk *sc, const file_ref &f, const u8 *name, u8 *key, u8 reg) {
  if (!field_ref(sc, f.ap, name, key, reg)) return sc_report(sc, sc->msg);
  const auto *e = reinterpret_cast<const DELEM *>(key);
  // The name is looked up in the application, so it may resolve to a field of another file. Both
  // tests are needed: a key type of 0xFF is refused, and so is a key of a file other than the
  // statement's.
  if (e->key_type == 0xFF || std::memcmp(e->fi_name, f.file, 8) != 0) return sc_report(sc, kMsgNotKey);
  return true;
}

}  // namespace sc_file

namespace {

using namespace sc_file;

// WRITE, REWRITE and DELETE open the file for update in the output,
// action, query and update processes.
void for_update(sc_blk *sc, const file_ref &f) {
  const u8 t = sc->pcb->module->type;
  if (t == 3 || t == 4 || t == 5 || t == 7) {
    u8 *o = f.cfi + cfi_use::kOpen;
    // Only the update bit is added; the file's other open options stay as they are.
    put_u32le(o, get_u32le(o) | kOpenUpdate);
  }
}

// REWRITE and DELETE of the process's primary file: the runtime then reads
// its records with a hold.
void primary_update(sc_blk *sc, const file_ref &f) {
  em *m = sc->pcb->module.get();
  const u8 t = m->type;
  if (!(t == 3 || t == 4 || t == 5 || t == 7 || t == 9)) return;
  // Application and file must both match, as another application may have a file of the same name.
  // Type 9 counts here although for_update leaves it out.
  if (std::memcmp(f.ap, m->pcf_ap, 3) == 0 && std::memcmp(f.file, m->pcf_file, 8) == 0) m->pcf_upd = 1;
}

const u8 *ops_of(const u8 *stmt) { return stmt + dstmt::kOps; }

// The frame of the statements with one FAIL option: SCRATCH, WRITE,
// REWRITE.
using builder = bool (*)(sc_blk *, const u8 *, u32, u8);
// bits is the access to record and also tells the statements apart: SCRATCH passes 0 and records
// nothing, and kAccRewrite turns on the two steps that only REWRITE has.
bool fail_only(sc_blk *sc, u8 *stmt, u32 msg, u8 bits, builder bld) {
  const u8 *ops = ops_of(stmt);
  file_ref f;
  const found r = find_file(sc, ops, msg, false, &f);
  // An abort instruction already stands in for the statement, so that result is a success; the
  // failed result has been reported.
  if (r != found::ok) return r == found::aborted;
  const u8 fail = ops[fops::kOpt1];
  if (fail > 3) return sc_report(sc, kMsgFail);
  if (bits != 0) {
    access(f, bits);
    for_update(sc, f);
  }
  if (!class_ok(sc, f)) return false;
  // REWRITE is refused for variable-length records when the organization is 1 or 2; WRITE to such
  // a file passes.
  if (bits == kAccRewrite && f.cfi[cfi_use::kVarLen] != 0 && (org(f) == 1 || org(f) == 2))
    return sc_report(sc, kMsgVarRewrite);
  sc->msg = msg;
  if (!bld(sc, ops, ctl_ano(f), fail)) return sc_report(sc, msg);
  if (bits == kAccRewrite) primary_update(sc, f);
  return true;
}

// OPEN and CREATE.
bool open_create(sc_blk *sc, u8 *stmt, u32 msg, bool open) {
  const u8 *ops = ops_of(stmt);
  file_ref f;
  const found r = find_file(sc, ops, msg, false, &f);
  if (r != found::ok) return r == found::aborted;
  u8 share = 0;
  if (!yes_no(ops[fops::kOpt1], '0', &share)) return sc_report(sc, kMsgShare);
  const u8 fail = ops[fops::kOpt2];
  if (fail > 3) return sc_report(sc, kMsgFail);
  // A file of the path application is opened under the path that the
  // current record of the runtime's OLDPATH file holds.
  u32 old_ctl = 0;
  // Only OPEN takes this path; a CREATE in the path application is treated like any other file.
  if (open && std::memcmp(f.ap, kPathAp, 3) == 0) {
    u8 *cap = pc_ap(kRuntimeAp, sc->pcb->module.get());
    if (cap == nullptr) return sc_report(sc, kMsgUnknownAp);
    u8 *old = nullptr;
    if (!pc_fi(cap, kOldPath, &old, sc->pc)) return sc_report(sc, kMsgNoFile);
    // Running the OPEN reads the OLDPATH record, so the read access is recorded for that file and
    // not for the one being opened.
    old[cfi_use::kAccess] |= kAccRead;
    old_ctl = get_u32le(old + velt::cfi_rec::kCtlAno);
  } else {
    access(f, 15);
  }
  if (!class_ok(sc, f)) return false;
  sc->msg = msg;
  const bool ok =
      open ? bld_open(sc, ops, ctl_ano(f), old_ctl, share, fail) : bld_create(sc, ops, ctl_ano(f), share, fail);
  if (!ok) return sc_report(sc, msg);
  // Done last, so that a statement that fails to compile leaves the report byte as it was.
  no_report(f);
  return true;
}

// READ and READNEXT.
bool read_stmt(sc_blk *sc, u8 *stmt, u32 msg, bool next) {
  const u8 *ops = ops_of(stmt);
  file_ref f;
  const found r = find_file(sc, ops, msg, false, &f);
  if (r != found::ok) return r == found::aborted;
  const u8 hold = ops[fops::kOpt1];
  if (hold > 2) return sc_report(sc, kMsgHold);
  const u8 fail = ops[fops::kOpt2];
  if (fail > 3) return sc_report(sc, kMsgFail);
  access(f, kAccRead);
  if (!class_ok(sc, f)) return false;
  const u8 *name = ops + fops::kKey;
  const bool blank = ut_is_all(name, ' ', 22);
  // Stays all zero for organization 1 and for a READNEXT without a key, and the builders then
  // write zero key operands.
  u8 key[velt::celem_rec::kLen] = {};
  // Organization 1 takes no key and no READNEXT. Organization 2 is read by record number, and its
  // READNEXT must name no key. All others go by a key field.
  switch (org(f)) {
    case 1:
      if (next) return sc_report(sc, kMsgSingle);
      if (!blank) return sc_report(sc, kMsgSingleKey);
      break;
    case 2:
      if (next) {
        if (!blank) return sc_report(sc, kMsgNumKey);
        break;
      }
      if (!record_number(sc, f, name, key)) return false;
      break;
    default:
      // Only READNEXT may leave the key blank. A READ with a blank name still goes to key_field,
      // which has to resolve it.
      if (!(next && blank) && !key_field(sc, f, name, key, 0)) return false;
      break;
  }
  u16 opts = 0;
  SET_GFH_HOLD(&opts, hold);
  sc->msg = msg;
  const bool ok =
      next ? bld_readnext(sc, ops, ctl_ano(f), key, opts, fail) : bld_read(sc, ops, ctl_ano(f), key, opts, fail);
  return ok || sc_report(sc, msg);
}

}  // namespace

namespace sc_file {

// The record number of a READ of a numbered file into register 1: a
// literal, or else a field of the statement's application. The
// interpreter reads it as an unsigned binary of the field's width, so only
// a binary of 1, 2 or 4 bytes will do.
bool record_number(sc_blk *sc, const file_ref &f, const u8 *name, u8 *key) {
  u8 ref[fref::kLen];
  SET_BLANK(ref, sizeof ref);
  put_u16le(ref + fref::kOcc, 1);
  put_u16le(ref + fref::kOccKind, 0);
  std::memcpy(ref + fref::kName, name, 22);
  std::memset(key, 0, velt::celem_rec::kLen);
  // Presets a 4-byte number of 10 digits as the form for a literal. The retry as a field does not
  // inherit it, because field_ref clears the celem first.
  INIT_NUM_DELEM(reinterpret_cast<DELEM *>(key), 4, 10);
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ref, key, 1, &kind, 0)) {
    // Only a conversion failure leads to the second try as a field name; any other message is
    // final. If the field fails too, its message is the one reported.
    if (sc->msg != kMsgConvert) return sc_report(sc, sc->msg);
    if (!field_ref(sc, f.ap, name, key, 1)) return sc_report(sc, sc->msg);
  }
  const auto *e = reinterpret_cast<const DELEM *>(key);
  // A 3-byte binary or a packed field is refused here although the reference itself compiled.
  const bool binary = e->elem_type == ET_BIN && (e->elem_len == 1 || e->elem_len == 2 || e->elem_len == 4);
  return binary || sc_report(sc, kMsgNotNumeric);
}

}  // namespace sc_file

// ---- Compile routines ----

bool cmpl_open(sc_blk *sc, u8 *stmt) { return open_create(sc, stmt, kMsgOpen, true); }
bool cmpl_create(sc_blk *sc, u8 *stmt) { return open_create(sc, stmt, kMsgCreate, false); }
bool cmpl_scratch(sc_blk *sc, u8 *stmt) { return fail_only(sc, stmt, kMsgScratch, 0, bld_scratch); }
bool cmpl_write(sc_blk *sc, u8 *stmt) { return fail_only(sc, stmt, kMsgWrite, kAccWrite, bld_write); }
bool cmpl_rewrite(sc_blk *sc, u8 *stmt) { return fail_only(sc, stmt, kMsgRewrite, kAccRewrite, bld_rewrite); }
bool cmpl_read(sc_blk *sc, u8 *stmt) { return read_stmt(sc, stmt, kMsgRead, false); }
bool cmpl_readnext(sc_blk *sc, u8 *stmt) { return read_stmt(sc, stmt, kMsgReadNext, true); }

bool cmpl_close(sc_blk *sc, u8 *stmt) {
  const u8 *ops = ops_of(stmt);
  file_ref f;
  const found r = find_file(sc, ops, kMsgClose, false, &f);
  if (r != found::ok) return r == found::aborted;
  u8 physical = 0;
  if (!yes_no(ops[fops::kOpt1], '1', &physical)) return sc_report(sc, kMsgPhysical);
  if (!class_ok(sc, f)) return false;
  return bld_close(sc, ops, ctl_ano(f), physical) || sc_report(sc, kMsgClose);
}

bool cmpl_if_exist(sc_blk *sc, u8 *stmt) {
  const u8 *ops = ops_of(stmt);
  // With quiet set, the result is either ok or unknown, so there is no abort to handle. The FAIL
  // option is checked in both cases.
  file_ref f;
  // An unknown application or file gives F when the statement runs.
  const found r = find_file(sc, ops, kMsgIfExist, true, &f);
  const u8 unknown = r == found::unknown ? 1 : 0;
  const u8 fail = ops[fops::kOpt1];
  if (fail > 3) return sc_report(sc, kMsgFail);
  // f.cfi is null for an unknown file, so the class check, the control number and no_report are
  // each skipped.
  if (!unknown && !class_ok(sc, f)) return false;
  sc->msg = kMsgIfExist;
  if (!bld_if_exist(sc, ops, unknown ? 0 : ctl_ano(f), fail, unknown)) return sc_report(sc, kMsgIfExist);
  if (!unknown) no_report(f);
  return true;
}

bool cmpl_delete(sc_blk *sc, u8 *stmt) {
  const u8 *ops = ops_of(stmt);
  file_ref f;
  const found r = find_file(sc, ops, kMsgDelete, false, &f);
  if (r != found::ok) return r == found::aborted;
  // Access and the update option are recorded ahead of the class and organization checks, so they
  // remain in the CFI even when one of these refuses the statement.
  access(f, kAccDelete);
  for_update(sc, f);
  if (!class_ok(sc, f)) return false;
  if (org(f) == 1 || org(f) == 2) return sc_report(sc, kMsgNumDelete);
  if (!bld_delete(sc, ops, ctl_ano(f))) return sc_report(sc, kMsgDelete);
  primary_update(sc, f);
  return true;
}
