// The interpreter's test kit (ii_testing.h).
#include "interp/testing/ii_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pl_testing.h"

namespace ii_testing {

using namespace velt;
using sc_testing::stmt;

namespace {

// Stand-ins for slots no family fills yet.
void stand_end(ii_call *c, ii_regs *r) {
  c->tf = r->tf_msk;
  ii_end_ep(c, r);
  r->done |= kIiDone;
}
void stand_rloc_goto(ii_call *c, ii_regs *r) {
  ii_rloc_inst(c, r, 4);
  ii_rloc_done(c, r);
}
void stand_goto(ii_call *, ii_regs *r) { r->pc = ii_ptr(r, 4); }
void stand_advance4(ii_call *, ii_regs *r) { PC_ADJUST(4, r); }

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

void start() {
  ASSERT_NO_FATAL_FAILURE(pl_testing::start());
  // The record images of the files every fixture process compiles.
  pc_run::built seed = pc_run::build(pl_testing::process(6, "SEED", 1));
  ASSERT_TRUE(seed.ok) << seed.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
  sc_init();
  ii_init();
  for (u16 op : {10, 11, 22, 23}) stand_in(op, stand_end);
  stand_in(20, stand_rloc_goto);
  stand_in(21, stand_goto);
  for (u16 op : {450, 451, 466, 467}) stand_in(op, stand_advance4);
}

void define(const char *name, std::vector<stmt> stmts, u32 day) {
  (void)pl_testing::process(6, name, day);
  std::vector<stmt> all;
  std::set<u8> groups;
  for (stmt &s : stmts) {
    s.owner(6, name);
    if (groups.insert(s.rec[dstmt::kEp]).second) all.push_back(sc_testing::header_of(s));
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

namespace {

std::vector<stmt> goto_loop() {
  return {stmt(sc_testing::kVTrap).ep(1), label(kVGoto, "L1").ep(1), stmt(sc_testing::kVTrap).ep(1),
          label(kVLabel, "L1").ep(1), stmt(sc_testing::kVTrap).ep(1)};
}

}  // namespace

const std::vector<fixture> &fixtures() {
  static const std::vector<fixture> kFixtures = {
      {"goto-trap", "event point 1: TRAP, GOTO over a TRAP to a label, TRAP", goto_loop},
  };
  return kFixtures;
}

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
  if (m != nullptr) pl_release(m);
}

u8 process::load() {
  if (!pl_get(pcb, 0)) return 0;
  m = pcb->module.get();
  // An area of each data location's size in its slot, zeroed.
  auto *slots = m->ira.get();
  const auto *dlf = m->dlf.get();
  for (u32 i = 1; slots != nullptr && dlf != nullptr && i <= m->dlf_cnt; ++i) {
    const u8 *d = dlf + static_cast<size_t>(i) * dlf_rec::kLen;
    const u32 slot = get_u32le(d + dlf_rec::kIra);
    const u32 size = get_u32le(d + dlf_rec::kSize);
    if (slot == 0 || slot > m->dlf_cnt || size == 0) continue;
    void *area = MM_ALLOC(mm_generic_pool(), size);
    std::memset(area, 0, size);
    slots[slot] = to_off(area);
  }
  pcb->ira = m->ira;
  return 1;
}

namespace {

struct run_args {
  process *p;
  u16 ep;
  u32 tf;
  bool ran;
};

void run_ep(run_args *a) {
  a->p->call = ii_call{};
  a->ran = II_EXEC_PROC(a->p->pcb, a->ep, &a->p->call);
}

}  // namespace

u32 process::run(u16 ep, u32 tf, bool *ran) {
  run_args a{this, ep, tf, false};
  const u32 end = MARK(kMarkNested, run_ep, &a, ut_cleanup);
  if (ran != nullptr) *ran = a.ran;
  return end;
}

}  // namespace ii_testing
