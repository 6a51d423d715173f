// The transfer of data files between their native form and the PORT file:
// the per-field conversions, the PORT file's records, the three modes, the
// failures, and the statement and structure layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/mu.h"
#include "dict/mu_xfer.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/mu_testing.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "fms/ut_pass.h"
#include "native/brf.h"
#include "native/testing/native_testing.h"
#include "native/vev.h"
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
  // VARNUM: a variable-length file of a number (the key), a text and a
  // count, compiled and made.
  void varnum() {
    ASSERT_NO_FATAL_FAILURE(add_records("TST", {{.name = "VARNUM", .var = '1'}}));
    ASSERT_NO_FATAL_FAILURE(add_fields("TST", {
                                                  {"W NO", "VARNUM", 1, kFcDomain, "N4", 1, 0, 0},
                                                  {"W TEXT", "VARNUM", 2, kFcDomain, "NAME10"},
                                                  {"W COUNT", "VARNUM", 3, kFcDomain, "N4"},
                                              }));
    ASSERT_NO_FATAL_FAILURE(make("VARNUM"));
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
    const log_path p = path_of(file);
    return mu_testing::port_records(&p);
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
  // The command-line transfer tells it and fails.
  const run_result missing =
      run_command(std::string(VELT_XFER) + " " + com->inst_paths[1].str.get() + " import 0 TST 00 '' ORDERS 2>&1");
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_NE(missing.out.find("200340 3 "), std::string::npos) << missing.out;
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
      {"count 9 in 2", {0, 0, 1, 2, kTmCount}, {9}, "9+"},
      {"count 12 in 2", {0, 0, 1, 2, kTmCount}, {12}, "12"},
      {"count 17 in 2", {0, 0, 1, 2, kTmCount}, {17}, "17"},
      {"packed -123.45", {0, 0, 3, 0, kTmPacked, 3, 2}, {0x12, 0x34, static_cast<u8>(0x50 | neg)}, "12345-"},
      {"packed of 4 digits skips the pad nibble",
       {0, 0, 3, 0, kTmPacked, 2, 2},
       {0x01, 0x23, static_cast<u8>(0x40 | neg)},
       "1234-"},
      {"logic X", {0, 0, 1, 1, kTmLogic}, {'X'}, " ", false},
      {"logic blank", {0, 0, 1, 1, kTmLogic}, {' '}, " "},
      {"logic true", {0, 0, 1, 1, kTmLogic}, {'1'}, "Y"},
      {"logic never set", {0, 0, 1, 1, kTmLogic}, {0}, "0"},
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
      {"a count of 1 in the old form", {0, 0, 1, 2, kTmCount}, "1+", {1}},
      {"a count with a minus", {0, 0, 1, 2, kTmCount}, "1-", {}, kMuNegUnsigned},
      {"a count cut short", {0, 0, 1, 2, kTmCount}, "1 ", {}, kMuNotDigit},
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
  TME count{0, 0, 1, 2, kTmCount};
  big[0] = 100;
  EXPECT_FALSE(velt::native_to_port(&count, 0, big.data(), text.data()));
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

namespace {

// The records of a native data file read straight from its .dat file
// (rec_len 0: variable-length records).
std::vector<std::vector<u8>> raw_recs(const std::string &base, u32 rec_len) {
  std::vector<std::vector<u8>> out;
  int st = 0;
  vev_file *f = brfopen(&st, base.c_str(), kBrfNoIndex, static_cast<i32>(rec_len), false);
  if (f == nullptr) return out;
  vev_access *a = brfaccess(&st, f, 0, false);
  std::vector<u8> b(32768);
  u32 n = 0;
  for (int r = brffirst(a, b.data(), static_cast<u32>(b.size()), &n); r == kVevOk;
       r = brfnext(a, b.data(), static_cast<u32>(b.size()), &n))
    out.emplace_back(b.begin(), b.begin() + n);
  brfdeaccess(a);
  brfclose(f);
  return out;
}

// Where two record lists first differ: "" when they agree.
std::string first_diff(const std::vector<std::vector<u8>> &a, const std::vector<std::vector<u8>> &b) {
  if (a.size() != b.size()) return "counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return "record " + std::to_string(i) + " lengths";
    for (size_t j = 0; j < a[i].size(); ++j)
      if (a[i][j] != b[i][j])
        return "record " + std::to_string(i) + " byte " + std::to_string(j) + ": " + std::to_string(a[i][j]) + " and " +
               std::to_string(b[i][j]);
  }
  return "";
}

// The file of that name in a directory of that kind under the root, less
// its extension.
std::string file_in(const std::string &root, const char *kind, const char *name) {
  const std::string want = std::string(name) + ".dat";
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().filename() == want && e.path().parent_path().filename() == kind)
      return (e.path().parent_path() / name).string();
  return "";
}

