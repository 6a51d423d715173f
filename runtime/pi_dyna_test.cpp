// Dynamic keys on compiled input processes over FST's PCFA (native files):
// the field list and its message, the order against a sort model, the
// reads through the order, what the build leaves out, the question at the
// limit, the updates kept in step, a delete cascade before the build and
// repeated builds.
#include "runtime/pi_dyna.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/testing/test_paths.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_img.h"
#include "native/testing/native_testing.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_exec.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "types/delem.h"
#include "types/pd.h"

namespace {
namespace pi_dyna_test {

using namespace velt;
using sc_testing::stmt;
namespace pa = dd_testing::pcfa;

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }
std::string code_of(const u8 *r) {
  std::string c = text(r + pa::kCode, 6);
  c.erase(c.find_last_not_of(' ') + 1);
  return c;
}

// One PCFA record as the model sees it.
struct rec_m {
  std::string code{}, txt{}, group{}, rid{};
  i32 amount = 0, day = 0, time = 0;
  std::string cls = "    ";
};

void fill(u8 *r, const rec_m &m) {
  std::memset(r, ' ', dd_testing::kPcfaLen);
  ut_cpy_fill(r + pa::kCode, m.code.c_str(), 6);
  pd_cvp(r + pa::kNumber, 5, 1);
  std::memcpy(r + pa::kClass, m.cls.data(), 4);
  put_u32le(r + pa::kChgOn, static_cast<u32>(m.day));
  put_u32le(r + pa::kChgOn + 4, static_cast<u32>(m.time));
  r[pa::kNoDel] = '0';
  put_u16le(r + pa::kCount, 0);
  ut_cpy_fill(r + pa::kText, m.txt.c_str(), 50);
  pd_cvp(r + pa::kAmount, 5, m.amount);
  ut_cpy_fill(r + pa::kGroup, m.group.c_str(), 4);
}

// Writes the record straight to the file; its record id into the model.
void put(rt_testing::pcf_proc &p, rec_m &m) {
  fill(p.rec(), m);
  p.strm()->options = 0;
  p.strm()->rec_len = dd_testing::kPcfaLen;
  ASSERT_EQ(fm_write(p.strm()), 1) << m.code << " " << p.strm()->status;
  m.rid = text(p.strm()->rec_id.str.get(), p.strm()->rec_id.len);
}

// A field of the list over the process's record buffer.
dyna_fld field(rt_testing::pcf_proc &p, u16 off, u8 type, u16 len, const char *name) {
  dyna_fld f{};
  f.data = p.rec() + off;
  f.type = type;
  f.len = len;
  f.order = kAscending;
  ut_cpy_fill(f.name, name, std::strlen(name));
  f.name[std::strlen(name)] = 0;
  return f;
}
dyna_fld text_f(rt_testing::pcf_proc &p) { return field(p, pa::kText, ET_ALP, 50, "PA TEXT"); }
dyna_fld group_f(rt_testing::pcf_proc &p) { return field(p, pa::kGroup, ET_ALP, 4, "PA GROUP"); }
dyna_fld amount_f(rt_testing::pcf_proc &p) { return field(p, pa::kAmount, ET_PD, 5, "PA AMOUNT"); }
dyna_fld chgon_f(rt_testing::pcf_proc &p) { return field(p, pa::kChgOn, ET_DATE_BIN, 8, "PA CHG ON"); }

// The codes of the rest of the order, read next by next.
std::vector<std::string> rest(rt_testing::pcf_proc &p) {
  std::vector<std::string> out;
  while (pi_rdnxt(p.pcb, 0) == 1) out.push_back(code_of(p.rec()));
  return out;
}
// The whole order from its first record.
std::vector<std::string> whole(rt_testing::pcf_proc &p) {
  std::vector<std::string> out;
  if (pi_read(p.pcb, kAoFirst) != 1) return out;
  out.push_back(code_of(p.rec()));
  for (const std::string &c : rest(p)) out.push_back(c);
  return out;
}

std::vector<std::string> codes(const std::vector<rec_m> &v) {
  std::vector<std::string> out;
  for (const rec_m &m : v) out.push_back(m.code);
  return out;
}

dyna_blk *blk(rt_testing::pcf_proc &p) { return static_cast<dyna_blk *>(p.pcb->dynakey.get()); }

// The texts of the process's current message list.
std::vector<std::string> messages(PCB *pcb) {
  std::vector<std::string> out;
  arb *a = pcb->msg_lists[0].get();
  if (a == nullptr) return out;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  while (const u8 *m = fm_rdnxt_fast(a, 0)) out.push_back(text(m + 8, get_u16le(m + 6)));
  return out;
}

void set_prompt(const char *v) {
  if (v != nullptr) {
    ::setenv("VELT_DYNAKEY_PROMPT", v, 1);
  } else {
    ::unsetenv("VELT_DYNAKEY_PROMPT");
  }
}

// 0LA's CANCEL DYNAKEY of the tests: its event point 1 ends the run with
// CANCEL (end status 4, the user cancels) when the run's user is CAN, else
// with END PROC (2, the build goes on).
constexpr u16 kVCancel = 14, kVEndProc = 32, kVIf = 38;
std::vector<stmt> cancel_dialog() {
  auto own = [](stmt s) {
    s.ep(1);
    s.owner(kTypeInput, "CANCEL DYNAKEY");
    return s;
  };
  stmt test = own(stmt(kVIf)), cancel = own(stmt(kVCancel, "T    ")), end = own(stmt(kVEndProc));
  test.ref(0, "0LA", "USER ID").lit(30, "CAN").raw(60, {1});
  return {sc_testing::header_of(test), test, cancel, end};
}
// The dialog's answer: 4 cancels, anything else goes on.
void cancel_answer(u32 end) { ut_cpy_fill(com->user_id, end == 4 ? "CAN" : "USR", 3); }
u32 asked() {
  const std::string &l = rt_testing::type_log();
  u32 n = 0;
  for (size_t at = l.find("setup 2 CANCEL DYNAKEY"); at != std::string::npos;
       at = l.find("setup 2 CANCEL DYNAKEY", at + 1))
    ++n;
  return n;
}

class PiDyna : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
    sys_err_box_cancel_point = [](const char *, u32) { return false; };
    rt_err_point = [](PCB *, const u8 *, u32) -> u32 { return 0; };
    // The dialog the build asks with: an input process of 0LA.
    using pc_procs::operator+;
    const pc_procs::patch stamps{{dproc::kSave, "1"},
                                 {dproc::kFileStamp, pc_procs::le32(9000) + pc_procs::le32(1)},
                                 {dproc::kModStamp, pc_procs::le32(9000) + pc_procs::le32(2)}};
    ASSERT_NO_FATAL_FAILURE(
        pc_procs::put("PROCESS", {pc_procs::proc(kTypeInput, "CANCEL DYNAKEY", stamps)}, "0LA", "00"));
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(cancel_dialog(), "0LA", "00"));
    // The record images of the field it reads, through a TST module that
    // reads it too.
    stmt seed(kVIf);
    seed.ref(0, "0LA", "USER ID").lit(30, "CAN").raw(60, {1});
    seed = ii_testing::at("DYNSEED", 1, seed);
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({sc_testing::header_of(seed), seed}));
    pc_run::built seeded = pc_run::build(pl_testing::process(6, "DYNSEED", 9000, stamps));
    ASSERT_TRUE(seeded.ok) << seeded.errs;
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seeded.m));
    ASSERT_TRUE(fm_testing::add_appl("0LA", "00")) << fm_dap_arb->status;
    set_prompt("1000000");
    rt_testing::type_log().clear();
    cancel_answer(2);
  }
  void TearDown() override {
    set_prompt(nullptr);
    cancel_answer(2);
    sys_err_box_cancel_point = nullptr;
    rt_err_point = nullptr;
    rt_testing::record_all_types();
  }
};

