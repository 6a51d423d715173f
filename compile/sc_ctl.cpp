// Labels and the statements that jump to them, the ends of an event point
// and counted loops. A jump is compiled before its target is known: its
// address operand joins the label's chain (each operand holds the 32-bit
// reference of the next, the last 0) and label_cleanup writes the address
// into every one when the event point ends.
#include "compile/sc_ctl.h"

#include <cstring>
#include <string>

#include "compile/sc_set.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::get_u16le;
using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

// Turns control statements into instructions in two layers: a cmpl_ function reads the operands
// from the statement record, and a bld_ function emits the code and returns false when it cannot.
// A label sits on sc->labels while it is only referenced, and bld_label moves it to sc->pending to
// wait for its address. label_cleanup comes last, since it patches the jumps and frees the labels,
// and it may itself compile more code for external subroutines. Loops use no labels: a slot in sc
// chains the exit operands of BEG_LOOP until END_LOOP patches them. While copy_level is above 0,
// label_cleanup leaves the labels alone.
u16 copy_level = 0;

namespace {

// Stands for "no address yet" in a label, and is also the word written into jumps whose target is
// never found.
constexpr u32 kNotPlaced = 0xFFFFFFFF;
constexpr u32 kMsgUndefined = 100940;
constexpr u32 kMsgEnd = 101260;
constexpr u32 kMsgEndProc = 101290;
constexpr u32 kMsgExit = 101320;
constexpr u32 kMsgGosub = 101350;
constexpr u32 kMsgGoto = 101360;
constexpr u32 kMsgLabel = 101410;
constexpr u32 kMsgLogout = 101420;
constexpr u32 kMsgOverflow = 101540;
constexpr u32 kMsgReturn = 101630;
constexpr u32 kMsgTimeout = 101770;
constexpr u32 kMsgBegLoop = 101010;
constexpr u32 kMsgEndLoop = 101280;
constexpr u32 kMsgNoBegLoop = 102910;
// synth increments before use, so the first statement made gets 500001.
constexpr u32 kFirstSynth = 500000;
constexpr u16 kVEnd = 29;
constexpr u16 kVLabel = 42;
constexpr u16 kVCopy = 21;
constexpr u16 kVReturn = 63;
// Equals neither blank, T nor F in any column, so prev_tf cannot match such columns of the
// statement after a label.
constexpr char kUnknownTf[5] = {'?', '?', '?', '?', '?'};

u8 *emit(sc_blk *sc, op code, u32 size) { return sc_emit(sc, code, size); }

bool emit4(sc_blk *sc, op code) { return emit(sc, code, 4) != nullptr; }

bool report(sc_blk *sc, u32 msg) { return sc_report(sc, msg); }

sc_label *first_of(const ut_list &l) { return static_cast<sc_label *>(l.first.get()); }
sc_label *next_of(const sc_label *l) { return static_cast<sc_label *>(l->link.next.get()); }

sc_label *lookup(const ut_list &l, const char *name) {
  for (sc_label *b = first_of(l); b != nullptr; b = next_of(b))
    if (std::memcmp(b->name, name, 30) == 0) return b;
  return nullptr;
}

// Packs the page into the low 16 bits and the offset into the high 16: page 1, offset 28 gives
// 0x001C0001.
u32 addr_word(inst_addr a) { return static_cast<u32>(a.page) | static_cast<u32>(a.off) << 16; }

// Appends the operand to a chain kept as first and last.
void chain(u8 *&first, u8 *&last, u8 *operand) {
  // The new operand becomes the end of the chain, so its link is 0. After operands A and B have
  // joined, A holds the reference of B and B holds 0. The links live in the instruction bytes
  // themselves, so nothing else may write there before patch runs.
  put_u32le(operand, 0);
  if (last != nullptr)
    put_u32le(last, velt::to_off(operand));
  else
    first = operand;
  last = operand;
}

// Writes the word into every operand of the chain.
void patch(u8 *cur, u32 word) {
  while (cur != nullptr) {
    // The link must be read first, because the address word overwrites the same four bytes.
    u8 *next = static_cast<u8 *>(velt::from_off(get_u32le(cur)));
    put_u32le(cur, word);
    cur = next;
  }
}

// Emits a jump whose address operand is at +4 and hangs that operand on the label, creating the
// label when needed. A label that already has an address is treated alike: its jumps are also
// filled in only by label_cleanup.
bool reference(sc_blk *sc, op code, u32 size, const char *ap, const char *name, u8 gosub, u8 **inst) {
  u8 *p = emit(sc, code, size);
  if (p == nullptr) return false;
  sc_label *l = find_label(sc, ap, name, 1);
  if (l == nullptr) return false;
  // chain works on plain pointers, so the label's two references are copied out and stored back
  // afterwards.
  u8 *first = l->ref_first.get();
  u8 *last = l->ref_last.get();
  chain(first, last, p + 4);
  l->ref_first = first;
  l->ref_last = last;
  l->gosub = gosub;
  if (inst != nullptr) *inst = p;
  return true;
}

const char *ops(const u8 *stmt) { return reinterpret_cast<const char *>(stmt + dstmt::kOps); }

// The em's application, for labels that name none.
const char *em_ap(sc_blk *sc) { return sc->pcb->module->ap; }

bool simple(sc_blk *sc, bool ok, u32 msg) { return ok || report(sc, msg); }

}  // namespace