// A file's bytes, "" when it is not there.
std::string bytes_of(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

run_result xfer(const std::string &args) { return run_command(std::string(VELT_XFER) + " " + args + " 2>&1"); }

// Values every field of the fixture's records can carry both ways.
std::vector<u8> alltypes_rec(const std::vector<DELEM> &elems, u32 rec_len, u32 n) {
  std::vector<u8> r(rec_len, 0);
  const u8 pos = com->pd_1[7] & 0x0F;
  for (const DELEM &e : elems) {
    if (e.fld_class != kFcDomain) continue;
    for (u16 k = 0; k < (e.occurs == 0 ? 1 : e.occurs); ++k) {
      u8 *p = r.data() + e.elem_off + k * e.elem_len;
      switch (e.elem_type) {
        case ET_ALP:
          std::memset(p, 'A' + static_cast<int>((n + k) % 26), e.elem_len);
          break;
        case ET_LOG:
          *p = (n + k) % 2 ? '1' : '0';
          break;
        case ET_PD:
          std::memset(p, 0, e.elem_len);
          p[e.elem_len - 1] = static_cast<u8>(((n % 10) << 4) | pos);
          break;
        case ET_DATE_BIN:
          velt::put_u32le(p, 730486 - 370 + n);
          if (e.elem_len == 8) velt::put_u32le(p + 4, 12345 * (k + 1));
          break;
        case ET_BIN:
          if (e.elem_len == 1) *p = static_cast<u8>(n % 2);
          if (e.elem_len == 2) velt::put_u16le(p, static_cast<u16>(e.signed_flag == '1' ? -1 - (i32)n : n));
          if (e.elem_len == 4) velt::put_u32le(p, n * 7 + k);
          break;
        default:
          break;
      }
    }
  }
  return r;
}

// A file's PORT file with its structure, written in this root, into a
// second data root that never compiled the file (mode 2): the same records
// in the same key order and the same structure file; its own PORT file is
// the first one's.
void travel_to_fresh_root(const char *file, u32 rec_len) {
  const std::string root_a = com->inst_paths[1].str.get();
  const std::string port_a = file_in(root_a, "Portdata", file);
  ASSERT_FALSE(port_a.empty());
  const std::string root_b = velt_test::scratch_dir();
  ASSERT_EQ(run_command(std::string(VELT_DDC) + " " + root_b + " write 2>/dev/null").status, 0);
  // The PORT file goes where the second root keeps it.
  const std::string rel = std::filesystem::relative(std::filesystem::path(port_a).parent_path(), root_a).string();
  std::filesystem::create_directories(root_b + "/" + rel);
  for (const char *ext : {".dat", ".key"})
    if (std::filesystem::exists(port_a + ext))
      std::filesystem::copy_file(port_a + ext, root_b + "/" + rel + "/" + file + ext);
  const run_result in = xfer(root_b + " import 2 TST 00 '' " + file + "");
  ASSERT_EQ(in.status, 0) << in.out;
  const std::string data_a = file_in(root_a, "Data", file), data_b = file_in(root_b, "Data", file);
  ASSERT_FALSE(data_b.empty());
  EXPECT_EQ(first_diff(raw_recs(data_b, rec_len), raw_recs(data_a, rec_len)), "");
  const std::string sa = file_in(root_a, "Struct", file), sb = file_in(root_b, "Struct", file);
  ASSERT_FALSE(sb.empty());
  EXPECT_EQ(first_diff(raw_recs(sb, 1016), raw_recs(sa, 1016)), "");
  // Every key holds the same entries in the same order: the index files
  // agree byte for byte.
  const std::string ka = bytes_of(data_a + ".key");
  EXPECT_FALSE(ka.empty());
  EXPECT_TRUE(bytes_of(data_b + ".key") == ka);
  const std::vector<std::vector<u8>> port_recs = raw_recs(port_a, 0);
  const run_result out = xfer(root_b + " export 0 TST 00 '' " + file + " 1");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(first_diff(raw_recs(file_in(root_b, "Portdata", file), 0), port_recs), "");
}

// The fixture file of every type, with duplicate keys, to the PORT file
// with its structure, then into a second data root that never compiled it
// (mode 2): the same records in the same key order and the same structure
// file; its own PORT file is the first one's.
TEST_F(Transfer, AllTypesTravelWithTheirStructureToAFreshRoot) {
  ASSERT_NO_FATAL_FAILURE(alltypes("TST"));
  ASSERT_NO_FATAL_FAILURE(make("ALLTYPES"));
  const std::vector<DELEM> elems = elems_of("TST", "ALLTYPES");
  constexpr u32 kRecLen = 112;
  // A DAY at 108, a date of century to day: 25 December 1999 (its day
  // word, the day number less 370; 1 January 2000 is day 730486), the empty
  // date and the unknown date, then the fixture's days.
  const u32 xmas = 730486 - 7 - 370;
  const char *const day_text[] = {"19991225", "00000000", "        "};
  std::vector<std::vector<u8>> recs;
  for (u32 n = 1; n <= 6; ++n) {
    std::vector<u8> r = alltypes_rec(elems, kRecLen, n);
    // A NAME (key 1, duplicates allowed) twice the same.
    if (n == 4) std::memcpy(r.data() + 16, recs[0].data() + 16, 10);
    if (n == 1) velt::put_u32le(r.data() + 108, xmas);
    if (n == 2) velt::put_u32le(r.data() + 108, 0);
    if (n == 3) velt::put_u32le(r.data() + 108, 0xFFFFFFFF);
    recs.push_back(r);
  }
  ASSERT_NO_FATAL_FAILURE(add_recs("ALLTYPES", recs));
  std::string m;
  ASSERT_EQ(run("ALLTYPES", 0, 0, '1', &m), 1) << m;
  // The date travels under its own mask (8 characters), not under that of
  // the FILE table's date at the same offset.
  const std::vector<std::string> text = port_of("ALLTYPES");
  ASSERT_GE(text.size(), recs.size());
  for (size_t k = 0; k < 3; ++k) {
    const std::string &t = text[text.size() - recs.size() + k];
    ASSERT_GE(t.size(), 8u);
    EXPECT_EQ(t.substr(t.size() - 8), day_text[k]) << k;
  }
  ASSERT_NO_FATAL_FAILURE(travel_to_fresh_root("ALLTYPES", kRecLen));
}

// A file of twelve keys, one of them on a signed field, travels the same
// way: its key count takes both characters of its field in the FILE
// record.
TEST_F(Transfer, AFileOfTwelveKeysTravelsWithItsStructureToAFreshRoot) {
  ASSERT_NO_FATAL_FAILURE(twelve_keys("TST"));
  ASSERT_NO_FATAL_FAILURE(make("KEYS12"));
  std::vector<std::vector<u8>> recs;
  for (u32 n = 1; n <= 5; ++n) {
    std::vector<u8> r(46, 0);
    velt::put_u32le(r.data(), n);
    for (u32 k = 1; k < 11; ++k) velt::put_u32le(r.data() + 4 * k, (n * (k + 2)) % 7);
    velt::put_u16le(r.data() + 44, static_cast<u16>(static_cast<i16>(3 - static_cast<i32>(n))));
    recs.push_back(r);
  }
  ASSERT_NO_FATAL_FAILURE(add_recs("KEYS12", recs));
  std::string m;
  ASSERT_EQ(run("KEYS12", 0, 0, '1', &m), 1) << m;
  const std::vector<std::string> port = port_of("KEYS12");
  ASSERT_GE(port.size(), 3u);
  ASSERT_GE(port[2].size(), 313u);
  EXPECT_EQ(port[2].substr(311, 2), "12");
  ASSERT_NO_FATAL_FAILURE(travel_to_fresh_root("KEYS12", 46));
}

// A file of 2500-byte records (each PORT record in three pieces) travels
// the same way.
TEST_F(Transfer, LongRecordsTravelToAFreshRoot) {
  ASSERT_NO_FATAL_FAILURE(big("TST"));
  ASSERT_NO_FATAL_FAILURE(make("BIG"));
  std::vector<std::vector<u8>> recs;
  for (u32 n = 1; n <= 3; ++n) {
    std::vector<u8> b(2500, static_cast<u8>('a' + n));
    velt::put_u16le(b.data(), static_cast<u16>(n));
    b[2499] = static_cast<u8>('0' + n);
    recs.push_back(b);
  }
  ASSERT_NO_FATAL_FAILURE(add_recs("BIG", recs));
  std::string m;
  ASSERT_EQ(run("BIG", 0, 0, '1', &m), 1) << m;
  ASSERT_NO_FATAL_FAILURE(travel_to_fresh_root("BIG", 2500));
}

// A variable-length file keeps each record's own length: 14, 24 and 44
// bytes (one to four occurrences of the text), in and out.
TEST_F(Transfer, VariableLengthRecordsTravelAtTheirOwnLengths) {
  ASSERT_NO_FATAL_FAILURE(varlen("TST"));
  ASSERT_NO_FATAL_FAILURE(make("VARLEN"));
  std::vector<std::vector<u8>> recs;
  for (u32 n = 1; n <= 3; ++n) {
    const u32 texts = n == 3 ? 4 : n;
    std::vector<u8> r(4 + 10 * texts);
    velt::put_u32le(r.data(), n);
    for (u32 k = 0; k < texts; ++k) std::memset(r.data() + 4 + 10 * k, 'a' + static_cast<int>(k + n), 10);
    recs.push_back(r);
  }
  ASSERT_NO_FATAL_FAILURE(add_recs("VARLEN", recs));
  ASSERT_EQ(recs_of("VARLEN"), recs);
  std::string m;
  ASSERT_EQ(run("VARLEN", 0, 0, '1', &m), 1) << m;
  ASSERT_NO_FATAL_FAILURE(travel_to_fresh_root("VARLEN", 0));
}

// A short record of a file whose last field is a number: the number it
// lacks is the file's null value on the way out, so it stays short on the
// way in, in a root whose design files never held the file.
TEST_F(Transfer, AShortRecordLackingANumberTravelsShort) {
  ASSERT_NO_FATAL_FAILURE(varnum());
  std::vector<u8> shorter(14, 's'), whole(18, 'w');
  velt::put_u32le(shorter.data(), 1);
  velt::put_u32le(whole.data(), 2);
  // A count whose high byte is not the null value's.
  velt::put_u32le(whole.data() + 14, 1234567890);
  ASSERT_NO_FATAL_FAILURE(add_recs("VARNUM", {shorter, whole}));
  std::string m;
  ASSERT_EQ(run("VARNUM", 0, 0, '1', &m), 1) << m;
  ASSERT_NO_FATAL_FAILURE(travel_to_fresh_root("VARNUM", 0));
}

// A record is trimmed by whole fields: a last field that only ends in
// bytes equal to its null value's (a text ending in blanks, a count whose
// high bytes are zero) keeps them.
TEST_F(Transfer, ALastFieldEndingInNullBytesTravelsWhole) {
  ASSERT_NO_FATAL_FAILURE(varnum());
  std::vector<u8> text(14, ' '), count(18, 'c');
  velt::put_u32le(text.data(), 1);
  std::memcpy(text.data() + 4, "ab", 2);
  velt::put_u32le(count.data(), 2);
  velt::put_u32le(count.data() + 14, 5);
  ASSERT_NO_FATAL_FAILURE(add_recs("VARNUM", {text, count}));
  std::string m;
  ASSERT_EQ(run("VARNUM", 0, 0, '1', &m), 1) << m;
  ASSERT_NO_FATAL_FAILURE(travel_to_fresh_root("VARNUM", 0));
}

}  // namespace