// ---- The list ----

// A second addition flips a field's order; the message lists the fields.
TEST_F(PiDyna, TheListAndItsMessage) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PDYLST"));
  rt_testing::pcf_proc p("PDYLST");
  ASSERT_TRUE(p.opened);
  dyna_fld a = field(p, pa::kText, ET_ALP, 50, "A"), b = field(p, pa::kGroup, ET_ALP, 4, "B");
  EXPECT_EQ(pi_dyna_add(p.pcb, &a), 1);
  EXPECT_EQ(pi_dyna_add(p.pcb, &b), 1);
  EXPECT_EQ(pi_dyna_add(p.pcb, &a), 1);
  ASSERT_NE(blk(p), nullptr);
  EXPECT_EQ(blk(p)->first->order, kDescending);
  EXPECT_EQ(blk(p)->first->next->order, kAscending);
  EXPECT_EQ(blk(p)->first->next->next.get(), nullptr);
  std::vector<std::string> m = messages(p.pcb);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "Dynakey: A(-), B");
  EXPECT_EQ(pi_dyna_add(p.pcb, nullptr), 1);
  EXPECT_EQ(blk(p), nullptr);
  // Opening the process's files discards a built dynakey.
  EXPECT_EQ(pi_dyna_add(p.pcb, &a), 1);
  EXPECT_EQ(pi_read(p.pcb, kAoFirst), 0);
  ASSERT_NE(blk(p), nullptr);
  EXPECT_NE(blk(p)->tmp.get(), nullptr);
  EXPECT_EQ(MARK(
                kMarkNested, +[](PCB *q) { pi_open_fi(q); }, p.pcb, ut_cleanup),
            kEndNormal);
  EXPECT_EQ(blk(p), nullptr);
}

