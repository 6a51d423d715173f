// The primary file's reads and updates on compiled input processes over
// TST's PCFA: the event points' order and failures, the hold rule, read
// security against a model, the stamps, the delete guard, a failed
// rewrite and the modification log.
#include "runtime/pi_pcf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/testing/test_paths.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fms_int.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_img.h"
#include "native/testing/native_testing.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_testing.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_mlog.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_exec.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "types/pd.h"
#include "wm/wm.h"

namespace {
namespace pi_pcf_test {

using namespace velt;
using sc_testing::stmt;
using pc_procs::operator+;
namespace pa = dd_testing::pcfa;

[[maybe_unused]] std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// What the trace point saw: "ep N" at each event point's code, "file M" at
// each record operation's trace record (M the message or the status).
std::vector<std::string> g_seen;
u32 record_trace(u32 flags, u32, u32 msg, PCB *, ii_call *c) {
  if (flags == 8) g_seen.push_back("file " + std::to_string(msg));
  if (flags == 3078 && c != nullptr) g_seen.push_back("ep " + std::to_string(c->ep));
  return 0;
}
std::string seen() {
  std::string s;
  for (const std::string &w : g_seen) s += (s.empty() ? "" : ", ") + w;
  return s;
}
std::vector<std::string> g_shown;
// The modules that reported a system error, each followed by ";".
std::string g_errs;

[[maybe_unused]] u8 *pdf(PCB *pcb, u32 rec, u32 off) { return pcb_pdf(pcb, rec, off + 1) + off; }

// n packed into len bytes with the common area's positive sign.
void packed(u8 *p, u32 len, u32 n) {
  const u8 sign = com->pd_0[7] & 0x0F;
  std::memset(p, 0, len);
  p[len - 1] = static_cast<u8>((n % 10) << 4 | sign);
  n /= 10;
  for (u32 i = len - 1; i-- > 0; n /= 100) p[i] = static_cast<u8>((n / 10 % 10) << 4 | n % 10);
}

// A record of PCFA's layout (PCFA's or the twin's, of len bytes): code,
// number, class, text, and the amount 0 where the record reaches it.
void fill_rec(u8 *r, u32 len, const char *code, u32 number, const char *cls, const char *txt) {
  if (r == nullptr) return;
  std::memset(r, ' ', len);
  ut_cpy_fill(r + pa::kCode, code, 6);
  packed(r + pa::kNumber, 5, number);
  std::memcpy(r + pa::kClass, cls, 4);
  r[pa::kNoDel] = '0';
  put_u16le(r + pa::kCount, 0);
  ut_cpy_fill(r + pa::kText, txt, 50);
  if (len >= pa::kAmount + 5) packed(r + pa::kAmount, 5, 0);
}
// A PCFA record.
void fill(u8 *r, const char *code, u32 number, const char *cls = "    ", const char *txt = "") {
  fill_rec(r, dd_testing::kPcfaLen, code, number, cls, txt);
}
// The record in the process's buffer, of its file's length.
void fill(rt_testing::pcf_proc &p, const char *code, u32 number, const char *cls = "    ", const char *txt = "") {
  fill_rec(p.rec(), p.strm()->max_len, code, number, cls, txt);
}

class PiPcf : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
    sys_err_box_cancel_point = [](const char *module, u32) {
      g_errs += std::string(module) + ";";
      return false;
    };
    g_errs.clear();
    g_seen.clear();
    g_shown.clear();
    trace_velt_point = record_trace;
    rt_err_point = [](PCB *, const u8 *rec, u32 len) -> u32 {
      g_shown.emplace_back(reinterpret_cast<const char *>(rec), len);
      return 0;
    };
  }
  void TearDown() override {
    trace_velt_point = nullptr;
    rt_err_point = nullptr;
    sys_err_box_cancel_point = nullptr;
  }
};

// Writes the record in the buffer straight to the file.
void put_rec(rt_testing::pcf_proc &p) {
  p.strm()->options = 0;
  p.strm()->rec_len = p.strm()->max_len;
  ASSERT_EQ(fm_write(p.strm()), 1) << p.strm()->status;
}

// The PCB's INTERACTIVE PHASE.
void set_phase(PCB *pcb, u8 phase) { *pdf(pcb, pdf::PDF6, pdf::kPdfInteractivePhase) = phase; }

// A PCFA record read and held, as a change or a deletion finds it, the
// before image its copy.
void put_held(rt_testing::pcf_proc &p) {
  p.strm()->options = 0;
  p.strm()->rec_len = p.strm()->max_len;
  ASSERT_EQ(fm_write(p.strm()), 1) << p.strm()->status;
  p.strm()->options = kAoEqual | kAoHold | kAoHoldMode;
  ASSERT_EQ(fm_read(p.strm()), 1) << p.strm()->status;
  if (u8 *before = p.pcb->before_img.get()) std::memcpy(before, p.rec(), p.strm()->max_len);
}

// Whether the file holds the record of the buffer's key.
bool on_file(rt_testing::pcf_proc &p) {
  auto *b = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), p.strm()->max_len));
  std::memcpy(b, p.rec(), 11);
  u8 *kept = p.rec();
  p.strm()->rec = b;
  p.strm()->options = kAoEqual;
  const bool found = fm_read(p.strm()) == 1;
  p.strm()->rec = kept;
  mm_free(b);
  return found;
}