namespace {

// Long records in 900-character pieces, and the structure section's count
// of PORT records.
TEST_F(Transfer, LongRecordsTravelInPiecesAndTheSectionCountsItsRecords) {
  ASSERT_NO_FATAL_FAILURE(add_domains("TST", {{"A1993", 4, 1, "", "", 1993}, {"A293", 4, 1, "", "", 293}}));
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"LONG"}, {"T300"}}));
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {
                                                {"L NO", "LONG", 1, kFcDomain, "N5", 1, 0, 0},
                                                {"L TEXT", "LONG", 2, kFcDomain, "A1993"},
                                                {"T NO", "T300", 1, kFcDomain, "N5", 1, 0, 0},
                                                {"T TEXT", "T300", 2, kFcDomain, "A293"},
                                            }));
  ASSERT_NO_FATAL_FAILURE(make("LONG"));
  ASSERT_NO_FATAL_FAILURE(make("T300"));
  std::vector<u8> r(4 + 1993, 'x');
  velt::put_u32le(r.data(), 9);
  ASSERT_NO_FATAL_FAILURE(add_recs("LONG", {r}));
  std::string m;
  ASSERT_EQ(run("LONG", 0, 0, '0', &m), 1) << m;
  std::vector<std::string> port = port_of("LONG");
  ASSERT_EQ(port.size(), 4u);
  EXPECT_EQ(port[0], "0 LONG     002000+");
  EXPECT_EQ(port[1].size(), 900u);
  EXPECT_EQ(port[2].size(), 900u);
  EXPECT_EQ(port[3].size(), 200u);
  EXPECT_EQ(port[1].substr(0, 7), "00009+ ");
  EXPECT_EQ(run("LONG", 1, 2, '0', &m), 1) << m;
  EXPECT_EQ(recs_of("LONG"), std::vector<std::vector<u8>>{r});
  // The last record cut short: the records before it stay, the call fails.
  ASSERT_NO_FATAL_FAILURE(write_port("LONG", {port[0], port[1], port[2], port[3], port[1], port[2]}));
  EXPECT_EQ(run("LONG", 1, 1, '0', &m), 0);
  EXPECT_EQ(m, "107997 ");
  EXPECT_EQ(recs_of("LONG"), std::vector<std::vector<u8>>{r});

  std::vector<std::vector<u8>> recs;
  for (u32 n = 1; n <= 10; ++n) {
    std::vector<u8> t(4 + 293, static_cast<u8>('a' + n));
    velt::put_u32le(t.data(), n);
    recs.push_back(t);
  }
  ASSERT_NO_FATAL_FAILURE(add_recs("T300", recs));
  ASSERT_EQ(run("T300", 0, 0, '0', &m), 1) << m;
  port = port_of("T300");
  ASSERT_EQ(port.size(), 11u);
  EXPECT_EQ(port[1].size(), 300u);
  ASSERT_EQ(run("T300", 0, 0, '1', &m), 1) << m;
  const std::vector<std::string> with = port_of("T300");
  // Contents: INITIAL and ELEMENT counts.
  const u32 inits = std::stoul(with[1].substr(0, 10)), elems = std::stoul(with[1].substr(12, 10));
  EXPECT_EQ(inits, 2u);
  EXPECT_EQ(with.size(), 11u + 3 + inits + elems);
  EXPECT_EQ(with[3].size(), 26u + 300u);
  EXPECT_EQ(with[1 + 2 + inits + elems], std::string(724, ' '));
  // Modes 0 and 1 skip the section.
  EXPECT_EQ(run("T300", 1, 1, '0', &m), 1) << m;
  EXPECT_EQ(last_flag, '1');
  EXPECT_EQ(recs_of("T300"), recs);
}