// PI_DYNA_BLD through CALL: the passed fields, ascending, named by 60
// blanks; the same field twice is descending. Six such names make a text
// longer than the message list keeps: the list cuts it.
TEST_F(PiDyna, PiDynaBldAddsThePassedFields) {
  ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
  ii_flow_testing::stand_loads();
  using ii_testing::call;
  using ii_testing::pass;
  {
    auto p = ii_testing::load_calling("DYB", {pass("TST", "A10"), pass("TST", "A10"), call(",PI_DYNA_BLD")});
    ASSERT_NE(p->m, nullptr);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(get_u32le(pcb_call_result(p->pcb)), 1u);
    auto *b = static_cast<dyna_blk *>(p->pcb->dynakey.get());
    ASSERT_NE(b, nullptr);
    const dyna_fld *f = b->first.get();
    EXPECT_EQ(f->data.get(), p->field("TST", "A10"));
    EXPECT_EQ(f->type, ET_ALP);
    EXPECT_EQ(f->len, 10);
    EXPECT_EQ(f->order, kDescending);
    EXPECT_EQ(std::string(f->name), std::string(60, ' '));
    EXPECT_EQ(f->next.get(), nullptr);
    pi_dyna_add(p->pcb, nullptr);
  }
  auto p = ii_testing::load_calling("DYB", {pass("TST", "A4"), pass("TST", "A5"), pass("TST", "A6"), pass("TST", "A10"),
                                            pass("TST", "A12"), pass("TST", "B4S"), call(",PI_DYNA_BLD")});
  ASSERT_NE(p->m, nullptr);
  EXPECT_EQ(p->run(1), kEndNormal);
  auto *b = static_cast<dyna_blk *>(p->pcb->dynakey.get());
  ASSERT_NE(b, nullptr);
  u32 n = 0;
  for (const dyna_fld *f = b->first.get(); f != nullptr; f = f->next.get()) ++n;
  EXPECT_EQ(n, 6u);
  const std::vector<std::string> m = messages(p->pcb);
  ASSERT_FALSE(m.empty());
  const std::string head = "Dynakey: " + std::string(60, ' ') + ",";
  EXPECT_EQ(m.back().substr(0, head.size()), head);
  EXPECT_LE(m.back().size(), kPcbMsgLen);
  pi_dyna_add(p->pcb, nullptr);
}

// ---- The order against a model ----

