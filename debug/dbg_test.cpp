// The debugger's control word: its operations, the stack the invocation
// runner pushes and pops, and the watches on fixture processes run through
// the real invocation.
#include "debug/dbg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "dict/pdf.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_int.h"
#include "interp/testing/ii_testing.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_types.h"

namespace {

using namespace velt;
using pt_kit::at_frame;
using pt_kit::set_pdf;

// The slot of ii_inst_fns that debugger_stand_in replaces with a counter and TearDown puts back.
// Both must use the same index, or the counter would stay in the table for later tests.
constexpr u16 kStopSlot = 453;

// Written by the seams and handlers the tests install, which capture nothing and so can reach only
// globals and statics. SetUp clears the counts and the text before each test.
u32 g_reports = 0;
std::string g_report_text;
u32 g_stops = 0;
ii_fn g_kit_stop = nullptr;

class Dbg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    dbg_register();
    dbg_ctl_reset();
    g_reports = 0;
    g_stops = 0;
    g_report_text.clear();
  }
  void TearDown() override {
    // Watches go before the control word is reset, because removing them can still change the
    // watch bit. This also covers a test that an ASSERT left halfway, with watches still listed.
    cleanup_all();
    dbg_ctl_reset();
    dbg_trigger_run_point = nullptr;
    dbg_init_point = nullptr;
    if (g_kit_stop != nullptr) ii_inst_fns[kStopSlot] = g_kit_stop;
    g_kit_stop = nullptr;
  }
  // Takes the owner of the first watch and removes all watches of that owner, until the list is
  // empty. The loop ends only because each call removes at least the watch at the head.
  static void cleanup_all() {
    while (auto *w = static_cast<dbg_watch *>(watch_head.first.get())) cleanup_watches(w->owner.get());
  }
  // The interpreter's debugger: it takes every process and counts the
  // stops, which leave the instruction to run.
  static void debugger_stand_in() {
    dbg_init_point = [](PCB *, int) { return true; };
    // Saved before the slot is overwritten. A second call in the same test would save the counter
    // itself, and TearDown would then put that back instead of the real handler.
    g_kit_stop = ii_inst_fns[kStopSlot];
    ii_inst_fns[kStopSlot] = [](ii_call *, ii_regs *) { ++g_stops; };
  }
};

// Pushes n words, entry i holding 0xA00000 | i.
void fill_stack(u32 n) {
  // The word is set again for each push because the push itself changes it, keeping only the
  // inherited bits. Entry numbers match i only when the stack pointer starts at 0, so callers
  // reset first.
  for (u32 i = 0; i < n; ++i) {
    dbg_ctl_word = 0xA00000 | i;
    dbg_ctl(1);
  }
}

