// The record operations' part of the runtime's test kit: FST's PCFA, PCFL
// and PCFP (dict/testing/dd_pcf_files.h) with their record images seeded,
// a security profile on file, and compiled processes on them whose event
// points count their runs and raise an error on request, loaded with their
// files open.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "dict/testing/dd_query.h"
#include "dict/testing/dd_screen.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_img.h"
#include "interp/testing/ii_testing_ld.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_mlog.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_exec.h"
#include "runtime/testing/rt_testing_shr.h"
#include "wm/wm.h"

namespace rt_testing {

// The compiled fixture processes of TST:
//   PCFA INPUT    input on PCFA; frame 1/1 has child 1, PCFL INPUT,
//                 cascaded on a change (mode 3) and a deletion, its
//                 constraint PL CODE from PA CODE (entry flag set)
//   PCFL INPUT    input on PCFL
//   PCFA UPDATE   update on PCFA
//   PCFA REWRITE  update on PCFA whose event point 6 rewrites its record
//   PCFA INQUIRY  inquiry on PCFA
//   PCFP INPUT    input on PCFP, the packed-count twin
// Every one adds, changes and deletes. At each of the event points 3, 4,
// 5, 11 (and the child's 61 and 62) the process adds 1 to the event
// point's counter (pcf_counters) and, on PCFA and PCFP, raises an ERROR
// when the record's TEXT reads "E" and the event point's number.
inline constexpr const char *kPcfaInput = "PCFA INPUT", *kPcflInput = "PCFL INPUT", *kPcfaUpdate = "PCFA UPDATE",
                            *kPcfaRewrite = "PCFA REWRITE", *kPcfaInquiry = "PCFA INQUIRY", *kPcfpInput = "PCFP INPUT";
// The security profile on file: class 12 allowed, 13 (and every other)
// not, for database DB1.
inline constexpr const char *kPcfProfile = "PCFPROF";

// The event points that count, with their counters (0LA binary work
// variables).
struct pcf_counter {
  u8 ep;
  const char *var;
};
inline constexpr pcf_counter kPcfCounters[] = {{3, "CI"}, {4, "DI"}, {5, "EI"}, {11, "KI"}, {61, "XI"}, {62, "YI"}};

// The code of an event point: the count, and with a text field the error
// when it reads "E<ep>". A child's event point belongs to child 1 of frame
// 1/1.
inline std::vector<sc_testing::stmt> pcf_ep_code(u8 type, const char *name, u8 ep, const char *var,
                                                 const char *text_field) {
  constexpr u16 kVIf = 38;
  auto mine = [&](sc_testing::stmt s) {
    s.owner(type, name).ep(ep);
    if (ep >= 61) s.keys(1, "  ", "   ").ctx(1, 0, 0, 1);
    return s;
  };
  std::vector<sc_testing::stmt> out;
  const sc_testing::stmt count = mine(sc_testing::calc_stmt(var, (std::string(var) + "+1").c_str()));
  out.push_back(sc_testing::header_of(count));
  out.push_back(count);
  if (text_field != nullptr) {
    const std::string e = "E" + std::to_string(ep);
    sc_testing::stmt cmp = mine(sc_testing::stmt(kVIf));
    cmp.ref(0, "FST", text_field).lit(30, e.c_str()).raw(60, {1});
    out.push_back(cmp);
    sc_testing::stmt err(ii_testing::kVError, "T    ");
    err.text(0, e.c_str(), dstmt::kOpsLen);
    out.push_back(mine(err));
  }
  return out;
}

// A process of TST of the type on FST's file (add, change and delete
// allowed) with the counting code at 3, 4, 5 and 11 (the error test on
// text_field, none when null). The patch is applied last.
inline void pcf_define(const char *name, u8 type = velt::kTypeInput, const char *file = "PCFA",
                       const char *text_field = "PA TEXT", const pc_procs::patch &more = {}) {
  using pc_procs::operator+;
  const pc_procs::patch p =
      pc_procs::pcf("FST", file) +
      pc_procs::patch{{velt::dproc::kAddOk, "1"}, {velt::dproc::kChgOk, "1"}, {velt::dproc::kDelOk, "1"}} + more;
  (void)pl_testing::process(type, name, 9000, p);
  std::vector<sc_testing::stmt> all;
  for (const pcf_counter &c : kPcfCounters) {
    if (c.ep >= 61) continue;
    for (const sc_testing::stmt &s : pcf_ep_code(type, name, c.ep, c.var, text_field)) all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

// PCFA INPUT's frame, its child and the child's constraint and code.
inline void pcf_define_family() {
  using dd_screen::byte;
  using dd_screen::le32;
  using pc_procs::operator+;
  const u8 t = velt::kTypeInput;
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {pc_procs::frame(t, kPcfaInput, 1, 1)}));
  // Change cascade 3 (design byte 0x52), delete cascade "1" (0x73).
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHILD", {dd_query::child(dd_screen::owner{t, kPcfaInput, 1, 1, 0}, 0, 1, t,
                                                                  "TST", kPcflInput, {{0x52, byte(3)}, {0x73, "1"}})}));
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("SELECT", {dd_query::select(t, kPcfaInput, 1, "FST", "PL CODE", "",
                                                dd_query::second_field("FST", "PA CODE") +
                                                    pc_procs::patch{{0x20, le32(1)}, {0x28, le32(1)}, {0x30, "1"}})}));
  std::vector<sc_testing::stmt> all;
  for (const pcf_counter &c : kPcfCounters)
    if (c.ep >= 61)
      for (const sc_testing::stmt &s : pcf_ep_code(t, kPcfaInput, c.ep, c.var, "PA TEXT")) all.push_back(s);
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