TEST_F(PiDyna, TheOrderAgainstASortModel) {
  // An input process on PCFA without event point code.
  using pc_procs::operator+;
  (void)pl_testing::process(kTypeInput, "PDYORD", 9000,
                            pc_procs::pcf("FST", "PCFA") + pc_procs::patch{{dproc::kAddOk, "1"}});
  rt_testing::pcf_proc p("PDYORD");
  ASSERT_TRUE(p.opened);
  std::mt19937 rng(70);
  std::vector<rec_m> model;
  constexpr u32 kCount = 5000;
  const char *groups[] = {"G1", "G2", "G3", "G4", "G5", "G6", "G7"};
  for (u32 i = 0; i < kCount; ++i) {
    rec_m m;
    char code[16];
    std::snprintf(code, sizeof code, "C%05u", static_cast<unsigned>((i * 7919) % kCount));
    m.code = code;
    m.txt = "T" + std::to_string(rng() % 100000);
    m.group = groups[rng() % 7];
    m.amount = static_cast<i32>(rng() % 200001) - 100000;
    m.day = static_cast<i32>(rng() % 50) - 10;
    // A time that falls as records go: the day word alone decides.
    m.time = static_cast<i32>(kCount - i);
    ASSERT_NO_FATAL_FAILURE(put(p, m));
    model.push_back(m);
  }
  using less = std::function<bool(const rec_m &, const rec_m &)>;
  const struct row {
    const char *what;
    std::vector<std::function<dyna_fld(rt_testing::pcf_proc &)>> fields;
    std::vector<bool> descending;
    less before;
  } rows[] = {
      {"one field ascending", {text_f}, {false}, [](const rec_m &x, const rec_m &y) { return x.txt < y.txt; }},
      {"two fields, the second descending",
       {group_f, amount_f},
       {false, true},
       [](const rec_m &x, const rec_m &y) { return x.group != y.group ? x.group < y.group : x.amount > y.amount; }},
      {"ties by record id", {group_f}, {false}, [](const rec_m &x, const rec_m &y) { return x.group < y.group; }},
      {"packed amounts by value",
       {amount_f},
       {false},
       [](const rec_m &x, const rec_m &y) { return x.amount < y.amount; }},
      {"a binary date-time by its day",
       {chgon_f},
       {false},
       [](const rec_m &x, const rec_m &y) { return x.day < y.day; }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    pi_dyna_add(p.pcb, nullptr);
    for (size_t i = 0; i < r.fields.size(); ++i) {
      dyna_fld f = r.fields[i](p);
      pi_dyna_add(p.pcb, &f);
      if (r.descending[i]) pi_dyna_add(p.pcb, &f);
    }
    std::vector<rec_m> want = model;
    std::stable_sort(want.begin(), want.end(), [&](const rec_m &x, const rec_m &y) {
      if (r.before(x, y)) return true;
      if (r.before(y, x)) return false;
      return x.rid < y.rid;
    });
    // The read next that builds the order starts at its first record.
    EXPECT_EQ(rest(p), codes(want));
    EXPECT_EQ(p.strm()->status, kFsEof);
  }
}

// A second engine process (velt_pcf) builds its own dynamic keys over
// fields named by the list and reads the file in their order.
TEST_F(PiDyna, AnotherProcessReadsInTheOrderOfNamedFields) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PDYTWO"));
  rt_testing::pcf_proc p("PDYTWO");
  ASSERT_TRUE(p.opened);
  const struct {
    const char *code, *group;
    i32 amount;
  } recs[] = {{"A", "G2", 5}, {"B", "G1", -7}, {"C", "G2", -3}, {"D", "G1", 40}, {"E", "G2", 5}};
  std::vector<std::string> keys;
  for (const auto &r : recs) {
    rec_m m{.code = r.code, .group = r.group, .amount = r.amount};
    ASSERT_NO_FATAL_FAILURE(put(p, m));
    keys.push_back("key " + pc_testing::hex(p.rec(), 11));
  }
  const len_str &root = com->inst_paths[1];
  velt_test::child other({VELT_PCF, std::string(root.str.get(), root.len), rt_testing::kPcfaInput,
                          "PA GROUP,PA AMOUNT-", "0", "1", "dynakey", "-"});
  // G1 by amount falling (D, B), then G2 (A and E tie: record ids), C.
  for (int i : {3, 1, 0, 4, 2}) EXPECT_EQ(other.read_line(), keys[static_cast<size_t>(i)]);
  EXPECT_EQ(other.read_line(), "done 1");
}

// ---- Reads through the order ----

class PiDynaReads : public PiDyna {
 protected:
  // Amounts -30, -10, 0, 10 and 30 (codes E, D, C, B, A: the file's key
  // order is the reverse), ordered by amount.
  void seed(rt_testing::pcf_proc &p) {
    const std::pair<const char *, i32> recs[] = {{"A", 30}, {"B", 10}, {"C", 0}, {"D", -10}, {"E", -30}};
    for (const auto &[c, amount] : recs) {
      rec_m m;
      m.code = c;
      m.amount = amount;
      m.group = "G";
      ASSERT_NO_FATAL_FAILURE(put(p, m));
      rids.push_back(m.rid);
    }
    dyna_fld f = amount_f(p);
    pi_dyna_add(p.pcb, &f);
  }
  std::vector<std::string> rids;
};

