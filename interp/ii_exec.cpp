// The executor: the entries that run an event point, the execution loop
// with its instruction trace and the debugger's stop decision, page
// chaining, the end of an event point, damage, and the interpreter's
// start-up.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "fms/la.h"
#include "fms/mm_moves.h"
#include "interp/ii_calc.h"
#include "interp/ii_call.h"
#include "interp/ii_flow.h"
#include "interp/ii_int.h"
#include "interp/ii_ld.h"
#include "interp/ii_pd_step.h"
#include "interp/ii_rtdict.h"
#include "interp/ii_text.h"
#include "native/vev.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "runtime/pi_types.h"

namespace {

using namespace velt;

constexpr const char *kModule = "II";
// The slot of the debugger's stop routine.
constexpr u16 kStopSlot = 453;
// Instructions between two yields.
constexpr u32 kYieldEvery = 1000;
// The run-time trace events of an execution.
constexpr u32 kTraceEntryFlags = 3078;
constexpr u32 kTraceEntryMsg = 600300;
constexpr u32 kTraceExitFlags = 2310;
constexpr u32 kTraceExitMsg = 602500;
constexpr u16 kLastTracedEp = 62;
constexpr u16 kEpEndFrame = 25;
constexpr u32 kEndAbort = 4;

bool is_trap(u16 op) { return op == 450 || op == 451; }

// END, EXIT, END_STMT, EXIT_COND, INVOC, END_PROC, LOGOUT in either form.
bool ends_event(u16 op) {
  switch (op & ~1u) {
    case 10:
    case 16:
    case 22:
    case 36:
    case 40:
    case 42:
    case 44:
      return true;
    default:
      return false;
  }
}

em *module_of(const ii_call *c) { return c->pcb != nullptr ? c->pcb->module.get() : nullptr; }

// Frees what an execution leaves in the interpreter pool however it ends:
// GOSUB nodes an END inside a subroutine left, the open read loops (their
// markers zeroed).
void pop_loops(ii_regs *r) {
  while (ii_open_loop *l = r->loops) {
    r->loops = l->next;
    if (l->marker != nullptr) *l->marker = 0;
    mm_free(l);
  }
}

// The end of an event point: the debugger's current statement none, the
// open read loops gone.
[[gnu::always_inline]] inline void end_ep(ii_call *c, ii_regs *r) {
  if (auto *d = static_cast<dbg_blk_head *>(c->pcb->dbg.get())) {
    d->cur[0] = -1;
    d->cur[1] = -1;
  }
  pop_loops(r);
}

[[gnu::noinline]] void release_all(ii_regs *r) {
  while (auto *g = static_cast<ii_gosub *>(r->gosub.first.get())) {
    ut_remove_from_lst(g, &g->link, &r->gosub);
    mm_free(g);
  }
  pop_loops(r);
}
// Most runs leave neither: no call for them.
[[gnu::always_inline]] inline void release_lists(ii_regs *r) {
  if (r->gosub.first || r->loops != nullptr) release_all(r);
}

// A break request the debugger does not take ends the execution with 4,
// unless it is the record loop's, which clears it and acts on it only
// when CANCEL OK is "1".
void take_break(ii_call *c, ii_regs *r) {
  if ((dbg_ctl_word & kDbgCtlBreak) == 0 || (dbg_init_point != nullptr && dbg_init_point(c->pcb, 0)) ||
      pi_break_is_loops(c->pcb))
    return;
  dbg_ctl_word &= ~kDbgCtlBreak;
  ii_end_ep(c, r);
  unwind_to_frame(kEndAbort);
}

void yield(ii_call *c, ii_regs *r) {
  ss_yield();
  if ((dbg_ctl_word & kDbgCtlBreak) != 0) take_break(c, r);
}

void stop(ii_call *c, ii_regs *r) { ii_inst_fns[kStopSlot](c, r); }

// Step c of the loop: whether the debugger stops before the instruction.
void stop_decision(ii_call *c, ii_regs *r) {
  take_break(c, r);
  const u16 op = ii_opcode(r->pc);
  const u8 flags = r->pc[2];
  if ((flags & kIiOnce) != 0) {
    r->pc[2] = static_cast<u8>(flags & ~kIiOnce);
    ii_dbg_ctl(11);
  }
  if (dbg_chk_watches_point != nullptr && dbg_chk_watches_point(c->pcb)) {
    stop(c, r);
    return;
  }
  if ((flags & kIiStmt) == 0) return;
  const u32 word = dbg_ctl_word;
  if ((word & (kDbgStepAll | kDbgCtlBreak)) != 0) {
    if (!is_trap(op) || (flags & kIiBreak) != 0) stop(c, r);
    return;
  }
  if ((flags & kIiBreak) != 0) {
    if (!is_trap(op)) stop(c, r);
    return;
  }
  if ((word & kDbgToEnd) != 0 && ((flags & kIiStop) != 0 || ends_event(op))) {
    ii_dbg_ctl(8);
    stop(c, r);
    return;
  }
  if ((word & kDbgToReturn) != 0 && (op == 30 || op == 31)) {
    ii_dbg_ctl(10);
    stop(c, r);
  }
}

// An opcode outside the table is damage, before anything reads its slot
// or its name.
u16 checked_opcode(ii_call *c, ii_regs *r) {
  const u16 op = ii_opcode(r->pc);
  if (op >= kIiSlots) ii_damage(c, r, "opcode outside the table");
  return op;
}

void trace_inst(const ii_regs *r, u16 op) {
  std::fprintf(ii_trace, "%08X %5s -%-24s - %08X %08X %08X %08X\r\n", to_off(r->pc), tf_msk_to_str(r->tf_msk),
               inst_nam[op], r->r[0], r->r[1], r->r[2], r->r[3]);
  std::fflush(ii_trace);
}

// One instruction with the trace and the debugger's stop decision.
void run_watched(ii_call *c, ii_regs *r) {
  if (ii_trace != nullptr) trace_inst(r, checked_opcode(c, r));
  if (dbg_ctl_word != 0) stop_decision(c, r);
  ii_inst_fns[checked_opcode(c, r)](c, r);
}

// The forms of the instructions the loop runs in place while
// their slots hold the listed handlers (a test or a debugger that puts its
// own handler in a slot gets it called): the register and constant loads,
// the length set, GOTO, TFC, END, EXIT_COND, CALC's stack instructions and
// the turns of the counted loops; and, as one step each, the runs of
// instructions that a counted loop's turn, COMPUTE over two work variables and IF between two
// work variables compile to, a field's load with the constant's after it,
// and a text test with its rest and the EXIT_COND after them.
constexpr u16 relocated(op o) { return static_cast<u16>(static_cast<u16>(o) | 1); }
constexpr u16 kIra[4] = {relocated(op::IRA_1), relocated(op::IRA_2), relocated(op::IRA_3), relocated(op::IRA_4)};
constexpr u16 kCnst[4] = {relocated(op::CNST_1), relocated(op::CNST_2), relocated(op::CNST_3), relocated(op::CNST_4)};
// SET_ADDR_LEN relocates nothing: both its forms run in place.
constexpr u16 kSetLen = relocated(op::SET_ADDR_LEN), kGoto = relocated(op::GOTO), kTfc = relocated(op::TFC);
constexpr u16 kEndLoopPd = relocated(op::END_LOOP_PD), kEndLoopBin = relocated(op::END_LOOP_BIN);
// The text moves and tests relocate nothing either.
constexpr u16 kMoveChar = relocated(op::MOVE_CHAR), kMovePad = relocated(op::MOVE_CHAR_PAD);
constexpr u16 kAlpToAlp = relocated(op::ALP_TO_ALP), kStrEq = relocated(op::IF_STR_EQ);
constexpr u16 kStrRest = relocated(op::IF_STR_REST);
// So do COMPUTE's and IF's packed instructions.
constexpr u16 kOperand = relocated(op::COMPUTE_OPRND), kPdAdd = relocated(op::PD_ADD), kPdSub = relocated(op::PD_SUB);
constexpr u16 kPdEq = relocated(op::PD_EQ), kXpndVarVar = relocated(op::COMP_XPND_VAR_VAR),
              kIfPd = relocated(op::IF_PD);
// And END and EXIT_COND.
constexpr u16 kEnd = relocated(op::END), kExitCond = relocated(op::EXIT_COND);
// And CALC's.
constexpr u16 kCalcReset = relocated(op::RESET_CALC_STACK), kCalcOprnd = relocated(op::CALC_OPRND),
              kCalc2Ops = relocated(op::CALC_2_OPS), kCalcEq = relocated(op::CALC_EQ),
              kAlterElem = relocated(op::ALTER_ELEM), kIfBin = relocated(op::IF_BIN), kPdMul = relocated(op::PD_MUL),
              kPdDiv = relocated(op::PD_DIV);
// And IF's date test, relocated (it fills its masks' places).
constexpr u16 kIfDat = relocated(op::IF_DAT);

// The instructions above by their opcodes, numbered densely so that the
// loop finds an instruction's form in one table and one jump.
enum class form : u8 {
  none,
  ira1,
  ira,
  set_len,
  go,
  tfc,
  end_loop_pd,
  end_loop_bin,
  move_char,
  move_pad,
  alp_to_alp,
  str_eq,
  str_rest,
  operand,
  add,
  sub,
  store,
  widen,
  if_pd,
  cnst,
  exit_cond,
  end,
  calc_reset,
  calc_oprnd,
  calc_2_ops,
  calc_eq,
  alter_elem,
  if_bin,
  mul,
  div,
  if_dat,
};
struct form_table {
  form of[kIiSlots] = {};
  constexpr form_table() {
    // The forms that relocate something run in place relocated; the
    // others in either form.
    of[kIra[0]] = form::ira1;
    of[kIra[1]] = of[kIra[2]] = of[kIra[3]] = form::ira;
    for (const u16 o : kCnst) of[o] = form::cnst;
    of[kGoto] = form::go;
    of[kTfc] = form::tfc;
    of[kEndLoopPd] = form::end_loop_pd;
    of[kEndLoopBin] = form::end_loop_bin;
    of[kIfDat] = form::if_dat;
    const struct {
      u16 op;
      form f;
    } both[] = {{kSetLen, form::set_len},
                {kMoveChar, form::move_char},
                {kMovePad, form::move_pad},
                {kAlpToAlp, form::alp_to_alp},
                {kStrEq, form::str_eq},
                {kStrRest, form::str_rest},
                {kOperand, form::operand},
                {kPdAdd, form::add},
                {kPdSub, form::sub},
                {kPdEq, form::store},
                {kXpndVarVar, form::widen},
                {kIfPd, form::if_pd},
                {kExitCond, form::exit_cond},
                {kEnd, form::end},
                {kCalcReset, form::calc_reset},
                {kCalcOprnd, form::calc_oprnd},
                {kCalc2Ops, form::calc_2_ops},
                {kCalcEq, form::calc_eq},
                {kAlterElem, form::alter_elem},
                {kIfBin, form::if_bin},
                {kPdMul, form::mul},
                {kPdDiv, form::div}};
    for (const auto &b : both) of[b.op] = of[b.op - 1] = b.f;
  }
};
constexpr form_table kForms;
static_assert(kIra[1] == kIra[0] + 2 && kIra[2] == kIra[0] + 4 && kIra[3] == kIra[0] + 6);
static_assert(kCnst[1] == kCnst[0] + 2 && kCnst[2] == kCnst[0] + 4 && kCnst[3] == kCnst[0] + 6);

struct in_place {
  ii_fn ira[4], cnst[4];
  ii_fn exit_cond, end;
  ii_fn set_len, go, tfc, end_loop_pd, end_loop_bin;
  ii_fn operand, add, sub, store, widen, if_pd;
  ii_fn move_char, move_pad, alp_to_alp, str_eq, str_rest;
  ii_fn calc_reset, calc_oprnd, calc_2_ops, calc_eq, alter_elem, if_bin, mul, div, if_dat;
  // Whether the text tests of a selection may run in place: each of their
  // slots has a listed handler.
  bool tests;
};
in_place g_in_place{};
// Each slot's listed handler (inst_fns_err where the list has none).
ii_fn g_listed[kIiSlots];

// A slot the list leaves without a handler is never run in place.
ii_fn listed_or_none(u16 op) {
  const ii_fn fn = ii_listed_fn(op);
  return fn != inst_fns_err ? fn : nullptr;
}

// The listed handler of an instruction whose two forms share it (it
// relocates nothing), else none.
ii_fn shared_or_none(op o) {
  const ii_fn fn = listed_or_none(static_cast<u16>(o));
  return fn == listed_or_none(relocated(o)) ? fn : nullptr;
}

void find_in_place() {
  for (u16 op = 0; op < kIiSlots; ++op) g_listed[op] = ii_listed_fn(op);
  for (int i = 0; i < 4; ++i) {
    g_in_place.ira[i] = listed_or_none(kIra[i]);
    g_in_place.cnst[i] = listed_or_none(kCnst[i]);
  }
  g_in_place.exit_cond = shared_or_none(op::EXIT_COND);
  g_in_place.end = shared_or_none(op::END);
  g_in_place.set_len = shared_or_none(op::SET_ADDR_LEN);
  g_in_place.go = listed_or_none(kGoto);
  g_in_place.tfc = listed_or_none(kTfc);
  g_in_place.end_loop_pd = listed_or_none(kEndLoopPd);
  g_in_place.end_loop_bin = listed_or_none(kEndLoopBin);
  g_in_place.operand = shared_or_none(op::COMPUTE_OPRND);
  g_in_place.add = shared_or_none(op::PD_ADD);
  g_in_place.sub = shared_or_none(op::PD_SUB);
  g_in_place.store = shared_or_none(op::PD_EQ);
  g_in_place.widen = shared_or_none(op::COMP_XPND_VAR_VAR);
  g_in_place.if_pd = shared_or_none(op::IF_PD);
  g_in_place.move_char = shared_or_none(op::MOVE_CHAR);
  g_in_place.move_pad = shared_or_none(op::MOVE_CHAR_PAD);
  g_in_place.alp_to_alp = shared_or_none(op::ALP_TO_ALP);
  g_in_place.str_eq = shared_or_none(op::IF_STR_EQ);
  g_in_place.str_rest = shared_or_none(op::IF_STR_REST);
  g_in_place.calc_reset = shared_or_none(op::RESET_CALC_STACK);
  g_in_place.calc_oprnd = shared_or_none(op::CALC_OPRND);
  g_in_place.calc_2_ops = shared_or_none(op::CALC_2_OPS);
  g_in_place.calc_eq = shared_or_none(op::CALC_EQ);
  g_in_place.alter_elem = shared_or_none(op::ALTER_ELEM);
  g_in_place.if_bin = shared_or_none(op::IF_BIN);
  g_in_place.mul = shared_or_none(op::PD_MUL);
  g_in_place.div = shared_or_none(op::PD_DIV);
  g_in_place.if_dat = listed_or_none(kIfDat);
  const in_place &f = g_in_place;
  g_in_place.tests = f.ira[0] != nullptr && f.cnst[1] != nullptr && f.str_eq != nullptr && f.str_rest != nullptr &&
                     f.exit_cond != nullptr && f.end != nullptr;
}

// Whether the instruction at p is o in either form and its slot holds fn
// (a listed handler, never none).
[[gnu::always_inline]] inline bool is(const u8 *p, op o, ii_fn fn) {
  const u16 at = ii_opcode(p);
  return (at | 1) == relocated(o) && fn != nullptr && ii_inst_fns[at] == fn;
}

// The register of the relocated CNST_n at p while its slot holds its listed
// handler; -1 for any other instruction.
[[gnu::always_inline]] inline int cnst_at(const u8 *p) {
  const u16 at = ii_opcode(p);
  const u16 k = static_cast<u16>(at - kCnst[0]);
  if (k > kCnst[3] - kCnst[0] || (k & 1) != 0) return -1;
  const ii_fn fn = g_in_place.cnst[k / 2];
  return fn != nullptr && ii_inst_fns[at] == fn ? k / 2 : -1;
}

// Whether the EXIT_COND at p ends the event point.
[[gnu::always_inline]] inline bool exit_ends(const ii_regs *r, const u8 *p) {
  return static_cast<u8>(r->tf_msk >> 8) == p[4];
}

// The data of the IRA operand at p + 4 (0 while its slot is unset).
[[gnu::always_inline]] inline u32 slot_data(const u8 *p) {
  return *static_cast<const u32 *>(from_off_nn(get_u32le(p + 4)));
}

// The longest run of instructions taken as one step.
constexpr u32 kLongestStep = 6;

// A calculation-stack element as COMPUTE_OPRND (at o) loads a work
// variable (field) at dec decimals, holding value.
[[gnu::always_inline]] inline void set_var_elem(ii_calc_elem *e, u8 *field, const u8 *o, i8 dec, const u8 *value) {
  e->addr = field;
  e->kind = kCalcVar;
  e->dec = dec;
  e->uns = ii_signed(o[4]) ? 0 : 1;
  e->size = o[6];
  const u64 zero = 0;
  std::memcpy(e->value, &zero, 8);
  std::memcpy(e->value + 8, value, 8);
}

// COMPUTE A + B, A - B, A * B or A / B: IRA_1, IRA_2, COMPUTE_OPRND 1 and
// 2, PD_ADD, PD_SUB, PD_MUL or PD_DIV and PD_EQ. Which of the four are at
// pc (kAdd .. kDiv), the IRA_2 shown to follow, each slot holding its
// listed handler; -1 for anything else.
constexpr int kAdd = 0, kSub = 1, kMul = 2, kDiv = 3;
[[gnu::always_inline]] inline int compute_kind(const u8 *pc) {
  const in_place &f = g_in_place;
  const u8 *arith = pc + 40;
  // Each instruction is looked at only once the one before it has shown
  // that it follows on the page.
  if (!is(pc + 16, op::COMPUTE_OPRND, f.operand) || !is(pc + 28, op::COMPUTE_OPRND, f.operand)) return -1;
  // The operation by its opcode, then its slot (no table built each time).
  const u16 at = ii_opcode(arith), o = static_cast<u16>(at | 1);
  const int k = o == kPdAdd ? kAdd : o == kPdSub ? kSub : o == kPdMul ? kMul : o == kPdDiv ? kDiv : -1;
  if (k < 0) return -1;
  const ii_fn fn = k == kAdd ? f.add : k == kSub ? f.sub : k == kMul ? f.mul : f.div;
  if (fn == nullptr || ii_inst_fns[at] != fn) return -1;
  return is(pc + 48, op::PD_EQ, f.store) ? k : -1;
}
// The same for + and - alone; *sub: PD_SUB.
[[gnu::always_inline]] inline bool compute_at(const u8 *pc, bool *sub) {
  const int k = compute_kind(pc);
  *sub = k == kSub;
  return k == kAdd || k == kSub;
}

// The six as compute_at finds them, over two work variables at equal
// decimals where the result keeps to one word and is not zero: the
// instruction after them; null, nothing changed, otherwise. What it leaves
// is what the six leave: the registers, the two elements of the
// calculation stack and the variable.
u8 *compute_step(ii_regs *r, u8 *pc, bool sub) {
  u8 *o1 = pc + 16, *o2 = pc + 28;
  if (o1[7] != 1 || o2[7] != 2 || o1[5] != kCalcVar || o2[5] != kCalcVar) return nullptr;
  const u32 ra = slot_data(pc), rb = slot_data(pc + 8);
  if (ra == 0 || rb == 0) return nullptr;
  u8 *a = static_cast<u8 *>(from_off_nn(ra)), *b = static_cast<u8 *>(from_off_nn(rb));
  const i8 dec = static_cast<i8>(a[kVarDec]);
  if (static_cast<i8>(b[kVarDec]) != dec || dec < 0 || dec > 15) return nullptr;
  u8 sum[8], was_a[8], was_b[8];
  std::memcpy(was_a, a, 8);
  std::memcpy(was_b, b, 8);
  std::memcpy(sum, was_a, 8);
  if (!pdi::small_add_sub(sum, 8, was_b, 8, sub) || (pdi::be64(sum) >> 4) == 0) return nullptr;
  r->r[0] = ra;
  r->r[1] = rb;
  set_var_elem(&r->calc[0], a, o1, dec, sum);
  set_var_elem(&r->calc[1], b, o2, dec, was_b);
  r->calc_depth = 2;
  std::memcpy(a, sum, 8);
  return pc + 56;
}

// A calculation-stack element as COMPUTE_OPRND (at o) loads a packed field
// of one word, its value w widened.
[[gnu::always_inline]] inline void set_pd_elem(ii_calc_elem *e, u8 *field, const u8 *o, u64 w) {
  e->addr = field;
  e->kind = kCalcPd;
  e->dec = static_cast<i8>(o[8]);
  e->uns = ii_signed(o[4]) ? 0 : 1;
  e->size = o[6];
  pdi::put_be64(e->value, 0);
  pdi::put_be64(e->value + 8, w);
}

// The six as compute_at finds them, over two packed fields of at most 8
// bytes at the decimals of the store, where the result is not zero and
// keeps to the first field's digits and bytes: the instruction after them;
// null, nothing changed, otherwise. What it leaves is what their steps
// leave one by one.
[[gnu::always_inline]] inline u8 *compute_pd_step(ii_regs *r, u8 *pc, bool sub) {
  u8 *o1 = pc + 16, *o2 = pc + 28;
  const u8 *store = pc + 48;
  const u8 la = o1[6], lb = o2[6];
  if (o1[7] != 1 || o2[7] != 2 || o1[5] != kCalcPd || o2[5] != kCalcPd || la == 0 || la > 8 || lb == 0 || lb > 8 ||
      o1[8] != o2[8] || o1[8] != store[5])
    return nullptr;
  const u32 ra = slot_data(pc), rb = slot_data(pc + 8);
  if (ra == 0 || rb == 0) return nullptr;
  u8 *a = static_cast<u8 *>(from_off_nn(ra)), *b = static_cast<u8 *>(from_off_nn(rb));
  // Negative zero widens to positive zero.
  const u8 neg = pdi::neg_nibble(), pos = pdi::pos_nibble();
  // (A whole word is read and written in place.)
  u64 wa = la == 8 ? pdi::be64(a) : pdi::load_be(a, la), wb = lb == 8 ? pdi::be64(b) : pdi::load_be(b, lb);
  if (wa == neg) wa = pos;
  if (wb == neg) wb = pos;
  u64 w;
  if (!pdi::word_sum<u64>(wa, wb, 8, sub, pos, neg, &w) || (w >> 4) == 0) return nullptr;
  // The nibbles from the highest one not zero, the sign's left out.
  const u32 digits = store[4], n = 15 - static_cast<u32>(__builtin_clzll(w)) / 4;
  if ((digits != 0 && n > digits) || (la < 8 && (w >> (8 * la)) != 0)) return nullptr;
  r->r[0] = ra;
  r->r[1] = rb;
  set_pd_elem(&r->calc[0], a, o1, w);
  set_pd_elem(&r->calc[1], b, o2, wb);
  r->calc_depth = 2;
  if (la == 8)
    pdi::put_be64(a, w);
  else
    (void)pdi::store_be(a, la, w);
  return pc + 56;
}

// The six as compute_kind finds them (kind k), one after another through
// their steps, where an operand is not a work variable and compute_pd_step
// leaves them: the instructions run up to the first that its step leaves
// to its handler, pc then at it, as the loop would run them one at a time.
u32 compute_fields(ii_regs *r, u8 *&pc, int k) {
  r->r[0] = slot_data(pc);
  r->r[1] = slot_data(pc + 8);
  u8 *at = pc + 16;
  u32 ran = 2;
  ii_oprnd o;
  for (u8 *next; ran < 4; ++ran, at = next)
    if (!ii_oprnd_of(at, &o) || (next = ii_compute_oprnd_run(r, at, o)) == nullptr) {
      pc = at;
      return ran;
    }
  u8 *next = k <= kSub ? ii_pd_add_sub_step(r, at, k == kSub) : ii_pd_mul_div_step(r, at, k == kDiv);
  if (next != nullptr) {
    at = next;
    ++ran;
    if ((next = ii_pd_eq_step(r, at)) == nullptr) next = ii_pd_eq_num_step(r, at);
    if (next != nullptr) {
      at = next;
      ++ran;
    }
  }
  pc = at;
  return ran;
}

// TFC's branch, then a GOTO it falls through to: the instructions run.
[[gnu::always_inline]] inline u32 branch(ii_regs *r, u8 *&pc, u8 *tfc) {
  const u32 prefix = get_u32le(tfc + 8);
  if ((r->tf_msk | prefix) != prefix) {
    pc = static_cast<u8 *>(from_off_nn(get_u32le(tfc + 4)));
    return 1;
  }
  u8 *next = tfc + 12;
  if (ii_opcode(next) == kGoto && ii_inst_fns[kGoto] == g_in_place.go && g_in_place.go != nullptr) {
    pc = static_cast<u8 *>(from_off_nn(get_u32le(next + 4)));
    return 2;
  }
  pc = next;
  return 1;
}

// Whether the instruction at p is a relocated TFC whose slot holds its
// listed handler.
[[gnu::always_inline]] inline bool tfc_at(const u8 *p) {
  return ii_opcode(p) == kTfc && ii_inst_fns[kTfc] == g_in_place.tfc && g_in_place.tfc != nullptr;
}

// IRA_1, IRA_2, COMP_XPND_VAR_VAR of two work variables at equal decimals
// and IF_PD, with the TFC and GOTO that follow it: the instructions run
// (0: none, nothing changed), the instruction after them in next. What it
// leaves is what they leave: S1 and S2
// the 16-byte forms, the registers addressing them, their lengths 16, the
// test's level, the branch.
u32 if_step(ii_regs *r, u8 *pc, u8 **next) {
  const in_place &f = g_in_place;
  u8 *widen = pc + 16, *test = pc + 24;
  if (!is(pc + 8, op::IRA_2, f.ira[1]) || !is(widen, op::COMP_XPND_VAR_VAR, f.widen) || !is(test, op::IF_PD, f.if_pd))
    return 0;
  if (get_u16le(widen + 4) != kVarLen || get_u16le(widen + 6) != kVarLen) return 0;
  const u8 oper = test[12];
  const u32 level = get_u32le(test + 4);
  if (oper > 7 || !tf_level_ok(level)) return 0;
  const u32 ra = slot_data(pc), rb = slot_data(pc + 8);
  if (ra == 0 || rb == 0) return 0;
  const u8 *a = static_cast<u8 *>(from_off_nn(ra)), *b = static_cast<u8 *>(from_off_nn(rb));
  if (a[kVarDec] != b[kVarDec]) return 0;
  // Negative zero widens to positive zero.
  const u64 neg = pdi::neg_nibble(), pos = pdi::pos_nibble();
  u64 wa = pdi::be64(a), wb = pdi::be64(b);
  if (wa == neg) wa = pos;
  if (wb == neg) wb = pos;
  u8 *s1 = r->s[0], *s2 = r->s[1];
  pdi::put_be64(s1, 0);
  pdi::put_be64(s1 + 8, wa);
  pdi::put_be64(s2, 0);
  pdi::put_be64(s2 + 8, wb);
  r->r[0] = to_off(s1);
  r->r[1] = to_off(s2);
  r->l[0] = r->l[1] = kWideLen;
  SET_TF(ii_rel_value(pd_fast_cmp(s1 + 8, s2 + 8), oper), level, r);
  u8 *tfc = test + 16;
  if (tfc_at(tfc)) return 4 + branch(r, *next, tfc);
  *next = tfc;
  return 4;
}

// An 8-byte packed value with the run's own sign nibble and decimal digits
// as an integer (negative zero as 0); false for anything else.
[[gnu::always_inline]] inline bool pd8_int(const u8 *p, i64 *out, bool *neg_zero) {
  const u64 w = pdi::be64(p);
  const u64 digits = w >> 4;
  const u8 sn = static_cast<u8>(w & 0x0F), neg = pdi::neg_nibble();
  if ((sn != neg && sn != pdi::pos_nibble()) || pdi::bad_digits(digits)) return false;
  const i64 v = static_cast<i64>(pdi::bcd16_to_bin(digits));
  *out = sn == neg ? -v : v;
  *neg_zero = sn == neg && v == 0;
  return true;
}

// The turns of a packed loop that goes back to its own first instruction
// (the IRA_1 before end, its END_LOOP_PD), in 64-bit integers while the
// variable, its step and its end are whole words of digits at the same
// decimals, the step not zero, the end not negative zero, and the variable
// stays within 15 digits; at most room / 3 turns, and none that would
// leave those conditions. What they leave is what the turns one by one
// leave: each sum written with the sign of its value (zero positive), the
// loop's end found by the same order, the variable then as it was before
// the last step. The instructions run (0: none, nothing changed); the
// program counter is then the IRA_1 again or, where the loop ended, past
// END_LOOP_PD.
u32 pd_turns(u8 *var, u8 *&pc, u32 room) {
  constexpr i64 kMax = 999999999999999;
  u8 *end = pc + 16;
  u8 *area = static_cast<u8 *>(from_off_nn(slot_data(end)));
  // The variable is written in the area's place nowhere: it lies clear of
  // the area and of the slot that names it.
  const u8 *slot = static_cast<const u8 *>(from_off_nn(get_u32le(pc + 4)));
  if (!(var + kVarLen + 1 <= area || var >= area + loop_pd::kLen) || !(var + kVarLen + 1 <= slot || var >= slot + 4))
    return 0;
  i64 v, step, last;
  bool vz, sz, ez;
  if (!pd8_int(var, &v, &vz) || !pd8_int(area + loop_pd::kStep, &step, &sz) ||
      !pd8_int(area + loop_pd::kEnd, &last, &ez) || step == 0 || ez)
    return 0;
  const int expect = static_cast<i8>(area[loop_pd::kExpect]);
  u32 ran = 0;
  i64 at = v;
  for (; ran + 2 <= room; ran += 3) {
    const i64 next = at + step;
    if (next > kMax || next < -kMax) break;
    if ((next > last) - (next < last) == expect) {
      // The loop ends: the variable stays, the area forgets its turn.
      put_u32le(area + loop_pd::kBack, 0);
      pc = end + 8;
      ran += 3;
      break;
    }
    at = next;
  }
  if (at != v) {
    const u64 mag = static_cast<u64>(at < 0 ? -at : at);
    pdi::put_be64(var, pdi::bin16_to_bcd(mag) << 4 | (at < 0 ? pdi::neg_nibble() : pdi::pos_nibble()));
  }
  return ran;
}

// Whether the n bytes at x lie clear of the m at y.
bool apart(const u8 *x, u32 n, const void *y, u32 m) {
  const u8 *q = static_cast<const u8 *>(y);
  return x + n <= q || x >= q + m;
}

// The turns of LABEL; COMPUTE A + B (or A - B); IF A against C; T GOTO
// LABEL once one such turn has run in place (start its first instruction,
// mid the IF's), in 64-bit integers while A, B and C are whole words of
// digits, A lies clear of everything the turn reads, its value stays
// nonzero within 15 digits and the IF goes on to the GOTO; at most room /
// 12 turns. The turn that leaves the loop, or one past those bounds, is
// left to the instructions one by one. What the turns leave is what they
// leave one by one: A, the calculation stack's first element and S1 its
// value, the mask of the last test, everything else as the turn before
// left it. The instructions run (0: none, nothing changed).
// Kept out of line, so that its loop is laid out on its own.
[[gnu::noinline]] u32 compute_turns(ii_regs *r, u8 *start, u8 *mid, u32 room) {
  constexpr i64 kMax = 999999999999999;
  constexpr u32 kTurn = 12;
  if (room < kTurn - 1) return 0;
  u8 *a = r->calc[0].addr;
  const u8 *b = r->calc[1].addr;
  const u8 *cv = static_cast<const u8 *>(from_off_nn(slot_data(mid + 8)));
  if (static_cast<u8 *>(from_off(slot_data(mid))) != a) return 0;
  constexpr u32 kVar = kVarLen + 1;
  const u8 *slots[4] = {
      static_cast<u8 *>(from_off_nn(get_u32le(start + 4))), static_cast<u8 *>(from_off_nn(get_u32le(start + 12))),
      static_cast<u8 *>(from_off_nn(get_u32le(mid + 4))), static_cast<u8 *>(from_off_nn(get_u32le(mid + 12)))};
  if (!apart(a, kVar, b, kVar) || !apart(a, kVar, cv, kVar) || !apart(a, kVar, start, 56) || !apart(a, kVar, mid, 64) ||
      !apart(a, kVar, r, sizeof *r))
    return 0;
  for (const u8 *slot : slots)
    if (!apart(a, kVar, slot, 4)) return 0;
  i64 av, bv, cw;
  bool zero;
  if (!pd8_int(a, &av, &zero) || !pd8_int(b, &bv, &zero) || !pd8_int(cv, &cw, &zero)) return 0;
  const bool sub = (ii_opcode(start + 40) | 1) == relocated(op::PD_SUB);
  const u8 oper = mid[24 + 12];
  const u32 level = get_u32le(mid + 24 + 4), prefix = get_u32le(mid + 40 + 8);
  // The mask after the test by its outcome (less, equal, greater), and
  // whether TFC then goes on to the GOTO.
  u32 mask[3];
  bool goes_on[3];
  for (int o = 0; o < 3; ++o) {
    mask[o] = level != 0 ? tf_set(r->tf_msk, ii_rel_value(o - 1, oper), level) : r->tf_msk;
    goes_on[o] = (mask[o] | prefix) == prefix;
  }
  u32 ran = 0;
  i64 at = av;
  int last = -1;
  for (; ran + kTurn - 1 <= room; ran += kTurn) {
    const i64 next = sub ? at - bv : at + bv;
    if (next == 0 || next > kMax || next < -kMax) break;
    const int o = (next > cw) - (next < cw) + 1;
    if (!goes_on[o]) break;
    at = next;
    last = o;
  }
  if (ran == 0) return 0;
  u8 w[8];
  const u64 mag = static_cast<u64>(at < 0 ? -at : at);
  pdi::put_be64(w, pdi::bin16_to_bcd(mag) << 4 | (at < 0 ? pdi::neg_nibble() : pdi::pos_nibble()));
  std::memcpy(a, w, 8);
  std::memcpy(r->calc[0].value + 8, w, 8);
  std::memcpy(r->s[0] + 8, w, 8);
  r->tf_msk = mask[last];
  return ran;
}

// Whether the slot's handler fn is the listed want (never none).
[[gnu::always_inline]] inline bool listed(ii_fn fn, ii_fn want) { return want != nullptr && fn == want; }

// CALC's integer steps with their binary cases worked out here, as
// ii_calc_num_oprnd, ii_calc_num_2_ops, ii_calc_num_eq and ii_calc_num_put
// work them out, and the others left to those. A binary value stands
// within 32 bits, so that + - * of two cannot pass 64.
[[gnu::always_inline]] inline bool num_oprnd(ii_calc_num *e, u8 kind, u8 *field) {
  if (kind != kCalcBin) return ii_calc_num_oprnd(e, kind, field);
  e->addr = field;
  e->kind = kind;
  e->uns = 0;
  e->loaded = false;
  e->v = static_cast<i32>(get_u32le(field));
  e->dec = 0;
  e->size = 4;
  return true;
}
[[gnu::always_inline]] inline bool fits_32(i64 v) { return v >= INT32_MIN && v <= INT32_MAX; }
[[gnu::always_inline]] inline bool num_2_ops(ii_calc_num *first, ii_calc_num *second, u8 oper) {
  // CALC_2_OPS's +, - and *.
  constexpr u8 kAdd = 1, kSub = 2, kMul = 3;
  if (first->kind != kCalcBin || second->kind != kCalcBin || oper < kAdd || oper > kMul)
    return ii_calc_num_2_ops(first, second, oper);
  const i64 v = oper == kAdd ? first->v + second->v : oper == kSub ? first->v - second->v : first->v * second->v;
  if (!fits_32(v)) return false;
  first->v = v;
  return true;
}
[[gnu::always_inline]] inline bool num_eq(const ii_calc_num *dst, ii_calc_num *res) {
  if (dst->kind != kCalcBin || res->kind != kCalcBin) return ii_calc_num_eq(dst, res);
  if (!fits_32(res->v)) return false;
  put_u32le(dst->addr, static_cast<u32>(res->v));
  return true;
}
[[gnu::always_inline]] inline void num_put(const ii_calc_num &n, ii_calc_elem *e) {
  if (n.kind != kCalcBin) return ii_calc_num_put(n, e);
  e->addr = n.addr;
  e->uns = n.uns;
  e->size = n.size;
  e->dec = n.dec;
  e->kind = n.kind;
  std::memcpy(e->value, &n.v, sizeof n.v);
}

// CALC's statement from its RESET_CALC_STACK at pc as integers: the
// register and constant loads, CALC_OPRND, ALTER_ELEM, CALC_2_OPS and
// CALC_EQ while each slot holds its listed handler and each step takes its
// values as integers, at most `most` instructions (the RESET among them).
// The run stops after CALC_EQ or at the first instruction it leaves to the
// loop, and leaves what the steps one by one leave: the registers, the
// stack's depth and every element the steps wrote. The instructions run,
// pc then after them.
u32 calc_run(ii_regs *r, u8 *&pc, u32 most) {
  const in_place &f = g_in_place;
  ii_calc_num e[kIiCalcDepth];
  int depth = 0, used = 0;
  u32 reg[4] = {r->r[0], r->r[1], r->r[2], r->r[3]};
  u8 *at = pc + 4;
  u32 ran = 1;
  for (; ran < most; ++ran) {
    const u16 op = ii_opcode(at);
    if (op >= kIiSlots) break;
    const ii_fn fn = ii_inst_fns[op];
    if (op == kIra[0]) {
      if (!listed(fn, f.ira[0])) break;
      reg[0] = slot_data(at);
      at += 8;
      continue;
    }
    if (const int k = cnst_at(at); k >= 0) {
      reg[k] = get_u32le(at + 4);
      at += 8;
      continue;
    }
    const u16 o = static_cast<u16>(op | 1);
    if (o == kCalcOprnd) {
      if (!listed(fn, f.calc_oprnd) || depth >= static_cast<int>(kIiCalcDepth) || reg[0] == 0 ||
          !num_oprnd(&e[depth], at[4], static_cast<u8 *>(from_off_nn(reg[0]))))
        break;
      used = std::max(used, ++depth);
    } else if (o == kAlterElem) {
      const int n = at[4] != 0 ? 1 : 2;
      if (!listed(fn, f.alter_elem) || depth < n) break;
      if (e[depth - n].kind == kCalcBin) e[depth - n].kind = kCalcPd;
    } else if (o == kCalc2Ops) {
      if (!listed(fn, f.calc_2_ops) || depth < 2 || !num_2_ops(&e[depth - 2], &e[depth - 1], at[4])) break;
      --depth;
    } else if (o == kCalcEq) {
      if (!listed(fn, f.calc_eq) || depth < 2 || !num_eq(&e[depth - 2], &e[depth - 1])) break;
      --depth;
      at += 8;
      ++ran;
      break;
    } else {
      break;
    }
    at += 8;
  }
  std::memcpy(r->r, reg, sizeof reg);
  r->calc_depth = static_cast<i16>(depth);
  for (int i = 0; i < used; ++i) num_put(e[i], &r->calc[i]);
  pc = at;
  return ran;
}

// The first 8 bytes of the instruction at pc.
u64 first_word(const u8 *pc) {
  u64 w;
  std::memcpy(&w, pc, 8);
  return w;
}

// ---- CALC's statements decoded once ----
//
// A CALC statement whose instructions are all relocated (each of those
// that relocates something in its relocated form) is decoded once into
// the list of its steps: the operands with the slots or constants their
// loads name, its constants already taken as integers, its operators, the
// registers it leaves and where each instruction lies. Relocation
// rewrites an instruction only from its first form to its relocated one,
// so that from then on the statement's bytes change only in their flag
// bytes, which the debugger sets while its control word keeps the loop off
// this path, or by a page loaded again in its place, which puts back the
// first form of its loads. The list is taken while the RESET and the
// statement's first load still begin with the bytes it was made from; one
// that could not be made is made again once the instruction that stopped
// it has changed (a load relocated). The list runs as calc_run runs the
// instructions, with the same steps and the same stops.
constexpr u32 kProgSteps = 32;
enum class cstep : u8 { oprnd, konst, alter, ops2, eq };
// Where a register's value comes from: left as it was, a load's slot, a
// constant's address.
constexpr u8 kRegKept = 0, kRegSlot = 1, kRegConst = 2;
struct calc_step {
  cstep code;
  u8 arg;   // oprnd, konst: the kind; alter: the elements; ops2: the operator
  u8 used;  // the elements the steps before it wrote
  u8 k;     // oprnd: where R1 comes from; konst: its integer among the statement's
  u16 at;   // the instruction's place after the RESET
  u32 val;  // oprnd: R1's slot or constant
};
// A statement's list in the module's pool: this head, then its steps, then
// the integers of its constants.
struct calc_prog {
  u64 reset_word;  // the RESET's first 8 bytes
  u64 key_word;    // the first 8 bytes of the instruction at key_at
  u16 key_at;      // the first load's place, or that of the instruction that stopped the decoding
  u16 end;         // the place after CALC_EQ
  u8 n;            // steps; 0: the statement is none that is decoded
  u8 insts;        // the instructions after the RESET
  u8 nk;           // constants taken as integers
  u8 cap, capk;    // the room for steps and integers
  u8 used;         // the elements the statement writes
  i16 depth;       // the stack's depth after CALC_EQ
  u8 reg_from[4];  // the registers it leaves, by kRegKept, kRegSlot, kRegConst
  u32 reg_val[4];
  calc_step *steps() { return reinterpret_cast<calc_step *>(this + 1); }
  const calc_step *steps() const { return reinterpret_cast<const calc_step *>(this + 1); }
  ii_calc_num *ks();
  const ii_calc_num *ks() const { return const_cast<calc_prog *>(this)->ks(); }
};
static_assert(sizeof(calc_prog) % alignof(ii_calc_num) == 0 && sizeof(calc_step) == 12);
// The bytes of a list of cap steps and capk integers, the integers on
// their own alignment.
constexpr u32 prog_size(u32 cap, u32 capk) {
  const u32 s = static_cast<u32>(sizeof(calc_prog) + cap * sizeof(calc_step));
  return (s + alignof(ii_calc_num) - 1) / alignof(ii_calc_num) * alignof(ii_calc_num) +
         capk * static_cast<u32>(sizeof(ii_calc_num));
}
ii_calc_num *calc_prog::ks() {
  return reinterpret_cast<ii_calc_num *>(reinterpret_cast<u8 *>(this) + prog_size(cap, 0));
}

// A statement decoded on the stack, then kept in the room it needs.
struct calc_dec {
  calc_prog head;
  calc_step step[kProgSteps];
  ii_calc_num k[kProgSteps];
};

// The registers as the register and constant loads from pc (a RESET) up
// to the instruction at stop leave them.
void calc_regs(u32 *reg, const u8 *pc, const u8 *stop) {
  for (const u8 *at = pc + 4; at < stop; at += 8) {
    const u16 op = ii_opcode(at);
    if (op == kIra[0])
      reg[0] = slot_data(at);
    else if (const u16 k = static_cast<u16>(op - kCnst[0]); k <= kCnst[3] - kCnst[0] && (k & 1) == 0)
      reg[k / 2] = get_u32le(at + 4);
  }
}

// The statement's steps from its RESET at pc into p (p->head.n 0 where
// any of its instructions is none of those, or not yet relocated, or
// would take the stack past its bounds).
void decode_calc(calc_dec *p, const u8 *pc) {
  calc_prog &h = p->head;
  h = {};
  h.reset_word = first_word(pc);
  bool load = false;
  int depth = 0, used = 0;
  const u8 *at = pc + 4;
  u32 n = 0;
  for (u32 i = 0; i < kProgSteps; ++i, at += 8) {
    const u16 op = ii_opcode(at);
    const u16 o = static_cast<u16>(op | 1);
    // Until the first load, each instruction is the key.
    if (!load) {
      h.key_at = static_cast<u16>(at - pc);
      h.key_word = first_word(at);
    }
    if (op == kIra[0]) {
      h.reg_from[0] = kRegSlot;
      h.reg_val[0] = get_u32le(at + 4);
      load = true;
      continue;
    }
    if (const u16 k = static_cast<u16>(op - kCnst[0]); k <= kCnst[3] - kCnst[0] && (k & 1) == 0) {
      h.reg_from[k / 2] = kRegConst;
      h.reg_val[k / 2] = get_u32le(at + 4);
      continue;
    }
    calc_step &s = p->step[n++];
    s = {};
    s.at = static_cast<u16>(at - pc);
    s.used = static_cast<u8>(used);
    if (o == kCalcOprnd) {
      if (depth >= static_cast<int>(kIiCalcDepth) || h.reg_from[0] == kRegKept) break;
      s.code = cstep::oprnd;
      s.arg = at[4];
      s.k = h.reg_from[0];
      s.val = h.reg_val[0];
      // A constant is taken as an integer once; one that is no integer is
      // left to CALC_OPRND at each turn.
      if (s.k == kRegConst && s.arg != kCalcBin &&
          ii_calc_num_oprnd(&p->k[h.nk], s.arg, static_cast<u8 *>(from_off_nn(s.val)))) {
        s.code = cstep::konst;
        s.k = h.nk++;
      }
      used = std::max(used, ++depth);
    } else if (o == kAlterElem) {
      s.code = cstep::alter;
      s.arg = at[4] != 0 ? 1 : 2;
      if (depth < s.arg) break;
    } else if (o == kCalc2Ops) {
      s.code = cstep::ops2;
      s.arg = at[4];
      if (depth < 2) break;
      --depth;
    } else if (o == kCalcEq) {
      s.code = cstep::eq;
      if (depth < 2 || !load) break;
      h.depth = static_cast<i16>(depth - 1);
      h.used = static_cast<u8>(used);
      h.n = static_cast<u8>(n);
      h.insts = static_cast<u8>(i + 1);
      h.end = static_cast<u16>(at + 8 - pc);
      return;
    } else {
      break;
    }
  }
  // None: keyed on the instruction that stopped it (on the RESET where
  // the statement is too long).
  const u64 reset = h.reset_word;
  const bool inside = at < pc + 4 + 8 * kProgSteps;
  h = {};
  h.reset_word = reset;
  h.key_at = inside ? static_cast<u16>(at - pc) : 0;
  h.key_word = inside ? first_word(at) : reset;
}

// The statement's list for its RESET at pc, kept at *ref in the pool,
// made again where its bytes have changed.
[[gnu::noinline]] const calc_prog *calc_prog_of(ref32<calc_prog> *ref, mm_pool_rec *pool, const u8 *pc) {
  calc_dec d;
  decode_calc(&d, pc);
  calc_prog *p = ref->get();
  const calc_prog &h = d.head;
  if (p == nullptr || p->cap < h.n || p->capk < h.nk) {
    if (p != nullptr) mm_free(p);
    p = static_cast<calc_prog *>(MM_ALLOC(pool, prog_size(h.n, h.nk)));
    *ref = p;
    p->cap = h.n;
    p->capk = h.nk;
  }
  const u8 cap = p->cap, capk = p->capk;
  *p = h;
  p->cap = cap;
  p->capk = capk;
  std::memcpy(static_cast<void *>(p->steps()), d.step, h.n * sizeof(calc_step));
  std::memcpy(static_cast<void *>(p->ks()), d.k, h.nk * sizeof(ii_calc_num));
  return p;
}

// Whether every slot a decoded statement runs through holds its listed
// handler.
bool calc_slots_listed() {
  const in_place &f = g_in_place;
  const auto both = [](op o, ii_fn fn) {
    return fn != nullptr && ii_inst_fns[static_cast<u16>(o)] == fn && ii_inst_fns[relocated(o)] == fn;
  };
  if (!listed(ii_inst_fns[kIra[0]], f.ira[0])) return false;
  for (int i = 0; i < 4; ++i)
    if (!listed(ii_inst_fns[kCnst[i]], f.cnst[i])) return false;
  return both(op::RESET_CALC_STACK, f.calc_reset) && both(op::CALC_OPRND, f.calc_oprnd) &&
         both(op::ALTER_ELEM, f.alter_elem) && both(op::CALC_2_OPS, f.calc_2_ops) && both(op::CALC_EQ, f.calc_eq);
}

// The elements of the calculation stack that the decoded statements left
// as integers and have not yet written: each written, by bit, into its
// place in the stack before anything else reads the stack (a step that
// reads it, a handler, the end of the run). A statement that writes an
// element again takes its place; a COMPUTE run in place that writes the
// first two wholly drops theirs.
struct calc_pending {
  u32 mask = 0;
  ii_calc_num e[kIiCalcDepth];
};
[[gnu::noinline]] void write_pending(ii_regs *r, calc_pending &w) {
  for (u32 m = w.mask; m != 0; m &= m - 1) {
    const int j = __builtin_ctz(m);
    num_put(w.e[j], &r->calc[j]);
  }
  w.mask = 0;
}

// The decoded statement p from its RESET at pc as calc_run runs it, at
// most `most` instructions (the RESET among them); 0 where p takes more,
// nothing then changed. The elements it writes are left waiting in w, the
// others that wait there kept. The instructions run, pc then after them.
u32 calc_prog_run(ii_regs *r, u8 *&pc, u32 most, const calc_prog *p, calc_pending &w) {
  if (p->insts + 1u > most) return 0;
  const calc_step *step = p->steps();
  const ii_calc_num *ks = p->ks();
  // The statement works in w's elements: those below the highest it has
  // reached are its own; one above them that still waits to be written
  // is put back where the load that replaces it fails.
  ii_calc_num *e = w.e;
  int depth = 0;
  u32 i = 0;
  for (; i < p->n; ++i) {
    const calc_step &s = step[i];
    switch (s.code) {
      case cstep::konst:
        e[depth++] = ks[s.k];
        continue;
      case cstep::oprnd: {
        const u32 field = s.k == kRegSlot ? *static_cast<const u32 *>(from_off_nn(s.val)) : s.val;
        if (field == 0) goto stop;
        if (depth >= s.used && ((w.mask >> depth) & 1) != 0) {
          const ii_calc_num waiting = e[depth];
          if (!num_oprnd(&e[depth], s.arg, static_cast<u8 *>(from_off_nn(field)))) {
            e[depth] = waiting;
            goto stop;
          }
        } else if (!num_oprnd(&e[depth], s.arg, static_cast<u8 *>(from_off_nn(field)))) {
          goto stop;
        }
        ++depth;
        continue;
      }
      case cstep::alter:
        if (e[depth - s.arg].kind == kCalcBin) e[depth - s.arg].kind = kCalcPd;
        continue;
      case cstep::ops2:
        if (!num_2_ops(&e[depth - 2], &e[depth - 1], s.arg)) goto stop;
        --depth;
        continue;
      case cstep::eq:
        if (!num_eq(&e[depth - 2], &e[depth - 1])) goto stop;
        --depth;
        continue;
    }
  }
  for (int j = 0; j < 4; ++j)
    if (p->reg_from[j] != kRegKept)
      r->r[j] = p->reg_from[j] == kRegSlot ? *static_cast<const u32 *>(from_off_nn(p->reg_val[j])) : p->reg_val[j];
  r->calc_depth = p->depth;
  w.mask |= (1u << p->used) - 1;
  pc += p->end;
  return p->insts + 1u;
stop:
  // The instruction whose step leaves it to its handler, the registers
  // and the elements the instructions before it left (those waiting
  // above them written too).
  calc_regs(r->r, pc, pc + step[i].at);
  r->calc_depth = static_cast<i16>(depth);
  w.mask |= (1u << step[i].used) - 1;
  write_pending(r, w);
  pc += step[i].at;
  return step[i].at / 8 + 1;
}

// What an IRA_1 was last run as, kept in its decoded form: the pair of
// loads IRA_1 and IRA_2 before an instruction that begins none of the runs
// below, or the packed COMPUTE of six that compute_pd_step ran as one step.
constexpr u8 kRanOther = 0, kRanPair = 1, kRanPacked = 2;

// A run that begins with IRA_1 as one step: the instructions run, 0 when
// none of the runs above is at pc. *ran_as: what it ran as (kRanOther for
// anything but a pair of loads or a packed COMPUTE).
[[gnu::always_inline]] inline u32 ira1_step(ii_regs *r, u8 *&pc, u32 room, u8 *ran_as) {
  const in_place &f = g_in_place;
  u8 *const start = pc, *const next = pc + 8;
  // A turn that goes back to its own first instruction runs again at once
  // while the yield allows, its instructions as they were (what it writes,
  // the variable, lies clear of them).
  const auto clear = [start](const u8 *v, u32 n, u32 insts) { return v + n <= start || v >= start + insts; };
  if (is(next, op::SET_ADDR_LEN, f.set_len)) {
    // A packed loop's turn: the variable, its length, END_LOOP_PD.
    if (next[4] != 1 || !is(pc + 16, op::END_LOOP_PD, f.end_loop_pd)) return 0;
    u8 *const end = pc + 16;
    const u8 len = next[5];
    for (u32 ran = 0;; ran += 3) {
      const u32 var = slot_data(start);
      r->r[0] = var;
      r->l[0] = len;
      u8 *v = static_cast<u8 *>(from_off(var));
      u8 *after = v != nullptr ? ii_end_loop_pd_step(end, v, len) : nullptr;
      if (after == nullptr) {
        pc = end;
        return ran + 2;
      }
      pc = after;
      if (after != start || ran + 3 + 2 > room || !clear(v, kVarLen + 1, 24)) return ran + 3;
      if (const u32 more = pd_turns(v, pc, room - ran - 3)) return ran + 3 + more;
    }
  }
  if (is(next, op::END_LOOP_BIN, f.end_loop_bin)) {
    // A binary loop's turn.
    for (u32 ran = 0;; ran += 2) {
      const u32 var = slot_data(start);
      r->r[0] = var;
      u8 *area = static_cast<u8 *>(from_off_nn(slot_data(next)));
      u8 *v = static_cast<u8 *>(from_off(var));
      if (v == nullptr || get_u32le(area + loop_bin::kBack) == 0) {
        pc = next;
        return ran + 1;
      }
      pc = ii_end_loop_bin_step(next, v, area);
      if (pc != start || ran + 2 + 1 > room || !clear(v, 4, 16)) return ran + 2;
    }
  }
  if (!is(next, op::IRA_2, f.ira[1])) return 0;
  const u16 third = static_cast<u16>(ii_opcode(pc + 16) | 1);
  if (third == relocated(op::COMPUTE_OPRND)) {
    const int k = compute_kind(pc);
    if (k < 0) return 0;
    if (k >= kMul) return compute_fields(r, pc, k);
    const bool sub = k == kSub;
    u8 *after = compute_step(r, pc, sub);
    if (after == nullptr) {
      if ((after = compute_pd_step(r, pc, sub)) == nullptr) return compute_fields(r, pc, k);
      *ran_as = kRanPacked;
      pc = after;
      return 6;
    }
    pc = after;
    // The IF that follows, and where its GOTO comes back to this COMPUTE,
    // the loop's further turns.
    if (6 + 5 > room || !is(after, op::IRA_1, f.ira[0])) return 6;
    u8 *back = nullptr;
    const u32 n = if_step(r, after, &back);
    if (n == 0) return 6;
    pc = back;
    const u32 ran = 6 + n;
    if (n == 6 && back == start && ran <= room) return ran + compute_turns(r, start, after, room - ran);
    return ran;
  } else if (third == relocated(op::COMP_XPND_VAR_VAR)) {
    u8 *after = nullptr;
    if (const u32 n = if_step(r, pc, &after)) {
      pc = after;
      return n;
    }
  } else {
    *ran_as = kRanPair;
  }
  // The pair of loads.
  r->r[0] = slot_data(pc);
  r->r[1] = slot_data(next);
  pc += 16;
  return 2;
}

// ---- Decoded forms ----
//
// An instruction the loop may run in place is decoded once, the first time
// it comes to run there, and its decoded form kept beside the module: one
// entry for each 4-byte place of an instruction page, the page's entries
// made at its first run, in the module's own pool, and found through the
// header's run-time field (a module loaded again has none yet). An entry
// holds the first 8 bytes of the instruction it was decoded from and is
// taken only while the instruction still begins with them, so that one
// relocated again, or written over by a page loaded again in its place, is
// decoded afresh; what it decodes lies within those bytes.
struct dec_ent {
  u64 word;  // the instruction's first 8 bytes; 0 with none: not decoded yet
  form f;
  // By form: the register (IRA, SET_ADDR_LEN) and the length it sets; the
  // operand of COMPUTE_OPRND.
  u8 reg, len;
  // IRA_1: what it was last run as (kRanPair, kRanPacked, else
  // kRanOther). The loop takes a pair of loads at once while an IRA_2
  // still follows (any run it leaves out runs one instruction at a time),
  // and tries a packed COMPUTE first, with every check of its six but the
  // probes for the other runs, whose outcome those checks decide.
  u8 ran_as;
  union {
    ii_oprnd oprnd;
    // RESET_CALC_STACK: its statement's list, kept while the entry is
    // decoded again as long as it decodes to the same form.
    ref32<calc_prog> prog;
  };
};
static_assert(sizeof(dec_ent) == 16);
constexpr u32 kPlaces = kPageLen / 4;
struct dec_page {
  dec_ent ent[kPlaces];
};
// A page of the module by its address; tbl null until it first runs.
struct dec_ref {
  u32 base;
  ref32<dec_page> tbl;
};
// The module's pages, by address.
struct dec_mod {
  u32 count;
  ref32<dec_ref> pages;
};

// Where the loop finds the entries of the page it runs in: the page's
// first byte lo and its len bytes, their entries at ent. An instruction
// found on no page has the cursor's own entry, decoded at each run.
struct dec_cur {
  em *m = nullptr;
  const u8 *lo = nullptr;
  size_t len = 0;
  dec_ent *ent = nullptr;
  dec_ent own{};
};
// The cursor's place on a page, kept beside an entry.
struct dec_at {
  const u8 *lo = nullptr;
  size_t len = 0;
  dec_ent *ent = nullptr;
};

// The entry e of the instruction at pc, whose first 8 bytes are word.
[[gnu::noinline]] void decode(dec_ent *e, const u8 *pc, u64 word) {
  const u16 op = ii_opcode(pc);
  form f = kForms.of[op];
  ref32<calc_prog> prog = e->f == form::calc_reset ? e->prog : nullptr;
  // A place that holds another instruction now gives its list back.
  if (prog && f != form::calc_reset) {
    mm_free(prog.get());
    prog = nullptr;
  }
  e->reg = e->len = e->ran_as = kRanOther;
  e->oprnd = {};
  switch (f) {
    case form::calc_reset:
      e->prog = prog;
      break;
    case form::ira1:
    case form::ira:
      e->reg = static_cast<u8>((op - kIra[0]) / 2);
      break;
    case form::cnst:
      e->reg = static_cast<u8>((op - kCnst[0]) / 2);
      break;
    case form::set_len:
      e->reg = static_cast<u8>(pc[4] >= 1 && pc[4] <= 3 ? pc[4] - 1 : 3);
      e->len = pc[5];
      break;
    case form::operand:
      if (!ii_oprnd_of(pc, &e->oprnd)) f = form::none;
      break;
    default:
      break;
  }
  e->f = f;
  e->word = word;
}

// The module's pages by address, listed at the first need (null: a module
// without pages or pool).
dec_mod *pages_of(em *m) {
  if (m->forms) return reinterpret_cast<dec_mod *>(m->forms.get());
  arb *inst = m->sub[kEmInst].get();
  mm_pool_rec *pool = m->pool.get();
  if (inst == nullptr || pool == nullptr) return nullptr;
  // The listing leaves the subfile's position as it found it.
  const arb kept = *inst;
  std::vector<u32> bases;
  for (u32 rrn = 1; rrn < kNoPage; ++rrn) {
    const u8 *page = MADDR(inst, rrn);
    if (page == nullptr) break;
    bases.push_back(to_off(page));
  }
  *inst = kept;
  std::sort(bases.begin(), bases.end());
  auto *d = static_cast<dec_mod *>(MM_ALLOC(pool, sizeof(dec_mod)));
  auto *refs =
      static_cast<dec_ref *>(MM_ALLOC(pool, static_cast<u32>(std::max<size_t>(bases.size(), 1) * sizeof(dec_ref))));
  for (size_t i = 0; i < bases.size(); ++i) refs[i] = {bases[i], nullptr};
  d->count = static_cast<u32>(bases.size());
  d->pages = refs;
  m->forms = reinterpret_cast<u8 *>(d);
  return d;
}

// The cursor on the page that holds pc, its entries made at its first run.
[[gnu::noinline]] void find_page(dec_cur &cur, const u8 *pc) {
  cur.lo = pc;
  cur.len = 4;
  cur.ent = &cur.own;
  dec_mod *d = cur.m != nullptr ? pages_of(cur.m) : nullptr;
  if (d == nullptr || d->count == 0) return;
  dec_ref *refs = d->pages.get();
  const u32 at = to_off(pc);
  // The last page that begins at or before pc.
  u32 lo = 0, hi = d->count;
  while (hi - lo > 1) {
    const u32 mid = (lo + hi) / 2;
    (refs[mid].base <= at ? lo : hi) = mid;
  }
  dec_ref &p = refs[lo];
  if (p.base > at || at - p.base >= kPageLen) return;
  if (!p.tbl) {
    auto *t = static_cast<dec_page *>(MM_ALLOC(cur.m->pool.get(), sizeof(dec_page)));
    std::memset(static_cast<void *>(t), 0, sizeof(dec_page));
    p.tbl = t;
  }
  cur.lo = static_cast<const u8 *>(from_off_nn(p.base));
  cur.len = kPageLen;
  cur.ent = p.tbl->ent;
}

// The decoded form of the instruction at pc, through the cursor's page
// held in lo, len and ent (taken back from the cursor where pc left them).
[[gnu::always_inline]] inline dec_ent *decoded(dec_cur &cur, const u8 *&lo, size_t &len, dec_ent *&ent, const u8 *pc) {
  if (static_cast<size_t>(pc - lo) >= len) [[unlikely]] {
    find_page(cur, pc);
    lo = cur.lo;
    len = cur.len;
    ent = cur.ent;
  }
  dec_ent *e = ent + static_cast<size_t>(pc - lo) / 4;
  const u64 word = first_word(pc);
  if (e->word != word) [[unlikely]]
    decode(e, pc, word);
  return e;
}

// Instructions from pc without the trace and the debugger, up to the end
// of the event point, the first instruction after which the trace or the
// debugger is on or the process has another module, or the yield due. An
// instruction runs in place when its decoded form is one of those above
// and its slot holds the form's listed handler, alone or with the
// instructions after it as one step; any other through its slot (r->pc set
// for it, pc taken back from it). Nothing run in place calls out, so the
// trace, the debugger word and the done flag are looked at only after a
// handler; an END or EXIT_COND run in place that ends the event point ends
// the run at once. room: the instructions that may run before the next
// yield is due beyond the first; the instructions run.
//
// Each form's code goes on to the next instruction's by a jump of its own
// where the compiler takes the address of a label, else through one
// switch.
#if defined(__GNUC__)
#define VELT_THREADED 1
#endif
u32 run_plain(ii_call *c, ii_regs *r, u8 *&at, u32 room, dec_cur &cur) {
  // The program counter, the cursor's page and the count kept in registers.
  u8 *pc = at;
  u32 ran = 0;
  u16 op;
  ii_fn fn;
  dec_ent *d;
  u8 *next;
  const in_place &f = g_in_place;
  const u8 *lo = cur.lo;
  size_t len = cur.len;
  dec_ent *ent = cur.ent;
  // Whether the slots of the decoded CALC statements hold their listed
  // handlers (-1: not yet known), found again after any handler that is
  // not its slot's listed one (a listed handler leaves the slots alone).
  int calc_listed = -1;
  calc_pending pend;
#ifdef VELT_THREADED
  static void *const kAt[] = {&&at_none,       &&at_ira1,        &&at_ira,          &&at_set_len,    &&at_go,
                              &&at_tfc,        &&at_end_loop_pd, &&at_end_loop_bin, &&at_move_char,  &&at_move_pad,
                              &&at_alp_to_alp, &&at_str_eq,      &&at_str_rest,     &&at_operand,    &&at_add,
                              &&at_sub,        &&at_store,       &&at_widen,        &&at_if_pd,      &&at_cnst,
                              &&at_exit_cond,  &&at_end,         &&at_calc_reset,   &&at_calc_oprnd, &&at_calc_2_ops,
                              &&at_calc_eq,    &&at_alter_elem,  &&at_if_bin,       &&at_mul,        &&at_div,
                              &&at_if_dat};
  static_assert(std::size(kAt) == static_cast<size_t>(form::if_dat) + 1);
#define VELT_DISPATCH() goto *kAt[static_cast<u8>(d->f)]
#else
#define VELT_DISPATCH() goto dispatch
#endif
  // The elements the decoded statements keep, written before the stack is
  // read.
#define VELT_WRITE()                 \
  do {                               \
    if (pend.mask != 0) [[unlikely]] \
      write_pending(r, pend);        \
  } while (0)
  // The instruction at pc: its opcode, slot and decoded form.
#define VELT_FETCH()                    \
  do {                                  \
    op = ii_opcode(pc);                 \
    if (op >= kIiSlots) [[unlikely]]    \
      goto damaged;                     \
    d = decoded(cur, lo, len, ent, pc); \
    fn = ii_inst_fns[op];               \
    VELT_DISPATCH();                    \
  } while (0)
  // n instructions run in place: on to the next unless the yield is due.
#define VELT_RAN(n)           \
  do {                        \
    ran += (n);               \
    if (ran > room) goto out; \
    VELT_FETCH();             \
  } while (0)
  // The step's instruction after it, or through the slot.
#define VELT_STEP(step)             \
  do {                              \
    next = (step);                  \
    if (next == nullptr) goto slot; \
    pc = next;                      \
    VELT_RAN(1);                    \
  } while (0)

  VELT_FETCH();
#ifndef VELT_THREADED
dispatch:
  switch (d->f) {
    case form::none:
      goto at_none;
    case form::ira1:
      goto at_ira1;
    case form::ira:
      goto at_ira;
    case form::set_len:
      goto at_set_len;
    case form::go:
      goto at_go;
    case form::tfc:
      goto at_tfc;
    case form::end_loop_pd:
      goto at_end_loop_pd;
    case form::end_loop_bin:
      goto at_end_loop_bin;
    case form::move_char:
      goto at_move_char;
    case form::move_pad:
      goto at_move_pad;
    case form::alp_to_alp:
      goto at_alp_to_alp;
    case form::str_eq:
      goto at_str_eq;
    case form::str_rest:
      goto at_str_rest;
    case form::operand:
      goto at_operand;
    case form::add:
      goto at_add;
    case form::sub:
      goto at_sub;
    case form::store:
      goto at_store;
    case form::widen:
      goto at_widen;
    case form::if_pd:
      goto at_if_pd;
    case form::cnst:
      goto at_cnst;
    case form::exit_cond:
      goto at_exit_cond;
    case form::end:
      goto at_end;
    case form::calc_reset:
      goto at_calc_reset;
    case form::calc_oprnd:
      goto at_calc_oprnd;
    case form::calc_2_ops:
      goto at_calc_2_ops;
    case form::calc_eq:
      goto at_calc_eq;
    case form::alter_elem:
      goto at_alter_elem;
    case form::if_bin:
      goto at_if_bin;
    case form::mul:
      goto at_mul;
    case form::div:
      goto at_div;
    case form::if_dat:
      goto at_if_dat;
  }
#endif
at_none:
  goto slot;
at_ira1:
  if (fn != f.ira[0]) goto slot;
  if (d->ran_as == kRanPacked && room - ran >= kLongestStep - 1) {
    // IRA_2 at pc + 8 begins no test of a constant, and operands that
    // compute_pd_step takes are no work variables for compute_step.
    bool sub = false;
    if (is(pc + 8, op::IRA_2, f.ira[1]) && compute_at(pc, &sub))
      if (u8 *after = compute_pd_step(r, pc, sub)) {
        // It wrote the first two elements wholly.
        pend.mask &= ~3u;
        pc = after;
        VELT_RAN(6);
      }
  }
  if (room - ran >= 1) {
    // A test's field and the constant it is compared with.
    if (const int k = cnst_at(pc + 8); k >= 0) {
      r->r[0] = slot_data(pc);
      r->r[k] = get_u32le(pc + 12);
      pc += 16;
      ran += 2;
      if (ran > room) goto out;
      // The text test of the two, at once.
      if (is(pc, op::IF_STR_EQ, f.str_eq)) {
        fn = f.str_eq;
        goto str_eq;
      }
      VELT_FETCH();
    }
  }
  if (d->ran_as == kRanPair && room - ran >= 1 && is(pc + 8, op::IRA_2, f.ira[1])) {
    r->r[0] = slot_data(pc);
    r->r[1] = slot_data(pc + 8);
    pc += 16;
    VELT_RAN(2);
  }
  if (room - ran >= kLongestStep - 1) {
    u8 ran_as = kRanOther;
    // COMPUTE reads the stack.
    if ((ii_opcode(pc + 16) | 1) == kOperand) VELT_WRITE();
    const u32 n = ira1_step(r, pc, room - ran, &ran_as);
    d->ran_as = ran_as;
    if (n != 0) VELT_RAN(n);
  }
  r->r[0] = slot_data(pc);
  pc += 8;
  VELT_RAN(1);
at_ira:
  if (fn != f.ira[d->reg]) goto slot;
  r->r[d->reg] = slot_data(pc);
  pc += 8;
  VELT_RAN(1);
at_set_len:
  if (fn != f.set_len) goto slot;
  r->l[d->reg] = d->len;
  pc += 8;
  VELT_RAN(1);
at_go:
  if (fn != f.go) goto slot;
  pc = static_cast<u8 *>(from_off_nn(get_u32le(pc + 4)));
  VELT_RAN(1);
at_tfc:
  if (fn != f.tfc) goto slot;
  {
    const u32 prefix = get_u32le(pc + 8);
    pc = (r->tf_msk | prefix) != prefix ? static_cast<u8 *>(from_off_nn(get_u32le(pc + 4))) : pc + 12;
  }
  VELT_RAN(1);
at_end_loop_pd:
  if (fn != f.end_loop_pd || r->r[0] == 0) goto slot;
  VELT_STEP(ii_end_loop_pd_step(pc, static_cast<u8 *>(from_off_nn(r->r[0])), r->l[0]));
at_end_loop_bin:
  if (fn != f.end_loop_bin || r->r[0] == 0) goto slot;
  {
    u8 *area = static_cast<u8 *>(from_off_nn(slot_data(pc)));
    if (get_u32le(area + loop_bin::kBack) == 0) goto slot;
    pc = ii_end_loop_bin_step(pc, static_cast<u8 *>(from_off_nn(r->r[0])), area);
  }
  VELT_RAN(1);
at_move_char:
  if (fn != f.move_char || r->r[0] == 0 || r->r[1] == 0) goto slot;
  ii_move_bytes(ii_reg(r, 0), ii_reg(r, 1), get_u16le(pc + 4));
  pc += 8;
  VELT_RAN(1);
at_move_pad:
  if (fn != f.move_pad || r->r[0] == 0 || r->r[1] == 0) goto slot;
  {
    const u16 len = get_u16le(pc + 4);
    ii_move_bytes(ii_reg(r, 0), ii_reg(r, 1), len);
    ii_blank_fill(ii_reg(r, 0) + len, get_u16le(pc + 6));
  }
  pc += 8;
  VELT_RAN(1);
at_alp_to_alp:
  if (fn != f.alp_to_alp || r->r[0] == 0) goto slot;
  VELT_STEP(ii_alp_as_it_stands_step(r, pc));
at_str_eq:
  if (fn != f.str_eq) goto slot;
str_eq:
  if (r->r[0] == 0 || r->r[1] == 0) goto slot;
  next = ii_if_str_eq_step(r, pc);
  if (next == nullptr) goto slot;
  pc = next;
  {
    // With the rest of the same test and the EXIT_COND that follows the
    // test, as one step.
    u32 n = 1;
    if (room - ran >= n && is(pc, op::IF_STR_REST, f.str_rest) && (next = ii_if_str_rest_step(r, pc)) != nullptr) {
      pc = next;
      ++n;
    }
    if (room - ran >= n && is(pc, op::EXIT_COND, f.exit_cond)) {
      if (exit_ends(r, pc)) {
        ran += n;
        goto ends;
      }
      pc += 12;
      ++n;
    } else if (room - ran >= n + 1 && tfc_at(pc)) {
      n += branch(r, pc, pc);
    }
    VELT_RAN(n);
  }
at_str_rest:
  if (fn != f.str_rest || r->r[0] == 0 || r->r[1] == 0) goto slot;
  next = ii_if_str_rest_step(r, pc);
  if (next == nullptr) goto slot;
  pc = next;
  if (room - ran >= 1 && is(pc, op::EXIT_COND, f.exit_cond)) {
    if (exit_ends(r, pc)) {
      ++ran;
      goto ends;
    }
    pc += 12;
    VELT_RAN(2);
  }
  goto tested;
at_operand:
  VELT_WRITE();
  if (fn != f.operand) goto slot;
  VELT_STEP(ii_compute_oprnd_run(r, pc, d->oprnd));
at_add:
  VELT_WRITE();
  if (fn != f.add) goto slot;
  VELT_STEP(ii_pd_add_sub_step(r, pc, false));
at_sub:
  VELT_WRITE();
  if (fn != f.sub) goto slot;
  VELT_STEP(ii_pd_add_sub_step(r, pc, true));
at_store:
  VELT_WRITE();
  if (fn != f.store) goto slot;
  if ((next = ii_pd_eq_step(r, pc)) == nullptr) next = ii_pd_eq_num_step(r, pc);
  if (next == nullptr) goto slot;
  pc = next;
  VELT_RAN(1);
at_widen:
  VELT_WRITE();
  if (fn != f.widen) goto slot;
  VELT_STEP(ii_xpnd_var_var_step(r, pc));
at_if_pd:
  VELT_WRITE();
  if (fn != f.if_pd || (next = ii_if_pd_step(r, pc)) == nullptr) goto slot;
  pc = next;
  goto tested;
at_cnst:
  if (fn != f.cnst[d->reg]) goto slot;
  r->r[d->reg] = get_u32le(pc + 4);
  pc += 8;
  VELT_RAN(1);
at_calc_reset:
  if (fn != f.calc_reset) goto slot;
  if (d != &cur.own && cur.m->pool) {
    if (calc_listed < 0) calc_listed = calc_slots_listed() ? 1 : 0;
    if (calc_listed != 0) {
      const calc_prog *p = d->prog.get();
      if (p == nullptr || p->reset_word != first_word(pc) || p->key_word != first_word(pc + p->key_at)) [[unlikely]]
        p = calc_prog_of(&d->prog, cur.m->pool.get(), pc);
      if (p->n != 0)
        if (const u32 n = calc_prog_run(r, pc, room - ran + 1, p, pend)) VELT_RAN(n);
    }
  }
  VELT_WRITE();
  VELT_RAN(calc_run(r, pc, room - ran + 1));
at_calc_oprnd:
  VELT_WRITE();
  if (fn != f.calc_oprnd) goto slot;
  VELT_STEP(ii_calc_oprnd_step(r, pc));
at_calc_2_ops:
  VELT_WRITE();
  if (fn != f.calc_2_ops) goto slot;
  VELT_STEP(ii_calc_2_ops_step(r, pc));
at_calc_eq:
  VELT_WRITE();
  if (fn != f.calc_eq) goto slot;
  VELT_STEP(ii_calc_eq_step(r, pc));
at_alter_elem:
  VELT_WRITE();
  if (fn != f.alter_elem) goto slot;
  VELT_STEP(ii_alter_elem_step(r, pc));
at_if_bin:
  VELT_WRITE();
  if (fn != f.if_bin || (next = ii_if_bin_step(r, pc)) == nullptr) goto slot;
  pc = next;
  goto tested;
at_if_dat:
  VELT_WRITE();
  if (fn != f.if_dat || (next = ii_if_dat_step(r, pc)) == nullptr) goto slot;
  pc = next;
tested:
  // A test, pc after it, with the TFC that follows it (and the GOTO that
  // TFC falls through to) as one step.
  if (room - ran >= 2 && tfc_at(pc)) VELT_RAN(1 + branch(r, pc, pc));
  VELT_RAN(1);
at_mul:
  VELT_WRITE();
  if (fn != f.mul) goto slot;
  VELT_STEP(ii_pd_mul_div_step(r, pc, false));
at_div:
  VELT_WRITE();
  if (fn != f.div) goto slot;
  VELT_STEP(ii_pd_mul_div_step(r, pc, true));
at_exit_cond:
  if (fn != f.exit_cond) goto slot;
  if (exit_ends(r, pc)) goto ends;
  pc += 12;
  VELT_RAN(1);
at_end:
  if (fn != f.end) goto slot;
ends:
  // END, or an EXIT_COND that ends the event point, as their handlers end
  // it, the program counter left on it.
  VELT_WRITE();
  r->pc = pc;
  c->tf = r->tf_msk;
  ii_end_ep(c, r);
  r->done |= kIiDone;
  ++ran;
  goto out;

slot:
  VELT_WRITE();
  r->pc = pc;
  fn(c, r);
  pc = r->pc;
  ++ran;
  if (fn != g_listed[op]) calc_listed = -1;
  // The handler may have ended the event point, put the trace or the
  // debugger on or given the process another module.
  if ((r->done & kIiDone) != 0 || ii_trace != nullptr || dbg_ctl_word != 0 || cur.m != module_of(c) || ran > room)
    goto out;
  VELT_FETCH();
out:
  VELT_WRITE();
  at = pc;
  return ran;
damaged:
  VELT_WRITE();
  r->pc = pc;
  ii_damage(c, r, "opcode outside the table");
#undef VELT_STEP
#undef VELT_WRITE
#undef VELT_RAN
#undef VELT_FETCH
#undef VELT_DISPATCH
}
#undef VELT_THREADED

// The text tests of a field against a constant that a selection compiles
// to, from the start of an execution: IRA_1 of the field, CNST_2 of the
// constant, IF_STR_EQ, IF_STR_REST where the lengths differ and EXIT_COND
// where a test that fails ends the event point, one test after another up
// to END. They run straight through, without the decoded forms and the
// dispatch of run_plain, while the slot of each of those instructions
// (relocated, or in its first form where it relocates nothing) holds its
// listed handler, leaving what the loop leaves; at any other instruction
// (another form among them), or one whose step leaves it to its
// handler, pc stops there for the loop, the registers as the instructions
// before it left them. Nothing here calls out but the end of the event
// point. The instructions run, at most room.
//
// The forms that relocate nothing keep their first form, the only one
// taken here.
constexpr u16 kTestEq = kStrEq - 1, kTestRest = kStrRest - 1, kTestExit = kExitCond - 1, kTestEnd = kEnd - 1;

// Whether the slots of those instructions hold their listed handlers.
[[gnu::always_inline]] inline bool tests_in_place() {
  const in_place &f = g_in_place;
  return f.tests && ii_inst_fns[kIra[0]] == f.ira[0] && ii_inst_fns[kCnst[1]] == f.cnst[1] &&
         ii_inst_fns[kTestEq] == f.str_eq && ii_inst_fns[kTestRest] == f.str_rest &&
         ii_inst_fns[kTestExit] == f.exit_cond && ii_inst_fns[kTestEnd] == f.end;
}

// What the tests leave as they run from pc: R1 and R2, the order the last
// IF_STR_EQ keeps in S1's first word (kept: one ran), the mask; the
// instructions run, where they stopped, and whether the event point ends
// there.
struct tests_left {
  u32 r0 = 0, r1 = 0;
  i32 cmp = 0;
  bool kept = false;
  u32 mask = kTfBlank;
  u32 ran = 0;
  u8 *pc = nullptr;
  bool ended = false;
};

// The tests from t.pc, with what they leave in t and nothing else changed.
[[gnu::always_inline]] inline void take_tests(tests_left &t, u32 room) {
  // A test's instructions at most, and END.
  constexpr u32 kTest = 5;
  u8 *pc = t.pc;
  while (t.ran + kTest < room) {
    if (ii_opcode(pc) != kIra[0] || ii_opcode(pc + 8) != kCnst[1] || ii_opcode(pc + 16) != kTestEq) {
      if (ii_opcode(pc) == kTestEnd) goto ends;
      break;
    }
    t.r0 = slot_data(pc);
    t.r1 = get_u32le(pc + 12);
    pc += 16;
    t.ran += 2;
    if (t.r0 == 0 || t.r1 == 0) break;
    {
      const u8 *a = static_cast<const u8 *>(from_off_nn(t.r0)), *b = static_cast<const u8 *>(from_off_nn(t.r1));
      if (!ii_str_eq_test(pc, a, b, &t.cmp, &t.mask)) break;
      t.kept = true;
      pc += 12;
      ++t.ran;
      if (ii_opcode(pc) == kTestRest) {
        if (!ii_str_rest_test(pc, t.cmp, a, b, &t.mask)) break;
        pc += 16;
        ++t.ran;
      }
    }
    if (ii_opcode(pc) != kTestExit) {
      if (ii_opcode(pc) == kTestEnd) goto ends;
      break;
    }
    if (static_cast<u8>(t.mask >> 8) == pc[4]) goto ends;
    pc += 12;
    ++t.ran;
  }
  t.pc = pc;
  return;
ends:
  // END, or an EXIT_COND that ends the event point, the program counter
  // left on it.
  t.pc = pc;
  t.ended = true;
  ++t.ran;
}

// The registers as the tests left them, and the end of the event point
// where they ended it, as their handlers end it.
[[gnu::always_inline]] inline void tests_done(ii_call *c, ii_regs *r, const tests_left &t) {
  r->r[0] = t.r0;
  r->r[1] = t.r1;
  if (t.kept) std::memcpy(r->s[0], &t.cmp, sizeof t.cmp);
  r->tf_msk = t.mask;
  r->pc = t.pc;
  if (!t.ended) return;
  c->tf = r->tf_msk;
  end_ep(c, r);
  r->done |= kIiDone;
}

u32 run_tests(ii_call *c, ii_regs *r, u8 *&at, u32 room) {
  if (!tests_in_place()) return 0;
  tests_left t;
  t.r0 = r->r[0];
  t.r1 = r->r[1];
  t.mask = r->tf_msk;
  t.pc = at;
  take_tests(t, room);
  tests_done(c, r, t);
  at = t.pc;
  return t.ran;
}

}  // namespace