// A native file whose STRUCT file has gone cannot be carried.
TEST_F(Transfer, ANativeFileWithoutItsStructureFileFails) {
  ASSERT_NO_FATAL_FAILURE(orders5());
  ASSERT_NO_FATAL_FAILURE(make("ORDERS"));
  const std::string s = file_in(com->inst_paths[1].str.get(), "Struct", "ORDERS");
  ASSERT_FALSE(s.empty());
  for (const char *ext : {".dat", ".key"}) std::filesystem::remove(s + ext);
  std::string m;
  EXPECT_EQ(run("ORDERS", 0, 0, '0', &m), 0);
  EXPECT_EQ(m, "200640 ");
}

}  // namespace

namespace {

// A data file named STMT of an application keeps its own layout: the
// statement table is the design file's alone.
TEST_F(Transfer, ADataFileNamedStmtKeepsItsOwnLayout) {
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"STMT"}}));
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {
                                                {"S NO", "STMT", 1, kFcDomain, "N5", 1, 0, 0},
                                                {"S NAME", "STMT", 2, kFcDomain, "NAME10"},
                                            }));
  ASSERT_NO_FATAL_FAILURE(make("STMT"));
  ASSERT_NO_FATAL_FAILURE(add_recs("STMT", {orders_rec(42, "ABC")}));
  std::string m;
  ASSERT_EQ(run("STMT", 0, 0, '0', &m), 1) << m;
  EXPECT_EQ(port_of("STMT"), (std::vector<std::string>{"0 STMT     000017+", "00042+ ABC       "}));
  EXPECT_EQ(run("STMT", 1, 2, '0', &m), 1) << m;
  EXPECT_EQ(recs_of("STMT"), std::vector<std::vector<u8>>{orders_rec(42, "ABC")});
}

}  // namespace