// The record operations' event points and file steps in their order, and
// where each failing event point stops the operation: the trace's order
// and the event points' own counts of their runs. PCFA INPUT has a child
// cascaded on a change and a deletion; PCFP INPUT has none.
TEST_F(PiPcf, EventPointsRunInTheirOrderAndAFailureStopsThere) {
  struct row {
    const char *what;
    const char *proc;
    const char *txt;  // the record's TEXT
    u8 auto_mode;
    u8 (*op)(PCB *);
    bool change_code;  // a rewrite that changes CODE
    u8 result;
    u32 end;
    const char *order;
    const char *counts;
    bool stored;  // the record is on file after the operation
  } rows[] = {
      {"write", rt_testing::kPcfaInput, "", 0, pi_write, false, 1, 0, "ep 11, ep 4, file 603900, ep 5",
       "3:0 4:1 5:1 11:1 61:0 62:0", true},
      {"write, E11", rt_testing::kPcfaInput, "E11", 0, pi_write, false, 0, 26, "ep 11", "3:0 4:0 5:0 11:1 61:0 62:0",
       false},
      {"write, E4: nothing written", rt_testing::kPcfaInput, "E4", 0, pi_write, false, 0, 11, "ep 11, ep 4",
       "3:0 4:1 5:0 11:1 61:0 62:0", false},
      {"write, E5 after the file step", rt_testing::kPcfaInput, "E5", 0, pi_write, false, 0, 12,
       "ep 11, ep 4, file 603900, ep 5", "3:0 4:1 5:1 11:1 61:0 62:0", true},
      {"rewrite without children", rt_testing::kPcfpInput, "", 0, pi_rewrite, false, 1, 0,
       "ep 11, ep 4, file 604000, ep 11, ep 5", "3:0 4:1 5:1 11:2 61:0 62:0", true},
      {"rewrite, the child's value unchanged", rt_testing::kPcfaInput, "", 0, pi_rewrite, false, 1, 0,
       "ep 11, ep 4, file 604000, ep 61, ep 11, ep 61, ep 11, ep 5", "3:0 4:1 5:1 11:3 61:2 62:0", true},
      {"rewrite, the child invoked", rt_testing::kPcfaInput, "", 0, pi_rewrite, true, 1, 0,
       "ep 11, ep 4, file 604000, ep 61, ep 11, ep 61, ep 62, ep 11, ep 5", "3:0 4:1 5:1 11:3 61:2 62:1", true},
      {"rewrite, E5", rt_testing::kPcfpInput, "E5", 0, pi_rewrite, false, 0, 12,
       "ep 11, ep 4, file 604000, ep 11, ep 5", "3:0 4:1 5:1 11:2 61:0 62:0", true},
      {"automatic rewrite", rt_testing::kPcfpInput, "", 1, pi_rewrite, false, 1, 0, "ep 11, file 604000, ep 11",
       "3:0 4:0 5:0 11:2 61:0 62:0", true},
      {"delete without children", rt_testing::kPcfpInput, "", 0, pi_del, false, 1, 0, "file 604100, ep 5",
       "3:0 4:0 5:1 11:0 61:0 62:0", false},
      // The cascade reads the parent's record again by its id.
      {"delete, the cascade", rt_testing::kPcfaInput, "", 0, pi_del, false, 1, 0,
       "ep 61, ep 62, file 603700, ep 3, ep 11, file 604100, ep 5", "3:1 4:0 5:1 11:1 61:1 62:1", false},
      {"delete, E5", rt_testing::kPcfpInput, "E5", 0, pi_del, false, 0, 12, "file 604100, ep 5",
       "3:0 4:0 5:1 11:0 61:0 62:0", false},
  };
  // The child's primary file, made.
  { rt_testing::pcf_proc child(rt_testing::kPcflInput); }
  rt_testing::type_log().clear();
  u32 n = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    rt_testing::pcf_proc p(r.proc);
    ASSERT_TRUE(p.opened);
    // A record of its own, read and held for the change and the delete.
    const std::string code = "EP" + std::to_string(n++);
    fill(p, code.c_str(), n, "    ", r.txt);
    const bool add = std::string(r.what).rfind("write", 0) == 0;
    if (!add) {
      ASSERT_NO_FATAL_FAILURE(put_held(p));
    }
    if (r.change_code) ut_cpy_fill(p.rec() + pa::kCode, (code + "X").c_str(), 6);
    // The INTERACTIVE PHASE of the operation: add, delete or change.
    set_phase(p.pcb, add ? 1 : r.op == pi_del ? 2 : 7);
    p.pcb->inv.auto_mode = r.auto_mode;
    p.pcb->inv.end_status = 0;
    p.counts();
    g_seen.clear();
    EXPECT_EQ(r.op(p.pcb), r.result);
    EXPECT_EQ(p.pcb->inv.end_status, r.end);
    EXPECT_EQ(seen(), r.order);
    EXPECT_EQ(p.counts(), r.counts);
    EXPECT_EQ(on_file(p), r.stored);
  }
  // The child ran for the changed CODE and for the deletion.
  EXPECT_EQ(rt_testing::type_log(), "setup 2 PCFL INPUT auto 2 cleanup 2 setup 2 PCFL INPUT auto 2 cleanup 2");
}

// A read takes its file's access from the compiled file of its own
// process: two processes of different modules read in turn, and a module
// loaded after another is gone (its blocks where the old ones were, as
// may be), each hold what only its own access asks for.
TEST_F(PiPcf, EachReadTakesItsOwnProcesssCompiledFile) {
  constexpr u16 H = kAoHold | kAoHoldMode;
  auto read_hold = [](rt_testing::pcf_proc &p, const char *code) -> u16 {
    fill(p, code, 1);
    put_rec(p);
    set_phase(p.pcb, 0);
    EXPECT_EQ(pi_read(p.pcb, kAoEqual), 1) << p.pcb->inv.end_status << " " << p.strm()->status;
    const u16 got = p.strm()->options & H;
    if (got != 0) fm_release(p.strm());
    return got;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    rt_testing::pcf_proc only(rt_testing::kPcfaUpdate, kTypeUpdate);
    ASSERT_TRUE(only.opened);
    EXPECT_EQ(read_hold(only, ("OU" + std::to_string(round)).c_str()), 0);
    rt_testing::pcf_proc rw(rt_testing::kPcfaRewrite, kTypeUpdate);
    ASSERT_TRUE(rw.opened);
    const char *order[] = {"rw", "only", "rw", "rw", "only"};
    u32 n = 0;
    for (const char *who : order) {
      SCOPED_TRACE(who);
      const bool is_rw = who[0] == 'r';
      const std::string code = "EA" + std::to_string(round) + std::to_string(n++);
      EXPECT_EQ(read_hold(is_rw ? rw : only, code.c_str()), is_rw ? H : 0);
    }
  }
  u32 n = 0;
  for (const char *name : {rt_testing::kPcfaRewrite, rt_testing::kPcfaUpdate, rt_testing::kPcfaRewrite}) {
    SCOPED_TRACE(name);
    rt_testing::pcf_proc p(name, kTypeUpdate);
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(read_hold(p, ("SQ" + std::to_string(n++)).c_str()), name == rt_testing::kPcfaRewrite ? H : 0);
  }
}

}  // namespace pi_pcf_test
}  // namespace