// ---- Kept tests ----
//
// The tests take_tests runs, from an entry up to its END, decoded once into
// a block the caller keeps beside the entry: an execution that finds no
// trace, no debugger and the listed handlers in the tests' slots runs them
// from there without the registers, while the module, its instruction file
// and the memory files' moves are those it was decoded under and, where
// the caller asks, the instructions are byte for byte those it was decoded
// from (a copy of them is kept). The tests read nothing but the fields and
// constants and change nothing, so one that finds a field's slot unset
// leaves the execution to take_tests and the loop as if it had not looked;
// what an END they reach leaves is the mask, as the tests one by one leave
// it.

namespace {

// What a test's level leaves of the mask by the order it finds (less,
// equal, greater): the levels kept, and those set.
struct kept_level {
  u32 kept;
  u32 set[3];
};
// One test: the field's IRA slot, the constant, IF_STR_EQ's length and
// level; the IF_STR_REST after it (rest 1) with its length, offset, level
// and whether the field is the longer; the level byte of the EXIT_COND
// after it (exit 1), else END follows.
struct kept_test {
  const u32 *slot;
  const u8 *cnst;
  kept_level eq, rest_eq;
  u16 len, rest_len, rest_off;
  u8 rest, field_longer, exit, exit_at;
};

// The level L of a test under oper, the order taken as -1, 0 or 1, its
// sign turned where flip.
kept_level level_of(u32 L, u8 oper, bool flip) {
  kept_level k{L != 0 ? tf_kept(L) : ~0u, {}};
  for (int o = -1; o <= 1; ++o) k.set[o + 1] = L != 0 ? tf_set(0, ii_rel_value(flip ? -o : o, oper), L) : 0;
  return k;
}
[[gnu::always_inline]] inline u32 mask_after(u32 mask, const kept_level &l, int cmp) {
  return (mask & l.kept) | l.set[cmp + 1];
}
constexpr u32 kKeptTests = 8;
// A test's instructions take at most 56 bytes; END 4.
constexpr u32 kKeptBytes = kKeptTests * 56 + 4;

}  // namespace