namespace {

// Mode 2 from a PORT file with the structure section leaves the old file
// and its STRUCT file as they were when a record is bad or the section's
// counts are not what it holds.
TEST_F(Transfer, AFailedReplaceKeepsTheOldFileAndItsStructure) {
  ASSERT_NO_FATAL_FAILURE(orders5());
  ASSERT_NO_FATAL_FAILURE(make("ORDERS"));
  ASSERT_NO_FATAL_FAILURE(add_recs("ORDERS", {orders_rec(1, "A"), orders_rec(2, "B"), orders_rec(3, "C"),
                                              orders_rec(4, "D"), orders_rec(5, "E"), orders_rec(6, "F")}));
  std::string m;
  ASSERT_EQ(run("ORDERS", 0, 0, '1', &m), 1) << m;
  const std::vector<std::string> good = port_of("ORDERS");
  const std::string root = com->inst_paths[1].str.get();
  const std::string st = file_in(root, "Struct", "ORDERS");
  const auto data0 = recs_of("ORDERS"), struct0 = raw_recs(st, 1016);
  ASSERT_EQ(data0.size(), 6u);
  const u32 inits = std::stoul(good[1].substr(0, 10)), elems = std::stoul(good[1].substr(12, 10));
  const size_t first_data = 1 + 3 + inits + elems;
  struct bad_case {
    const char *what;
    size_t rec;
    std::string text;
    std::string msg;
  };
  std::string more = good[1];
  more.replace(12, 10, std::to_string(elems + 5).insert(0, 10 - std::to_string(elems + 5).size(), '0'));
  std::string fifth = good[first_data + 4];
  fifth[3] = 'X';
  const bad_case cases[] = {
      {"the fifth record", first_data + 4, fifth, "107992 "},
      {"more ELEMENT records than the section holds", 1, more, ""},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> port = good;
    port[c.rec] = c.text;
    ASSERT_NO_FATAL_FAILURE(write_port("ORDERS", port));
    EXPECT_EQ(run("ORDERS", 1, 2, '0', &m), 0);
    if (!c.msg.empty()) {
      EXPECT_EQ(m, c.msg);
    }
    EXPECT_EQ(first_diff(recs_of("ORDERS"), data0), "");
    EXPECT_EQ(first_diff(raw_recs(st, 1016), struct0), "");
  }
}

}  // namespace