u8 *sc_emit(sc_blk *sc, op code, u32 size) {
  u8 *p = inst_alloc(size, nullptr, sc);
  if (p != nullptr) {
    // Clearing the whole instruction lets the builders write only the operands that differ from
    // zero.
    std::memset(p, 0, size);
    put_u16le(p, static_cast<u16>(code));
  }
  return p;
}

sc_label *find_label(sc_blk *sc, const char *ap, const char *name, u8 create) {
  // Only the name is compared. For a label that exists already, ap is ignored and the application
  // stored at its creation stays.
  if (sc_label *l = lookup(sc->labels, name)) return l;
  if (!create) return nullptr;
  auto *l = static_cast<sc_label *>(MM_ALLOC(sc->pc->pool, sizeof(sc_label)));
  if (l == nullptr) return nullptr;
  std::memset(l, 0, sizeof *l);
  // The cleared block would otherwise hold address 0, which counts as placed.
  l->addr = kNotPlaced;
  if (ap != nullptr)
    std::memcpy(l->ap, ap, 3);
  else
    SET_BLANK(l->ap, 3);
  std::memcpy(l->name, name, 30);
  // Keeps the statement that first named the label, because label_cleanup reports errors on it
  // long after sc->stmt has moved on.
  if (sc->stmt != nullptr) std::memcpy(l->stmt, sc->stmt->rec.get(), dstmt::kLen);
  ut_add_to_lst(l, &l->link, &sc->labels);
  return l;
}

bool bld_goto(sc_blk *sc, const char *name) { return reference(sc, op::GOTO, 8, em_ap(sc), name, 0, nullptr); }

bool bld_gosub(sc_blk *sc, const char *ap, const char *name) {
  u8 *p = nullptr;
  if (!reference(sc, op::GOSUB, 12, ap, name, 1, &p)) return false;
  // sc->cur is already behind the 12 bytes just emitted, so it is the return address: a GOSUB at
  // 1:0 returns to 1:12.
  put_u32le(p + 8, addr_word(sc->cur));
  return true;
}

bool bld_overflow(sc_blk *sc, const char *name) {
  if (!ut_is_all(name, ' ', 30)) return reference(sc, op::OVERFLOW, 8, em_ap(sc), name, 0, nullptr);
  u8 *p = emit(sc, op::OVERFLOW, 8);
  if (p == nullptr) return false;
  // A blank name means no target. The instruction joins no chain, and the page half of its address
  // gets kNoPage while the offset stays 0.
  put_u16le(p + 4, kNoPage);
  return true;
}

bool bld_timeout(sc_blk *sc, const char *name, const u8 *celem) {
  u8 *p = nullptr;
  if (!reference(sc, op::TIMEOUT, 12, em_ap(sc), name, 0, &p)) return false;
  const auto *e = reinterpret_cast<const DELEM *>(celem);
  p[8] = static_cast<u8>(e->elem_type);
  p[9] = static_cast<u8>(e->elem_len);
  p[10] = sc_signed(celem);
  return true;
}