TEST_F(Dbg, EveryOperationChangesTheWordAsItsRowSays) {
  sys_err_box_cancel_point = [](const char *, u32) {
    ++g_reports;
    g_report_text = ut_dbg;
    return false;
  };
  // A pop takes the entry below the stack pointer. With sp 16, fill_stack has left 0xA0000F in
  // entry 15, so operation 2 gives 0xA0000F and sp 15. With sp 4 and the watch bit 0x1000000 set
  // beforehand, entry 3 comes back as 0xA00003 with that bit added.
  const struct {
    u32 before, sp;
    int op;
    u32 after, sp_after, reports;
  } rows[] = {
      // The push keeps the inherited bits; the word saved is the one before.
      {0xFFFFFFFF, 0, 1, 0x1ff0000, 1, 0},
      {0x10007, 3, 1, 0x10000, 4, 0},
      {0x20002, 255, 1, 0x20000, 256, 0},
      // The pop restores the caller's word with the current watch bit.
      {0x1000000, 4, 2, 0xA00003 | 0x1000000, 3, 0},
      {0x10007, 16, 2, 0xA0000F, 15, 0},
      {0x1000000, 255, 2, 0xA000FE | 0x1000000, 254, 0},
      // At stack pointer 0 it restores entry 0 and stays there.
      {0x10005, 0, 2, 0, 0, 0},
      // Entering the interpreter: the run to RETURN or to the end goes,
      // a pending stop and a break stay.
      {0xFFFFFFFF, 3, 3, 0x1ffff00, 3, 0},
      {0x60007, 0, 3, 0x60000, 0, 0},
      {0x12345, 4, 4, 0x12345, 4, 0},
      {0x2, 0, 5, 0x10003, 0, 0},
      {0x10007, 0, 6, 0x10006, 0, 0},
      {0x10000, 0, 7, 0x10004, 0, 0},
      {0x10007, 0, 8, 0x10003, 0, 0},
      {0x10000, 0, 9, 0x10002, 0, 0},
      {0x10007, 0, 10, 0x10005, 0, 0},
      {0x10000, 0, 11, 0x30000, 0, 0},
      {0x1070001, 0, 12, 0x1010001, 0, 0},
      {0x10000, 0, 13, 0x50000, 0, 0},
      {0x10000, 0, 14, 0x1010000, 0, 0},
      {0x1070000, 0, 15, 0x70000, 0, 0},
      // Any other operation is reported once and changes nothing.
      {0x1070007, 3, 0, 0x1070007, 3, 1},
      {0x1070007, 16, 16, 0x1070007, 16, 1},
      {0x1070007, 255, 255, 0x1070007, 255, 1},
  };
  for (const auto &r : rows) {
    dbg_ctl_reset();
    fill_stack(r.sp);
    // Set after fill_stack, whose pushes leave their own value in the word. The report count is
    // cleared here too, so only the operation under test is counted.
    dbg_ctl_word = r.before;
    g_reports = 0;
    g_report_text.clear();
    dbg_ctl(r.op);
    const std::string what = "op " + std::to_string(r.op) + " at sp " + std::to_string(r.sp);
    EXPECT_EQ(dbg_ctl_word, r.after) << what;
    EXPECT_EQ(dbg_ctl_sp(), r.sp_after) << what;
    EXPECT_EQ(g_reports, r.reports) << what;
    if (r.reports != 0) {
      EXPECT_EQ(g_report_text, "Bad op parameter in dbg_ctl()") << what;
    }
  }
  // TearDown does not touch this seam, so the test removes it itself. The checks above are
  // EXPECTs, which do not leave the function, so this line is reached even when a row fails.
  sys_err_box_cancel_point = nullptr;
}

// The words a child of the real invocation sees and leaves.
u32 g_child_saw = 0;
u32 g_parent_after = 0;

