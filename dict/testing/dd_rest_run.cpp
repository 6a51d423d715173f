// The restructure and the verify end to end: the statements of the
// generated process for the fixture pair as the statement editor shows
// them (golden text), and runs on native files of an installed root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/dd_rest.h"
#include "dict/mu.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_rest_files.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/pc_err.h"
#include "types/date.h"

using namespace dd_testing;
using namespace velt::rs;

namespace {

constexpr u16 kLineLen = 212;

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The statements of the STMT file, one a line: event point, sequence and
// the editor's line.
std::string listing(arb *stmt) {
  se_init();
  std::string out;
  u8 *rec = fm_testing::buf(kStmtLen);
  if (!velt::dd::first(stmt, 0)) return out;
  while (velt::dd::next(stmt, rec, kStmtLen)) {
    u8 ctx[1296] = {};
    char line[kLineLen];
    std::memset(line, ' ', sizeof line);
    len_str text{kLineLen, 0, line};
    velt::se_gen_stmt_point(ctx, &text, rec, 0, 0);
    char head[16];
    std::snprintf(head, sizeof head, "%u %3u ", rec[kStEp], get_u32le(rec + kStSeq));
    out += trimmed(head + trimmed(std::string(line, kLineLen))) + "\n";
  }
  return out;
}

std::string golden_path(const char *name) { return std::string(VELT_SOURCE_DIR) + "/dict/testing/" + name; }

void expect_golden(const std::string &got, const char *name) {
  const std::string path = golden_path(name);
  if (std::getenv("VELT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "golden " << path << " (VELT_UPDATE_GOLDEN=1 writes it)";
}

// The fixture pair on a scratch root: version 1 compiled with its data
// file created, then version 2 compiled over it.
class RestList : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELT_TRAP_RESTRUCT");
    unsetenv("VELT_VFY_RESTRUCT");
    unsetenv("DD_SUMMARY_FILE");
    // The clock, for the structure dates of the two compiles.
    cv_date_register();
    ASSERT_NO_FATAL_FAILURE(empty_app("TST", true));
    ASSERT_NO_FATAL_FAILURE(rest_v1("TST"));
    velt::dd_outcome o = velt::dd_compile("TST", "00", "RST");
    ASSERT_TRUE(o.written) << numbers(o);
    fm_testing::add_sysdir("", "TST", "RST");
    FDB h = fm_fdb;
    INIT_DB_PATH(&h, "", "TST", "00", "RST", kPathData);
    path = h.path;
    FDB f = fm_fdb;
    ASSERT_TRUE(mu_bld_native_fdb(&f, &path, 1, nullptr, nullptr)) << f.status;
    ASSERT_TRUE(FM_CREATE(&f, com->base_scope, 0, 0, 0x0F, 0)) << f.status;
    // The second compile's structure date is a later moment.
    usleep(30000);
    ASSERT_NO_FATAL_FAILURE(rest_v2("TST"));
    o = velt::dd_compile("TST", "00", "RST");
    ASSERT_TRUE(o.written) << numbers(o);
  }
  std::string statements() {
    u32 status = 0;
    EXPECT_EQ(open_restruct_ctx(&path, &ctx, &status), 0u) << status;
    EXPECT_EQ(comp_struct_fi(&path, &ctx), kRewrite);
    EXPECT_TRUE(bld_new_src_fi(&path, &ctx));
    struct {
      FDB fdb;
      KDB kdb[kCatKeys];
      SDB sdb[kCatSegs];
    } d{};
    INIT_DSTMT_FDB(&d.fdb, d.kdb, d.sdb, "0DN", "00");
    d.fdb.fi_class = kClassMemory;
    EXPECT_TRUE(FM_CREATE(&d.fdb, com->level, 0, kFoCreateOpen, 0x0F, 0x0F)) << d.fdb.status;
    auto *b = reinterpret_cast<stmt_buf *>(fm_testing::buf(sizeof(stmt_buf)));
    b->stmt = d.fdb.fi_arb.get();
    bld_restruct_stmts(b, &path, &ctx);
    return listing(b->stmt);
  }
  log_path path{};
  restruct_ctx ctx{};
};

// Counterparts by name and identity, a loop to the smaller count, dates
// from alpha 10 (none) and 16 (moved), a warning after each reset, the
// key kept across the initial image.
TEST_F(RestList, TheRestructureOfTheFixturePair) { expect_golden(statements(), "dd_rest_list.txt"); }

// With the trap asked for each event point begins with one, and the
// numbering takes it in.
TEST_F(RestList, WithTraps) {
  setenv("VELT_TRAP_RESTRUCT", "", 1);
  expect_golden(statements(), "dd_rest_list_trap.txt");
  unsetenv("VELT_TRAP_RESTRUCT");
}

}  // namespace
