// The frame processor's start-up: the ENTRY, HELP and HELPOPT files, the
// service and hook invocations, VELT_SCAN_PROC and VELT_DISABLE_DYNAKEYS,
// and the after-child hook under VELT_ZOBTERM. Each test is a process of
// its own (the start-up runs once a run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "interp/ii_err.h"
#include "process/testing/pl_testing.h"
#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"
#include "runtime/start.h"
#include "runtime/testing/rt_testing.h"

namespace {
namespace fp_init_test {

using namespace velt;

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// Process type, application, version, name, kind, backup allowed.
std::string inv(const invoc &v) {
  return std::to_string(v.type) + " " + text(v.ap, 3) + " " + text(v.ver, 2) + " " + text(v.name, 30) + " " +
         std::to_string(v.kind) + " " + std::to_string(v.query_opt);
}
std::string pad(const char *s) {
  std::string t(s);
  t.resize(30, ' ');
  return t;
}

class FpInit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pt_kit::start()); }
};

// The three files as their constructors describe them: memory files of
// 0LA, version "00", ENTRY and HELP by record number, HELPOPT keyed on its
// first byte; ENTRY's record 1 is 940 blanks.
TEST_F(FpInit, TheWorkFilesAreMadeAsTheirConstructorsDescribeThem) {
  FDB entry{}, help{}, opt{};
  KDB kdb{};
  SDB sdb{};
  INIT_ENTRY_FDB(&entry);
  INIT_HELP_ITM_FDB(&help);
  INIT_HELP_OPT_FDB(&opt, &kdb, &sdb);
  const struct row {
    const FDB *f;
    const char *file;
    u16 len;
    u8 org, keys;
  } rows[] = {{&entry, "ENTRY   ", 940, kOrgRelative, 0},
              {&help, "HELP    ", 1424, kOrgRelative, 0},
              {&opt, "HELPOPT ", 35, kOrgKeyed, 1}};
  for (const row &r : rows) {
    EXPECT_EQ(r.f->fi_class, kClassMemory) << r.file;
    EXPECT_EQ(r.f->rec_len, r.len) << r.file;
    EXPECT_EQ(r.f->var_len, 0) << r.file;
    EXPECT_EQ(r.f->org, r.org) << r.file;
    EXPECT_EQ(r.f->key_cnt, r.keys) << r.file;
    EXPECT_EQ(text(r.f->path.app, 3) + text(r.f->path.ver, 2) + text(r.f->path.file, 8), std::string("0LA00") + r.file);
  }
  EXPECT_EQ(opt.kdb.get(), &kdb);
  EXPECT_EQ(kdb.key_num, 0);
  EXPECT_EQ(kdb.dir, '+');
  EXPECT_EQ(kdb.seg_cnt, 1);
  EXPECT_EQ(sdb.fld_num, 1);
  EXPECT_EQ(sdb.offset, 0);
  EXPECT_EQ(sdb.length, 1);
  EXPECT_EQ(sdb.type, kStBinary);
  EXPECT_EQ(sdb.order, '+');

  // A file that cannot be made (a memory driver whose creates fail) is
  // reported, and its block stays null.
  const fms_fn *memory = fms_driver(kClassMemory);
  static fms_fn failing;
  failing = *memory;
  failing.create = [](arb *f, STRM *) -> u8 {
    f->status = 200210;
    return 0;
  };
  fms_bind(kClassMemory, &failing);
  fp_init();
  fms_bind(kClassMemory, memory);
  ASSERT_EQ(pt_kit::sys_errors.size(), 3u);
  EXPECT_NE(pt_kit::sys_errors[0].find("can't create ENTRY file"), std::string::npos) << pt_kit::sys_errors[0];
  EXPECT_NE(pt_kit::sys_errors[1].find("can't create HELP file"), std::string::npos) << pt_kit::sys_errors[1];
  EXPECT_NE(pt_kit::sys_errors[2].find("can't create HELPOPT file"), std::string::npos) << pt_kit::sys_errors[2];
  EXPECT_EQ(fp_entry_arb, nullptr);
  EXPECT_EQ(fp_help_arb, nullptr);
  EXPECT_EQ(fp_helpopt_arb, nullptr);
  pt_kit::sys_errors.clear();

  unsetenv("VELT_DISABLE_DYNAKEYS");
  unsetenv("VELT_SCAN_PROC");
  fp_init();
  EXPECT_TRUE(pt_kit::sys_errors.empty()) << pt_kit::sys_errors[0];
  ASSERT_NE(fp_entry_arb, nullptr);
  ASSERT_NE(fp_help_arb, nullptr);
  ASSERT_NE(fp_helpopt_arb, nullptr);
  EXPECT_EQ(fp_helpopt_arb->max_len, 35);
  arb *a = fp_entry_arb;
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 940));
  std::memset(rec, 0, 940);
  a->rec = rec;
  a->max_len = 940;
  a->rrn = 1;
  a->options = 0;
  ASSERT_EQ(fm_read(a), 1) << a->status;
  EXPECT_EQ(text(rec, 940), std::string(940, ' '));
  EXPECT_FALSE(fp_no_dynakeys);

  // The service invocations, and the hooks without a system parameters
  // record.
  ASSERT_NE(fp_inv, nullptr);
  const struct {
    const invoc &v;
    std::string want;
  } invs[] = {{fp_inv->entry, "2 0LA 00 " + pad("SET ENTRY ATTRIBUTES") + " 0 0"},
              {fp_inv->select, "2 0LA 00 " + pad("SELECT ACCESS PATH") + " 0 0"},
              {fp_inv->help, "2 0LA 00 " + pad("HELP") + " 0 0"},
              {fp_inv->helpopt, "2 0LA 00 " + pad("HELP OPTION") + " 0 0"},
              {fp_inv->scan, "6 0LA 00 " + pad("SCAN") + " 0 1"},
              {fp_inv->soi, "6 0AD 00 " + pad("ZOBTERM (START OF IMAGE)") + " 2 0"},
              {fp_inv->after, "6 0AD 00 " + pad("ZOBTERM (AFTER CHILD)") + " 2 0"}};
  for (const auto &i : invs) EXPECT_EQ(inv(i.v), i.want);
  EXPECT_EQ(text(fp_inv->hook_db, 3), "   ");
}