struct ii_tests {
  // Not decoded yet, decoded, or no tests while the instruction at stop
  // still begins with the 8 bytes word (the instruction that ended the
  // decode, say one not relocated yet).
  enum : u8 { unknown, ready, none } state;
  u8 n;
  u16 bytes;
  // What it was decoded under: the module, its instruction file, the moves,
  // the entry's first instruction.
  const em *m;
  const arb *inst;
  u32 moves;
  const u8 *first;
  const u8 *stop;
  u64 word;
  kept_test t[kKeptTests];
  alignas(16) u8 code[kKeptBytes];
};

ii_tests *ii_tests_new(mm_pool_rec *pool) {
  auto *k = static_cast<ii_tests *>(MM_ALLOC(pool, sizeof(ii_tests)));
  std::memset(static_cast<void *>(k), 0, sizeof *k);
  return k;
}

namespace {

// Whether the n bytes (a multiple of 4) at a and b agree.
bool same_code(const u8 *a, const u8 *b, u32 n) {
  using v16 = u64 __attribute__((vector_size(16)));
  if (n < 16) {
    for (u32 i = 0; i < n; i += 4)
      if (get_u32le(a + i) != get_u32le(b + i)) return false;
    return true;
  }
  // Pieces of 16, the last one ending with the last byte.
  v16 d{}, x, y;
  for (u32 i = 0; i + 16 < n; i += 16) {
    std::memcpy(&x, a + i, 16);
    std::memcpy(&y, b + i, 16);
    d |= x ^ y;
  }
  std::memcpy(&x, a + n - 16, 16);
  std::memcpy(&y, b + n - 16, 16);
  d |= x ^ y;
  return (d[0] | d[1]) == 0;
}

// Decodes the tests from first into k.
[[gnu::noinline]] void decode_tests(ii_tests &k, const em *m, const arb *inst, const u8 *first) {
  k.m = m;
  k.inst = inst;
  k.moves = mm_rec_moves;
  k.first = first;
  k.n = 0;
  const u8 *pc = first;
  const auto stop_at = [&k](const u8 *at) {
    k.state = ii_tests::none;
    k.stop = at;
    k.word = first_word(at);
  };
  while (ii_opcode(pc) != kTestEnd) {
    if (k.n == kKeptTests || ii_opcode(pc) != kIra[0] || ii_opcode(pc + 8) != kCnst[1] || ii_opcode(pc + 16) != kTestEq)
      return stop_at(pc);
    const u8 *eq = pc + 16;
    kept_test &t = k.t[k.n];
    t.slot = static_cast<const u32 *>(from_off_nn(get_u32le(pc + 4)));
    t.cnst = static_cast<const u8 *>(from_off(get_u32le(pc + 12)));
    t.len = get_u16le(eq + 8);
    const u8 oper = eq[10];
    const u32 level = get_u32le(eq + 4);
    if (t.cnst == nullptr || oper > 7 || !tf_level_ok(level)) return stop_at(pc);
    t.eq = level_of(level, oper, false);
    pc = eq + 12;
    t.rest = ii_opcode(pc) == kTestRest;
    if (t.rest) {
      const u32 rest_level = get_u32le(pc + 4);
      const u8 rest_oper = pc[12];
      if (rest_oper > 7 || !tf_level_ok(rest_level)) return stop_at(pc);
      t.rest_len = get_u16le(pc + 8);
      t.rest_off = get_u16le(pc + 10);
      t.field_longer = pc[13] == 1;
      t.rest_eq = level_of(rest_level, rest_oper, !t.field_longer);
      pc += 16;
    }
    t.exit = ii_opcode(pc) == kTestExit;
    if (t.exit) {
      t.exit_at = pc[4];
      pc += 12;
    } else if (ii_opcode(pc) != kTestEnd) {
      return stop_at(pc);
    }
    ++k.n;
    if (!t.exit) break;
  }
  k.bytes = static_cast<u16>(pc + 4 - first);
  std::memcpy(k.code, first, k.bytes);
  k.state = ii_tests::ready;
}

// Whether k holds the tests from first, decoded afresh where what they were
// decoded under changed (check: or their instructions).
[[gnu::always_inline]] inline bool tests_at(ii_tests &k, const em *m, const arb *inst, const u8 *first, bool check) {
  if (k.m == m && k.inst == inst && k.moves == mm_rec_moves && k.first == first) [[likely]] {
    if (k.state == ii_tests::ready && (!check || same_code(k.code, first, k.bytes))) return true;
    if (k.state == ii_tests::none && first_word(k.stop) == k.word) return false;
  }
  decode_tests(k, m, inst, first);
  return k.state == ii_tests::ready;
}

// Runs the kept tests: false, nothing changed, where a field's slot is
// unset; else true, *tf the mask their END leaves.
[[gnu::always_inline]] inline bool run_kept(const ii_tests &k, u32 *tf) {
  u32 mask = kTfBlank;
  for (u32 i = 0; i < k.n; ++i) {
    const kept_test &t = k.t[i];
    const u32 field = *t.slot;
    if (field == 0) return false;
    const u8 *text = static_cast<const u8 *>(from_off_nn(field));
    const int cmp = ii_cmp_bytes(text, t.cnst, t.len);
    mask = mask_after(mask, t.eq, cmp);
    if (t.rest && cmp == 0)
      mask = mask_after(mask, t.rest_eq, ii_rest_order((t.field_longer ? text : t.cnst) + t.rest_off, t.rest_len));
    if (t.exit && static_cast<u8>(mask >> 8) == t.exit_at) break;
  }
  *tf = mask;
  return true;
}

// Every instruction runs after the yield due before it; the trace and the
// debugger word are read before each instruction that follows a yield or
// an instruction run through its slot, so that either may come on (or go)
// at any instruction. Without them the program counter stays out of the
// register block except around a handler, and a run taken as one step
// never passes a yield that falls inside it. The loop goes on from r->pc
// where count instructions ran since the yield. kept: where the cursor
// stood on the entry's page at an earlier call of the entry (lo null: not
// known yet), the run's start first, filled when the run ends on that page.
void run_loop(ii_call *c, ii_regs *r, dec_at *kept, const u8 *first, u32 count) {
  u8 *pc = r->pc;
  dec_cur cur;
  cur.m = module_of(c);
  if (kept != nullptr && kept->lo != nullptr) {
    cur.lo = kept->lo;
    cur.len = kept->len;
    cur.ent = kept->ent;
  }
  for (;;) {
    if (count > kYieldEvery) [[unlikely]] {
      r->pc = pc;
      yield(c, r);
      pc = r->pc;
      count = 0;
    }
    if (ii_trace != nullptr || dbg_ctl_word != 0) [[unlikely]] {
      r->pc = pc;
      run_watched(c, r);
      pc = r->pc;
      ++count;
    } else {
      // A handler that gave the process another module leaves the
      // cursor on none of its pages.
      if (cur.m != module_of(c)) [[unlikely]]
        cur = dec_cur{module_of(c)};
      count += run_plain(c, r, pc, kYieldEvery - count, cur);
    }
    if ((r->done & kIiDone) != 0) break;
  }
  r->pc = pc;
  if (kept != nullptr && kept->lo == nullptr && cur.lo != nullptr && cur.m == module_of(c) && cur.ent != &cur.own &&
      static_cast<size_t>(first - cur.lo) < cur.len)
    *kept = dec_at{cur.lo, cur.len, cur.ent};
}

void undef_all(ii_call *c) {
  ut_list *items = ii_itm_list(c->pcb);
  while (auto *i = static_cast<def_itm *>(items->first.get())) undef_itm(c, i);
}

// The entry of the table of event points at tbl (first: its first event
// point, n entries); page 0xFFFF when the table has none for ep.
u32 entry_of(const u8 *tbl, u16 first, u16 n, u16 ep) {
  if (tbl == nullptr || ep < first || ep >= first + n) return kNoPage;
  return get_u32le(tbl + 4 * (ep - first));
}

bool exec_at(PCB *pcb, u16 ep, ii_call *c, u32 entry) {
  c->entry = entry;
  return II_EXEC_ANY(pcb, ep, c);
}

// The point of the file manager: its block receives the counts at its
// third and fourth words.
u32 proc_exec_point(void *pcb, void *call, u16 ep) {
  ii_call c{};
  const bool ran = II_EXEC_PROC(static_cast<PCB *>(pcb), ep, &c);
  if (call != nullptr) {
    static_cast<u32 *>(call)[2] = c.errs;
    static_cast<u32 *>(call)[3] = c.wrns;
  }
  return ran ? 1 : 0;
}

u8 has_point(void *pcb, u16 ep) {
  const em *m = static_cast<PCB *>(pcb)->module.get();
  if (m == nullptr || ep < 1 || ep > std::size(m->ep)) return 0;
  return m->ep[ep - 1].page != kNoPage ? 1 : 0;
}

}  // namespace