TEST_F(Dbg, AChildInheritsTheDebuggingBitsAndGivesTheParentsWordBack) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("C"));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "P", {{1, {.input = false}}}, {pt_kit::child(1, 1, "C")}));
  const struct {
    u32 parent;  // the parent's word before its child
    bool child_watches;
    // In the first row the parent holds 0x80070007. The push keeps only 0x1ff0000 of it, so the
    // child sees 0x70000, and the pop gives the full word back. In the second row the child clears
    // the watch bit, so 0x1010002 comes back as 0x10002.
    u32 child_saw, parent_after;
  } rows[] = {
      {0x10000 | 0x20000 | 0x40000 | 0x7 | 0x80000000, false, 0x70000, 0x70007 | 0x80000000},
      {0x10000 | 0x1000000 | 0x2, false, 0x1010000, 0x10002},
      {0x10000 | 0x4, true, 0x10000, 0x1010004},
  };
  for (const auto &r : rows) {
    pt_kit::reset();
    dbg_ctl_reset();
    // The hooks below capture nothing, so the row's values reach them through statics. They are
    // assigned on every pass, since a static's initializer would run only once.
    static u32 parent_word;
    static bool child_watches;
    parent_word = r.parent;
    child_watches = r.child_watches;
    pt_kit::on_main = [](PCB *) { dbg_ctl_word = parent_word; };
    pt_kit::on_child = [](PCB *pcb) {
      g_child_saw = dbg_ctl_word;
      // The child's own steps never reach the parent; its watch bit does.
      dbg_ctl(7);
      dbg_ctl(9);
      if (child_watches) {
        // The watch belongs to the parent, not the child, so the child's end does not remove it.
        // The bit it sets is therefore still on when the parent's word is restored, turning
        // 0x10004 into 0x1010004.
        EXPECT_TRUE(add_watch(pcb->inv.parent.get(), "0LA", "NEXT CHILD ID", 1));
      } else {
        dbg_ctl(15);
      }
    };
    pt_kit::on_end = [](PCB *) { g_parent_after = dbg_ctl_word; };
    EXPECT_EQ(pt_kit::run(kTypeMenu, "P"), kEndNormal);
    EXPECT_EQ(pt_kit::log(), "child C fp P -> 22");
    EXPECT_EQ(g_child_saw, r.child_saw) << std::hex << r.parent;
    EXPECT_EQ(g_parent_after, r.parent_after) << std::hex << r.parent;
    // Back at 0 only if each push made by the two invocations was matched by a pop.
    EXPECT_EQ(dbg_ctl_sp(), 0u);
  }
}

// 300 levels, each pushing its own word: every pop gives the level its
// word back.
TEST_F(Dbg, ThreeHundredPushesArePoppedInOrder) {
  for (u32 level = 0; level < 300; ++level) {
    dbg_ctl_word = 0x10000 | level;
    dbg_ctl(1);
  }
  // Testing before decrementing lets the unsigned counter visit 299 down to 0 and then stop. The
  // first pop must give 0x10000 | 299, which is 0x1012B.
  for (u32 level = 300; level-- > 0;) {
    // A word without the watch bit, so the pop adds nothing and the result must equal the saved
    // word exactly. The other bits differ from the saved ones, so a pop that did nothing would
    // show.
    dbg_ctl_word = 0x10007;
    dbg_ctl(2);
    ASSERT_EQ(dbg_ctl_word, 0x10000 | level);
  }
  EXPECT_EQ(dbg_ctl_sp(), 0u);
}

// Each level of a chain of children, as deep as the scope frames allow,
// sets its own word before it starts the next and finds it again after.
constexpr u32 kDepth = 60;
u32 g_level = 0;
std::vector<u32> g_wrong_levels;

// Runs as the child hook of N and starts N again, so each call is one level deeper until kDepth.
// The word is compared after the inner run returns: level 60 holds 0x1003C, and level 59 must find
// 0x1003B again.
void nest(PCB *pcb) {
  const u32 level = ++g_level;
  const u32 mine = 0x10000 | level;
  dbg_ctl_word = mine;
  if (level < kDepth) {
    // The setup callback links the new invocation to the process running now, so the levels form a
    // real chain of parents.
    const u32 end = pt_kit::run(pt_kit::kChildType, "N", [pcb](invoc &v) {
      v.kind = 0;
      v.parent = pcb;
    });
    if (end != kEndEnd) ADD_FAILURE() << "level " << level << " ended " << end;
  }
  // Wrong levels are collected rather than reported here, so the test shows them together in one
  // comparison.
  if (dbg_ctl_word != mine) g_wrong_levels.push_back(level);
}

TEST_F(Dbg, DeeplyNestedInvocationsEachGetTheirOwnWordBack) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("N"));
  g_level = 0;
  g_wrong_levels.clear();
  pt_kit::on_child = nest;
  dbg_ctl_word = 0x10000;
  pt_kit::run(pt_kit::kChildType, "N");
  EXPECT_EQ(g_level, kDepth);
  EXPECT_EQ(g_wrong_levels, std::vector<u32>{});
  EXPECT_EQ(dbg_ctl_word, 0x10000u);
  EXPECT_EQ(dbg_ctl_sp(), 0u);
}

