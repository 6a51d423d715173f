// The interpreter's test kit (ii_testing.h).
#include "interp/testing/ii_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_call.h"
#include "interp/ii_rt.h"
#include "interp/ii_trace.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pl_testing.h"

namespace ii_testing {

namespace {
// The interpreter's memory files of the whole process, dropped with the
// others at a fixture's fresh start: the next start makes them again.
[[maybe_unused]] const bool g_forget = dd_testing::forget_at_fresh_root([] {
  velt::ii_ifns_forget();
  err_dspl_arb = nullptr;
  velt::rt_trace_reread_switch();
});
}  // namespace

using namespace velt;
using sc_testing::stmt;

namespace {

// Stand-ins for slots no family fills yet.
void stand_end(ii_call *c, ii_regs *r) {
  // The mask is copied from the registers into the call before ii_end_ep runs, and the done flag
  // is added last, on top of the flags already set.
  c->tf = r->tf_msk;
  ii_end_ep(c, r);
  r->done |= kIiDone;
}
void stand_rloc_goto(ii_call *c, ii_regs *r) {
  // Relocates the address operand four bytes into the instruction, the same operand that
  // stand_goto reads as a pointer.
  ii_rloc_inst(c, r, 4);
  ii_rloc_done(c, r);
}
void stand_goto(ii_call *, ii_regs *r) { r->pc = ii_ptr(r, 4); }
void stand_advance4(ii_call *, ii_regs *r) { PC_ADJUST(4, r); }

// Fills a slot only while it still holds inst_fns_err, so a function that a family has installed
// is left in place. This is why start_on calls it after ii_init.
void stand_in(u16 op, ii_fn fn) {
  if (ii_inst_fns[op] == inst_fns_err) ii_inst_fns[op] = fn;
}

}  // namespace

stmt at(const char *name, u8 ep, stmt s) {
  s.owner(6, name).ep(ep);
  return s;
}

stmt label(u16 verb, const char *name, const char *tf) {
  stmt s(verb, tf);
  s.text(0, name, 30);
  return s;
}

namespace {
// Where the debugger hook writes the message number. The hooks capture nothing, so they reach the
// caller's variable through this pointer, and that variable must live until release_errors.
u32 *g_caught = nullptr;
}  // namespace

void catch_errors(u32 *msg) {
  g_caught = msg;
  dbg_init_point = [](PCB *pcb, int flag) {
    if (flag != 1) return false;
    // The block is made once for each PCB and zeroed; a later call with flag 1 finds it and keeps
    // it.
    if (pcb->dbg.get() == nullptr) {
      auto *d = static_cast<dbg_blk_head *>(MM_ALLOC(mm_generic_pool(), sizeof(dbg_blk_head)));
      std::memset(static_cast<void *>(d), 0, sizeof *d);
      pcb->dbg = d;
    }
    return true;
  };
  dbg_stmt_point = [](ii_call *c, ii_regs *, u32 *key) -> u8 {
    if (g_caught != nullptr) *g_caught = static_cast<dbg_blk_head *>(c->pcb->dbg.get())->err_msg;
    *key = 0x130;
    return 1;
  };
}

void release_errors() {
  dbg_init_point = nullptr;
  dbg_stmt_point = nullptr;
  g_caught = nullptr;
}

void start() { ASSERT_NO_FATAL_FAILURE(start_on(kInterpRoot, nullptr)); }

void start_on(const char *rel, void (*build)(), bool *copied) {
  bool on = false;
  std::string kept;
  ASSERT_NO_FATAL_FAILURE(pl_testing::start_on(rel, &on, &kept));
  if (copied != nullptr) *copied = on;
  if (on) {
    // On a copied root the images come from the kept files, so SEED need not be compiled.
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(pl_testing::image_files(kept)));
  } else {
    // The record images of the files every fixture process compiles.
    pc_run::built seed = pc_run::build(pl_testing::process(6, "SEED", 1));
    ASSERT_TRUE(seed.ok) << seed.errs;
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
  }
  sc_init();
  ii_init();
  for (u16 op : {10, 11, 22, 23}) stand_in(op, stand_end);
  stand_in(20, stand_rloc_goto);
  stand_in(21, stand_goto);
  for (u16 op : {30, 31, 450, 451, 466, 467}) stand_in(op, stand_advance4);
  // Runs last, since it may use the whole started kit, and is skipped on a copy, which already
  // holds what it wrote.
  if (!on && build != nullptr) {
    ASSERT_NO_FATAL_FAILURE(build());
  }
}