// ---- The entries ----

namespace {

void prepare(PCB *pcb, u16 ep, ii_call *c) {
  c->pcb = pcb;
  c->flag9 = 0;
  c->cur_msgs = pcb->msg_lists[0].get();
  c->prev_msgs = pcb->msg_lists[1].get();
  c->ep = ep;
}

u32 exec_call(ii_call *c, bool relocated, ii_tests *kept = nullptr, bool check = true);

// The entries relocated earlier, by instruction file and entry, found
// again once a memory file's record moved or went (mm_rec_moves): a
// module freed empties its instruction file, and a file made later may
// have the same block. Nothing else moves a page: the file has no keys,
// so none is deleted, its records have one length, so a rewrite stays in
// place, and relocation and the debugger's marks change instructions in
// place. The decoded forms' cursor on the entry's page kept beside it
// lies in the module's pool, which goes with the module.
struct entry_seen {
  const arb *inst = nullptr;
  u32 entry = 0;
  u32 moves = 0;
  u32 at = 0;
  dec_at page;  // the decoded forms' cursor on the entry's page
};
thread_local entry_seen entries_seen[32];

// The entry relocated, with what its calls keep; null when it names no
// instruction.
entry_seen *relocate_entry(u8 *entry, arb *inst) {
  const u32 raw = get_u32le(entry);
  entry_seen &s = entries_seen[(raw ^ raw >> 16) % std::size(entries_seen)];
  if (s.at != 0 && s.inst == inst && s.entry == raw && s.moves == mm_rec_moves) {
    put_u32le(entry, s.at);
    return &s;
  }
  if (!INST_RLOC(entry, inst)) return nullptr;
  s = entry_seen{inst, raw, mm_rec_moves, get_u32le(entry), {}};
  return &s;
}

// The entries run by the address an earlier run relocated them to, with
// the cursor their runs keep, taken under the same rule.
thread_local entry_seen refs_seen[8];

entry_seen *ref_entry(u32 ref, const arb *inst) {
  entry_seen &s = refs_seen[(ref >> 2 ^ ref >> 14) % std::size(refs_seen)];
  if (s.inst != inst || s.at != ref || s.moves != mm_rec_moves) s = entry_seen{inst, ref, mm_rec_moves, ref, {}};
  return &s;
}

}  // namespace