namespace {
namespace pi_pcf_test {

std::string key_of(const u8 *r) { return text(r, 11); }

// The model's records: code "K" and five digits, number i % 7; every
// fifth record in class 13 (hidden), every seventh in class 12.
struct model_rec {
  std::string key;
  bool readable;
};

TEST_F(PiPcf, ReadsSkipWhatTheUserMayNotReadAgainstAModel) {
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  std::map<std::string, bool> model;
  constexpr u32 kCount = 10000;
  for (u32 i = 0; i < kCount; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "K%05u", static_cast<unsigned>((i * 7919) % kCount));
    const char *cls = i % 5 == 0 ? "0013" : i % 7 == 0 ? "0012" : "    ";
    fill(p, code, i % 7, cls);
    p.strm()->options = 0;
    p.strm()->rec_len = dd_testing::kPcfaLen;
    ASSERT_EQ(fm_write(p.strm()), 1) << i << " " << p.strm()->status;
    model[key_of(p.rec())] = i % 5 != 0;
  }
  rt_testing::pcf_restrict(p.pcb);
  ASSERT_NE(pcb_profile(p.pcb), nullptr);
  set_phase(p.pcb, 3);
  // In order: every readable record once, in key order.
  std::vector<std::string> want, got;
  for (const auto &[k, readable] : model)
    if (readable) want.push_back(k);
  std::memset(p.rec(), 0, 11);
  for (u8 ok = pi_read(p.pcb, kAoFirst); ok == 1; ok = pi_rdnxt(p.pcb, 0)) got.push_back(key_of(p.rec()));
  EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
  EXPECT_EQ(p.strm()->status, kFsEof) << g_seen.size() << " " << (g_seen.empty() ? "" : g_seen[0] + g_seen[1]);
  EXPECT_EQ(got, want);
  // By key, not exact: the first readable record at or after the key;
  // exact: the hidden record is not found.
  u32 checked = 0;
  for (auto it = model.begin(); it != model.end();
       std::advance(it, std::min<long>(97, std::distance(it, model.end())))) {
    std::memcpy(p.rec(), it->first.data(), 11);
    auto next = it;
    while (next != model.end() && !next->second) ++next;
    p.pcb->inv.end_status = 0;
    const u8 ok = pi_read(p.pcb, 0);
    if (next == model.end()) {
      EXPECT_EQ(ok, 0);
    } else {
      EXPECT_EQ(ok, 1) << it->first;
      EXPECT_EQ(key_of(p.rec()), next->first);
    }
    std::memcpy(p.rec(), it->first.data(), 11);
    EXPECT_EQ(pi_read(p.pcb, kAoEqual), it->second ? 1 : 0) << it->first;
    if (!it->second) {
      EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
      EXPECT_EQ(p.strm()->status, kFsNotFound);
    }
    ++checked;
  }
  EXPECT_GT(checked, 100u);
  // Without a profile nothing is hidden.
  pi_free_dprof(p.pcb);
  u32 all = 0;
  for (u8 ok = pi_read(p.pcb, kAoFirst); ok == 1; ok = pi_rdnxt(p.pcb, 0)) ++all;
  EXPECT_EQ(all, kCount);
}

// The class test: four blanks or no class field hide nothing; "0012" is
// bit 4 of byte 1.
TEST_F(PiPcf, TheClassCodeNamesOneBitOfTheProfile) {
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  rt_testing::pcf_restrict(p.pcb);
  u8 *prof = pcb_profile(p.pcb);
  ASSERT_NE(prof, nullptr);
  u8 r[dd_testing::kPcfaLen];
  const struct {
    const char *cls;
    u8 byte1;
    i32 off;
    u8 want;
  } rows[] = {{"    ", 0, pa::kClass, 1},    {"0012", 0x10, pa::kClass, 1}, {"0012", 0xEF, pa::kClass, 0},
              {"0013", 0x10, pa::kClass, 0}, {"0013", 0x20, pa::kClass, 1}, {"0013", 0, -1, 1}};
  for (const auto &c : rows) {
    SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.byte1) + " " + std::to_string(c.off));
    fill(r, "X", 1, c.cls);
    prof[kProfClasses + 1] = c.byte1;
    EXPECT_EQ(pi_chk_acc_secr(p.pcb, r, c.off), c.want);
  }
}

// The hold rule by process type, automatic run, access bits and phase.
TEST(PiPcfHold, TheHoldDecision) {
  constexpr u16 H = 0xc0;
  constexpr u32 kKeep = 7, kEver = 0xFFFFFFFF;
  const struct {
    u8 type, auto_mode, access, phase;
    bool next;
    u16 options;
    u32 wait;
  } rows[] = {
      // pi_read
      {kTypeInput, 0, 15, 7, false, H, kKeep},
      {kTypeInput, 0, 15, 2, false, H, kKeep},
      {kTypeInput, 0, 15, 3, false, 0, kKeep},
      {kTypeInput, 0, 1, 7, false, 0, kKeep},
      {kTypeInput, 1, 1, 3, false, H, kEver},
      {kTypeUpdate, 0, 4, 0, false, H, kKeep},
      {kTypeUpdate, 0, 1, 0, false, 0, kKeep},
      {kTypeInquiry, 0, 15, 7, false, 0, kKeep},
      {kTypeInquiry, 1, 15, 7, false, 0, kKeep},
      {kTypeOutput, 1, 1, 0, false, H, kEver},
      // pi_rdnxt
      {kTypeUpdate, 0, 15, 0, true, 0, 0},
      {kTypeUpdate, 1, 15, 0, true, H, kEver},
      {kTypeAction, 0, 8, 0, true, 0, 0},
      {kTypeOutput, 0, 1, 0, true, 0, 0},
      {kTypeInquiry, 1, 15, 0, true, 0, 0},
      {kTypeInput, 0, 15, 7, true, H, kKeep},
      {kTypeInput, 0, 15, 6, true, 0, kKeep},
      {kTypeInput, 2, 15, 6, true, H, kEver},
      {kTypeMenu, 0, 4, 0, true, H, kKeep},
  };
  PCB pcb{};
  for (const auto &c : rows) {
    SCOPED_TRACE(std::to_string(c.type) + " auto " + std::to_string(c.auto_mode) + " access " +
                 std::to_string(c.access) + " phase " + std::to_string(c.phase) + (c.next ? " next" : " read"));
    pcb.inv.type = c.type;
    pcb.inv.auto_mode = c.auto_mode;
    const pcf_hold h = pcf_hold_rule(&pcb, kAoEqual, kKeep, c.access, c.phase, c.next);
    EXPECT_EQ(h.options, c.options | kAoEqual);
    EXPECT_EQ(h.lock_wait, c.wait);
  }
  // An action or update process whose statements rewrite or delete its
  // primary record reads on with a hold and the stream's lock wait; an
  // output process never.
  auto *m = static_cast<em *>(velt::region_static_alloc(sizeof(em)));
  *m = em{};
  m->pcf_upd = 1;
  pcb.module = m;
  pcb.inv.auto_mode = 0;
  for (const auto &[type, options, wait] :
       {std::tuple<u8, u16, u32>{kTypeUpdate, H, kKeep}, {kTypeAction, H, kKeep}, {kTypeOutput, 0, 0}}) {
    SCOPED_TRACE(std::to_string(type) + " rewriting");
    pcb.inv.type = type;
    const pcf_hold h = pcf_hold_rule(&pcb, kAoEqual, kKeep, 15, 0, true);
    EXPECT_EQ(h.options, options | kAoEqual);
    EXPECT_EQ(h.lock_wait, wait);
  }
}