namespace {

// A replace from a PORT file whose writer stops or fails part way, in a
// process of its own: while the data are loaded aside, while the aside
// STRUCT file is built, or while the STRUCT file is replaced. The old data
// file, its index and its STRUCT file stay byte for byte; a replace that
// then runs through gives the PORT file's records.
TEST_F(Transfer, AReplaceStoppedPartWayKeepsTheOldFiles) {
  ASSERT_NO_FATAL_FAILURE(orders5());
  ASSERT_NO_FATAL_FAILURE(make("ORDERS"));
  std::vector<std::vector<u8>> port_recs;
  for (u32 n = 1; n <= 6; ++n) port_recs.push_back(orders_rec(n, "PORT"));
  ASSERT_NO_FATAL_FAILURE(add_recs("ORDERS", port_recs));
  std::string m;
  ASSERT_EQ(run("ORDERS", 0, 0, '1', &m), 1) << m;
  ASSERT_NO_FATAL_FAILURE(add_recs("ORDERS", {orders_rec(7, "OLD"), orders_rec(8, "OLD")}));
  const std::string root = com->inst_paths[1].str.get();
  const std::string data = file_in(root, "Data", "ORDERS"), st = file_in(root, "Struct", "ORDERS");
  ASSERT_FALSE(data.empty());
  ASSERT_FALSE(st.empty());
  const std::vector<std::string> kept = {data + ".dat", data + ".key", st + ".dat", st + ".key"};
  std::vector<std::string> before;
  for (const std::string &f : kept) before.push_back(bytes_of(f));
  ASSERT_FALSE(before[0].empty());
  ASSERT_FALSE(before[1].empty());
  ASSERT_FALSE(before[2].empty());
  struct fault_case {
    const char *what;
    const char *fault;
    int status;       // 7: the process was stopped; 1: the transfer gave 0
    const char *msg;  // the message recorded, "" for none
  };
  const fault_case cases[] = {
      {"stopped loading the data", "Data/~ORDERS.dat:4:kill", 7, ""},
      {"a failed write loading the data", "Data/~ORDERS.dat:4:fail", 1, "\n107998 3 "},
      {"a failed write of the aside index", "Data/~ORDERS.key:5:fail", 1, "\n200650 3 "},
      {"stopped building the STRUCT file aside", "Struct/#ORDERS:3:kill", 7, ""},
      {"a failed write building the STRUCT file aside", "Struct/#ORDERS:3:fail", 1, "\n200650 3 "},
      {"stopped replacing the STRUCT file", "Struct/~ORDERS:3:kill", 7, ""},
      {"a failed write replacing the STRUCT file", "Struct/~ORDERS:3:fail", 1, "\n200650 3 "},
  };
  for (const fault_case &c : cases) {
    SCOPED_TRACE(c.what);
    const run_result r = run_command(std::string("VELT_XFER_FAULT=") + c.fault + " " + VELT_XFER + " " + root +
                                     " import 2 TST 00 '' ORDERS 2>&1");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find("write fault at"), std::string::npos) << r.out;
    if (*c.msg != 0) {
      EXPECT_NE(r.out.find(c.msg), std::string::npos) << r.out;
    }
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(bytes_of(kept[i]) == before[i]) << kept[i];
  }
  const run_result r = run_command(std::string(VELT_XFER) + " " + root + " import 2 TST 00 '' ORDERS 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(first_diff(recs_of("ORDERS"), port_recs), "");
}

}  // namespace

