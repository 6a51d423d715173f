// The transfer of data files between their native form and the PORT file:
// the per-field conversions, the PORT file's records, the three modes, the
// failures, and the statement and structure layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/mu.h"
#include "dict/mu_xfer.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "fms/ut_pass.h"
#include "native/testing/native_testing.h"
#include "types/date.h"

using namespace dd_testing;

namespace {

bool caller_0db(char app[3], char user[3]) {
  std::memcpy(app, "0DB", 3);
  std::memcpy(user, "USR", 3);
  return true;
}

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DD_SUMMARY_FILE");
    unsetenv("VELT_PORTABLE_DATE");
    ASSERT_NO_FATAL_FAILURE(empty_app("TST", true));
    ASSERT_NO_FATAL_FAILURE(std_domains("TST"));
    ASSERT_NO_FATAL_FAILURE(add_domains("TST", {{"N5", 1, 1, "99999"}, {"A2000", 4, 1, "", "", 2000}}));
    velt::ii_caller_point = caller_0db;
    mu_init(nullptr);
  }
  void TearDown() override { velt::ii_caller_point = nullptr; }

  // Compiles the file, gives it a SYSDIR record and creates it.
  void make(const char *file) {
    const velt::dd_outcome o = velt::dd_compile("TST", "00", file);
    ASSERT_TRUE(o.written) << numbers(o);
    fm_testing::add_sysdir("", "TST", file);
    FDB h = fm_fdb;
    INIT_DB_PATH(&h, "", "TST", "00", file, kPathData);
    FDB c = fm_fdb;
    ASSERT_TRUE(mu_bld_native_fdb(&c, &h.path, 1, nullptr, nullptr)) << c.status;
    ASSERT_TRUE(FM_CREATE(&c, com->base_scope, 0, 0, 0x0F, 0)) << c.status;
  }
  log_path path_of(const char *file) {
    FDB h = fm_fdb;
    INIT_DB_PATH(&h, "", "TST", "00", file, kPathData);
    return h.path;
  }
  // The native file open for the test's own reads and writes.
  arb *open_native(const char *file) {
    FDB *f = reinterpret_cast<FDB *>(fm_testing::buf(sizeof(FDB)));
    const log_path p = path_of(file);
    if (!mu_bld_native_fdb(f, &p, 2, nullptr, nullptr)) return nullptr;
    if (!FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F)) return nullptr;
    return f->fi_arb.get();
  }
  void add_recs(const char *file, const std::vector<std::vector<u8>> &recs) {
    arb *a = open_native(file);
    ASSERT_NE(a, nullptr);
    for (const auto &r : recs) {
      u8 *b = fm_testing::buf(static_cast<u32>(r.size()));
      std::memcpy(b, r.data(), r.size());
      ASSERT_TRUE(fm_testing::write_rec(a, b, static_cast<u16>(r.size()))) << a->status;
    }
    FM_CLOSE(a, 0);
  }
  std::vector<std::vector<u8>> recs_of(const char *file) {
    std::vector<std::vector<u8>> out;
    arb *a = open_native(file);
    if (a == nullptr) return out;
    u8 *b = fm_testing::buf(32767);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    fm_start(a);
    for (;;) {
      a->rec = b;
      a->max_len = 32767;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.emplace_back(b, b + a->rec_len);
    }
    FM_CLOSE(a, 0);
    return out;
  }
  // The PORT file's records as text.
  std::vector<std::string> port_of(const char *file) {
    std::vector<std::string> out;
    FDB *f = reinterpret_cast<FDB *>(fm_testing::buf(sizeof(FDB)));
    const log_path p = path_of(file);
    arb *a = velt::open_port_fi(f, &p, nullptr, nullptr);
    if (a == nullptr) return out;
    u8 *b = fm_testing::buf(900);
    for (;;) {
      a->rec = b;
      a->max_len = 900;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.emplace_back(reinterpret_cast<char *>(b), a->rec_len);
    }
    FM_CLOSE(a, 0);
    return out;
  }
  void write_port(const char *file, const std::vector<std::string> &recs) {
    FDB *f = reinterpret_cast<FDB *>(fm_testing::buf(sizeof(FDB)));
    const log_path p = path_of(file);
    ASSERT_TRUE(velt::replace_port_fi(f, &p, nullptr, nullptr));
    arb *a = f->fi_arb.get();
    for (const auto &r : recs) ASSERT_TRUE(velt::wrt_port_rec(a, r.data(), static_cast<u32>(r.size())));
    FM_CLOSE(a, 0);
  }
  // One transfer call; its result, and the message numbers it recorded.
  u8 run(const char *file, u8 dir, u8 mode = 0, char flag = '0', std::string *msgs = nullptr) {
    messages m;
    message_files("TST", "00", &m);
    if (m.m1 == nullptr) return 99;
    auto *b = reinterpret_cast<xlate_blk *>(fm_testing::buf(sizeof(xlate_blk)));
    const log_path p = path_of(file);
    std::memcpy(b->path, &p, sizeof b->path);
    b->dir = dir;
    b->mode = mode;
    b->structure = static_cast<u8>(flag);
    const u8 r = mu_xlate(nullptr, b, m.m1, m.m2);
    last_flag = static_cast<char>(b->structure);
    if (msgs != nullptr) {
      size_t seen = 0;
      *msgs = dd_testing::new_msgs(m.m2, &seen);
    }
    last_msgs = read_msg2(m.m2);
    FM_CLOSE(m.m1, kAoCloseDel);
    FM_CLOSE(m.m2, kAoCloseDel);
    return r;
  }
  char last_flag = 0;
  std::vector<msg2_view> last_msgs;
};