bool II_EXEC_ANY(PCB *pcb, u16 ep, ii_call *c) {
  c->errs = 0;
  c->wrns = 0;
  if ((c->entry & 0xFFFF) == kNoPage) return false;
  prepare(pcb, ep, c);
  ii_exec(c);
  return true;
}

bool II_EXEC_REF(PCB *pcb, u16 ep, ii_call *c, u32 ref) { return II_EXEC_REF(pcb, ep, c, ref, nullptr, true); }

bool II_EXEC_REF(PCB *pcb, u16 ep, ii_call *c, u32 ref, ii_tests *kept, bool check) {
  c->errs = 0;
  c->wrns = 0;
  c->entry = ref;
  prepare(pcb, ep, c);
  exec_call(c, true, kept, check);
  return true;
}

bool II_EXEC_PROC(PCB *pcb, u16 ep, ii_call *c) {
  const em *m = pcb->module.get();
  return exec_at(pcb, ep, c, entry_of(m != nullptr ? reinterpret_cast<const u8 *>(m->ep) : nullptr, 1, 11, ep));
}

bool II_EXEC_FRM(PCB *pcb, u16 ep, ii_call *c) {
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  return exec_at(pcb, ep, c, entry_of(frm != nullptr ? frm + cfrm_rec::kEp : nullptr, 21, 5, ep));
}

