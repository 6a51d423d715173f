// PI_TRX_CTL through CALL on the runtime's compiled fixture processes with
// the SQL drivers registered, so that its codes reach the Oracle build's
// transact slot: before any Oracle table is open, and then on FST's PCFA
// as a table of the build on PostgreSQL, through the call interface's
// stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "runtime/pi_trx.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "sql/or_oci.h"
#include "sql/sb_frame.h"
#include "sql/sql.h"
#include "sql/testing/sql_records.h"
#include "sql/testing/sql_testing.h"

namespace or_trx_pcf {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;

// A process that passes the code (a binary of 4 bytes) and, for code 6, the
// mode byte after it; its answer.
u32 trx_ctl(u32 code, u8 mode = 0) {
  std::vector<sc_testing::stmt> s;
  if (code == kTrxMode) s.push_back(pass("TST", "B1S"));
  s.push_back(pass("TST", "B4S"));
  s.push_back(call(",PI_TRX_CTL"));
  auto p = ii_testing::load_calling("ORTRX", s);
  EXPECT_NE(p->m, nullptr);
  if (p->m == nullptr) return 99;
  if (code == kTrxMode) {
    p->field("TST", "B1S")[0] = static_cast<u8>(code);
    put_u32le(p->field("TST", "B4S"), mode);
  } else {
    put_u32le(p->field("TST", "B4S"), code);
  }
  EXPECT_EQ(p->run(1), kEndNormal);
  return get_u32le(pcb_call_result(p->pcb));
}

class OraTrxCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool made = false;
    if (!made) {
      made = true;
      ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
      ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
      ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files("velt_ora", "DBO", "FST", {"PCFA"}, "", kDrvOracle));
    }
    ii_flow_testing::stand_loads();
    sys_err_box_cancel_point = [](const char *, u32) { return false; };
    sql_register();
    sql::ora::ora_unbind();
    sql::ora::or_st.orio_ready = false;
    sql::ora::ora_lib_name = velt_test_bin("programs/libociw32.so");
    sql::ora::comp_mode = 1;
    sql::ora::auto_commit_pending = false;
    setenv("VELT_ORACLE_CONNECT", "velt/not-a-secret", 1);
    const fms_fn *vec = nullptr;
    ASSERT_TRUE(or_fm_init(&vec));
    fms_bind(kDrvOracle, vec);
    sql_testing::sys_errs();
  }
  void TearDown() override {
    fm_commit(kCommitForce);
    sql::ora::comp_mode = 1;
    sys_err_box_cancel_point = nullptr;
  }
};

// Before any Oracle table is open there is nothing to commit or roll back:
// a commit of the native files succeeds, a rollback is refused with its
// text.
TEST_F(OraTrxCtl, WithoutAnOracleTableACommitSucceedsAndARollbackIsRefused) {
  const struct {
    u32 code;
    u32 result;
    const char *sys_err;
  } cases[] = {
      {kTrxCommit, 1, ""},
      {2, 0, "no Oracle table is open: nothing was rolled back"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(trx_ctl(c.code), c.result);
    const std::string errs = sql_testing::sys_errs();
    if (c.sys_err[0] == 0) {
      EXPECT_EQ(errs, "");
    } else {
      EXPECT_NE(errs.find(c.sys_err), std::string::npos) << errs;
    }
  }
  EXPECT_TRUE(fm_commit(0));
  EXPECT_FALSE(sql::ora::logged_on());
}

// On a table of the build: a change made in mode 3 waits, and code 2 rolls
// it back; mode 2 is refused; codes 3, 4 and 5 are the driver's system
// error; a change in mode 1 is committed at once and outlives a rollback.
TEST_F(OraTrxCtl, TheCodesRollBackSetTheModeAndRefuseTheOthers) {
  SQL_NEED(sql_testing::kPg);
  ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "drop table if exists pcfa"));
  FDB *fdb = sql_records::pcfa_fdb("DBO");
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F))
      << fdb->status << " " << sql_testing::sys_errs();
  arb *a = fdb->fi_arb.get();
  ASSERT_TRUE(fm_commit(kCommitForce));
  const auto rows = [] { return sql_testing::db_rows(sql_testing::kPg, "select pa_code from pcfa order by 1"); };
  enum act { code, mode, change };
  const struct {
    const char *what;
    act a;
    u32 arg;
    u32 result;
    std::vector<std::string> seen;  // the codes another session sees after
    const char *sys_err;
  } steps[] = {
      {"mode 3", mode, 3, 1, {}, ""},
      {"a change in mode 3 waits", change, 0, 1, {}, ""},
      {"code 2 rolls it back", code, 2, 1, {}, ""},
      {"mode 2 is refused", mode, 2, 0, {}, ""},
      {"so mode 3 holds: a change waits", change, 0, 1, {}, ""},
      {"code 1 commits it", code, kTrxCommit, 1, {"C2"}, ""},
      {"code 3", code, 3, 0, {"C2"}, "invalid trx ctl (3)"},
      {"code 4", code, 4, 0, {"C2"}, "invalid trx ctl (4)"},
      {"code 5", code, 5, 0, {"C2"}, "invalid trx ctl (5)"},
      {"mode 1", mode, 1, 1, {"C2"}, ""},
      {"a change in mode 1 is committed at once", change, 0, 1, {"C2", "C3"}, ""},
      {"and outlives a rollback", code, 2, 1, {"C2", "C3"}, ""},
  };
  int n = 0;
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    u32 got = 0;
    if (s.a == change) {
      ++n;
      const std::vector<u8> rec = sql_records::pcfa_rec(("C" + std::to_string(n)).c_str(), n, "CHANGED");
      a->rec = fm_testing::buf(dd_testing::kPcfaLen);
      std::memcpy(a->rec.get(), rec.data(), rec.size());
      a->rec_len = dd_testing::kPcfaLen;
      a->options = 0;
      got = fm_write(a);
    } else {
      got = s.a == mode ? trx_ctl(kTrxMode, static_cast<u8>(s.arg)) : trx_ctl(s.arg);
    }
    EXPECT_EQ(got, s.result) << a->status << " " << sql_testing::sys_errs();
    sql_testing::rows want;
    for (const std::string &k : s.seen) want.push_back({k});
    EXPECT_EQ(rows(), want);
    const std::string errs = sql_testing::sys_errs();
    if (s.sys_err[0] == 0) {
      EXPECT_EQ(errs, "");
    } else {
      EXPECT_NE(errs.find(s.sys_err), std::string::npos) << errs;
    }
  }
  FM_CLOSE(a, 0);
}

}  // namespace or_trx_pcf
