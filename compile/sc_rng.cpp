// Ranges, read loops and scans. BEG AT and END AT leave a pending start or
// end value in the file control area; BEG READ and END READ enclose a loop
// over the records of the range, paired by file through the open-read list
// of the compiler block (a BEG_READ's exit waits there as the address of
// its instruction until END READ); SCAN registers a scan of a file and
// generates the routine that takes a picked record's field.
#include <cstring>

#include "compile/sc_ctl.h"
#include "compile/sc_file.h"
#include "compile/sc_file_int.h"
#include "compile/sc_set.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/dd_elem.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using namespace sc_file;
using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

namespace {

// The numbers a statement falls back on when a step fails without a more specific message of its
// own.
constexpr u32 kMsgBegAt = 101000;
constexpr u32 kMsgEndAt = 101270;
constexpr u32 kMsgBegRead = 101020;
constexpr u32 kMsgEndRead = 101300;
constexpr u32 kMsgScan = 101660;
constexpr u32 kMsgOperator = 102680;
constexpr u32 kMsgNoKeys = 102990;
constexpr u32 kMsgLiteral = 102360;
// bld_fld_sdb leaves this in the module status and at_stmt looks for it there, so both must use
// the same value.
constexpr u32 kMsgNoElements = 102070;
constexpr u32 kMsgFieldAp = 101910;
// The interpreter's key buffers: segments and bytes of a range value.
constexpr u16 kMaxSegs = 250;
// Limits the summed length of a group's segments, not the length of a single one.
constexpr u32 kMaxValue = 255;
// Length of the file name SCAN_TST compares. It matches the 8 bytes write_scan_stmt copies into
// the literal.
constexpr u32 kScanCompare = 8;
// Event point stamped on the generated statements. screen_ep in compile/sc_scr.cpp accepts 46 only
// for the verbs of its kChr table, and DISPLAY (28) is one of them.
constexpr u8 kScanEp = 46;
constexpr u16 kVScanMove = 66;
constexpr u16 kVDisplay = 28;
constexpr u16 kVEnd = 29;

// Packs an address as the instructions store it, page in the low half and offset in the high half:
// page 2, offset 0x30 gives 0x00300002.
u32 addr_word(inst_addr a) { return static_cast<u32>(a.page) | static_cast<u32>(a.off) << 16; }

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

// An instruction of the opcode with its address, operands zero.
u8 *emit_at(sc_blk *sc, op code, u32 size, inst_addr *at) {
  u8 *p = inst_alloc(size, at, sc);
  if (p == nullptr) return nullptr;
  // Clear first, then write the opcode. BEG_READ relies on the zeros, since its exit operand is
  // not written until END READ.
  std::memset(p, 0, size);
  put_u16le(p, static_cast<u16>(code));
  return p;
}

const char *ap_of(const u8 *ops) { return reinterpret_cast<const char *>(ops + fops::kAp); }

// Callers take a result of 0 as "no such area" and give up before emitting their instruction.
u32 ctl_ira(sc_blk *sc, const u8 *ops, u32 ano) { return pc_get_ira(sc->pc, ap_of(ops), ano, velt::kLocCtl, 0); }
u32 range_ira(sc_blk *sc, const u8 *ops, u32 ano) { return pc_get_ira(sc->pc, ap_of(ops), ano, velt::kLocRange, 0); }

// Builds BEG_AT or END_AT: a 12-byte head and 8 bytes per segment, so a single value takes 20
// bytes and a group of 3 segments 36. With single set, segs, n and total are ignored.
bool at_inst(sc_blk *sc, op code, const u8 *ops, u32 ctl, const u8 *val, u8 single, u8 option, const SDB *segs, u16 n,
             u16 total) {
  const u32 c = ctl_ira(sc, ops, ctl);
  if (c == 0) return false;
  const u16 count = single ? 1 : n;
  u8 *p = sc_emit(sc, code, 12 + 8u * count);
  if (p == nullptr) return false;
  put_u32le(p + 4, c);
  put_u16le(p + 8, single ? el(val)->elem_len : total);
  p[10] = option;
  // The count has one byte. at_stmt refuses more than kMaxSegs (250) segments, so it fits.
  p[11] = static_cast<u8>(count);
  u8 *s = p + 12;
  if (single) {
    put_u16le(s + 4, el(val)->elem_len);
    return true;
  }
  for (u16 i = 0; i < n; ++i, s += 8) {
    put_u16le(s + 2, segs[i].offset);
    put_u16le(s + 4, segs[i].length);
  }
  return true;
}

sc_read_open *first_open(const sc_blk *sc) { return static_cast<sc_read_open *>(sc->beg_read.first.get()); }
sc_read_open *next_open(const sc_read_open *o) { return static_cast<sc_read_open *>(o->link.next.get()); }

// Application and file name are fixed-width, blank-filled fields without a terminator, hence
// memcmp over 3 and 8 bytes. Null means no BEG READ of the file is open.
sc_read_open *find_open(sc_blk *sc, const char *ap, const char *file) {
  for (sc_read_open *o = first_open(sc); o != nullptr; o = next_open(o))
    if (std::memcmp(o->ap, ap, 3) == 0 && std::memcmp(o->file, file, 8) == 0) return o;
  return nullptr;
}

// BEG AT and END AT.
bool at_stmt(sc_blk *sc, u8 *stmt, u32 msg, bool end) {
  const u8 *ops = stmt + dstmt::kOps;
  file_ref f;
  const found r = find_file(sc, ops, msg, false, &f);
  // An aborted lookup counts as a compiled statement and returns true; other failures return false
  // without a further report here.
  if (r != found::ok) return r == found::aborted;
  // Operator 7 becomes option 0 and operator 8 option 16 in the instruction; no others are
  // accepted.
  const u8 oper = ops[fops::kRngOp];
  if (oper != 7 && oper != 8) return sc_report(sc, kMsgOperator);
  if (org(f) == 1) return sc_report(sc, kMsgSingle);
  if (!class_ok(sc, f)) return false;
  // The value, first without a load: a literal takes the form of a
  // 10-digit binary.
  const u8 *ref = ops + fops::kRngVal;
  u8 val[velt::celem_rec::kLen];
  auto start = [&] {
    std::memset(val, 0, sizeof val);
    INIT_NUM_DELEM(reinterpret_cast<DELEM *>(val), 4, 10);
  };
  start();
  u8 kind = 0;
  // This pass only finds out what the value is. A scattered group must not be loaded as one field,
  // so the loading pass waits until that case is ruled out.
  if (!sc_cmpl_ref(sc, ref, val, 0, &kind, 0)) return sc_report(sc, sc->msg);
  u8 single = 1;
  SDB segs[kMaxSegs];
  u16 n = 0;
  u32 total = 0;
  if (el(val)->fld_class == kFcGroup && el(val)->elem_type == ET_ALP_ITEM) {
    // A group whose members do not lie one after the other: a segment per
    // member, read from its file's record area.
    const char *vap = reinterpret_cast<const char *>(ref + fref::kAp);
    u8 *cap = pc_ap(vap, sc->pcb->module.get());
    if (cap == nullptr) return bld_abort(sc, kMsgUnknownAp) || sc_report(sc, msg);
    u8 *cfi = nullptr;
    if (!pc_fi(cap, el(val)->fi_name, &cfi, sc->pc)) return sc_report(sc, kMsgNoFile);
    const i32 count = bld_fld_sdb(sc->pc, vap, val, segs, kMaxSegs, &total);
    // -1 covers both a missing element source and a broken member sequence; the module status
    // tells them apart for the message.
    if (count < 0)
      return sc_report(sc, sc->pcb->module->status == static_cast<i32>(kMsgNoElements) ? kMsgNoElements : msg);
    // bld_fld_sdb goes on counting once segs is full, so count can exceed the array. This check
    // must come before n is used to read segs.
    if (count > kMaxSegs || total > kMaxValue) return sc_report(sc, msg);
    n = static_cast<u16>(count);
    const u32 area = pc_get_ira(sc->pc, vap, get_u32le(cfi + velt::cfi_rec::kRecAno), velt::kLocArea, 0);
    // The segment offsets count from the start of this area, so its address has to be set up ahead
    // of the range instruction.
    if (area == 0 || !bld_ira(sc, &area, 1)) return sc_report(sc, msg);
    single = 0;
  } else {
    // The first pass overwrote val with what it found, so the default numeric form is put back
    // before the reference is compiled again with its load.
    start();
    if (!sc_cmpl_ref(sc, ref, val, 1, &kind, 0)) return sc_report(sc, sc->msg);
  }
  if (org(f) == 2 && !IS_ELEM_NUM(el(val)->elem_type)) return sc_report(sc, kMsgNotNumeric);
  const u8 option = oper == 8 ? 16 : 0;
  sc->msg = msg;
  const bool ok = end ? bld_end_at(sc, ops, ctl_ano(f), val, single, option, segs, n, static_cast<u16>(total))
                      : bld_beg_at(sc, ops, ctl_ano(f), val, single, option, segs, n, static_cast<u16>(total));
  return ok || sc_report(sc, msg);
}

}  // namespace