bool II_EXEC_IMG(PCB *pcb, u16 ep, ii_call *c) {
  const auto *img = static_cast<const u8 *>(pcb->cur_image.get());
  return exec_at(pcb, ep, c, entry_of(img != nullptr ? img + cimg_rec::kEp : nullptr, 41, 6, ep));
}

bool II_EXEC_CHLD(PCB *pcb, const u8 *child, u16 ep, ii_call *c) {
  return exec_at(pcb, ep, c, entry_of(child != nullptr ? child + cchld_rec::kEp : nullptr, 61, 2, ep));
}

bool II_EXEC_MISC(PCB *pcb, u16 ep, ii_call *c, inst_addr entry) {
  return exec_at(pcb, ep, c, static_cast<u32>(entry.page) | static_cast<u32>(entry.off) << 16);
}

bool ii_proc_exec(ii_proc_args *a) {
  a->result = II_EXEC_PROC(a->pcb, a->ep, a->call);
  return a->result;
}

// ---- The execution loop ----

u32 ii_exec(ii_call *c) { return exec_call(c, false); }

namespace {

// Whether nothing looks at the instructions of the execution: no trace,
// no debugger, no run-time trace of its event point.
[[gnu::always_inline]] inline bool unwatched(const ii_call *c) {
  return ii_trace == nullptr && dbg_ctl_word == 0 && (c->ep > kLastTracedEp || trace_velt_point == nullptr);
}

// The execution from its yield on, set up by exec_call: the entry (raw or
// relocated) and what its calls keep, whether the yield was taken, and the
// tests run straight from the entry when any ran (t.pc set).
[[gnu::noinline]] u32 exec_loop(ii_call *c, em *m, arb *inst, bool relocated, u8 *entry, entry_seen *seen, bool yielded,
                                const tests_left &t) {
  PCB *pcb = c->pcb;
  // What comes before the yield stays as it was where the yield was taken.
  u32 handle = 0;
  if (!yielded && c->ep <= kLastTracedEp && trace_velt_point != nullptr)
    handle = trace_velt_point(kTraceEntryFlags, 0, kTraceEntryMsg, pcb, c);
  if (!yielded && ii_trace != nullptr) {
    std::fprintf(ii_trace, "(%02d) %3.3s %30.30s - %d\r\n", pcb->inv.type, pcb->inv.ap, pcb->inv.name, c->ep);
  }
  ii_regs r;
  // The operand registers start at 0, so that a trace shows the same
  // values for the same code.
  std::memset(r.r, 0, sizeof r.r);
  std::memset(r.l, 0, sizeof r.l);
  r.itm_flag = 1;
  r.tf_msk = kTfBlank;
  c->tf = kTfBlank;
  r.gosub = ut_list{};
  r.pc = nullptr;
  r.done = 0;
  r.loops = nullptr;
  r.timeout = nullptr;
  r.lock_wait = -1;
  r.overflow = nullptr;
  if (inst == nullptr || (!relocated && seen == nullptr && (seen = relocate_entry(entry, inst)) == nullptr))
    ii_damage(c, &r, "entry names no instruction");
  c->entry = get_u32le(entry);
  u8 *const first = static_cast<u8 *>(from_off_nn(c->entry));
  r.pc = first;
  try {
    u32 count = 0;
    if (!yielded) {
      if (c->ep == kEpEndFrame) undef_all(c);
      m->cur_ep = c->ep;
      if (dbg_ctl_word != 0 && dbg_init_point != nullptr) dbg_init_point(pcb, 0);
      yield(c, &r);
    } else if ((dbg_ctl_word & kDbgCtlBreak) != 0) {
      take_break(c, &r);
    }
    if (t.pc != nullptr) {
      tests_done(c, &r, t);
      count = t.ran;
    } else if (ii_trace == nullptr && dbg_ctl_word == 0) {
      count = run_tests(c, &r, r.pc, kYieldEvery);
    }
    if ((r.done & kIiDone) == 0) {
      // What the entry's runs keep is looked for where the loop runs.
      if (relocated) seen = ref_entry(c->entry, inst);
      run_loop(c, &r, seen != nullptr ? &seen->page : nullptr, first, count);
    }
  } catch (...) {
    release_lists(&r);
    throw;
  }
  release_lists(&r);
  if (handle != 0 && trace_velt_point != nullptr) trace_velt_point(kTraceExitFlags, handle, kTraceExitMsg, pcb, c);
  return 1;
}

u32 exec_call(ii_call *c, bool relocated, ii_tests *kept, bool check) {
  em *m = c->pcb->module.get();
  ii_dbg_ctl(3);
  arb *inst = m != nullptr ? m->sub[kEmInst].get() : nullptr;
  u8 entry[4];
  put_u32le(entry, c->entry);
  entry_seen *seen = nullptr;
  // Where nothing looks at them, the tests from the entry run before the
  // registers are set up, and an execution they end ends there; the
  // loop takes over from what they leave.
  tests_left t;
  bool yielded = false;
  if (unwatched(c) && c->ep != kEpEndFrame && inst != nullptr &&
      (relocated || (seen = relocate_entry(entry, inst)) != nullptr)) {
    c->tf = kTfBlank;
    c->entry = get_u32le(entry);
    m->cur_ep = c->ep;
    (void)ss_yield();
    yielded = true;
    if (ii_trace == nullptr && dbg_ctl_word == 0 && tests_in_place()) {
      u8 *const first = static_cast<u8 *>(from_off_nn(c->entry));
      u32 tf = kTfBlank;
      if (kept != nullptr && tests_at(*kept, m, inst, first, check) && run_kept(*kept, &tf)) {
        t.ended = true;
      } else {
        t.pc = first;
        take_tests(t, kYieldEvery);
        tf = t.mask;
      }
      if (t.ended) {
        c->tf = tf;
        if (auto *d = static_cast<dbg_blk_head *>(c->pcb->dbg.get())) {
          d->cur[0] = -1;
          d->cur[1] = -1;
        }
        return 1;
      }
    }
  }
  return exec_loop(c, m, inst, relocated, entry, seen, yielded, t);
}

}  // namespace