// ---- Watches ----

// What the WATCH TRIGGER seam saw.
std::vector<std::string> g_triggers;
// The process that should own the watches. The trigger seam compares each invocation's parent and
// surfaces with it, and the list test uses it to add and remove the parent's watches from within
// the child.
PCB *g_owner = nullptr;

std::string text(const u8 *p, u32 n) { return std::string(reinterpret_cast<const char *>(p), n); }

// Turns each trigger invocation into one line of text, so a whole run can be compared as a vector
// of strings. The last part records whether the watch bit was on while the trigger ran.
void record_triggers() {
  g_triggers.clear();
  dbg_trigger_run_point = [](invoc *inv) {
    const bool own_surfaces =
        g_owner != nullptr && inv->surface1 == g_owner->inv.surface1 && inv->surface2 == g_owner->inv.surface2;
    g_triggers.push_back(
        text(reinterpret_cast<const u8 *>(inv->ap), 3) + "|" + text(reinterpret_cast<const u8 *>(inv->ver), 2) + "|" +
        std::to_string(inv->type) + "|" + text(reinterpret_cast<const u8 *>(inv->name), 30) + "|" +
        std::to_string(inv->kind) + "|" + (inv->parent.get() == g_owner ? "parent" : "other") + "|" +
        (own_surfaces ? "surfaces" : "other") + "|" + ((dbg_ctl_word & kDbgWatches) != 0 ? "watching" : "off"));
  };
}

// The result points to one static buffer that the next call overwrites. When record 1 does not
// exist the buffer keeps its earlier content, so callers must test found first.
u8 *entry_rec1(bool *found) {
  static u8 rec[kEntryLen];
  arb *a = fp_entry_arb;
  a->rrn = 1;
  const u8 *r = fm_read_fast(a, 0);
  *found = r != nullptr;
  if (r != nullptr) std::memcpy(rec, r, kEntryLen);
  return rec;
}