TEST_F(PiDynaReads, FirstNextByKeyAndByRecordId) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PDYRD"));
  rt_testing::pcf_proc p("PDYRD");
  ASSERT_TRUE(p.opened);
  ASSERT_NO_FATAL_FAILURE(seed(p));
  ASSERT_EQ(pi_rdnxt(p.pcb, 0), 1);
  EXPECT_EQ(code_of(p.rec()), "E");
  EXPECT_EQ(rest(p), (std::vector<std::string>{"D", "C", "B", "A"}));
  EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
  EXPECT_EQ(p.strm()->status, kFsEof);
  ASSERT_EQ(pi_read(p.pcb, kAoFirst), 1);
  EXPECT_EQ(code_of(p.rec()), "E");
  // Between -10 and 0: the next greater.
  pd_cvp(p.rec() + pa::kAmount, 5, -5);
  ASSERT_EQ(pi_read(p.pcb, 0), 1);
  EXPECT_EQ(code_of(p.rec()), "C");
  pd_cvp(p.rec() + pa::kAmount, 5, 5);
  EXPECT_EQ(pi_read(p.pcb, kAoEqual), 0);
  EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
  pd_cvp(p.rec() + pa::kAmount, 5, 10);
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1);
  EXPECT_EQ(code_of(p.rec()), "B");
  // By record id: D's.
  auto *rid = static_cast<char *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(rids[3].size())));
  std::memcpy(rid, rids[3].data(), rids[3].size());
  p.strm()->rec_id.str = rid;
  p.strm()->rec_id.len = static_cast<u16>(rids[3].size());
  ASSERT_EQ(pi_read(p.pcb, kAoById), 1);
  EXPECT_EQ(code_of(p.rec()), "D");
  EXPECT_EQ(text(p.pcb->rid.get(), rids[3].size()), rids[3]);
  mm_free(rid);
}

// A process that is not an input process reads its file in its own order,
// dynamic keys or not.
TEST_F(PiDynaReads, AnotherTypeReadsTheFileItself) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PDYUPD", kTypeUpdate));
  rt_testing::pcf_proc p("PDYUPD", kTypeUpdate);
  ASSERT_TRUE(p.opened);
  ASSERT_NO_FATAL_FAILURE(seed(p));
  EXPECT_EQ(whole(p), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  ASSERT_NE(blk(p), nullptr);
  EXPECT_EQ(blk(p)->tmp.get(), nullptr);
}

// Added, changed and deleted records keep their places in the order.
TEST_F(PiDynaReads, UpdatesKeepTheOrderInStep) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PDYUPS"));
  rt_testing::pcf_proc p("PDYUPS");
  ASSERT_TRUE(p.opened);
  ASSERT_NO_FATAL_FAILURE(seed(p));
  ASSERT_EQ(whole(p), (std::vector<std::string>{"E", "D", "C", "B", "A"}));
  rec_m f{.code = "F", .group = "G", .amount = 5};
  fill(p.rec(), f);
  ASSERT_EQ(pi_write(p.pcb), 1) << p.pcb->inv.end_status;
  EXPECT_EQ(whole(p), (std::vector<std::string>{"E", "D", "C", "F", "B", "A"}));
  // D's amount becomes 20: it moves between B and A.
  *(pcb_pdf(p.pcb, pdf::PDF6, pdf::kPdfInteractivePhase + 1) + pdf::kPdfInteractivePhase) = 7;
  pd_cvp(p.rec() + pa::kAmount, 5, -10);
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1);
  ASSERT_EQ(code_of(p.rec()), "D");
  pd_cvp(p.rec() + pa::kAmount, 5, 20);
  ASSERT_EQ(pi_rewrite(p.pcb), 1) << p.pcb->inv.end_status << " " << p.strm()->status;
  EXPECT_EQ(whole(p), (std::vector<std::string>{"E", "C", "F", "B", "D", "A"}));
  pd_cvp(p.rec() + pa::kAmount, 5, 0);
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1);
  ASSERT_EQ(code_of(p.rec()), "C");
  ASSERT_EQ(pi_del(p.pcb), 1) << p.pcb->inv.end_status;
  EXPECT_EQ(whole(p), (std::vector<std::string>{"E", "F", "B", "D", "A"}));
}