// The kit, FST's files and the record images of PCFA, PCFL and PCFP; the
// run's user "USR" in database DB1 (no profile of its own); the profile
// PCFPROF on file; the fixture processes; every type's routines
// recorders.
inline void pcf_start() {
  using namespace velt;
  ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
  ASSERT_NO_FATAL_FAILURE(dd_testing::pcf_files());
  std::vector<sc_testing::stmt> all;
  for (const char *f : {"PCFA", "PCFL", "PCFP"})
    all.push_back(ii_testing_fi::fst(sc_testing::kVOpen, f, {' ', 0}).ep(1));
  ASSERT_NO_FATAL_FAILURE(ii_testing::define("PCFSEED", all, 9000));
  using pc_procs::operator+;
  pc_procs::patch stamps{{velt::dproc::kSave, "1"},
                         {velt::dproc::kFileStamp, pc_procs::le32(9000) + pc_procs::le32(1)},
                         {velt::dproc::kModStamp, pc_procs::le32(9000) + pc_procs::le32(2)}};
  pc_run::built seed = pc_run::build(pc_procs::proc(6, "PCFSEED", stamps));
  ASSERT_TRUE(seed.ok) << seed.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
  // On file too, for the other engine processes of the tests.
  ASSERT_NO_FATAL_FAILURE(pl_testing::write_initials(seed.m));
  ASSERT_TRUE(velt::wm_state_init());
  // As the program's start-up does: a scope's end releases its windows and
  // surfaces (an invocation's own two among them).
  velt::wm_scope_register();
  ut_cpy_fill(com->user_id, "USR", 3);
  pi_init();
  com->user_rec = blank_rec(kUserLen, {{0, "USR"}, {153, "DB1"}});
  std::memcpy(com->db_id, "DB1", 3);
  arb *ddb = open_sa("DATABASE", INIT_DDB_FDB);
  ASSERT_NE(ddb, nullptr);
  ASSERT_TRUE(put(ddb, blank_rec(kDatabaseLen, {{0, "DB1"}, {3, "TST"}, {6, "00"}}), kDatabaseLen));
  sa_files sa;
  ASSERT_TRUE(sa.add_profile(kPcfProfile, "DB1", {12}));
  ASSERT_NO_FATAL_FAILURE(pcf_define(kPcfaInput));
  ASSERT_NO_FATAL_FAILURE(pcf_define_family());
  ASSERT_NO_FATAL_FAILURE(pcf_define(kPcflInput, kTypeInput, "PCFL", nullptr));
  ASSERT_NO_FATAL_FAILURE(pcf_define(kPcfaUpdate, kTypeUpdate));
  ASSERT_NO_FATAL_FAILURE(pcf_define(kPcfaRewrite, kTypeUpdate));
  {
    sc_testing::stmt rw = ii_testing_fi::fst(sc_testing::kVRewrite, "PCFA", {0});
    rw.owner(kTypeUpdate, kPcfaRewrite).ep(6);
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({sc_testing::header_of(rw), rw}));
  }
  ASSERT_NO_FATAL_FAILURE(pcf_define(kPcfaInquiry, kTypeInquiry));
  ASSERT_NO_FATAL_FAILURE(pcf_define(kPcfpInput, kTypeInput, "PCFP", "PP TEXT"));
  record_all_types();
}