// The hold rule as the compiled processes read, their access to PCFA as
// compiled: the options each read leaves in the primary stream and its
// lock wait.
TEST_F(PiPcf, TheHoldRuleOfTheCompiledProcesses) {
  constexpr u16 H = kAoHold | kAoHoldMode;
  constexpr u32 kKeep = 7;
  const struct {
    const char *proc;
    u8 type, auto_mode, phase;
    bool next;
    u16 hold;
    u32 wait;
  } rows[] = {
      {rt_testing::kPcfaInput, kTypeInput, 0, 7, false, H, kKeep},
      {rt_testing::kPcfaInput, kTypeInput, 0, 3, false, 0, kKeep},
      {rt_testing::kPcfaInput, kTypeInput, 1, 3, false, H, kWaitForever},
      {rt_testing::kPcfaInput, kTypeInput, 0, 7, true, H, kKeep},
      {rt_testing::kPcfaInput, kTypeInput, 0, 3, true, 0, kKeep},
      // An update process without a REWRITE or DELETE of its primary file
      // only reads it; one that rewrites it holds what its plain read
      // reads.
      {rt_testing::kPcfaUpdate, kTypeUpdate, 0, 0, false, 0, kKeep},
      {rt_testing::kPcfaRewrite, kTypeUpdate, 0, 0, false, H, kKeep},
      {rt_testing::kPcfaUpdate, kTypeUpdate, 1, 0, false, H, kWaitForever},
      {rt_testing::kPcfaUpdate, kTypeUpdate, 0, 0, true, 0, 0},
      {rt_testing::kPcfaUpdate, kTypeUpdate, 1, 0, true, H, kWaitForever},
      {rt_testing::kPcfaInquiry, kTypeInquiry, 0, 7, false, 0, kKeep},
      {rt_testing::kPcfaInquiry, kTypeInquiry, 1, 7, true, 0, 0},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.proc) + " auto " + std::to_string(r.auto_mode) + " phase " + std::to_string(r.phase) +
                 (r.next ? " next" : " read"));
    rt_testing::pcf_proc p(r.proc, r.type);
    ASSERT_TRUE(p.opened);
    fill(p, ("HR" + std::to_string(n++)).c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(put_rec(p));
    set_phase(p.pcb, r.phase);
    p.pcb->inv.auto_mode = r.auto_mode;
    p.strm()->lock_wait = kKeep;
    if (r.next) {
      p.strm()->options = kAoEqual;
      ASSERT_EQ(fm_read(p.strm()), 1);
      pi_rdnxt(p.pcb, 0);
    } else {
      EXPECT_EQ(pi_read(p.pcb, kAoEqual), 1) << p.pcb->inv.end_status << " " << p.strm()->status;
    }
    EXPECT_EQ(p.strm()->options & H, r.hold);
    EXPECT_EQ(p.strm()->lock_wait, r.wait);
    p.pcb->inv.auto_mode = 0;
  }
}

}  // namespace pi_pcf_test
}  // namespace

namespace {
namespace pi_pcf_test {

// The reads' event points: a failing 3 stops before 11; without a
// primary file the reads and an add answer as if nothing were there; a
// primary file that is not open refuses an add, a change and a delete.
TEST_F(PiPcf, ReadEventPointsAndNoPrimaryFile) {
  struct row {
    const char *what;
    const char *txt;
    u8 result;
    u32 end;
    const char *order;
    const char *counts;
  } rows[] = {
      {"read", "", 1, 0, "file 603600, ep 3, ep 11", "3:1 4:0 5:0 11:1 61:0 62:0"},
      {"E3", "E3", 0, 10, "file 603600, ep 3", "3:1 4:0 5:0 11:0 61:0 62:0"},
      {"E11", "E11", 0, 26, "file 603600, ep 3, ep 11", "3:1 4:0 5:0 11:1 61:0 62:0"},
  };
  u32 n = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    rt_testing::pcf_proc p(rt_testing::kPcfaInput);
    ASSERT_TRUE(p.opened);
    fill(p, ("RE" + std::to_string(n++)).c_str(), 5, "    ", r.txt);
    ASSERT_NO_FATAL_FAILURE(put_rec(p));
    p.pcb->inv.end_status = 0;
    p.counts();
    g_seen.clear();
    EXPECT_EQ(pi_read(p.pcb, kAoEqual), r.result);
    EXPECT_EQ(p.pcb->inv.end_status, r.end);
    EXPECT_EQ(seen(), r.order);
    EXPECT_EQ(p.counts(), r.counts);
  }
  rt_testing::pcf_proc p(rt_testing::kPcfpInput);
  ASSERT_TRUE(p.opened);
  arb *kept = p.strm();
  const auto file = p.pcb->pcf_blk;
  p.pcb->pcf_arb = nullptr;
  p.pcb->pcf_blk = nullptr;
  g_seen.clear();
  EXPECT_EQ(pi_rdnxt(p.pcb, 0), 1);
  EXPECT_EQ(pi_read(p.pcb, kAoEqual), 0);
  EXPECT_EQ(p.pcb->inv.end_status, kFsNotFound);
  EXPECT_EQ(pi_write(p.pcb), 1);
  EXPECT_EQ(pi_rewrite(p.pcb), 1);
  EXPECT_EQ(pi_del(p.pcb), 1);
  EXPECT_EQ(seen(), "ep 11, ep 4, ep 5, ep 11, ep 4, ep 11, ep 5, ep 5");
  // A primary file that is there but not open: an add, a change or a
  // delete fails as a file statement on a file without an access block
  // does, after the event points that come before its file step.
  p.pcb->pcf_blk = file;
  const struct {
    const char *what;
    u8 (*op)(PCB *);
    const char *order;
  } ops[] = {
      {"write", pi_write, "ep 11, ep 4"},
      {"rewrite", pi_rewrite, "ep 11, ep 4"},
      {"delete", pi_del, ""},
  };
  for (const auto &o : ops) {
    SCOPED_TRACE(o.what);
    p.pcb->inv.end_status = 0;
    g_seen.clear();
    EXPECT_EQ(o.op(p.pcb), 0);
    EXPECT_EQ(p.pcb->inv.end_status, kIiNotOpen);
    EXPECT_EQ(seen(), o.order);
  }
  p.pcb->pcf_arb = kept;
}

// An add fills the user and both dates in their forms; a change only the
// change stamps.
TEST_F(PiPcf, StampsOfAnAddAndAChange) {
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  fill(p, "S", 1);
  std::memset(p.rec() + pa::kChgOn, 0, 8);
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&now));
  ASSERT_EQ(pi_write(p.pcb), 1) << p.pcb->inv.end_status;
  EXPECT_EQ(text(p.rec() + pa::kUser, 3), "USR");
  EXPECT_EQ(text(p.rec() + pa::kAddOn, 8), today);
  EXPECT_NE(text(p.rec() + pa::kChgOn, 8), std::string(8, '\0'));
  // What the file holds is what was stamped.
  const std::string added = text(p.rec(), dd_testing::kPcfaLen);
  p.strm()->options = kAoEqual | kAoHold | kAoHoldMode;
  ASSERT_EQ(fm_read(p.strm()), 1);
  EXPECT_EQ(text(p.rec(), dd_testing::kPcfaLen), added);
  ut_cpy_fill(com->user_id, "CHG", 3);
  std::memcpy(p.rec() + pa::kAddOn, "19990101", 8);
  std::memset(p.rec() + pa::kChgOn, 0, 8);
  ASSERT_EQ(pi_rewrite(p.pcb), 1) << p.pcb->inv.end_status;
  EXPECT_EQ(text(p.rec() + pa::kUser, 3), "CHG");
  EXPECT_EQ(text(p.rec() + pa::kAddOn, 8), "19990101");
  EXPECT_NE(text(p.rec() + pa::kChgOn, 8), std::string(8, '\0'));
  ut_cpy_fill(com->user_id, "USR", 3);
}