// ---- Relocation and damage ----

void ii_damage(ii_call *c, ii_regs *r, const char *what) {
  em *m = module_of(c);
  char text[200];
  std::snprintf(text, sizeof text, "II: damaged module %.3s %.30s: %s at %08X, opcode %u\n",
                m != nullptr ? m->ap : "   ", m != nullptr ? m->name : "", what, r->pc != nullptr ? to_off(r->pc) : 0,
                r->pc != nullptr ? ii_opcode(r->pc) : 0);
  if (la_sys_err_point != nullptr) {
    la_sys_err_point(text, 0);
  } else {
    la_sys_err(text, 0);
  }
  // A module already dropped (status 6, purged) is not dropped twice.
  if (m != nullptr && m->status != 6) pl_drop_damaged(m);
  unwind_to_frame(kEndFatal);
}

void ii_rloc_inst(ii_call *c, ii_regs *r, u32 off, bool none_ok) {
  u8 *operand = r->pc + off;
  if (none_ok && get_u16le(operand) == kNoPage) {
    put_u32le(operand, 0);
    return;
  }
  const em *m = module_of(c);
  if (m == nullptr || !INST_RLOC(operand, m->sub[kEmInst].get())) ii_damage(c, r, "instruction address names nothing");
}

void ii_rloc_ira(ii_call *c, ii_regs *r, u32 off) {
  const em *m = module_of(c);
  if (m == nullptr || !em_ira_slot(m, r->pc + off)) ii_damage(c, r, "data location names nothing");
}