// ---- Ranges ----

bool bld_beg_at(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *val, u8 single, u8 option, const SDB *segs, u16 n,
                u16 total) {
  return at_inst(sc, op::BEG_AT, ops, ctl, val, single, option, segs, n, total);
}

bool bld_end_at(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *val, u8 single, u8 option, const SDB *segs, u16 n,
                u16 total) {
  return at_inst(sc, op::END_AT, ops, ctl, val, single, option, segs, n, total);
}

// Returns the number of segments, or -1 on failure, and adds up their bytes in total. With out
// null, or once room is used up, it counts without storing.
i32 bld_fld_sdb(pc_blk *pc, const char *ap, const u8 *group, SDB *out, u16 room, u32 *total) {
  *total = 0;
  em *m = pc->m;
  u8 *cap = pc_ap(ap, m);
  arb *elems = cap != nullptr ? velt::pc_src_file(pc, cap, velt::kSlotElement) : nullptr;
  if (elems == nullptr) {
    m->status = static_cast<i32>(kMsgNoElements);
    return -1;
  }
  // The group's members follow it in its file's sequence up to its last
  // field; every one gives its segments as it would in a key.
  const DELEM *g = el(group);
  DELEM e;
  // Positions the sequence on the group's own record, so the first fm_rdnxt below delivers its
  // first member.
  if (!velt::pc_read_elem_seq(elems, g->fi_name, g->seq_no, &e)) return -1;
  u16 n = 0;
  for (;;) {
    // The reads deliver straight into e, so the target, length and options are set again before
    // each one.
    elems->rec = reinterpret_cast<u8 *>(&e);
    elems->max_len = sizeof e;
    elems->options = 0;
    // Running out of records or into another file before the last field was met means the group is
    // incomplete. The name is compared only after a successful read.
    if (!fm_rdnxt(elems) || std::memcmp(e.fi_name, g->fi_name, 8) != 0) return -1;
    const DELEM *one = &e;
    SDB *at = out != nullptr && n < room ? out + n : nullptr;
    const u16 got = velt::dd_key_segs(&one, 1, kAscending, at, at != nullptr ? static_cast<u16>(room - n) : 0);
    // A member's segments cover its occurrences, an 8-byte binary in two.
    if (got != 0) *total += static_cast<u32>(e.occurs) * e.elem_len;
    n = static_cast<u16>(n + got);
    // base_name holds the name of the group's last field. The test comes after the member was
    // counted, so the last field is included.
    if (std::memcmp(e.elem_name, g->base_name, sizeof e.elem_name) == 0) return n;
  }
}