// The delete guard by the count field's type and length, and the flag,
// which refuse only in OPERATIONAL PHASE 2: PCFA's compiled binary count
// of 2 bytes, the twin's packed count of 3, and other types and lengths
// set in the module per row.
TEST_F(PiPcf, TheDeleteGuard) {
  const u8 pd1[3] = {0x00, 0x00, static_cast<u8>(0x10 | (com->pd_0[7] & 0x0F))};
  const u8 pd0[3] = {0x00, 0x00, static_cast<u8>(com->pd_0[7] & 0x0F)};
  constexpr u8 kCompiled = 0xFF;
  struct row {
    const char *what;
    const char *proc;
    u8 type;  // kCompiled: the module's own, which type and len give
    u16 len;
    std::vector<u8> count;
    char flag;
    u8 phase;
    bool refused;
    const char *errs;  // the modules that reported a system error
  } rows[] = {
      {"flag 1, phase 2", rt_testing::kPcfaUpdate, kCompiled, 2, {0, 0}, '1', 2, true, ""},
      {"flag 1, phase 3", rt_testing::kPcfaUpdate, kCompiled, 2, {0, 0}, '1', 3, false, ""},
      {"flag 0, count 0", rt_testing::kPcfaUpdate, kCompiled, 2, {0, 0}, '0', 2, false, ""},
      {"binary 2 bytes", rt_testing::kPcfaUpdate, kCompiled, 2, {0, 1}, '0', 2, true, ""},
      {"binary 2 bytes, phase 3", rt_testing::kPcfaUpdate, kCompiled, 2, {0, 1}, '0', 3, false, ""},
      {"the twin: packed not 0", rt_testing::kPcfpInput, kCompiled, 3, {pd1[0], pd1[1], pd1[2]}, '0', 2, true, ""},
      {"the twin: packed 0", rt_testing::kPcfpInput, kCompiled, 3, {pd0[0], pd0[1], pd0[2]}, '0', 2, false, ""},
      {"binary 1 byte", rt_testing::kPcfaUpdate, ET_BIN, 1, {1}, '0', 2, true, ""},
      {"binary 4 bytes", rt_testing::kPcfaUpdate, ET_BIN, 4, {0, 0, 0, 1}, '0', 2, true, ""},
      {"binary 3 bytes never", rt_testing::kPcfaUpdate, ET_BIN, 3, {1, 1, 1}, '0', 2, false, ""},
      {"packed not 0", rt_testing::kPcfaUpdate, ET_PD, 3, {pd1[0], pd1[1], pd1[2]}, '0', 2, true, ""},
      {"work variable not 0", rt_testing::kPcfaUpdate, ET_PD_VAR, 3, {pd1[0], pd1[1], pd1[2]}, '0', 2, true, ""},
      {"another type", rt_testing::kPcfaUpdate, ET_ALP, 2, {'1', '1'}, '0', 2, false, "pi_pcf;"},
  };
  u32 n = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const bool twin = std::strcmp(r.proc, rt_testing::kPcfpInput) == 0;
    rt_testing::pcf_proc p(r.proc, twin ? kTypeInput : kTypeUpdate);
    ASSERT_TRUE(p.opened);
    fill(p, "DG", ++n);
    p.rec()[pa::kNoDel] = static_cast<u8>(r.flag);
    std::memcpy(p.rec() + pa::kCount, r.count.data(), r.count.size());
    ASSERT_NO_FATAL_FAILURE(put_held(p));
    em *m = p.m;
    if (r.type == kCompiled) {
      EXPECT_EQ(get_u32le(m->spec3), pa::kCount);
      EXPECT_EQ(m->spec3[4], twin ? ET_PD : ET_BIN);
      EXPECT_EQ(get_u16le(m->spec3 + 6), r.len);
    } else {
      m->spec3[4] = r.type;
      put_u16le(m->spec3 + 6, r.len);
    }
    *pdf(p.pcb, pdf::PDF5, pdf::kPdfOperationalPhase) = r.phase;
    p.pcb->inv.end_status = 0;
    g_seen.clear();
    g_errs.clear();
    EXPECT_EQ(pi_del(p.pcb), r.refused ? 0 : 1);
    EXPECT_EQ(g_errs, r.errs);
    if (r.refused) {
      EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
      EXPECT_EQ(p.strm()->status, kPcfDelRefused);
      EXPECT_EQ(seen(), "file 300550");
      // The record stays.
      EXPECT_TRUE(on_file(p));
    } else {
      EXPECT_EQ(seen(), "file 604100, ep 5");
      EXPECT_FALSE(on_file(p));
    }
  }
}