// The submit road's processes (dd_testing::pcf_submit_files, which this
// writes):
//   PCFS INPUT  input on PCFA, the parent; its module holds the four SU
//               work fields (event point 1 sets each to itself) and opens
//               SHKEPT (rt_testing_shr.h), a scoped temporary file
//   PCFS SUB    the subroutine it submits; event point 1 creates PCFO and
//               writes a record of its SU values (PO TMP as the record
//               image leaves it), then one for each record of SHKEPT
//               (PO TMP its SK VAL)
inline constexpr const char *kPcfsInput = "PCFS INPUT", *kPcfsSub = "PCFS SUB";
inline constexpr const char *kPcfsFields[][2] = {
    {"PO PASS", "SU PASS"}, {"PO PD", "SU PD"}, {"PO BIN", "SU BIN"}, {"PO TEXT", "SU TEXT"}};
inline void pcf_define_submit() {
  ASSERT_NO_FATAL_FAILURE(dd_testing::pcf_submit_files());
  ASSERT_NO_FATAL_FAILURE(rt_shr::kept_file());
  const pl_testing::bytes dp = pl_testing::process(velt::kTypeInput, kPcfsInput, 9000, pc_procs::pcf("FST", "PCFA"));
  const pl_testing::bytes dc =
      pl_testing::process(velt::kTypeSubr, kPcfsSub, 9000, {{velt::dproc::kShrData, pc_procs::byte(0)}});
  std::vector<sc_testing::stmt> parent, child;
  for (const auto &f : kPcfsFields) {
    sc_testing::stmt s(ii_ld_testing::kVSet);
    parent.push_back(s.ref(0, "TST", f[1]).ref(30, "TST", f[1]));
  }
  parent.push_back(rt_shr::kept_stmts()[0]);
  child.push_back(ii_testing_fi::fst(sc_testing::kVCreate, "PCFO", {'1', 0}));
  for (const auto &f : kPcfsFields) {
    sc_testing::stmt s(ii_ld_testing::kVSet);
    child.push_back(s.ref(0, "FST", f[0]).ref(30, "TST", f[1]));
  }
  child.push_back(ii_testing_fi::fst(sc_testing::kVWrite, "PCFO", {0}));
  const std::vector<sc_testing::stmt> kept = rt_shr::kept_stmts();
  child.push_back(kept[0]);
  child.push_back(kept[1]);
  sc_testing::stmt tmp(ii_ld_testing::kVSet);
  child.push_back(tmp.ref(0, "FST", "PO TMP").ref(30, "TST", "SK VAL"));
  child.push_back(ii_testing_fi::fst(sc_testing::kVWrite, "PCFO", {0}));
  child.push_back(kept[2]);
  std::vector<sc_testing::stmt> all;
  for (auto [type, name, list] :
       {std::tuple{velt::kTypeInput, kPcfsInput, &parent}, std::tuple{velt::kTypeSubr, kPcfsSub, &child}}) {
    for (sc_testing::stmt &s : *list) {
      s.owner(type, name).ep(1);
      if (&s == &list->front()) all.push_back(sc_testing::header_of(s));
      all.push_back(s);
    }
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
  // Their record images, on file for the other engine processes.
  for (const pl_testing::bytes *d : {&dp, &dc}) {
    pc_run::built b = pc_run::build(*d);
    ASSERT_TRUE(b.ok) << b.errs;
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(b.m));
    ASSERT_NO_FATAL_FAILURE(pl_testing::write_initials(b.m));
  }
}

// The profile PCFPROF of DB1, read from its file, as the PCB's.
inline void pcf_restrict(PCB *pcb) {
  std::string id(kPcfProfile);
  id.resize(30, ' ');
  velt::pi_attach_dprof(pcb, id.c_str(), "DB1");
}