// Refuses a name that is pending or already has an address. A label known only from earlier jumps
// is accepted and keeps its chain, so those jumps are resolved along with later ones.
bool bld_label(sc_blk *sc, const char *name) {
  sc_label *l = lookup(sc->pending, name);
  if (l != nullptr) return false;
  l = lookup(sc->labels, name);
  if (l != nullptr && l->addr != kNotPlaced) return false;
  if (l == nullptr) {
    l = find_label(sc, nullptr, name, 1);
    if (l == nullptr) return false;
  }
  // Both lists use the same link member, so the label must leave one before it joins the other.
  ut_remove_from_lst(l, &l->link, &sc->labels);
  ut_add_to_lst(l, &l->link, &sc->pending);
  std::memcpy(sc->prev_tf, kUnknownTf, 5);
  return true;
}

bool bld_end_proc(sc_blk *sc) { return emit4(sc, op::END_PROC); }
bool bld_exit(sc_blk *sc) { return emit4(sc, op::EXIT); }
bool bld_return(sc_blk *sc) { return emit4(sc, op::RETURN); }
bool bld_ghost(sc_blk *sc) { return emit4(sc, op::GHOST); }
bool bld_logout(sc_blk *sc, u8 flag) {
  u8 *p = emit(sc, op::LOGOUT, 8);
  if (p == nullptr) return false;
  p[4] = flag != 0 ? 1 : 0;
  return true;
}

bool cmpl_end(sc_blk *sc, u8 *) { return simple(sc, bld_end(sc, 1), kMsgEnd); }
bool cmpl_end_proc(sc_blk *sc, u8 *) { return simple(sc, bld_end_proc(sc), kMsgEndProc); }
bool cmpl_exit(sc_blk *sc, u8 *) { return simple(sc, bld_exit(sc), kMsgExit); }
bool cmpl_return(sc_blk *sc, u8 *) { return simple(sc, bld_return(sc), kMsgReturn); }
bool cmpl_logout(sc_blk *sc, u8 *stmt) { return simple(sc, bld_logout(sc, ops(stmt)[0] == '1'), kMsgLogout); }
bool cmpl_goto(sc_blk *sc, u8 *stmt) { return simple(sc, bld_goto(sc, ops(stmt)), kMsgGoto); }
// The operands are a 3-character application followed by the 30-character name.
bool cmpl_gosub(sc_blk *sc, u8 *stmt) { return simple(sc, bld_gosub(sc, ops(stmt), ops(stmt) + 3), kMsgGosub); }
bool cmpl_overflow(sc_blk *sc, u8 *stmt) { return simple(sc, bld_overflow(sc, ops(stmt)), kMsgOverflow); }

bool cmpl_label(sc_blk *sc, u8 *stmt) {
  // sc->msg carries the quiet request in and the message number out, so it has to be read before
  // it is overwritten below.
  const bool quiet = sc->msg == kQuiet;
  if (bld_label(sc, ops(stmt))) return true;
  sc->msg = kMsgLabel;
  if (!quiet) sc_err(sc, kMsgLabel);
  return false;
}

// The operands are a 30-character label name followed by a value reference. Without a label the
// statement clears the timeout, with or without a value.
bool cmpl_timeout(sc_blk *sc, u8 *stmt) {
  const u8 *val = stmt + dstmt::kOps + 30;
  const char *name = ops(stmt);
  const bool no_label = ut_is_all(name, ' ', 30);
  // Occurrence kind 2 marks a literal, so this is the case of a blank label and a blank literal:
  // there is no value to compile.
  if (no_label && ut_is_all(val + fref::kAp, ' ', 3) && ut_is_all(val + fref::kName, ' ', 22) &&
      get_u16le(val + fref::kOccKind) == 2)
    return simple(sc, emit4(sc, op::TIMEOUT_CLR), kMsgTimeout);
  u8 celem[velt::celem_rec::kLen] = {};
  // A literal takes the conversion of the runtime application's "A".
  if (ut_is_all(val + fref::kAp, ' ', 3)) {
    // The field name is compared at its full 22 characters, hence the blank padding behind the A.
    char a[22];
    SET_BLANK(a, sizeof a);
    a[0] = 'A';
    if (!pc_fld("0LA", a, 0, celem, sc->pc)) return report(sc, kMsgTimeout);
  }
  u8 kind = 0;
  // A more specific message left by the reference compiler wins over the general one.
  if (!sc_cmpl_ref(sc, val, celem, 1, &kind, 2)) return report(sc, sc->msg != 0 ? sc->msg : kMsgTimeout);
  // The value has been compiled by now, so a bad one is reported even though only the clear
  // instruction follows.
  if (no_label) return simple(sc, emit4(sc, op::TIMEOUT_CLR), kMsgTimeout);
  const auto *e = reinterpret_cast<const DELEM *>(celem);
  const cnv_type t = e->elem_type;
  // A count of seconds: a number without decimals.
  const bool numeric = t == ET_BIN || t == ET_PD || t == ET_PD_VAR;
  // Only ET_PD is checked for decimal digits; ET_BIN and ET_PD_VAR pass on their type alone.
  if (!numeric || (t == ET_PD && e->lo_digits != 0)) return report(sc, kMsgTimeout);
  return simple(sc, bld_timeout(sc, name, celem), kMsgTimeout);
}