// A rewrite that fails keeps the user's changes in the buffer; the before
// image is the stored record, held again.
TEST_F(PiPcf, AFailedRewriteKeepsTheChanges) {
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  fill(p, "B", 1, "    ", "THE OTHER");
  ASSERT_NO_FATAL_FAILURE(put_rec(p));
  fill(p, "A", 1, "    ", "STORED");
  ASSERT_NO_FATAL_FAILURE(put_rec(p));
  set_phase(p.pcb, 7);
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1);
  const std::string stored = text(p.rec(), dd_testing::kPcfaLen);
  ut_cpy_fill(p.rec() + pa::kCode, "B", 6);
  ut_cpy_fill(p.rec() + pa::kText, "CHANGED", 50);
  const std::string changed = text(p.rec(), dd_testing::kPcfaLen);
  EXPECT_EQ(pi_rewrite(p.pcb), 0);
  EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
  EXPECT_EQ(p.strm()->status, kFsDupKey);
  // The changes stay but for the change stamps.
  EXPECT_EQ(text(p.rec(), pa::kUser), changed.substr(0, pa::kUser));
  EXPECT_EQ(text(p.rec() + pa::kText, 50), changed.substr(pa::kText, 50));
  EXPECT_EQ(text(p.pcb->before_img.get(), dd_testing::kPcfaLen), stored);
  auto *fi = static_cast<fi_blk *>(p.pcb->pcf_blk.get());
  EXPECT_EQ(fi->held.get(), p.strm());
  // The retry with the original key succeeds.
  ut_cpy_fill(p.rec() + pa::kCode, "A", 6);
  EXPECT_EQ(pi_rewrite(p.pcb), 1) << p.strm()->status;
}

// A record read and held through another stream of the file (a scan's)
// is rewritten through that stream, and the primary stream takes its
// status and record id; a deletion goes through it too.
TEST_F(PiPcf, ARewriteThroughAnotherHeldStream) {
  rt_testing::pcf_proc p(rt_testing::kPcfpInput);
  ASSERT_TRUE(p.opened);
  for (const char *code : {"HA", "HB"}) {
    fill(p, code, 1, "    ", "STORED");
    ASSERT_NO_FATAL_FAILURE(put_rec(p));
  }
  arb *scan = FM_ATTACH(p.strm(), fm_fad, com->base_scope);
  ASSERT_NE(scan, nullptr) << p.strm()->status;
  const u16 len = p.strm()->max_len;
  auto *buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len));
  fill_rec(buf, len, "HB", 1, "    ", "");
  scan->rec = buf;
  scan->max_len = len;
  scan->options = kAoEqual | kAoHold | kAoHoldMode;
  ASSERT_EQ(fm_read(scan), 1) << scan->status;
  const std::string rid = text(scan->rec_id.str.get(), scan->rec_id.len);
  // The primary stream stands on another record.
  fill(p, "HA", 1);
  p.strm()->options = kAoEqual;
  ASSERT_EQ(fm_read(p.strm()), 1);
  static_cast<fi_blk *>(p.pcb->pcf_blk.get())->held = scan;
  std::memcpy(p.rec(), buf, len);
  ut_cpy_fill(p.rec() + pa::kText, "THROUGH THE SCAN", 50);
  p.strm()->status = 1;
  ASSERT_EQ(pi_rewrite(p.pcb), 1) << p.pcb->inv.end_status << " " << scan->status;
  EXPECT_EQ(p.strm()->status, scan->status);
  EXPECT_EQ(text(p.pcb->rid.get(), rid.size()), rid);
  fill(p, "HB", 1);
  p.strm()->options = kAoEqual;
  ASSERT_EQ(fm_read(p.strm()), 1);
  EXPECT_EQ(text(p.rec() + pa::kText, 16), "THROUGH THE SCAN");
  fill(p, "HA", 1);
  ASSERT_EQ(fm_read(p.strm()), 1);
  EXPECT_EQ(text(p.rec() + pa::kText, 6), "STORED") << "the primary stream's record is not touched";
  // The deletion of the record the scan holds (the rewrite gave the scan
  // the record buffer).
  EXPECT_EQ(scan->rec.get(), p.rec());
  scan->rec = buf;
  fill_rec(buf, len, "HB", 1, "    ", "");
  scan->options = kAoEqual | kAoHold | kAoHoldMode;
  ASSERT_EQ(fm_read(scan), 1) << scan->status;
  EXPECT_EQ(pi_del(p.pcb), 1) << p.pcb->inv.end_status << " " << p.strm()->status;
  fill(p, "HB", 1);
  EXPECT_FALSE(on_file(p));
  fill(p, "HA", 1);
  EXPECT_TRUE(on_file(p));
  fm_detach(scan);
}

}  // namespace pi_pcf_test
}  // namespace