// VELT_SCAN_PROC names the scan's subroutine (cut to 30 characters);
// VELT_DISABLE_DYNAKEYS set to nothing still sets the switch; the hooks
// come from the system parameters record.
TEST_F(FpInit, TheEnvironmentAndTheSystemParametersRecordShapeTheInvocations) {
  setenv("VELT_SCAN_PROC", "MY SCAN OF EVERYTHING THERE IS TO SCAN", 1);
  setenv("VELT_DISABLE_DYNAKEYS", "", 1);
  rt_testing::sa_files sa;
  ASSERT_TRUE(sa.add_sysparm({{30, "HDB"}, {380, "TST"}, {383, "01"}, {415, "MY IMAGE HOOK"}, {445, "MY CHILD HOOK"}}));
  ASSERT_NE(pi_get_dsysparm(), nullptr);
  fp_init();
  unsetenv("VELT_SCAN_PROC");
  unsetenv("VELT_DISABLE_DYNAKEYS");
  EXPECT_TRUE(fp_no_dynakeys);
  EXPECT_EQ(inv(fp_inv->scan), "6 0LA 00 MY SCAN OF EVERYTHING THERE IS 0 1");
  EXPECT_EQ(inv(fp_inv->soi), "6 TST 01 " + pad("MY IMAGE HOOK") + " 2 0");
  EXPECT_EQ(inv(fp_inv->after), "6 TST 01 " + pad("MY CHILD HOOK") + " 2 0");
  EXPECT_EQ(text(fp_inv->hook_db, 3), "HDB");
}

// The frame processor's start-up is among the start-up's initialisers once
// the frame processor is registered.
TEST_F(FpInit, RegistrationFillsTheInitialiserPoint) { EXPECT_EQ(start_init_points[kInitFrames], &fp_init); }

// Under VELT_ZOBTERM the after-child hook runs after a child of an input
// frame while an image is current, as a new family under the process, with
// the hook database in the process's database field; the field is
// restored afterwards.
TEST_F(FpInit, TheAfterChildHookRunsWithTheHookDatabase) {
  rt_testing::sa_files sa;
  ASSERT_TRUE(sa.add_sysparm({{30, "HDB"}, {380, "TST"}, {383, "00"}, {445, "AFTERHOOK"}}));
  fp_init();
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("C"));
  (void)pl_testing::process(kTypeSubr, "AFTERHOOK", 9000);
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "ZOB", {{1, {.images = 1}}}, {pt_kit::option(1, 1, 1, "C")}));
  const struct {
    u8 zobterm;
    const char *want;
  } rows[] = {{1, "hook HDB parent ZOB kind 2 db DB1"}, {0, "db DB1"}};
  for (const auto &r : rows) {
    pt_kit::reset();
    com->zobterm = r.zobterm;
    pt_kit::on_trace = [](u32 msg, PCB *pcb) {
      PCB *parent = pcb != nullptr ? pcb->inv.parent.get() : nullptr;
      if (msg != 600000 || parent == nullptr || text(pcb->inv.name, 9) != "AFTERHOOK") return;
      pt_kit::note_log("hook " + text(pcb_pdf(parent, pdf::PDF5, 3), 3) + " parent " + text(parent->inv.name, 3) +
                       " kind " + std::to_string(pcb->inv.kind));
    };
    pt_kit::on_image = [](PCB *pcb) {
      pt_kit::log().clear();
      EXPECT_TRUE(invoc_chld(pcb, pcb_children(pcb)[1].chld.get()));
      pt_kit::note_log("db " + text(pcb_pdf(pcb, pdf::PDF5, 3), 3));
    };
    pt_kit::run(kTypeMenu, "ZOB");
    const std::string &l = pt_kit::log();
    EXPECT_EQ(l.substr(0, l.find(" fp ")), std::string("child C ") + r.want);
  }
  com->zobterm = 0;
}

}  // namespace fp_init_test
}  // namespace