// Built and discarded a hundred times, the pools are as they were; a build
// after changes to the file holds exactly its records.
TEST_F(PiDynaReads, RebuiltAHundredTimes) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PDYREB"));
  rt_testing::pcf_proc p("PDYREB");
  ASSERT_TRUE(p.opened);
  ASSERT_NO_FATAL_FAILURE(seed(p));
  dyna_fld f = amount_f(p);
  // Each addition shows the list: the message list is emptied, so that
  // only the dynamic keys' own blocks count.
  auto cycle = [&] {
    pi_dyna_add(p.pcb, nullptr);
    pi_dyna_add(p.pcb, &f);
    std::vector<std::string> got = whole(p);
    arb *list = p.pcb->msg_lists[0].get();
    list->options = 0;
    EXPECT_EQ(fm_del_all(list), 1);
    return got;
  };
  ASSERT_EQ(cycle(), (std::vector<std::string>{"E", "D", "C", "B", "A"}));
  pi_dyna_add(p.pcb, nullptr);
  u32 bytes = 0, blocks = 0;
  mm_alloc_info(&bytes, &blocks, nullptr);
  for (int i = 0; i < 100; ++i) cycle();
  pi_dyna_add(p.pcb, nullptr);
  u32 bytes2 = 0, blocks2 = 0;
  mm_alloc_info(&bytes2, &blocks2, nullptr);
  EXPECT_EQ(bytes2, bytes);
  EXPECT_EQ(blocks2, blocks);
  // C goes, G comes, straight through the file.
  rec_m c{.code = "C", .group = "G"};
  fill(p.rec(), c);
  p.strm()->options = kAoEqual | kAoHold;
  ASSERT_EQ(fm_read(p.strm()), 1);
  ASSERT_EQ(fm_del(p.strm()), 1);
  rec_m g{.code = "G", .group = "G", .amount = -20};
  ASSERT_NO_FATAL_FAILURE(put(p, g));
  EXPECT_EQ(cycle(), (std::vector<std::string>{"E", "G", "D", "B", "A"}));
}

// ---- What the build leaves out ----

// At each start of event point 3 of PDYOUT the trace point sets INCLUDE
// RECORD to '0' for the group SKIP; the record of text E3 fails the event
// point's own code.
PCB *g_out = nullptr;
u32 out_trace(u32 flags, u32, u32, PCB *pcb, ii_call *c) {
  if (flags != 3078 || c == nullptr || c->ep != 3 || pcb != g_out) return 0;
  const std::string group = text(pcb->pcf_arb->rec.get() + pa::kGroup, 4);
  if (group == "SKIP") *(pcb_pdf(pcb, pdf::PDF4, pdf::kPdfIncludeRecord + 1) + pdf::kPdfIncludeRecord) = '0';
  return 0;
}

TEST_F(PiDyna, RefusedAndUnreadableRecordsAreLeftOut) {
  const char *name = "PDYOUT";
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define(name));
  rt_testing::pcf_proc p(name);
  ASSERT_TRUE(p.opened);
  const struct {
    const char *code, *group, *txt, *cls;
  } recs[] = {{"A", "G", "", "    "}, {"B", "SKIP", "", "    "}, {"C", "G", "E3", "    "},
              {"D", "G", "", "0013"}, {"E", "G", "", "0012"},    {"F", "G", "", "    "}};
  i32 amount = 0;
  for (const auto &r : recs) {
    rec_m m{.code = r.code, .txt = r.txt, .group = r.group, .amount = amount--};
    m.cls = r.cls;
    ASSERT_NO_FATAL_FAILURE(put(p, m));
  }
  auto *prof = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kProfLen));
  std::memset(prof, 0, kProfLen);
  prof[kProfClasses + 12 / 8] |= 1 << (12 % 8);
  pcb_set_profile(p.pcb, prof);
  dyna_fld f = amount_f(p);
  pi_dyna_add(p.pcb, &f);
  u8 *include = pcb_pdf(p.pcb, pdf::PDF4, pdf::kPdfIncludeRecord + 1) + pdf::kPdfIncludeRecord;
  const u8 was = *include;
  g_out = p.pcb;
  trace_velt_point = out_trace;
  // By amount, falling with the codes: F, E, A.
  EXPECT_EQ(rest(p), (std::vector<std::string>{"F", "E", "A"}));
  trace_velt_point = nullptr;
  // The build leaves the field as it found it.
  EXPECT_EQ(*include, was);
}

// ---- The question at the limit ----