// The loaded process of the type (input unless said), its files
// opened as a starting process opens them (the primary file created when
// missing): its primary stream, record buffer and before
// image, and its children's table.
struct pcf_proc : ii_testing::process {
  explicit pcf_proc(const char *name, u8 type = velt::kTypeInput) : ii_testing::process(name) {
    using namespace velt;
    pcb->inv.type = type;
    if (load() != 1) {
      ADD_FAILURE() << name << " does not load: " << pcb->inv.end_status;
      return;
    }
    ii_testing_fi::fill(*this);
    pcb->pool = mm_generic_pool();
    u8 key[cfi_rec::kLen];
    std::memset(key, ' ', sizeof key);
    std::memcpy(key + cfi_rec::kAp, m->pcf_ap, 3);
    std::memcpy(key + cfi_rec::kFile, m->pcf_file, 8);
    const u8 *cfi = pi_get_cfi(m, key);
    if (cfi == nullptr) {
      ADD_FAILURE() << name << " has no primary file";
      return;
    }
    auto *fi = static_cast<fi_blk *>(from_off(*static_cast<u32 *>(from_off(get_u32le(cfi + cfi_rec::kCtlIra)))));
    fi->open_mode = 2;
    pcf_fi = fi;
    const u32 end = MARK(
        kMarkNested, +[](PCB *p) { pi_open_fi(p); }, pcb, ut_cleanup);
    if (end != kEndNormal || pcb->pcf_arb.get() == nullptr) {
      ADD_FAILURE() << name << " does not open its primary file: " << end;
      return;
    }
    children();
    opened = true;
  }
  // The primary file is closed, so that the next process opens it afresh.
  ~pcf_proc() {
    if (pcf_fi != nullptr && pcf_fi->fi_arb.get() != nullptr) FM_CLOSE(pcf_fi->fi_arb.get(), 0);
  }
  pcf_proc(const pcf_proc &) = delete;
  pcf_proc &operator=(const pcf_proc &) = delete;
  arb *strm() const { return pcb->pcf_arb.get(); }
  u8 *rec() const { return pcb->pcf_arb->rec.get(); }
  u8 *pdf(u8 r) const { return velt::pcb_pdf(pcb, r, 1); }
  // How many times the event point's code ran (0 for a process without
  // the event point's code).
  u32 count(u8 ep) {
    for (const pcf_counter &c : kPcfCounters)
      if (c.ep == ep) {
        const u8 *v = field("0LA", c.var);
        return v != nullptr ? velt::get_u32le(v) : 0;
      }
    return 0;
  }
  // "ep:count" of every counter, blank-separated; the counters then start
  // again from 0.
  std::string counts() {
    std::string out;
    for (const pcf_counter &c : kPcfCounters) {
      out += (out.empty() ? "" : " ") + std::to_string(c.ep) + ":" + std::to_string(count(c.ep));
      if (u8 *v = field("0LA", c.var)) velt::put_u32le(v, 0);
    }
    return out;
  }
  bool opened = false;
  fi_blk *pcf_fi = nullptr;

 private:
  // The children's table, as the PCB's set-up builds it.
  void children() {
    using namespace velt;
    const u32 n = m->chld_cnt;
    if (n == 0) return;
    auto *kids = static_cast<chld_ent *>(MM_ALLOC(mm_generic_pool(), (n + 2) * sizeof(chld_ent)));
    std::memset(static_cast<void *>(kids), 0, (n + 2) * sizeof(chld_ent));
    arb *a = m->sub[kEmCchld].get();
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    if (fm_start(a) != 0)
      while (u8 *r = fm_rdnxt_fast(a, 0))
        if (const u32 num = get_u32le(r + cchld_rec::kNum); num != 0 && num <= n) kids[num].chld = r;
    pcb->arrays[kArrChildren] = to_off(kids);
  }
};

// The process logs into a STDMLOG of its own (its log target); its
// records as text, the kind and occurrence bytes as numbers.
struct pcf_log {
  arb *log = nullptr;
  explicit pcf_log(pcf_proc &p) {
    FDB fdb;
    INIT_MLOG_FDB(&fdb, com->level);
    if (!FM_CREATE(&fdb, com->base_scope, 50, kFoCreateOpen, 0x0F, 0x0F)) {
      ADD_FAILURE() << "STDMLOG " << fdb.status;
      return;
    }
    log = fdb.fi_arb.get();
    p.pcb->mlog_owner = p.pcb;
    p.pcb->mlog_arb = log;
    pcf_delem(p.pcb);
  }
  // The records written since the last call: "kind|ap|name|occ|old|new",
  // trailing blanks dropped.
  std::vector<std::string> take() {
    using namespace velt;
    std::vector<std::string> out;
    auto *buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kMlogLen));
    log->rec = buf;
    log->max_len = kMlogLen;
    log->options = kAoFirst;
    auto text = [&](u32 off, u32 n) { return std::string(reinterpret_cast<const char *>(buf + off), n); };
    for (u8 ok = fm_read(log); ok; ok = fm_rdnxt(log)) {
      std::string line = std::to_string(buf[kMlogKind]) + "|" + text(kMlogAp, 3) + "|" + text(kMlogName, 30) + "|" +
                         std::to_string(buf[kMlogOcc]) + "|" + text(kMlogOld, 40) + "|" + text(kMlogNew, 40);
      while (line.back() == ' ') line.pop_back();
      out.push_back(line);
      log->options = 0;
    }
    mm_free(buf);
    out.erase(out.begin(), out.begin() + static_cast<long>(std::min(taken, out.size())));
    taken += out.size();
    return out;
  }
  size_t taken = 0;
};

}  // namespace rt_testing