void define(const char *name, std::vector<stmt> stmts, u32 day) {
  (void)pl_testing::process(6, name, day);
  std::vector<stmt> all;
  std::set<u8> groups;
  for (stmt &s : stmts) {
    s.owner(6, name);
    // A header goes in front of the first statement of each event point: statements at event
    // points 1, 1, 2 are written as header, statement, statement, header, statement. The owner is
    // set first because the header is made from the statement.
    if (groups.insert(s.rec[dstmt::kEp]).second) all.push_back(sc_testing::header_of(s));
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

namespace {

stmt trap() { return stmt(sc_testing::kVTrap).ep(1); }

std::vector<stmt> goto_trap() {
  return {trap(), label(kVGoto, "L1").ep(1), trap(), label(kVLabel, "L1").ep(1), trap()};
}

std::vector<stmt> stops() {
  return {trap(), label(kVGoto, "L1").ep(1), trap(), label(kVLabel, "L1").ep(1), trap(), stmt(kVReturn).ep(1)};
}

std::vector<stmt> traps() { return std::vector<stmt>(1200, trap()); }

std::vector<stmt> calc() {
  return {sc_testing::calc_stmt("A ", "B + 1").ep(1), sc_testing::calc_stmt("AI", "BI").ep(2)};
}

std::vector<stmt> endless() { return {label(kVLabel, "L1").ep(1), trap(), label(kVGoto, "L1").ep(1)}; }

}  // namespace

const std::vector<fixture> &fixtures() {
  static const std::vector<fixture> kFixtures = {
      {"goto-trap", "event point 1: TRAP, GOTO over a TRAP to a label, TRAP", goto_trap},
      {"stops", "event point 1: TRAP, GOTO over a TRAP to a label, TRAP, RETURN", stops},
      {"traps", "event point 1: 1,200 TRAPs over three pages", traps},
      {"endless", "event point 1: a label, TRAP, GOTO the label (runs until stopped)", endless},
      {"calc", "event point 1: CALC A = B + 1; event point 2: CALC AI = BI", calc},
  };
  return kFixtures;
}

// The result tells only whether the name is known; a failure inside define shows as a test
// failure, not as false.
bool define_fixture(const char *name) {
  for (const fixture &f : fixtures()) {
    if (std::strcmp(f.name, name) != 0) continue;
    define(f.name, f.stmts());
    return true;
  }
  return false;
}

process::process(const char *name) {
  pcb = static_cast<PCB *>(MM_ALLOC(mm_generic_pool(), sizeof(PCB)));
  std::memset(static_cast<void *>(pcb), 0, sizeof(PCB));
  std::memcpy(pcb->inv.ap, "TST", 3);
  std::memcpy(pcb->inv.ver, "00", 2);
  pcb->inv.type = 6;
  ut_cpy_fill(pcb->inv.name, name, 30);
  pcb->inv.kind = 2;
  std::memcpy(pcb->language, "00 ", 3);
}

process::~process() {
  // m stays null until load succeeds, so a process that never loaded releases nothing.
  if (m != nullptr) pl_release(m);
}

namespace {

// The map key of an area: kind 1, application "TST" and number 5 give "1TST5". load and field must
// both build it here to find the same area.
std::string area_key(const u8 *d) {
  return std::to_string(d[dlf_rec::kKind]) + std::string(reinterpret_cast<const char *>(d + dlf_rec::kAp), 3) +
         std::to_string(get_u32le(d + dlf_rec::kNum));
}

bool in_area(u8 type) { return type == kLocArea || type == kLocCopy || type == kLocCopy2 || type == kLocLookup; }

u8 *zeroed(u32 size) {
  auto *p = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), size));
  std::memset(p, 0, size);
  return p;
}

}  // namespace

// Gives the data locations their storage in two passes, since a location may come before its area
// in the table. An area of 100 bytes is made in pass 0; in pass 1 a location at offset 20 gets the
// area's start plus 20, and one at offset 100 gets no slot.
u8 process::load() {
  if (!pl_get(pcb, 0)) return 0;
  m = pcb->module.get();
  auto *slots = m->ira.get();
  const u8 *dlf = m->dlf.get();
  std::map<std::string, u32> sizes;
  for (u32 pass = 0; pass < 2 && slots != nullptr && dlf != nullptr; ++pass) {
    for (u32 i = 0; i <= m->dlf_cnt; ++i) {
      const u8 *d = dlf + static_cast<size_t>(i) * dlf_rec::kLen;
      const u32 slot = get_u32le(d + dlf_rec::kIra);
      const u32 size = get_u32le(d + dlf_rec::kSize);
      const u32 off = get_u32le(d + dlf_rec::kOff);
      if (slot == 0 || slot > m->dlf_cnt || size == 0) continue;
      if (!in_area(d[dlf_rec::kType])) {
        // Storage outside the areas is made in pass 0 only; a second pass would replace it with a
        // new block.
        if (pass == 0) slots[slot] = to_off(zeroed(size));
        continue;
      }
      // The areas first, then the locations inside them.
      u8 *&area = areas[area_key(d)];
      // The first entry at offset 0 fixes the area's size; later ones with the same key share it.
      // The lookup above leaves a null entry where no such entry exists, which field checks for.
      if (pass == 0 && off == 0 && area == nullptr) {
        area = zeroed(size);
        sizes[area_key(d)] = size;
      }
      // A location inside the area: its offset within the area's size.
      if (pass == 1 && area != nullptr && off < sizes[area_key(d)]) slots[slot] = to_off(area + off);
    }
  }
  pcb->ira = m->ira;
  // The current and previous lists, of lines as wide as the message line.
  pcb->msg_lists[0] = la_create_fi(80, com->base_scope);
  pcb->msg_lists[1] = la_create_fi(80, com->base_scope);
  return 1;
}