TEST_F(PiDyna, TheQuestionAtTheLimit) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PDYASK"));
  const struct row {
    const char *what;
    const char *prompt;  // null: unset
    u32 records;
    u32 answer;  // the dialog's end status
    u32 asked;
    bool built;
  } rows[] = {
      {"0 asks before the first record", "0", 3, 4, 1, false},
      {"0, going on", "0", 3, 2, 1, true},
      {"unset: not at 1000 records", nullptr, 1000, 4, 0, true},
      {"unset: after the 1000th", nullptr, 1001, 4, 1, false},
      {"0x10 is 16", "0x10", 17, 4, 1, false},
      {"0x10, 16 records", "0x10", 16, 4, 0, true},
      {"010 is 8", "010", 9, 2, 1, true},
      {"010, 8 records", "010", 8, 4, 0, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    rt_testing::pcf_proc p("PDYASK");
    ASSERT_TRUE(p.opened);
    // A family of its own: the dialog's PCB, and the user id it took, are
    // new for each row.
    static u32 family = 700;
    p.pcb->family = ++family;
    // Codes K0000.. in key order, amounts falling: the order is the
    // reverse of the key.
    for (u32 i = 0; i < r.records; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "K%04u", static_cast<unsigned>(i % 10000));
      rec_m m{.code = code, .group = "G", .amount = -static_cast<i32>(i)};
      ASSERT_NO_FATAL_FAILURE(put(p, m));
    }
    set_prompt(r.prompt);
    cancel_answer(r.answer);
    rt_testing::type_log().clear();
    // The key read asks for K0001 exactly.
    dyna_fld f = amount_f(p);
    pi_dyna_add(p.pcb, &f);
    rec_m want{.code = "K0001", .group = "G", .amount = -1};
    fill(p.rec(), want);
    ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1) << p.pcb->inv.end_status << " " << p.strm()->status;
    EXPECT_EQ(code_of(p.rec()), "K0001");
    EXPECT_EQ(asked(), r.asked) << rt_testing::type_log();
    EXPECT_EQ(blk(p) != nullptr, r.built);
    // The next record: the order's, or the process's own key order's.
    ASSERT_EQ(pi_rdnxt(p.pcb, 0), 1);
    EXPECT_EQ(code_of(p.rec()), r.built ? "K0000" : "K0002");
    set_prompt("1000000");
    // The file goes with the process.
    pi_dyna_add(p.pcb, nullptr);
    for (u32 i = 0; i < r.records; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "K%04u", static_cast<unsigned>(i % 10000));
      rec_m m{.code = code};
      fill(p.rec(), m);
      pd_cvp(p.rec() + pa::kNumber, 5, 1);
      p.strm()->options = kAoEqual | kAoHold;
      ASSERT_EQ(fm_read(p.strm()), 1);
      ASSERT_EQ(fm_del(p.strm()), 1);
    }
  }
}

// ---- A delete cascade before the build ----

void child_deletes(PCB *pcb) {
  while (pi_rdnxt(pcb, 0) == 1)
    if (pi_del(pcb) == 0) break;
}

TEST_F(PiDyna, ADeleteCascadeBeforeTheBuildRemovesTheParentOnly) {
  {
    rt_testing::pcf_proc c(rt_testing::kPcflInput);
    ASSERT_TRUE(c.opened);
    std::memset(c.rec(), ' ', dd_testing::kPcflLen);
    ut_cpy_fill(c.rec(), "B", 6);
    put_u16le(c.rec() + 6, 1);
    ASSERT_EQ(fm_write(c.strm()), 1) << c.strm()->status;
  }
  // PCFA INPUT's child PCFL INPUT deletes B's lines.
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  ASSERT_EQ(p.m->chld_cnt, 1);
  for (const char *c : {"A", "B", "C", "D"}) {
    rec_m m{.code = c, .group = "G"};
    ASSERT_NO_FATAL_FAILURE(put(p, m));
  }
  *(pcb_pdf(p.pcb, pdf::PDF6, pdf::kPdfInteractivePhase + 1) + pdf::kPdfInteractivePhase) = 2;
  rec_m b{.code = "B", .group = "G"};
  fill(p.rec(), b);
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1);
  pi_types[kTypeInput].auto_exec = child_deletes;
  // The list is chosen; the cascade's read again builds the order.
  dyna_fld f = amount_f(p);
  pi_dyna_add(p.pcb, &f);
  EXPECT_EQ(pi_del(p.pcb), 1) << p.pcb->inv.end_status << " " << p.strm()->status;
  pi_dyna_add(p.pcb, nullptr);
  EXPECT_EQ(whole(p), (std::vector<std::string>{"A", "C", "D"}));
}

}  // namespace pi_dyna_test
}  // namespace