bool cmpl_beg_at(sc_blk *sc, u8 *stmt) { return at_stmt(sc, stmt, kMsgBegAt, false); }
bool cmpl_end_at(sc_blk *sc, u8 *stmt) { return at_stmt(sc, stmt, kMsgEndAt, true); }

// ---- Read loops ----

bool bld_beg_read_start(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *key) {
  const u32 c = ctl_ira(sc, ops, ctl);
  const u32 range = c != 0 ? range_ira(sc, ops, ctl) : 0;
  if (range == 0) return false;
  u8 *p = sc_emit(sc, op::BEG_READ_START, 20);
  if (p == nullptr) return false;
  put_u32le(p + 4, c);
  put_u32le(p + 8, range);
  put_u16le(p + 12, el(key)->elem_len);
  put_u16le(p + 14, el(key)->elem_off);
  p[16] = el(key)->key_no;
  return true;
}

// Emits the head of the loop and notes its address for END READ. Several BEG READs of one file
// share one open entry, each adding its own exit to the chain.
bool bld_beg_read(sc_blk *sc, const u8 *ops, const char *file, u32 ctl, u16 hold) {
  const u32 c = ctl_ira(sc, ops, ctl);
  const u32 range = c != 0 ? range_ira(sc, ops, ctl) : 0;
  if (range == 0) return false;
  inst_addr at{};
  u8 *p = emit_at(sc, op::BEG_READ, 20, &at);
  if (p == nullptr) return false;
  put_u32le(p + 4, c);
  put_u32le(p + 8, range);
  put_u16le(p + 16, hold);
  // The exit stays 0 until the END READ of the file.
  sc_read_open *o = find_open(sc, ap_of(ops), file);
  if (o == nullptr) {
    o = static_cast<sc_read_open *>(MM_ALLOC(sc->pc->pool, sizeof(sc_read_open)));
    if (o == nullptr) return false;
    std::memset(o, 0, sizeof *o);
    std::memcpy(o->ap, ap_of(ops), 3);
    std::memcpy(o->file, file, 8);
    // Keeps a copy of the statement, so that sc_read_left can report an unclosed loop under the
    // BEG READ that opened it, long after sc->stmt has moved on.
    if (sc->stmt != nullptr) std::memcpy(o->stmt, sc->stmt->rec.get(), dstmt::kLen);
    ut_add_to_lst(o, &o->link, &sc->beg_read);
  }
  auto *x = static_cast<sc_read_exit *>(MM_ALLOC(sc->pc->pool, sizeof(sc_read_exit)));
  if (x == nullptr) return false;
  x->next = nullptr;
  // Page and offset are kept rather than a pointer; cmpl_end_read maps the page again through
  // MADDR before patching.
  x->at = at;
  if (o->last != nullptr)
    o->last->next = x;
  else
    o->first = x;
  o->last = x;
  return true;
}