// ORDER NO is a binary of 4 bytes (5 digits do not fit 2), ORDER NAME
// 10 characters.
std::vector<u8> orders_rec(u32 no, const char *name) {
  std::vector<u8> r(14, ' ');
  velt::put_u32le(r.data(), no);
  std::memcpy(r.data() + 4, name, std::strlen(name));
  return r;
}

void orders5() {
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"ORDERS"}}));
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {
                                                {"ORDER NO", "ORDERS", 1, kFcDomain, "N5", 1, 0, 0},
                                                {"ORDER NAME", "ORDERS", 2, kFcDomain, "NAME10"},
                                            }));
}

// The ORDERS example: an unsigned number of 5 digits and 10 characters.
TEST_F(Transfer, OrdersGoToPortableTextByteForByteAndBack) {
  ASSERT_NO_FATAL_FAILURE(orders5());
  ASSERT_NO_FATAL_FAILURE(make("ORDERS"));
  ASSERT_NO_FATAL_FAILURE(add_recs("ORDERS", {orders_rec(42, "ABC"), orders_rec(7, "XYZ")}));
  std::string m;
  EXPECT_EQ(run("ORDERS", 0, 0, '0', &m), 1) << m;
  const std::vector<std::string> port = port_of("ORDERS");
  ASSERT_EQ(port.size(), 3u);
  EXPECT_EQ(port[0], "0 ORDERS   000017+");
  EXPECT_EQ(port[1], "00007+ XYZ       ");
  EXPECT_EQ(port[2], "00042+ ABC       ");
  const auto before = recs_of("ORDERS");
  // Back into the emptied file (mode 2 replaces it).
  EXPECT_EQ(run("ORDERS", 1, 2), 1);
  EXPECT_EQ(last_flag, '0');
  EXPECT_EQ(recs_of("ORDERS"), before);
}