TEST_F(Dbg, AChangedWatchRunsWatchTriggerAndStopsOnce) {
  if (fp_entry_arb == nullptr) fp_init();
  ASSERT_NE(fp_entry_arb, nullptr);
  debugger_stand_in();
  record_triggers();
  // Two SETs to the same value: only the first changes the field.
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(
      kTypeMenu, "W", {{1, {.input = false}}}, {},
      {at_frame(1, 21, set_pdf("NEXT CHILD ID", "ABCD")), at_frame(1, 21, set_pdf("NEXT CHILD ID", "ABCD"))}));
  // The closing "off" requires the watch bit to be clear while the trigger program runs, although
  // the watches themselves are still in the list.
  const std::string fired = "0LA|00|2|WATCH TRIGGER                 |0|parent|surfaces|off";
  const struct {
    const char *what;
    u32 watches;  // on the same field
    bool entry_missing;
  } rows[] = {
      {"one watch, ENTRY record 1 rewritten", 1, false},
      {"two watches in one statement, ENTRY record 1 added", 2, true},
  };
  for (const auto &r : rows) {
    pt_kit::reset();
    g_triggers.clear();
    g_stops = 0;
    static u8 *before = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kEntryLen));
    // The record is filled with x so that any byte the trigger code should leave alone can be
    // recognised afterwards.
    std::memset(before, 'x', kEntryLen);
    if (r.entry_missing) {
      FDB *fdb = fm_testing::describe("ENTRY", 0);
      fdb->rec_len = kEntryLen;
      // A newly made ENTRY file takes the place of the current one, so the trigger code finds no
      // record 1 and has to add it.
      fp_entry_arb = fm_testing::make(fdb);
      ASSERT_NE(fp_entry_arb, nullptr);
    }
    arb *e = fp_entry_arb;
    if (!r.entry_missing) {
      e->rrn = 1;
      ASSERT_NE(fm_read_fast(e, kAoHold), nullptr);
      e->rec = before;
      e->rec_len = kEntryLen;
      e->rrn = 1;
      e->options = 0;
      ASSERT_EQ(fm_rewrite(e), 1) << e->status;
    }
    static u32 watches;
    watches = r.watches;
    pt_kit::on_main = [](PCB *pcb) {
      g_owner = pcb;
      // The field starts as WXYZ, so the first SET to ABCD is a change and the second is not.
      // Without a known start the number of triggers would not be certain.
      std::memcpy(pcb_pdf(pcb, pdf::PDF4, 80) + pdf::kPdfNextChildId, "WXYZ", 4);
      for (u32 i = 0; i < watches; ++i) EXPECT_TRUE(add_watch(pcb, "0LA", "NEXT CHILD ID", 0));
    };
    static std::string saved;
    // Runs while the owner's watches still exist. The saved copy must have moved on to ABCD, or
    // the second SET would count as a change again.
    pt_kit::on_end = [](PCB *) {
      auto *w = static_cast<dbg_watch *>(watch_head.first.get());
      saved = w != nullptr ? text(w->saved.get(), w->len) : "-";
    };
    EXPECT_EQ(pt_kit::run(kTypeMenu, "W"), kEndNormal) << r.what;
    EXPECT_EQ(g_triggers, std::vector<std::string>(r.watches, fired)) << r.what;
    // Two watches on one field give two triggers but a single stop, since both are hit by the same
    // statement.
    EXPECT_EQ(g_stops, 1u) << r.what;
    EXPECT_EQ(saved, "ABCD") << r.what;
    bool found = false;
    const u8 *rec = entry_rec1(&found);
    ASSERT_TRUE(found) << r.what;
    EXPECT_EQ(rec[entry_watch::kOcc], 1) << r.what;
    EXPECT_EQ(text(rec + entry_watch::kAp, 25), "0LANEXT CHILD ID         ") << r.what;
    // Bytes outside the written fields must survive a rewrite as x, while a newly added record has
    // blanks there.
    const u8 keep = r.entry_missing ? ' ' : 'x';
    for (u32 at : {0u, 2u, 4u, 530u, 556u, kEntryLen - 1u}) EXPECT_EQ(rec[at], keep) << r.what << " byte " << at;
    // The owner's end took its watches and the bit with them.
    EXPECT_EQ(watch_head.first.get(), nullptr) << r.what;
    EXPECT_EQ(dbg_ctl_word & kDbgWatches, 0u) << r.what;
  }
}

// An argument list of the internal routines: the caller, whose parent
// owns the watches, and the values as passed by address.
struct call_args {
  explicit call_args(PCB *parent) {
    // A zeroed process in which only the parent is filled in. The struct owns it and frees it in
    // its destructor, so the argument list must not be used after that.
    caller = static_cast<PCB *>(MM_ALLOC(mm_generic_pool(), sizeof(PCB)));
    std::memset(static_cast<void *>(caller), 0, sizeof(PCB));
    caller->inv.parent = parent;
    a.pcb = caller;
  }
  ~call_args() { mm_free(caller); }
  // Only the address is stored, so the data passed in must live until the routine has been called.
  void add(void *data, u16 len) { a.rec[a.count++] = {1, 1, 1, len, static_cast<u8 *>(data)}; }
  PCB *caller;
  ii_args a;
};

// Calls the watch routine with a 3-byte application, a name padded with blanks to 22 bytes without
// a terminator, and a little-endian occurrence. The name may have at most 22 characters. The
// result is 1 for a watch added and 0 for a refusal.
u32 watch_by_call(PCB *parent, const char *ap, const char *field, u32 occ) {
  char app[3];
  char name[22];
  std::memcpy(app, ap, 3);
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, field, std::strlen(field));
  u8 o[4];
  put_u32le(o, occ);
  call_args c(parent);
  c.add(app, 3);
  c.add(name, 22);
  c.add(o, 4);
  return ii_ifn_point(IFN_DBG_WATCH)(c.a);
}