bool bld_end_read(sc_blk *sc, const u8 *ops, const char *, u32 ctl) {
  const u32 range = range_ira(sc, ops, ctl);
  if (range == 0) return false;
  u8 *p = sc_emit(sc, op::END_READ, 8);
  if (p == nullptr) return false;
  put_u32le(p + 4, range);
  return true;
}

bool cmpl_beg_read(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  file_ref f;
  const found r = find_file(sc, ops, kMsgBegRead, false, &f);
  if (r != found::ok) return r == found::aborted;
  access(f, kAccRead);
  const u8 *name = ops + fops::kReadKey;
  const bool blank = ut_is_all(name, ' ', 22);
  // Organization 2 takes no key name, while organization 3 may name one or leave it blank.
  if (org(f) == 2 && !blank) return sc_report(sc, kMsgNumKey);
  if (org(f) != 2 && org(f) != 3) return sc_report(sc, kMsgNoKeys);
  const u8 hold = ops[fops::kOpt1];
  if (hold > 2) return sc_report(sc, kMsgHold);
  u16 opts = 0;
  SET_GFH_HOLD(&opts, hold);
  if (!class_ok(sc, f)) return false;
  // Stays all zero when no key is named, and bld_beg_read_start then writes zeros for the key.
  u8 key[velt::celem_rec::kLen] = {};
  if (!blank && !key_field(sc, f, name, key, 1)) return false;
  sc->msg = kMsgBegRead;
  // The order matters: the range is started once, and BEG_READ behind it is the head of the loop.
  if (!bld_beg_read_start(sc, ops, ctl_ano(f), key) || !bld_beg_read(sc, ops, f.file, ctl_ano(f), opts))
    return sc_report(sc, kMsgBegRead);
  return true;
}

bool cmpl_end_read(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  file_ref f;
  const found r = find_file(sc, ops, kMsgEndRead, false, &f);
  if (r != found::ok) return r == found::aborted;
  if (org(f) != 2 && org(f) != 3) return sc_report(sc, kMsgNoKeys);
  if (!class_ok(sc, f)) return false;
  // Emitted before the open entry is looked up, because sc->cur must already stand behind END_READ
  // when the exits are filled in below.
  if (!bld_end_read(sc, ops, f.file, ctl_ano(f))) return sc_report(sc, kMsgEndRead);
  sc_read_open *o = find_open(sc, f.ap, f.file);
  // An END READ without an open BEG READ of the same application and file is an error.
  if (o == nullptr) return sc_report(sc, kMsgEndRead);
  // Every loop of the file leaves to the instruction after END_READ.
  arb *inst = sc->pcb->module->sub[kEmInst].get();
  const u32 word = addr_word(sc->cur);
  for (sc_read_exit *x = o->first; x != nullptr; x = x->next) {
    u8 *page = MADDR(inst, x->at.page);
    if (page == nullptr) {
      checkstat(inst->status, "inst page read failed", "SC", __LINE__);
      return sc_report(sc, kMsgEndRead);
    }
    // Offset 12 is the exit operand that bld_beg_read left at 0.
    put_u32le(page + x->at.off + 12, word);
  }
  // Closes all loops of the file at once. A later BEG READ of it opens a new entry, so these exits
  // are not patched again.
  ut_remove_from_lst(o, &o->link, &sc->beg_read);
  return true;
}