namespace {
namespace pi_pcf_test {

// Another engine process: velt_pcf running PCFA INPUT's compiled module
// over the record whose key the buffer's first 11 bytes give; its signal
// file under the data root.
std::string signal_file(const char *name) {
  const len_str &root = com->inst_paths[1];
  return std::string(root.str.get(), root.len) + "/" + name + ".signal";
}
std::unique_ptr<velt_test::child> velt_pcf(const std::string &key, u32 times, const char *mode,
                                           const std::string &signal = "-") {
  const len_str &root = com->inst_paths[1];
  return std::make_unique<velt_test::child>(std::vector<std::string>{
      VELT_PCF, std::string(root.str.get(), root.len), rt_testing::kPcfaInput, pc_testing::hex(key.data(), key.size()),
      std::to_string(pa::kCount), std::to_string(times), mode, signal});
}
void give_signal(const std::string &file) { std::ofstream(file) << "go\n"; }

// A key whose packed number has no zero byte.
constexpr u32 kHeldNumber = 123456789;

// While one session holds a record, another's change-phase read answers 0
// with the record's bytes, 32 and 200530; the process drops to the inquire
// phase and event points 3 and 11 run: in a second velt_pcf and in this
// process.
TEST_F(PiPcf, ARecordHeldByAnotherSession) {
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  fill(p, "H", kHeldNumber, "    ", "HELD TEXT");
  ASSERT_NO_FATAL_FAILURE(put_rec(p));
  const std::string stored = text(p.rec(), dd_testing::kPcfaLen);
  const std::string signal = signal_file("held");
  auto holder = velt_pcf(stored.substr(0, 11), 1, "hold", signal);
  EXPECT_EQ(holder->read_line(), "read 1 0 0");
  ASSERT_EQ(holder->read_line(), "held");
  auto reader = velt_pcf(stored.substr(0, 11), 1, "read");
  EXPECT_EQ(reader->read_line(), "read 0 32 200530");
  EXPECT_EQ(reader->read_line(), "phase 3");
  EXPECT_EQ(reader->read_line(), "ep3 1 ep11 1");
  EXPECT_EQ(reader->read_line(), "rec " + pc_testing::hex(stored.data(), stored.size()));
  EXPECT_EQ(reader->read_line(), "done 1");
  fill(p, "H", kHeldNumber);
  set_phase(p.pcb, 7);
  p.counts();
  g_seen.clear();
  EXPECT_EQ(pi_read(p.pcb, kAoEqual), 0);
  EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
  EXPECT_EQ(p.strm()->status, kFsHeldElsewhere);
  EXPECT_EQ(text(p.rec(), dd_testing::kPcfaLen), stored);
  EXPECT_EQ(*pdf(p.pcb, pdf::PDF6, pdf::kPdfInteractivePhase), 3);
  EXPECT_EQ(seen(), "file 603600, ep 3, ep 11");
  EXPECT_EQ(p.counts(), "3:1 4:0 5:0 11:1 61:0 62:0");
  give_signal(signal);
  EXPECT_EQ(holder->read_line(), "rewrite 1 0 0");
  EXPECT_EQ(holder->read_line(), "released");
  EXPECT_EQ(holder->read_line(), "done 1");
}

// An update process that rewrites its primary file has the change access
// its REWRITE gives it: its plain read holds the record, and another
// session's change-phase read is refused until the hold goes.
TEST_F(PiPcf, AnUpdateProcessHoldsTheRecordItWillRewrite) {
  rt_testing::pcf_proc p(rt_testing::kPcfaRewrite, kTypeUpdate);
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(reinterpret_cast<const FDB *>(p.pcf_fi->cfi.get())->access, 5) << "read (1) and change (4)";
  fill(p, "W", kHeldNumber, "    ", "UPDATED");
  ASSERT_NO_FATAL_FAILURE(put_rec(p));
  const std::string key = text(p.rec(), 11);
  fill(p, "W", kHeldNumber);
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1) << p.pcb->inv.end_status << " " << p.strm()->status;
  EXPECT_EQ(p.strm()->options & (kAoHold | kAoHoldMode), kAoHold | kAoHoldMode);
  auto refused = velt_pcf(key, 1, "read");
  EXPECT_EQ(refused->read_line(), "read 0 32 200530");
  ASSERT_TRUE(fm_release(p.strm())) << p.strm()->status;
  auto reader = velt_pcf(key, 1, "read");
  EXPECT_EQ(reader->read_line(), "read 1 0 0");
}

// An exact read of a record the user may not read does not keep it held:
// another session can hold it at once.
TEST_F(PiPcf, AnUnreadableRecordIsNotKeptHeld) {
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  fill(p, "U", kHeldNumber, "0013");
  ASSERT_NO_FATAL_FAILURE(put_rec(p));
  const std::string key = text(p.rec(), 11);
  rt_testing::pcf_restrict(p.pcb);
  set_phase(p.pcb, 7);
  EXPECT_EQ(pi_read(p.pcb, kAoEqual), 0);
  EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
  EXPECT_EQ(p.strm()->status, kFsNotFound);
  const std::string signal = signal_file("unreadable");
  auto other = velt_pcf(key, 1, "hold", signal);
  EXPECT_EQ(other->read_line(), "read 1 0 0");
  EXPECT_EQ(other->read_line(), "held");
  give_signal(signal);
  EXPECT_EQ(other->read_line(), "rewrite 1 0 0");
}

// Three automatic runs add 1 twenty times each to one record's counter,
// each waiting for the others' holds: no update is lost.
TEST_F(PiPcf, AutomaticRunsLoseNoUpdate) {
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  fill(p, "I", kHeldNumber);
  ASSERT_NO_FATAL_FAILURE(put_rec(p));
  const std::string key = text(p.rec(), 11);
  // A first run compiles and saves the module, which the three then load.
  EXPECT_EQ(velt_pcf(key, 0, "auto")->read_line(), "done 1");
  std::vector<std::unique_ptr<velt_test::child>> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(velt_pcf(key, 20, "auto"));
  for (auto &r : runs) {
    u32 ok = 0;
    std::string line = r->read_line();
    for (; !line.empty() && line.rfind("done", 0) != 0; line = r->read_line())
      if (line == "read 1 0 0" || line == "rewrite 1 0 0") ++ok;
    EXPECT_EQ(ok, 40u);
    EXPECT_EQ(line, "done 1");
  }
  std::memcpy(p.rec(), key.data(), key.size());
  p.strm()->options = kAoEqual;
  ASSERT_EQ(fm_read(p.strm()), 1);
  EXPECT_EQ(get_u16le(p.rec() + pa::kCount), 60);
}

}  // namespace pi_pcf_test
}  // namespace