TEST_F(Dbg, DbgWatchRefusesWhatItCannotWatch) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "R", {{1, {.input = false}}}));
  pt_kit::on_main = [](PCB *pcb) {
    // The size word of the data location of NEXT CHILD ID's area.
    DELEM nci;
    ASSERT_TRUE(ii_testing::element_of("0LA", "NEXT CHILD ID", &nci));
    u8 *size = nullptr;
    const em *m = pcb->module.get();
    for (u32 i = 0; i <= m->dlf_cnt && size == nullptr; ++i) {
      u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
      // The element number packs a kind and a number: 2000345 would split into kind 2 and number
      // 345. The entry must also be an area at offset 0, so that its size word covers the area
      // from its start.
      if (d[dlf_rec::kKind] == nci.elem_no / 1000000 && get_u32le(d + dlf_rec::kNum) == nci.elem_no % 1000000 &&
          d[dlf_rec::kType] == kLocArea && get_u32le(d + dlf_rec::kOff) == 0 &&
          std::memcmp(d + dlf_rec::kAp, "0LA", 3) == 0)
        size = d + dlf_rec::kSize;
    }
    ASSERT_NE(size, nullptr);
    const u32 full = get_u32le(size);
    const struct {
      const char *what, *ap, *field;
      u32 occ;
      u32 result;
      bool short_area = false;  // the area ends inside the field
    } rows[] = {
        {"no ELEMENT file", "ZZZ", "NEXT CHILD ID", 1, 0},
        {"an unknown field", "0LA", "NO SUCH FIELD", 1, 0},
        {"no data location", "TST", "SCNUM", 1, 0},
        {"an occurrence above the count", "0LA", "NEXT CHILD ID", 2, 0},
        {"bytes past the area", "0LA", "NEXT CHILD ID", 1, 0, true},
        {"occurrence 0 is occurrence 1", "0LA", "NEXT CHILD ID", 0, 1},
    };
    for (const auto &r : rows) {
      dbg_ctl_word = 0;
      // The field is four bytes long, so this size ends the area after its second byte. The full
      // size is put back right after the call, before the process or the next row uses it.
      put_u32le(size, r.short_area ? pdf::kPdfNextChildId + 2 : full);
      EXPECT_EQ(watch_by_call(pcb, r.ap, r.field, r.occ), r.result) << r.what;
      put_u32le(size, full);
      auto *w = static_cast<dbg_watch *>(watch_head.first.get());
      EXPECT_EQ(w != nullptr, r.result == 1) << r.what;
      EXPECT_EQ(dbg_ctl_word, r.result == 1 ? kDbgWatches : 0u) << r.what;
      if (w != nullptr) {
        EXPECT_EQ(w->occ, 1u) << r.what;
        // The watch points into the live area of the process, not to a copy, which is how later
        // changes to the field are noticed.
        EXPECT_EQ(w->value.get(), pcb_pdf(pcb, pdf::PDF4, 80) + pdf::kPdfNextChildId) << r.what;
      }
    }
  };
  EXPECT_EQ(pt_kit::run(kTypeMenu, "R"), kEndNormal);
}