// The driver's failures and the statuses they record.
TEST_F(Transfer, MissingFilesAndABadHeader) {
  ASSERT_NO_FATAL_FAILURE(orders5());
  ASSERT_NO_FATAL_FAILURE(make("ORDERS"));
  std::string m;
  // No PORT file: nothing to do.
  EXPECT_EQ(run("ORDERS", 1, 0, '0', &m), 1);
  EXPECT_EQ(m, "200340 ");
  // A header whose length digits say 0.
  ASSERT_NO_FATAL_FAILURE(write_port("ORDERS", {"0 ORDERS   000000+", "00042+ ABC       "}));
  {
    velt_test::sys_errors errs;
    EXPECT_EQ(run("ORDERS", 1, 0, '0', &m), 0);
    ASSERT_FALSE(errs.texts.empty());
    EXPECT_NE(errs.texts.front().find("Zero record len - PORT file"), std::string::npos);
  }
  // A file that was never made, going to the PORT file.
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"NONE"}}));
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {{"N NO", "NONE", 1, kFcDomain, "N5", 1, 0, 0}}));
  const velt::dd_outcome o = velt::dd_compile("TST", "00", "NONE");
  ASSERT_TRUE(o.written);
  fm_testing::add_sysdir("", "TST", "NONE");
  EXPECT_EQ(run("NONE", 0, 0, '0', &m), 1);
  EXPECT_EQ(m, "200340 ");
  // A caller outside the system applications is refused.
  velt::ii_caller_point = [](char app[3], char user[3]) {
    std::memcpy(app, "TST", 3);
    std::memcpy(user, "USR", 3);
    return true;
  };
  EXPECT_EQ(run("ORDERS", 0, 0, '0', &m), 0);
  EXPECT_EQ(m, "107999 ");
  velt::ii_caller_point = nullptr;
  EXPECT_EQ(run("ORDERS", 0, 0, '0', &m), 0);
  EXPECT_EQ(m, "107999 ");
}

// Modes 0 and 1 on a key that exists; mode 2 with a bad record keeps the
// old file.
TEST_F(Transfer, ModesAddUpdateAndReplace) {
  ASSERT_NO_FATAL_FAILURE(orders5());
  ASSERT_NO_FATAL_FAILURE(make("ORDERS"));
  ASSERT_NO_FATAL_FAILURE(add_recs("ORDERS", {orders_rec(42, "OLD")}));
  ASSERT_NO_FATAL_FAILURE(write_port("ORDERS", {"0 ORDERS   000017+", "00042+ NEW       ", "00050+ MORE      "}));
  std::string m;
  EXPECT_EQ(run("ORDERS", 1, 0, '0', &m), 0);
  EXPECT_EQ(m, "200170 ");
  EXPECT_EQ(recs_of("ORDERS"), (std::vector<std::vector<u8>>{orders_rec(42, "OLD")}));
  EXPECT_EQ(run("ORDERS", 1, 1, '0', &m), 1);
  EXPECT_EQ(m, "");
  EXPECT_EQ(recs_of("ORDERS"), (std::vector<std::vector<u8>>{orders_rec(42, "NEW"), orders_rec(50, "MORE")}));
  const auto before = recs_of("ORDERS");
  ASSERT_NO_FATAL_FAILURE(
      write_port("ORDERS", {"0 ORDERS   000017+", "00001+ A         ", "00002+ B         ", "00003+ C         ",
                            "00004+ D         ", "0000X+ E         ", "00006+ F         "}));
  EXPECT_EQ(run("ORDERS", 1, 2, '0', &m), 0);
  EXPECT_EQ(m, "107992 ");
  ASSERT_EQ(last_msgs.size(), 1u);
  EXPECT_NE(last_msgs[0].text.find("record 5"), std::string::npos) << last_msgs[0].text;
  EXPECT_EQ(recs_of("ORDERS"), before);
}

}  // namespace