bool element_of(const char *ap, const char *name, DELEM *e) {
  arb *el = ii_open_delem_fi(ap, "00");
  if (el == nullptr) return false;
  std::memset(e, ' ', sizeof *e);
  // The record buffer doubles as the search key: blanks with the name filled in, then overwritten
  // by the read.
  ut_cpy_fill(e->elem_name, name, sizeof e->elem_name);
  const bool found = pc_read_key(el, 0, reinterpret_cast<u8 *>(e), sizeof *e);
  FM_CLOSE(el, 0);
  return found;
}

u8 *process::field(const char *ap, const char *name, u32 *len) {
  DELEM e;
  if (!element_of(ap, name, &e)) return nullptr;
  u8 key[dlf_rec::kLen] = {};
  // The element number holds the kind in its millions and the area's number in the rest: 2000015
  // is kind 2, number 15.
  key[dlf_rec::kKind] = static_cast<u8>(e.elem_no / 1000000);
  std::memcpy(key + dlf_rec::kAp, ap, 3);
  put_u32le(key + dlf_rec::kNum, e.elem_no % 1000000);
  auto it = areas.find(area_key(key));
  if (it == areas.end() || it->second == nullptr) return nullptr;
  if (len != nullptr) *len = e.elem_len;
  return it->second + e.elem_off;
}

u8 *process::inst(u16 page, u16 off) const {
  u8 a[4];
  put_u16le(a, page);
  put_u16le(a + 2, off);
  // INST_RLOC turns the page and offset into a relocated offset in the same four bytes, which is
  // then read back.
  if (!INST_RLOC(a, m->sub[kEmInst].get())) return nullptr;
  return static_cast<u8 *>(from_off(get_u32le(a)));
}

namespace {

struct run_args {
  process *p;
  u16 ep;
  u16 code_ep;
};

// The run's start from a given T/F mask: the first instruction's slot,
// once, sets it and gives the slot back.
struct start_tf {
  u16 op;
  ii_fn saved;
  u32 tf;
};
// One record for the process, because an instruction function has no argument to carry it; it
// serves one run at a time.
start_tf g_start{};

void set_start_tf(ii_call *c, ii_regs *r) {
  // The slot is restored before the saved function is called, so later instructions with this
  // opcode run normally and keep the mask they have by then.
  ii_inst_fns[g_start.op] = g_start.saved;
  r->tf_msk = g_start.tf;
  g_start.saved(c, r);
}

void run_ep(run_args *a) {
  process *p = a->p;
  // Clears what an earlier run left in the call.
  p->call = ii_call{};
  if (a->code_ep == 0) {
    ii_proc_args args{p->pcb, &p->call, a->ep, false};
    p->ran = ii_proc_exec(&args);
  } else {
    p->ran = II_EXEC_MISC(p->pcb, a->ep, &p->call, p->m->ep[a->code_ep - 1]);
  }
}

}  // namespace

u32 process::run(u16 ep, u32 tf, bool *out_ran, u16 code_ep) {
  run_args a{this, ep, code_ep};
  // Cleared first, because the scope may end before run_ep stores an answer.
  ran = false;
  // Event points count from 1 and the table from 0: event point 3 is entry 2. With code_ep the
  // hook must go on the code that really runs.
  const inst_addr entry = m != nullptr ? m->ep[(code_ep != 0 ? code_ep : ep) - 1] : inst_addr{kNoPage, 0};
  u8 *first = tf != kTfBlank && entry.page != kNoPage ? inst(entry.page, entry.off) : nullptr;
  if (first != nullptr) {
    g_start = {ii_opcode(first), ii_inst_fns[ii_opcode(first)], tf};
    ii_inst_fns[g_start.op] = set_start_tf;
  }
  const u32 end = MARK(kMarkNested, run_ep, &a, ut_cleanup);
  // If the run ended before its first instruction, the hook is still in the slot and must be taken
  // out here, or the next run would meet it.
  if (first != nullptr && ii_inst_fns[g_start.op] == set_start_tf) ii_inst_fns[g_start.op] = g_start.saved;
  if (out_ran != nullptr) *out_ran = ran;
  return end;
}

std::string read_all(std::FILE *f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char b[4096];
  // Appends by count, so zero bytes in the file are kept.
  for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
  return s;
}

}  // namespace ii_testing
