// The transfer of the statement design file: one statement of every verb
// with every kind of occurrence, to the PORT file and back byte for byte,
// through the statement table and each verb's operand chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "dict/mu.h"
#include "dict/mu_xfer.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/mu_testing.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "fms/ut_pass.h"

using sc_testing::stmt;

namespace {

bool caller_0ad(char app[3], char user[3]) {
  std::memcpy(app, "0AD", 3);
  std::memcpy(user, "USR", 3);
  return true;
}

// A statement of the verb whose operand area holds a value of every
// element of its chain (occurrences of the four kinds in turn), with what
// no chain carries blank.
stmt statement_of(u16 verb, u32 n) {
  stmt s(verb, n % 2 ? "YN   " : "     ");
  s.owner(2, "TPROC").ep(static_cast<u8>(1 + n % 10)).ctx(n, 1, 2, 3).keys(4, "AB", "CDE");
  // The editor's stamps: users and counts set, the dates empty.
  std::memset(s.rec + 52, 0, 20);
  velt::put_u16le(s.rec + 52, static_cast<u16>(n));
  std::memcpy(s.rec + 72, "USRUS2", 6);
  SET_BLANK(s.rec + 86, 2);
  SET_BLANK(s.rec + dstmt::kOps, dstmt::kOpsLen);
  u32 k = n;
  for (const TME *e = velt::tme_chain(verb); e->type != 0; ++e, ++k) {
    u8 *p = s.rec + e->n_off;
    switch (e->type) {
      case kTmOccur: {
        const u16 kind = static_cast<u16>(k % 4);
        velt::put_u16le(p, kind == 0 ? static_cast<u16>(k % 50) : 0);
        if (kind == 1) std::memcpy(p, "WV", 2);
        velt::put_u16le(p + 2, kind);
        break;
      }
      case kTmUnsigned:
        *p = static_cast<u8>(k % 200);
        break;
      case kTmLogic:
        *p = k % 2 ? '1' : '0';
        break;
      case kTmAlpha:
      case kTmPrefix:
        for (u16 i = 0; i < e->p_len; ++i) p[i] = static_cast<u8>('A' + (k + i) % 26);
        break;
      default:
        break;
    }
  }
  return s;
}

std::vector<std::vector<u8>> stmt_recs() {
  std::vector<std::vector<u8>> out;
  velt::cat_file f(INIT_DSTMT_FDB, "TST", "00");
  if (!f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) return out;
  arb *a = f.file();
  u8 *b = fm_testing::buf(dstmt::kLen);
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  fm_start(a);
  for (;;) {
    a->rec = b;
    a->max_len = dstmt::kLen;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    out.emplace_back(b, b + a->rec_len);
  }
  return out;
}

TEST(StatementTransfer, EveryVerbGoesToPortableTextAndBackByteForByte) {
  ASSERT_NO_FATAL_FAILURE(sc_testing::fixture_app());
  velt::ii_caller_point = caller_0ad;
  mu_init(nullptr);
  velt::fill_src_tme_tbl(kTblStmt);
  std::vector<stmt> all;
  for (u16 v = 0; v < kVerbs; ++v) all.push_back(statement_of(v, v + 1u));
  // PUTATTR's field reference at 28 of the operand area.
  stmt put = statement_of(98, 200);
  put.ref(28, "TST", "SCNUM", 3, 0);
  all.push_back(put);
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
  const std::vector<std::vector<u8>> before = stmt_recs();
  ASSERT_EQ(before.size(), all.size());
  dd_testing::messages m;
  ASSERT_NO_FATAL_FAILURE(dd_testing::message_files("TST", "00", &m));
  FDB h = fm_fdb;
  INIT_SRC_PATH(&h, "TST", "00", "STMT", kPathData);
  auto *b = reinterpret_cast<xlate_blk *>(fm_testing::buf(sizeof(xlate_blk)));
  std::memcpy(b->path, &h.path, sizeof b->path);
  b->dir = 0;
  b->structure = '0';
  size_t seen = 0;
  ASSERT_EQ(mu_xlate(nullptr, b, m.m1, m.m2), 1) << dd_testing::read_msg2(m.m2).back().text;
  // The PORT records: the header, then one of 251 characters each.
  const std::vector<std::string> port = mu_testing::port_records(&h.path);
  ASSERT_EQ(port.size(), all.size() + 1);
  EXPECT_EQ(port[0], "0 STMT     000251+");
  for (size_t i = 1; i < port.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(port[i].size(), 251u);
    EXPECT_EQ(port[i].substr(161, 2), "  ");
  }
  // PUTATTR: A3 A8 A14 T3/0 X at portable 164 + 4 + 9 + 15 + 1.
  const std::string &pp = port.back();
  EXPECT_EQ(pp.substr(152, 8), "PUTATTR ");
  EXPECT_EQ(pp.substr(193, 6), "00003+");
  EXPECT_EQ(pp.substr(200, 3), "TST");
  // Back over the same file: every record as it was.
  FM_CLOSE(m.m1, kAoCloseDel);
  FM_CLOSE(m.m2, kAoCloseDel);
  ASSERT_NO_FATAL_FAILURE(dd_testing::message_files("TST", "00", &m));
  seen = 0;
  b->dir = 1;
  b->mode = 2;
  ASSERT_EQ(mu_xlate(nullptr, b, m.m1, m.m2), 1) << dd_testing::new_msgs(m.m2, &seen);
  const std::vector<std::vector<u8>> after = stmt_recs();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i], before[i]);
  }
  velt::ii_caller_point = nullptr;
}

}  // namespace