// Reports the files whose loops were never closed, one error per file even if several BEG READs
// are waiting, and returns true when there were none.
bool sc_read_left(sc_blk *sc) {
  bool none = true;
  for (sc_read_open *o = first_open(sc); o != nullptr; o = next_open(o)) {
    pc_add_cmpl_err(sc->pc, kCeStmt, o->stmt, static_cast<i32>(kMsgBegRead), nullptr, 0);
    none = false;
  }
  // Forgets the entries, so the same loops are not reported twice.
  sc->beg_read = {};
  return none;
}

// ---- SCAN ----

bool bld_scan(sc_blk *sc, const char *ap, u32 ctl, u8 **exit) {
  const u32 c = pc_get_ira(sc->pc, ap, ctl, velt::kLocCtl, 0);
  if (c == 0) return false;
  u8 *p = sc_emit(sc, op::SCAN, 16);
  if (p == nullptr) return false;
  put_u32le(p + 4, c);
  // The routine starts right after SCAN.
  put_u32le(p + 12, addr_word(sc->cur));
  *exit = p + 8;
  return true;
}

// Emits the compare of len bytes and hands back its branch operand at +4, which the caller fills
// when the place to skip to is known.
bool bld_scan_tst(sc_blk *sc, u32 len, u8 **target) {
  u8 *p = sc_emit(sc, op::SCAN_TST, 12);
  if (p == nullptr) return false;
  put_u32le(p + 8, len);
  *target = p + 4;
  return true;
}

void scan_stmts(const u8 *scan, u8 out[3][dstmt::kLen]) {
  const u32 seq = get_u32le(scan + dstmt::kSeq);
  // write_scan_stmt compiles the records by index, so this order must match its use of gen[0] to
  // gen[2].
  const u16 verbs[3] = {kVScanMove, kVDisplay, kVEnd};
  for (u32 i = 0; i < 3; ++i) {
    u8 *r = out[i];
    SET_BLANK(r, dstmt::kLen);
    // Owner type, name and the context bytes 31 to 36.
    std::memcpy(r, scan, dstmt::kCtx36 + 1);
    r[dstmt::kEp] = kScanEp;
    // The records are numbered on from the SCAN: sequence 120 gives 121, 122 and 123.
    put_u32le(r + dstmt::kSeq, seq + i + 1);
    put_u16le(r + dstmt::kVerb, verbs[i]);
  }
  const u8 *ops = scan + dstmt::kOps;
  // The move: the target and the scanned field.
  std::memcpy(out[0] + dstmt::kOps, ops, 2 * fref::kLen);
  // DISPLAY of the target at the appearance of its occurrence.
  std::memcpy(out[1] + dstmt::kOps, ops, fref::kLen);
  std::memcpy(out[1] + dstmt::kOps + fref::kLen, ops + fref::kOcc, 4);
}