namespace {

// A record whose write fails, the system error answered to go on, is
// left out and told (107998, with its number); the records around it go
// in and the transfer gives 0.
TEST_F(Transfer, ARecordThatCannotBeStoredIsToldAndTheRestGoIn) {
  ASSERT_NO_FATAL_FAILURE(orders5());
  ASSERT_NO_FATAL_FAILURE(make("ORDERS"));
  std::vector<std::vector<u8>> recs;
  std::vector<std::string> port = {"0 ORDERS   000017+"};
  for (u32 n = 1; n <= 4; ++n) {
    recs.push_back(orders_rec(n, "NEW"));
    port.push_back("0000" + std::to_string(n) + "+ NEW       ");
  }
  ASSERT_NO_FATAL_FAILURE(write_port("ORDERS", port));
  const std::string root = com->inst_paths[1].str.get();
  const run_result r = run_command(std::string("VELT_XFER_FAULT=Data/ORDERS.dat:2:fail ") + VELT_XFER + " " + root +
                                   " import 1 TST 00 '' ORDERS 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  const size_t at = r.out.find("107998 3 ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("107998", at + 1), std::string::npos) << r.out;
  const size_t no = r.out.find(", record ", at);
  ASSERT_NE(no, std::string::npos) << r.out;
  const u32 left_out = std::stoul(r.out.substr(no + 9));
  ASSERT_TRUE(left_out >= 1 && left_out <= recs.size()) << r.out;
  recs.erase(recs.begin() + (left_out - 1));
  EXPECT_EQ(first_diff(recs_of("ORDERS"), recs), "");
}

}  // namespace