namespace {

struct cnv_case {
  const char *what;
  TME e;
  std::vector<u8> native;  // the field's bytes
  std::string port;        // its text (without the separator)
  bool back = true;        // the text reads back into the same bytes
};

std::vector<u8> le16(i32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }

// The field conversions of every type, both ways where the form is exact.
TEST_F(Transfer, FieldConversionsBothWays) {
  // A binary date of century to day (4 bytes: the day word).
  date_blk b{};
  char m[60];
  ut_cpy_fill(m, "08070605", sizeof m);
  b.msk = m;
  b.msk_len = 60;
  b.hi = 8;
  b.lo = 5;
  b.type = ET_DATE_BIN;
  b.ampm = 1;
  const u32 dlen = cv_cmpl_date_msk(&b);
  ASSERT_GT(dlen, 0u);
  ASSERT_TRUE(velt::msk_put(0, 0, "08070605", 8, 5, ET_DATE_BIN));
  std::vector<u8> xmas(dlen, 0);
  {
    date_blk w = b;
    w.data = xmas.data();
    w.len = static_cast<u16>(dlen);
    const i8 ud[8] = {19, 99, 12, 25, 0, 0, 0, 0};
    std::memcpy(w.ud, ud, 8);
    ASSERT_TRUE(cv_ston_date(&w));
  }
  std::vector<u8> unknown(dlen, 0xFF);
  const u8 neg = com->pd_m1[7] & 0x0F;
  const TME date{0, 0, static_cast<u16>(dlen), 0, 12, 8, 5, 0};
  const std::vector<cnv_case> cases = {
      {"signed -42 in 6", {0, 0, 2, 6, kTmSigned}, le16(-42), "00042-"},
      {"signed -42 in 3", {0, 0, 2, 3, kTmSigned}, le16(-42), "42-"},
      {"unsigned 255 in 4", {0, 0, 1, 4, kTmUnsigned}, {255}, "255+"},
      {"packed -123.45", {0, 0, 3, 0, kTmPacked, 3, 2}, {0x12, 0x34, static_cast<u8>(0x50 | neg)}, "12345-"},
      {"packed of 4 digits skips the pad nibble",
       {0, 0, 3, 0, kTmPacked, 2, 2},
       {0x01, 0x23, static_cast<u8>(0x40 | neg)},
       "1234-"},
      {"logic X", {0, 0, 1, 1, kTmLogic}, {'X'}, " ", false},
      {"logic blank", {0, 0, 1, 1, kTmLogic}, {' '}, " "},
      {"logic true", {0, 0, 1, 1, kTmLogic}, {'1'}, "Y"},
      {"occurrence kind 0", {0, 0, 4, 6, kTmOccur}, {7, 0, 0, 0}, "00007+"},
      {"occurrence kind 1", {0, 0, 4, 6, kTmOccur}, {'W', 'K', 1, 0}, "WK    "},
      {"occurrence kind 2", {0, 0, 4, 6, kTmOccur}, {0, 0, 2, 0}, "      "},
      {"occurrence kind 3", {0, 0, 4, 6, kTmOccur}, {0, 0, 3, 0}, "ALL   "},
      {"25 December 1999", date, xmas, "19991225"},
      {"empty date", date, std::vector<u8>(dlen, 0), "00000000"},
      {"unknown date", date, unknown, "        "},
      {"verb", {0, 0, 2, 8, kTmVerb}, le16(38), "IF      "},
      {"blank verb", {0, 0, 2, 8, kTmVerb}, le16(65535), "        "},
      {"work variable",
       {0, 0, 9, 0, kTmPackedVar, 4, 2},
       {0, 0, 0, 0, 0, 0x01, 0x23, static_cast<u8>(0x40 | neg), 2},
       "0012.34-"},
  };
  for (const cnv_case &c : cases) {
    SCOPED_TRACE(c.what);
    TME e = c.e;
    velt::update_tme_blk(&e, 0, e.p1, e.p2);
    ASSERT_EQ(e.p_len, c.port.size());
    std::vector<u8> nat(c.native);
    nat.resize(64, 0);
    std::vector<char> text(e.p_len + 1, '#');
    EXPECT_TRUE(velt::native_to_port(&e, 0, nat.data(), text.data()));
    EXPECT_EQ(std::string(text.data(), e.p_len), c.port);
    EXPECT_EQ(text[e.p_len], ' ');
    if (!c.back) continue;
    std::vector<u8> out(64, 0);
    EXPECT_TRUE(velt::port_to_native(&e, 0, out.data(), text.data()));
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + e.n_len), c.native);
  }
  // Texts that read back into other values, and those refused.
  struct read_case {
    const char *what;
    TME e;
    std::string port;
    std::vector<u8> native;  // empty: refused
    u32 fault = 0;
  };
  const std::vector<read_case> reads = {
      {"leading blanks", {0, 0, 1, 4, kTmUnsigned}, "  7+", {7}},
      {"empty date from 0+", date, "0+      ", std::vector<u8>(dlen, 0)},
      {"minus into unsigned", {0, 0, 2, 3, kTmUnsigned}, "12-", {}, kMuNegUnsigned},
      {"too large for a byte", {0, 0, 1, 4, kTmUnsigned}, "256+", {}, kMuTooLarge},
      {"a letter in a number", {0, 0, 2, 6, kTmSigned}, "00X42+", {}, kMuNotDigit},
      {"a packed digit that is no digit", {0, 0, 3, 0, kTmPacked, 3, 2}, "12:45+", {}, kMuBadPacked},
      {"unknown verb", {0, 0, 2, 8, kTmVerb}, "FROBNICA", {}, kMuBadVerb},
      {"a date that does not convert", date, "19991345", {}, kMuBadDate},
  };
  for (const read_case &c : reads) {
    SCOPED_TRACE(c.what);
    TME e = c.e;
    velt::update_tme_blk(&e, 0, e.p1, e.p2);
    std::string t = c.port + " ";
    std::vector<u8> out(64, 0xEE);
    const bool ok = velt::port_to_native(&e, 0, out.data(), t.data());
    EXPECT_EQ(ok, !c.native.empty());
    if (ok)
      EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + e.n_len), c.native);
    else
      EXPECT_EQ(velt::cnv_fault, c.fault);
  }
  // With VELT_PORTABLE_DATE a bad date is stored as the empty date.
  setenv("VELT_PORTABLE_DATE", "1", 1);
  std::string t = "19991345 ";
  std::vector<u8> out(64, 0xEE);
  TME d8 = date;
  velt::update_tme_blk(&d8, 0, d8.p1, d8.p2);
  EXPECT_TRUE(velt::port_to_native(&d8, 0, out.data(), t.data()));
  EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + dlen), std::vector<u8>(dlen, 0));
  unsetenv("VELT_PORTABLE_DATE");
  // Writing: more digits than the width.
  TME narrow{0, 0, 2, 3, kTmSigned};
  std::vector<u8> big = le16(1234);
  big.resize(8);
  std::vector<char> text(8, ' ');
  EXPECT_FALSE(velt::native_to_port(&narrow, 0, big.data(), text.data()));
  EXPECT_EQ(velt::cnv_fault, kMuTooWide);
}