void ii_rloc_cnst(ii_call *c, ii_regs *r, u32 off) {
  const em *m = module_of(c);
  if (m == nullptr || !CNST_RLOC(m, r->pc + off)) ii_damage(c, r, "constant names nothing");
}

void ii_rloc_done(ii_call *c, ii_regs *r) {
  const u16 op = static_cast<u16>(ii_opcode(r->pc) | 1);
  put_u16le(r->pc, op);
  ii_inst_fns[op](c, r);
}

// ---- Shared routines ----

void inst_fns_err(ii_call *, ii_regs *) { sys_err(kModule, __LINE__, "Missing II function "); }

void rloc_bnb(ii_call *c, ii_regs *r) {
  ii_rloc_inst(c, r, 4);
  ii_rloc_done(c, r);
}

void inst_bnb(ii_call *, ii_regs *r) { r->pc = ii_ptr(r, 4); }

void ii_end_ep(ii_call *c, ii_regs *r) { end_ep(c, r); }

const char *tf_msk_to_str(u32 msk) {
  static char out[6];
  static constexpr char kPic[4] = {'-', 'T', 'F', ' '};
  for (int level = 0; level < 5; ++level) out[level] = kPic[(msk >> (8 - 2 * level)) & 3];
  out[5] = 0;
  return out;
}

void undef_itm(ii_call *c, def_itm *item) {
  ut_remove_from_lst(item, &item->link, ii_itm_list(c->pcb));
  const u8 *i = item->itm;
  if (fp_get_reg_point != nullptr) {
    if (auto *window = static_cast<reg *>(fp_get_reg_point(c->pcb, 1))) {
      const ut_point pos{static_cast<i32>(get_u32le(i + citm_rec::kRow)),
                         static_cast<i32>(get_u32le(i + citm_rec::kCol))};
      ii_remove_itm_fn(window, pos, get_u32le(i + citm_rec::kAttr) | 0x3040, i[citm_rec::kColour]);
    }
  }
  mm_free(item);
}

void ii_dbg_ctl(int op) {
  if (dbg_ctl_point != nullptr) {
    dbg_ctl_point(op);
    return;
  }
  switch (op) {
    case 3:
      dbg_ctl_word &= kDbgEntryKeeps;
      break;
    case 5:
      dbg_ctl_word |= 0x10001;
      break;
    case 6:
      dbg_ctl_word &= ~1u;
      break;
    case 8:
      dbg_ctl_word &= ~kDbgToEnd;
      break;
    case 10:
      dbg_ctl_word &= ~kDbgToReturn;
      break;
    case 11:
      dbg_ctl_word |= kDbgStepAll;
      break;
    case 12:
      dbg_ctl_word &= ~(kDbgStepAll | kDbgCtlBreak);
      break;
    case kDbgBreak:
      dbg_ctl_word |= kDbgCtlBreak;
      break;
    default:
      break;
  }
}

// ---- Start-up ----

void ii_init() {
  if (const char *path = std::getenv("VELT_INST_TRACE"); path != nullptr && *path != 0 && ii_trace == nullptr)
    ii_trace = ss_open_log(path, true);
  if (ii_pool == nullptr) ii_pool = mm_create_pool(" IIPOOL    ", com->base_scope);
  for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = ii_listed_fn(op);
  find_in_place();
  ii_math_init();
  com->no_dbg_traps = std::getenv("VELT_DB_TRAPS") != nullptr ? 0 : 1;
  ii_proc_exec_point = proc_exec_point;
  ii_has_point_point = has_point;
  if (dbg_ctl_bits_point == nullptr) dbg_ctl_bits_point = [] { return dbg_ctl_word; };
  rt_create_point = [](void *pcb, const log_path *lp, arb *m1, arb *m2, const char *replace) {
    return rt_create(static_cast<PCB *>(pcb), lp, m1, m2, replace);
  };
  ii_ifns_init();
  ii_call_init();
}