// Generates the routine behind SCAN: load the file name of the scan option, compare it with this
// file's name, then move, DISPLAY and END. When the names differ, the move and the DISPLAY are
// skipped.
bool write_scan_stmt(sc_blk *sc, u8 *stmt, const char *file, const u8 *scanned, const u8 *target) {
  (void)scanned;
  (void)target;
  // Only a pick of this file's scan runs the routine: the file name in the
  // scan option against the scanned file's.
  u8 ref[fref::kLen];
  SET_BLANK(ref, sizeof ref);
  put_u16le(ref + fref::kOcc, 0);
  put_u16le(ref + fref::kOccKind, 0);
  std::memcpy(ref + fref::kAp, "0LA", 3);
  ut_cpy_fill(ref + fref::kName, "SCANOPT FI NAM", 22);
  u8 opt[velt::celem_rec::kLen] = {};
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ref, opt, 1, &kind, 0)) return sc_report(sc, sc->msg);
  // A blank application marks a reference as a literal, so the same ref now stands for the file
  // name itself.
  SET_BLANK(ref + fref::kAp, 3);
  SET_BLANK(ref + fref::kName, 22);
  std::memcpy(ref + fref::kName, file, 8);
  u8 lit[velt::celem_rec::kLen];
  // The literal starts from the option's description and kRefKeepType holds it to that type, so
  // both sides of the compare have the same form.
  std::memcpy(lit, opt, sizeof lit);
  if (!sc_cmpl_ref(sc, ref, lit, 2, &kind, kRefKeepType)) return sc_report(sc, sc->msg);
  u8 *skip = nullptr;
  if (!bld_scan_tst(sc, kScanCompare, &skip)) return sc_report(sc, kMsgScan);
  // The generated statements, each compiled and reported under its own
  // record.
  u8 gen[3][dstmt::kLen];
  scan_stmts(stmt, gen);
  arb *a = sc->stmt;
  u8 *own = a != nullptr ? a->rec.get() : nullptr;
  auto as = [&](u8 *r, auto &&fn) {
    // The generated record stands in for the current statement while fn runs and is put back
    // afterwards, so the caller's sc->stmt is unchanged.
    if (a != nullptr) a->rec = r;
    sc->msg = 0;
    const bool ok = fn(r);
    if (a != nullptr) a->rec = own;
    return ok;
  };
  bool ok = as(gen[0], [&](u8 *r) { return cmpl_set_move(sc, r + dstmt::kOps, r + dstmt::kOps + fref::kLen, true); });
  // The call stands before "&& ok" so that DISPLAY is compiled, and its errors reported, even when
  // the move failed.
  ok = as(gen[1], [&](u8 *r) { return cmpl_fns[kVDisplay](sc, r); }) && ok;
  // Filled in before END is compiled, so a mismatch lands on the END and the routine finishes the
  // same way on both paths.
  put_u32le(skip, addr_word(sc->cur));
  ok = as(gen[2], [&](u8 *r) { return cmpl_end(sc, r); }) && ok;
  return ok;
}

bool cmpl_scan(sc_blk *sc, u8 *stmt) {
  sc->msg = kMsgScan;
  const u8 *ops = stmt + dstmt::kOps;
  const u8 *target = ops;
  const u8 *scanned = ops + fref::kLen;
  // A blank application means a literal, which has no file to scan.
  if (ut_is_all(scanned + fref::kAp, ' ', 3)) return sc_report(sc, kMsgLiteral);
  u8 field[velt::celem_rec::kLen] = {};
  u8 kind = 0;
  // Compiled without a load: only the field's description is needed here, to learn which file is
  // scanned.
  if (!sc_cmpl_ref(sc, scanned, field, 0, &kind, 0)) {
    // An unknown application becomes an abort in the generated code instead of a compile error,
    // unless the abort cannot be built.
    if (sc->msg == kMsgFieldAp) return bld_abort(sc, kMsgUnknownAp) || sc_report(sc, kMsgScan);
    return sc_report(sc, sc->msg);
  }
  const char *ap = reinterpret_cast<const char *>(scanned + fref::kAp);
  u8 *cap = pc_ap(ap, sc->pcb->module.get());
  if (cap == nullptr) return bld_abort(sc, kMsgUnknownAp) || sc_report(sc, kMsgScan);
  u8 *cfi = nullptr;
  const char *file = el(field)->fi_name;
  if (!pc_fi(cap, file, &cfi, sc->pc)) return sc_report(sc, kMsgNoFile);
  cfi[cfi_use::kAccess] |= kAccRead;
  pc_scan(cap, sc->pc, cfi, 0);
  u8 *exit = nullptr;
  sc->msg = kMsgScan;
  if (!bld_scan(sc, ap, get_u32le(cfi + velt::cfi_rec::kCtlAno), &exit)) return sc_report(sc, kMsgScan);
  cfi[cfi_use::kReport] = 0;
  // A generated statement that failed was reported under its own record.
  const bool ok = write_scan_stmt(sc, stmt, file, scanned, target);
  // Points SCAN's exit behind the routine, so that normal flow jumps over it. This is done even
  // when a generated statement failed, so the operand does not stay open.
  put_u32le(exit, addr_word(sc->cur));
  return ok;
}