// ---- Placing the labels ----

namespace {

// Compiles one synthesised statement of an external subroutine.
bool synth(sc_blk *sc, u8 *rec, u16 verb, u32 *seq, const char *ops_text, u32 ops_len) {
  // The record is reused from one synthesised statement to the next, so leftover columns and
  // operands must be blanked before the new ones go in.
  SET_BLANK(rec + dstmt::kTf, 5);
  SET_BLANK(rec + dstmt::kOps, dstmt::kOpsLen);
  std::memcpy(rec + dstmt::kOps, ops_text, ops_len);
  put_u16le(rec + dstmt::kVerb, verb);
  put_u32le(rec + dstmt::kSeq, ++*seq);
  // A LABEL makes no instruction, so it gets no branch and its trap record has address 0:0.
  if (verb != kVLabel) {
    bld_br(sc, reinterpret_cast<const char *>(rec + dstmt::kTf));
    std::memcpy(sc->prev_tf, rec + dstmt::kTf, 5);
  }
  sc_trap_rec(sc, verb == kVLabel ? inst_addr{0, 0} : sc->cur, *seq);
  // Set again for each statement, since compiling one may change it. Quiet statements leave the
  // reporting to label_cleanup, which puts a single message on the GOSUB.
  sc->msg = kQuiet;
  return cmpl_fns[verb](sc, rec);
}

// The external subroutine of a label only GOSUBs name: END, LABEL, GHOST,
// COPY of the process of the label's name, RETURN.
bool external(sc_blk *sc, sc_label *l, u32 *seq) {
  u8 *rec = sc->stmt->rec.get();
  u8 saved[dstmt::kLen];
  // The synthesised statements are built in the current statement's own record, which is put back
  // at the end.
  std::memcpy(saved, rec, dstmt::kLen);
  char copy_ops[33];
  // A GOSUB that names no application means the one being compiled.
  if (ut_is_all(l->ap, ' ', 3))
    std::memcpy(copy_ops, em_ap(sc), 3);
  else
    std::memcpy(copy_ops, l->ap, 3);
  std::memcpy(copy_ops + 3, l->name, 30);
  // Each call stands before "&& ok", so the remaining statements are still compiled after one has
  // failed.
  bool ok = synth(sc, rec, kVEnd, seq, "", 0);
  ok = synth(sc, rec, kVLabel, seq, l->name, 30) && ok;
  // GHOST comes while the label is still pending, so the label gets the address of the COPY behind
  // it: with GHOST at 1:24, the GOSUB's target is 1:28.
  ok = bld_ghost(sc) && ok;
  ok = synth(sc, rec, kVCopy, seq, copy_ops, 33) && ok;
  ok = synth(sc, rec, kVReturn, seq, "", 0) && ok;
  std::memcpy(rec, saved, dstmt::kLen);
  return ok;
}

}  // namespace