namespace {
namespace pi_pcf_test {

// The field lines of a PCFA record as added or deleted: every
// occurrence of every field, values as displayed.
std::vector<std::string> field_lines(const std::string &user, const std::vector<std::string> &occ,
                                     const std::string &dates, const std::string &txt40) {
  auto line = [](const char *name, int o, const std::string &v) {
    std::string n(name);
    n.resize(30, ' ');
    std::string l = "255|   |" + n + "|" + std::to_string(o) + "|" + std::string(40, ' ') + "|" + v;
    while (l.back() == ' ') l.pop_back();
    return l;
  };
  std::vector<std::string> out = {
      line("PA CODE", 0, "AB"),  line("PA NUMBER", 0, " 12"),        line("PA CLASS", 0, ""),
      line("PA USER", 0, user),  line("PA CHG ON", 0, dates + " T"), line("PA ADD ON", 0, dates),
      line("PA NO DEL", 0, "N"), line("PA COUNT", 0, " 0")};
  for (int j = 0; j < 5; ++j) out.push_back(line("PA OCC", j + 1, occ[j]));
  out.push_back(line("PA TEXT", 0, txt40));
  out.push_back(line("PA AMOUNT", 0, " 0"));
  out.push_back(line("PA GROUP", 0, ""));
  return out;
}

// The record line: kind, application, file and the key text.
std::string record_line(int kind, const std::string &key) {
  std::string l = std::to_string(kind) + "|FST|PCFA" + std::string(26, ' ') + "|0|" + key;
  l.resize(l.size() + 40 - key.size(), ' ');
  l += "|";
  while (l.back() == ' ') l.pop_back();
  return l;
}

// Golden log records of an add, a change of occurrences 2 and 4, a
// rewrite that changes nothing and a delete.
TEST_F(PiPcf, TheModificationLog) {
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  rt_testing::pcf_log m(p);
  ASSERT_NE(m.log, nullptr);
  ASSERT_NE(p.pcb->elem_arb.get(), nullptr);
  const std::string txt = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmn";
  fill(p, "AB", 12, "    ", txt.c_str());
  std::vector<std::string> occ = {"O1", "O2", "O3", "O4", "O5"};
  for (int j = 0; j < 5; ++j) ut_cpy_fill(p.rec() + pa::kOcc + 4 * j, occ[j].c_str(), 4);
  char day[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(day, sizeof day, "%m/%d/%Y", std::localtime(&now));
  // The dates at their display width: the change stamp with its time of
  // day (h:m:s.th, without leading zeros), which the lines compared give
  // as "T".
  const std::string dates = day;
  const auto dated = [](std::vector<std::string> lines) {
    for (std::string &l : lines)
      if (const size_t v = l.rfind('|') + 1; l.find("|PA CHG ON ") != std::string::npos && l.size() > v + 11 &&
                                             l[v + 10] == ' ' && l.find(':', v + 11) != std::string::npos)
        l = l.substr(0, v + 11) + "T";
    return lines;
  };
  ASSERT_EQ(pi_write(p.pcb), 1) << p.pcb->inv.end_status;
  std::vector<std::string> want = {record_line(1, "AB  12")};
  for (const std::string &l : field_lines("USR", occ, dates, txt.substr(0, 40))) want.push_back(l);
  EXPECT_EQ(dated(m.take()), want);
  // The change-date stamp set aside for the two rewrites: with the clock
  // past the add's moment it would be a changed field of its own.
  u8 date_chg[4];
  std::memcpy(date_chg, p.m->date_chg, 4);
  put_u32le(p.m->date_chg, 0xFFFFFFFF);
  // A change of occurrences 2 and 4: old and new values.
  set_phase(p.pcb, 7);
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1);
  ut_cpy_fill(p.rec() + pa::kOcc + 4, "N2", 4);
  ut_cpy_fill(p.rec() + pa::kOcc + 12, "N4", 4);
  ASSERT_EQ(pi_rewrite(p.pcb), 1) << p.pcb->inv.end_status;
  auto chg = [](int o, const std::string &old, const std::string &now_v) {
    std::string n = "PA OCC";
    n.resize(30, ' ');
    std::string o40 = old;
    o40.resize(40, ' ');
    return "255|   |" + n + "|" + std::to_string(o) + "|" + o40 + "|" + now_v;
  };
  EXPECT_EQ(m.take(), (std::vector<std::string>{record_line(4, "AB  12"), chg(2, "O2", "N2"), chg(4, "O4", "N4")}));
  // Nothing changed: no record at all.
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1);
  ASSERT_EQ(pi_rewrite(p.pcb), 1);
  EXPECT_EQ(m.take(), std::vector<std::string>{});
  std::memcpy(p.m->date_chg, date_chg, 4);
  // A delete logs the record as read, once it is gone.
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1);
  ASSERT_EQ(pi_del(p.pcb), 1);
  occ[1] = "N2";
  occ[3] = "N4";
  want = {record_line(2, "AB  12")};
  for (const std::string &l : field_lines("USR", occ, dates, txt.substr(0, 40))) want.push_back(l);
  EXPECT_EQ(dated(m.take()), want);
  // A delete that fails logs nothing.
  EXPECT_EQ(pi_del(p.pcb), 0);
  EXPECT_EQ(m.take(), std::vector<std::string>{});
}

// The key text: one blank after each segment's text, only whole
// segments, complete once no column is left.
TEST_F(PiPcf, TheKeyTextHoldsWholeSegments) {
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_TRUE(p.opened);
  pcf_delem(p.pcb);
  auto *fdb = reinterpret_cast<FDB *>(
      const_cast<u8 *>(pi_get_cfi(p.m, static_cast<fi_blk *>(p.pcb->pcf_blk.get())->cfi.get())));
  KDB *kdb = fdb->kdb.get();
  const SDB code{1, pa::kCode, 6, kStAlpha, ' '}, cls{3, pa::kClass, 4, kStAlpha, ' '},
      text50{10, pa::kText, 50, kStAlpha, ' '}, occ1{9, pa::kOcc, 4, kStAlpha, ' '};
  const struct {
    const char *what;
    std::vector<SDB> segs;
    const char *want;
  } rows[] = {
      {"padded code, then a class", {code, cls}, "AB WXYZ"},
      {"a segment wider than the text", {text50, code}, ""},
      {"one that does not fit ends the text", {occ1, text50, code}, "O1"},
      {"39 columns and the blank fill the text",
       {cls, cls, cls, cls, cls, cls, cls, cls, code},
       "WXYZ WXYZ WXYZ WXYZ WXYZ WXYZ WXYZ WXYZ"},
  };
  u8 rec[dd_testing::kPcfaLen];
  fill(rec, "AB", 12, "WXYZ", "LONG TEXT");
  ut_cpy_fill(rec + pa::kOcc, "O1", 4);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    auto *segs = static_cast<SDB *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(r.segs.size() * sizeof(SDB))));
    std::memcpy(segs, r.segs.data(), r.segs.size() * sizeof(SDB));
    kdb[0].sdb = segs;
    kdb[0].seg_cnt = static_cast<u8>(r.segs.size());
    char out[40];
    ASSERT_TRUE(pcf_key_text(p.pcb, rec, out));
    std::string want(r.want);
    want.resize(40, ' ');
    EXPECT_EQ(std::string(out, 40), want);
  }
}

}  // namespace pi_pcf_test
}  // namespace