// The list of every owner's watches, and their removal by owner.
TEST_F(Dbg, WatchesAreListedInOrderAndRemovedByOwner) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("C"));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "L", {{1, {.input = false}}}, {pt_kit::child(1, 1, "C")}));
  pt_kit::on_main = [](PCB *pcb) {
    g_owner = pcb;
    EXPECT_EQ(watch_by_call(pcb, "0LA", "NEXT CHILD ID", 0), 1u);
  };
  pt_kit::on_child = [](PCB *pcb) {
    EXPECT_EQ(watch_by_call(pcb, "0LA", "INCLUDE CHILDREN", 1), 1u);
    // Adds a second watch for the parent after the child's own, so the expected list shows that
    // order follows the adding and not the owner.
    EXPECT_EQ(watch_by_call(g_owner, "0LA", "NEXT CHILD ID", 1), 1u);
    FDB *fdb = fm_testing::describe("WLIST", 0);
    fdb->rec_len = watch_rec::kLen;
    arb *f = fm_testing::make(fdb);
    ASSERT_NE(f, nullptr);
    dbg_populate_watch(f);
    std::string got;
    for (u32 n = 1;; ++n) {
      f->rrn = n;
      const u8 *rec = fm_read_fast(f, 0);
      if (rec == nullptr) break;
      for (u32 i = 0; i < watch_rec::kLen; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", rec[i]);
        // Printable bytes are kept and the others shown in hex, so blank padding and binary bytes
        // can both be checked: an occurrence of 1 appears within <00><01><00>.
        got += rec[i] >= ' ' && rec[i] < 127 ? std::string(1, static_cast<char>(rec[i])) : "<" + std::string(hex) + ">";
      }
      got += "\n";
    }
    EXPECT_EQ(got,
              "0LANEXT CHILD ID         <00><01><00>\n"
              "0LAINCLUDE CHILDREN      <00><01><00>\n"
              "0LANEXT CHILD ID         <00><01><00>\n");
    // The parent's go; the child's keeps the bit until it goes too.
    {
      call_args c(g_owner);
      EXPECT_EQ(ii_ifn_point(IFN_DBG_CLEANUP_WATCHES)(c.a), 1u);
    }
    auto *w = static_cast<dbg_watch *>(watch_head.first.get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->owner.get(), pcb);
    EXPECT_EQ(w->link.next.get(), nullptr);
    EXPECT_EQ(dbg_ctl_word & kDbgWatches, kDbgWatches);
    {
      call_args c(pcb);
      EXPECT_EQ(ii_ifn_point(IFN_DBG_CLEANUP_WATCHES)(c.a), 1u);
    }
    EXPECT_EQ(watch_head.first.get(), nullptr);
    EXPECT_EQ(dbg_ctl_word & kDbgWatches, 0u);
  };
  EXPECT_EQ(pt_kit::run(kTypeMenu, "L"), kEndNormal);
}

u32 g_seen = 0;

// However its owner ends, no watch outlives it.
TEST_F(Dbg, AnEndingOwnerLeavesNoWatch) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("C"));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "E", {{1, {.input = false}}}, {pt_kit::child(1, 1, "C")}));
  const struct {
    const char *what;
    u32 end;  // the child's end status
    bool fault;
  } rows[] = {
      {"a normal end", kEndEnd, false},
      {"CANCEL", kEndCancel, false},
      {"a fault", 0, true},
  };
  for (const auto &r : rows) {
    pt_kit::reset();
    static bool fault;
    fault = r.fault;
    pt_kit::ends["C"] = {r.end};
    pt_kit::on_child = [](PCB *pcb) {
      EXPECT_TRUE(add_watch(pcb, "0LA", "NEXT CHILD ID", 1));
      // The volatile read cannot be optimised away, and its value goes to a global. It comes after
      // the watch is added, so the fault happens while the child owns one.
      if (fault) g_seen = *static_cast<volatile u32 *>(from_off_nn(0));
    };
    static bool left;
    // Looked at while the parent is still running, so an empty list must be due to the child's end
    // and not to the parent's own cleanup.
    pt_kit::on_end = [](PCB *) { left = watch_head.first.get() != nullptr; };
    pt_kit::run(kTypeMenu, "E");
    EXPECT_FALSE(left) << r.what;
    EXPECT_EQ(dbg_ctl_word & kDbgWatches, 0u) << r.what;
  }
}

}  // namespace