bool label_cleanup(sc_blk *sc) {
  // Inside a COPY the event point is not finished, and the labels may still be referenced or
  // placed by statements after it.
  if (copy_level > 0) return true;
  bool ok = true;
  u32 seq = kFirstSynth;
  sc_label *l = first_of(sc->labels);
  while (l != nullptr) {
    // An unplaced label that was reached by GOSUB is taken as the name of a process, and its code
    // is made here. Without a current statement there is no record to build in, and the label is
    // reported as undefined.
    if (l->addr == kNotPlaced && l->gosub != 0 && sc->stmt != nullptr) {
      const bool built = external(sc, l, &seq);
      if (!built) {
        pc_add_cmpl_err(sc->pc, kCeStmt, l->stmt, static_cast<i32>(kMsgGosub), nullptr, 0);
        ok = false;
        // Its references stay undefined.
        patch(l->ref_first.get(), kNotPlaced);
        // The label is on either list, depending on whether the synthesised LABEL got as far as
        // moving it to pending.
        ut_remove_from_lst(l, &l->link, lookup(sc->pending, l->name) == l ? &sc->pending : &sc->labels);
        mm_free(l);
      }
      // Compiling the subroutine moves this label between lists and can add others, so a saved
      // next pointer would be stale and the walk starts again. A label that has its address by
      // then takes the ordinary path below.
      l = first_of(sc->labels);
      continue;
    }
    // Read before the block is freed.
    sc_label *next = next_of(l);
    if (l->addr == kNotPlaced) {
      pc_add_cmpl_err(sc->pc, kCeStmt, l->stmt, static_cast<i32>(kMsgUndefined), nullptr, 0);
      ok = false;
    }
    // For an undefined label this writes kNotPlaced into its jumps. The walk goes on, so one run
    // reports every undefined label.
    patch(l->ref_first.get(), l->addr);
    ut_remove_from_lst(l, &l->link, &sc->labels);
    mm_free(l);
    l = next;
  }
  return ok;
}

// ---- Loops ----

namespace {

// A 30-byte reference to occurrence 1 of the runtime application's field
// named by the first n characters.
void la_ref(u8 *ref, const void *name, u32 n) {
  std::memset(ref, 0, fref::kLen);
  put_u16le(ref + fref::kOcc, 1);
  std::memcpy(ref + fref::kAp, "0LA", 3);
  SET_BLANK(ref + fref::kName, 22);
  std::memcpy(ref + fref::kName, name, n);
  ref[fref::kLen - 1] = ' ';
}

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

// The loop variable into register 1 and the IRA index of its control area.
bool loop_var(sc_blk *sc, const u8 *name, u8 *var, u32 *ira) {
  u8 ref[fref::kLen];
  la_ref(ref, name, 2);
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ref, var, 1, &kind, kRefNoLit)) return false;
  // Types other than binary also need their length loaded for the register.
  if (el(var)->elem_type != ET_BIN && !bld_addr_len(sc, 1, static_cast<u8>(el(var)->elem_len))) return false;
  *ira = pc_get_ira(sc->pc, "0LA", el(var)->elem_no, velt::kLocLoop, 0);
  // Index 0 means that no IRA entry was obtained.
  return *ira != 0;
}

// Binary and packed loops have separate slot arrays, so loops on the same letter but of different
// types do not mix. The first letter picks the entry, C giving 2. Callers must have ruled out a
// slot of -1, which would point before the array.
sc_loop *slot_of(sc_blk *sc, const u8 *name, const u8 *var) {
  const int i = sc_loop_slot(name);
  return (el(var)->elem_type == ET_BIN ? sc->bin_loops : sc->pd_loops) + i;
}

}  // namespace

void sc_loop_drop(sc_loop *s) {
  // The exits still waiting get the "no address" word, and the emptied slot can then be used
  // again.
  patch(s->first, kNotPlaced);
  s->first = s->last = nullptr;
}

int sc_loop_slot(const u8 *name) { return name[0] >= 'A' && name[0] <= 'Z' ? name[0] - 'A' : -1; }