// The static tables' lengths, and the statement chains' start.
TEST_F(Transfer, StaticTablesHaveTheirPortableLengths) {
  velt::fill_src_tme_tbl(kTblToc);
  velt::fill_src_tme_tbl(kTblInit);
  velt::fill_src_tme_tbl(kTblElem);
  velt::fill_src_tme_tbl(kTblFile);
  velt::fill_src_tme_tbl(kTblStmt);
  EXPECT_EQ(velt::tme_table_len(kTblToc), 23);
  EXPECT_EQ(velt::tme_table_len(kTblInit), 25);
  EXPECT_EQ(velt::tme_table_len(kTblElem), 724);
  EXPECT_EQ(velt::tme_table_len(kTblFile), 625);
  EXPECT_EQ(velt::tme_table_len(kTblStmt), 251);
  int rows = 0;
  for (const TME *e = velt::tme_table(kTblElem); e->n_len != 0; ++e) ++rows;
  EXPECT_EQ(rows, 58);
  rows = 0;
  const TME *last = nullptr;
  for (const TME *e = velt::tme_table(kTblFile); e->n_len != 0; ++e, ++rows) last = e;
  EXPECT_EQ(rows, 92);
  EXPECT_EQ(last->n_off + last->n_len, 304);
  for (u16 v = 0; v <= 105; ++v) {
    SCOPED_TRACE(v);
    const TME *c = velt::tme_chain(v);
    EXPECT_EQ(c->n_off, 88);
    EXPECT_EQ(c->p_off, 164);
    u32 end = 0;
    for (; c->type != 0; ++c) end = c->n_off + c->n_len;
    EXPECT_EQ(end, 152u);
  }
  // PUTATTR's field reference at 28.
  const TME *p = velt::tme_chain(98);
  EXPECT_EQ(p[4].n_off, 116);
  EXPECT_EQ(p[4].type, kTmOccur);
}

}  // namespace