// The value is four bytes. With kind 0 the first two are a signed number; with another kind the
// same two bytes are the name of a field in the runtime application.
bool bloop_val(sc_blk *sc, const u8 *val, u8 reg, const u8 *var) {
  const i16 number = static_cast<i16>(get_u16le(val));
  const u16 kind = get_u16le(val + 2);
  const DELEM *v = el(var);
  u8 celem[velt::celem_rec::kLen];
  u8 ref[fref::kLen];
  u8 rkind = 0;
  if (kind == 0) {
    // The number as a literal of the loop variable's type.
    std::memcpy(celem, var, sizeof celem);
    std::memset(ref, 0, fref::kLen);
    put_u16le(ref + fref::kOccKind, 2);
    SET_BLANK(ref + fref::kAp, fref::kLen - fref::kAp);
    // The number goes in as text, so -5 becomes the two characters "-5" in the name field. The
    // longest, -32768, has six and fits the 22.
    const std::string text = std::to_string(number);
    std::memcpy(ref + fref::kName, text.data(), text.size());
    // kRefKeepType goes with the copy of var in celem: the literal is converted to the loop
    // variable's type rather than one of its own.
    if (!sc_cmpl_ref(sc, ref, celem, reg, &rkind, kRefKeepType | 2)) return false;
    return v->elem_type == ET_BIN || bld_addr_len(sc, reg, static_cast<u8>(v->elem_len));
  }
  la_ref(ref, val, 2);
  if (!sc_cmpl_ref(sc, ref, celem, reg, &rkind, 2)) return false;
  const DELEM *e = el(celem);
  if (e->elem_type == v->elem_type)
    return v->elem_type == ET_BIN || bld_addr_len(sc, reg, static_cast<u8>(e->elem_len));
  // The field's type differs from the loop variable's, so an instruction converts the register at
  // run time; it names the target type, then the source type and length.
  u8 *p = emit(sc, op::LOOP_CNV, 8);
  if (p == nullptr) return false;
  p[4] = reg;
  p[5] = static_cast<u8>(v->elem_type);
  p[6] = static_cast<u8>(e->elem_type);
  p[7] = static_cast<u8>(e->elem_len);
  return true;
}

bool bld_beg_loop(sc_blk *sc, const u8 *name, u32 ira, const u8 *var) {
  if (sc_loop_slot(name) < 0) return false;
  u8 *p = emit(sc, el(var)->elem_type == ET_BIN ? op::BEG_LOOP_BIN : op::BEG_LOOP_PD, 12);
  if (p == nullptr) return false;
  put_u32le(p + 8, ira);
  sc_loop *s = slot_of(sc, name, var);
  // The exit address at +4 is unknown until END_LOOP. Loops begun twice on one slot share the
  // chain and leave to the same place.
  chain(s->first, s->last, p + 4);
  if (sc->stmt != nullptr) std::memcpy(s->stmt, sc->stmt->rec.get(), dstmt::kLen);
  return true;
}

bool bld_end_loop(sc_blk *sc, const u8 *name, u32 ira, const u8 *var) {
  if (sc_loop_slot(name) < 0) return false;
  u8 *p = emit(sc, el(var)->elem_type == ET_BIN ? op::END_LOOP_BIN : op::END_LOOP_PD, 8);
  if (p == nullptr) return false;
  put_u32le(p + 4, ira);
  return true;
}

bool cmpl_beg_loop(sc_blk *sc, u8 *stmt) {
  const u8 *o = stmt + dstmt::kOps;
  if (sc_loop_slot(o) < 0) return report(sc, kMsgBegLoop);
  u8 var[velt::celem_rec::kLen] = {};
  u32 ira = 0;
  if (!loop_var(sc, o, var, &ira)) return report(sc, kMsgBegLoop);
  // Register 1 holds the loop variable. Registers 2, 3 and 4 take the values at operand offsets 4,
  // 8 and 12.
  for (u8 r = 2; r <= 4; ++r)
    if (!bloop_val(sc, o + 4 * (r - 1), r, var)) return report(sc, kMsgBegLoop);
  return simple(sc, bld_beg_loop(sc, o, ira, var), kMsgBegLoop);
}

bool cmpl_end_loop(sc_blk *sc, u8 *stmt) {
  const u8 *o = stmt + dstmt::kOps;
  if (sc_loop_slot(o) < 0) return report(sc, kMsgEndLoop);
  u8 var[velt::celem_rec::kLen] = {};
  u32 ira = 0;
  if (!loop_var(sc, o, var, &ira)) return report(sc, kMsgEndLoop);
  sc_loop *s = slot_of(sc, o, var);
  // An empty chain means that no loop of this letter and type is open.
  if (s->first == nullptr) return report(sc, kMsgNoBegLoop);
  if (!bld_end_loop(sc, o, ira, var)) return report(sc, kMsgEndLoop);
  // sc->cur is now behind END_LOOP, so a loop left at its beginning skips that instruction too.
  // This must follow bld_end_loop, or the exit would land on END_LOOP itself.
  patch(s->first, addr_word(sc->cur));
  // Without this, a later loop on the slot would append to operands that already hold addresses.
  s->first = s->last = nullptr;
  return true;
}
