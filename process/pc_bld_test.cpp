// The compile driver over the fixture processes: the header from the
// PROCESS record, the subfiles, PCF and key records, the design files each
// type opens, the statements, and the faults that fail a compile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"

namespace {
namespace pc_bld_test {

using namespace velt;
using pc_procs::byte;
using pc_procs::le16;
using pc_procs::le32;
using pc_procs::patch;
using pc_procs::pcf;
using pc_procs::proc;
using pc_procs::operator+;

// Builds PROCESS records in memory, compiles each into a module and compares the module, the error
// list and the end status with expected values. A record goes from proc and its patches into
// pc_run::build or pc_run::compile, and the helpers below turn parts of the result into short
// strings that one comparison can check. The tests share the fixture application and the global
// com. Some of them change its files, scratching TOKEN or deleting a record, so the application is
// set up before each test.
class PcBld : public ::testing::Test {
 protected:
  // An ASSERT that fails inside application() returns only from that function. The macro turns it
  // into a fatal failure here, and gtest then skips the test body, so no test runs on a half-built
  // application.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pc_procs::application()); }
};

// The length is explicit because the fields compared are fixed width and padded with blanks. The
// padding stays in the result, so a comparison checks it too, as with the three bytes "00 " of the
// language.
std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// The subfiles a module has, by name.
std::string subfiles(const em *m) {
  // Indexed by subfile number, so the order must be that of the kEm constants. It has 19 names; a
  // subfile added to kEmSubs needs a name here, or the loop below reads past the table.
  static const char *const kNames[] = {"CAP",   "CFI",  "CFLD", "INST",  "CIMG",    "CFRM", "CCHR",
                                       "CCHLD", "CITM", "CTOK", "CLIB",  "RECURSE", "LOC",  "CNST",
                                       "KDB",   "SDB",  "CDLU", "QSLCT", "QSORT"};
  std::string s;
  for (u32 i = 0; i < kEmSubs; ++i) {
    // Every module compiles the three predefined work fields: CFLD is
    // named when it holds more.
    if (i == kEmCfld && m->sub[i] && pc_run::records(m->sub[i].get(), cfld_rec::kLen).size() <= 3) continue;
    // Names come out in index order with one blank between them, and the expected strings in the
    // rows must keep that order.
    if (m->sub[i]) s += std::string(s.empty() ? "" : " ") + kNames[i];
  }
  // The parts held outside the sub array follow in a fixed order, each with its own leading blank.
  // This relies on at least one subfile being named before them.
  if (m->pk) s += " PK";
  if (m->sum_ref) s += " SUM_REF";
  if (m->cnv) s += " CNV";
  if (m->scan) s += " SCAN";
  return s;
}

// The PK records, "key:field:offset:length" each.
std::string pks(const em *m) {
  std::string s;
  // A PK subfile without records gives the empty string, which is what the rows without keys
  // expect.
  for (const std::string &r : pc_run::records(m->pk.get(), pk_rec::kLen)) {
    // Four little-endian 16-bit numbers at bytes 0, 2, 4 and 6. A record holding 0, 2, 4, 4 prints
    // as "0:2:4:4": key 0, field 2, at offset 4, 4 bytes long.
    const u8 *p = reinterpret_cast<const u8 *>(r.data());
    s += (s.empty() ? "" : " ") + std::to_string(get_u16le(p)) + ":" + std::to_string(get_u16le(p + 2)) + ":" +
         std::to_string(get_u16le(p + 4)) + ":" + std::to_string(get_u16le(p + 6));
  }
  return s;
}

// The dlf array's record of an IRA index, or null.
const u8 *dlf_of(const em *m, u32 ira) {
  const u8 *arr = m->dlf.get();
  // The search compares the index stored in each record, so a record's position in the array need
  // not match its index. The result points into the module's own array and must not be used after
  // that array is freed.
  for (u32 i = 0; arr != nullptr && i < m->dlf_cnt; ++i)
    if (get_u32le(arr + i * dlf_rec::kLen + dlf_rec::kIra) == ira) return arr + i * dlf_rec::kLen;
  return nullptr;
}

// KEYED's key segments: key 0 the group of CODE A (two occurrences) and
// CODE B, key 1 an 8-byte date, key 2 an 8-byte number, key 3 TAGS.
constexpr const char *kKeyedPk = "0:1:0:4 0:2:4:4 0:3:8:2 1:4:10:4 1:5:14:4 2:6:18:4 2:7:22:4 3:8:26:3 3:9:29:3";

// Every header field against its PROCESS source, over a fixture process of
// every type.
TEST_F(PcBld, HeaderSubfilesAndPcfOfEveryProcessType) {
  // Patched into every row, so that one set of expectations in the loop holds for all process
  // types. The numbers differ from each other, so a header field filled from the wrong offset
  // fails its comparison. The change permission is left out on purpose of the check for a blank
  // flag further down.
  const patch common = {{dproc::kTitle, "The title"},
                        {dproc::kShrData, byte(3)},
                        {dproc::kResidency, byte(120)},
                        {dproc::kFileStamp, le32(41) + le32(42) + le32(43) + le32(44)},
                        {dproc::kProcOpt, "P"},
                        {dproc::kAddOk, "1"},
                        {dproc::kDelOk, "0"},
                        {dproc::kOpt109, "N"},
                        {dproc::kDfltMode, "AC"},
                        {dproc::kNextAp, "TST"},
                        {dproc::kNextName, "NEXT ONE"},
                        {dproc::kNextOpt, "X"},
                        {dproc::kText246, "Text of 246"},
                        {dproc::kU306, le16(306)},
                        {dproc::kHeading, "The heading"},
                        {dproc::kText368, "TEXT368"},
                        {dproc::kAlog2, "1"},
                        {dproc::kU378, le16(378)},
                        {dproc::kHdgOpt, "H"},
                        {dproc::kAccSecr, "1"},
                        {dproc::kQryOpt, "Q"}};
  // One compile and its expected result. The four security codes are in the order execute, add,
  // delete, change, with -1 for a blank one. A pcf_num of 0 means no PCF was compiled. Since errs
  // has a default, rows that expect no errors leave it out.
  struct row {
    const char *what;
    std::vector<u8> d;
    i32 secr[4];
    u32 pcf_num;
    u8 key;
    const char *pk;
    const char *subs;
    u8 save;
    const char *errs = "";
  } rows[] = {
      {"menu, security codes, never saved",
       proc(1, "MENU", common + patch{{dproc::kExecSecr, "  12"}, {dproc::kAddSecr, "A3B4"}, {dproc::kSave, "0"}}),
       {12, 34, -1, -1},
       0,
       0,
       "",
       "CAP CFI CIMG CFRM CCHR CCHLD CITM CTOK CNST KDB SDB CDLU PK SCAN",
       0},
      {"input on KEYED by WHEN",
       proc(2, "INPUT", common + pcf("TST", "KEYED", "WHEN") + patch{{dproc::kSave, "1"}}),
       {-1, -1, -1, -1},
       2000001,
       1,
       kKeyedPk,
       "CAP CFI CFLD CIMG CFRM CCHR CCHLD CITM CTOK CNST KDB SDB CDLU PK SCAN",
       1},
      {"output on ORDERS with a report process",
       proc(3, "OUTPUT",
            common + pcf("TST", "ORDERS") +
                patch{{dproc::kChgSecr, "0007"}, {dproc::kRptAp, "TST"}, {dproc::kRptName, "REPORT"}}),
       {-1, -1, -1, 7},
       2000040,
       0,
       "0:1:0:4 0:2:4:2",
       "CAP CFI CFLD CIMG CFRM CCHR CCHLD CITM CTOK CNST KDB SDB CDLU PK SUM_REF SCAN",
       1,
       "103340:WVAL"},
      {"action on KEYED",
       proc(4, "ACTION", common + pcf("TST", "KEYED")),
       {-1, -1, -1, -1},
       2000001,
       0,
       kKeyedPk,
       "CAP CFI CFRM CCHLD CTOK CNST KDB SDB PK SUM_REF CNV SCAN",
       1},
      {"query on KEYED, holding what its scan reads",
       proc(5, "QUERY", common + pcf("TST", "KEYED") + patch{{dproc::kQryHold, "1"}}),
       {-1, -1, -1, -1},
       2000001,
       0,
       kKeyedPk,
       "CAP CFI CFRM CCHLD CTOK CNST KDB SDB QSLCT QSORT PK SCAN",
       1},
      {"subroutine, its PCF not compiled",
       proc(6, "SUBR", common + pcf("TST", "KEYED")),
       {-1, -1, -1, -1},
       0,
       0,
       "",
       "CAP CFI CCHLD CTOK CNST KDB SDB PK SUM_REF SCAN",
       1},
      {"update on ORDERS",
       proc(7, "UPDATE", common + pcf("TST", "ORDERS")),
       {-1, -1, -1, -1},
       2000040,
       0,
       "0:1:0:4 0:2:4:2",
       "CAP CFI CIMG CFRM CCHR CCHLD CITM CTOK CNST KDB SDB CDLU PK SUM_REF CNV SCAN",
       1},
      {"job",
       proc(8, "JOB", common),
       {-1, -1, -1, -1},
       0,
       0,
       "",
       "CAP CFI CIMG CFRM CCHR CCHLD CITM CTOK CNST KDB SDB CDLU PK SCAN",
       1},
      {"inquiry on KEYED by TAGS",
       proc(9, "INQUIRY", common + pcf("TST", "KEYED", "TAGS")),
       {-1, -1, -1, -1},
       2000001,
       3,
       kKeyedPk,
       "CAP CFI CFLD CIMG CFRM CCHR CCHLD CITM CTOK CNST KDB SDB CDLU PK SUM_REF SCAN",
       1},
      {"status",
       proc(10, "STATUS", common),
       {-1, -1, -1, -1},
       0,
       0,
       "",
       "CAP CFI CIMG CFRM CCHR CCHLD CITM CTOK CNST KDB SDB CDLU PK SCAN",
       1},
      {"file process on PLAIN, no keys",
       proc(12, "PLAIN", common + pcf("TST", "PLAIN")),
       {-1, -1, -1, -1},
       2000003,
       0,
       "",
       "CAP CFI CCHLD CTOK CNST KDB SDB PK SCAN",
       1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    pc_run::built b = pc_run::build(r.d);
    // The checks below read through b.m, so a failed compile has to end the test here. Rows after
    // the failing one are then not run.
    ASSERT_EQ(b.ok, 1) << b.errs << " " << b.pcb->inv.end_status;
    EXPECT_EQ(b.errs, r.errs) << "a validation that does not compile is listed, the compile goes on";
    const em *m = b.m;
    const u8 *d = r.d.data();
    // Some comparisons run over adjacent header fields in one go: here the application's three
    // bytes and the "00" after them, and further down 11 or 33 bytes starting at an application
    // field. Moving or separating those fields breaks the checks.
    EXPECT_EQ(text(m->ap, 5), "TST00");
    EXPECT_EQ(m->type, d[0]);
    EXPECT_EQ(text(m->name, 30), text(d + dproc::kName, 30));
    EXPECT_EQ(text(m->lang, 3), "00 ");
    EXPECT_EQ(m->shr_data, 3);
    EXPECT_EQ(m->residency, 120);
    // The 16 patched stamp bytes are split in two: 41 and 42 go to the file stamp, 43 and 44 to
    // the module stamp.
    EXPECT_EQ(m->file_stamp[0], 41u);
    EXPECT_EQ(m->file_stamp[1], 42u);
    EXPECT_EQ(m->mod_stamp[0], 43u);
    EXPECT_EQ(m->mod_stamp[1], 44u);
    EXPECT_EQ(m->proc_opt, 'P');
    // A security code is the number made of the digits in its four characters: "  12" gives 12,
    // "A3B4" gives 34 and "0007" gives 7. A blank code gives -1, which keeps it apart from a code
    // of zero.
    EXPECT_EQ(m->exec_secr, r.secr[0]);
    EXPECT_EQ(m->add_secr, r.secr[1]);
    EXPECT_EQ(m->del_secr, r.secr[2]);
    EXPECT_EQ(m->chg_secr, r.secr[3]);
    EXPECT_EQ(m->add_ok, 1);
    EXPECT_EQ(m->del_ok, 0);
    EXPECT_EQ(m->chg_ok, 0) << "blank is not 1";
    EXPECT_EQ(m->opt91, 'N');
    EXPECT_EQ(text(m->pcf_ap, 11), text(d + dproc::kPcfAp, 11));
    EXPECT_EQ(text(m->fi2_ap, 33), std::string(33, ' '));
    EXPECT_EQ(text(m->dflt_mode, 2), "AC");
    EXPECT_EQ(m->next_opt, 'X');
    EXPECT_EQ(text(m->next_ap, 33), text(d + dproc::kNextAp, 33));
    EXPECT_EQ(text(m->rpt_ap, 33), text(d + dproc::kRptAp, 33));
    EXPECT_EQ(text(m->text973, 60), text(d + dproc::kText246, 60));
    EXPECT_EQ(m->u1034, 306);
    // Types 3 and 9 take the 60-byte heading from the record. The other types use the 30-byte
    // title, filled up with 30 blanks.
    if (m->type == 3 || m->type == 9)
      EXPECT_EQ(text(m->heading, 60), text(d + dproc::kHeading, 60));
    else
      EXPECT_EQ(text(m->heading, 60), text(d + dproc::kTitle, 30) + std::string(30, ' '));
    EXPECT_EQ(text(m->text1096, 8), "TEXT368 ");
    EXPECT_EQ(m->alog1, 0);
    EXPECT_EQ(m->alog2, 1);
    EXPECT_EQ(m->u1106, 378);
    EXPECT_EQ(m->hdg_opt, 'H');
    EXPECT_EQ(m->acc_secr, 1);
    EXPECT_EQ(m->qry_opt, 'Q');
    // This field holds the character '1', unlike add_ok, which holds the number 1. Only the query
    // row patches it; the other types expect 0.
    EXPECT_EQ(m->qry_hold, m->type == 5 ? '1' : 0);
    EXPECT_EQ(m->format, 'Q');
    // Only the row patched with "0" expects 0. Rows that leave the field alone expect 1, the same
    // as the row patched with "1".
    EXPECT_EQ(m->save, r.save);
    // A freshly built module already counts as in use once, which is why pl_free refuses it until
    // the count is 0.
    EXPECT_EQ(m->use_cnt, 1u);
    // The PCF.
    EXPECT_EQ(m->pcf_num, r.pcf_num);
    EXPECT_EQ(m->pcf_upd, 0);
    // The number of the key that the named field belongs to: WHEN gives 1 and TAGS gives 3.
    // Without a key field it is 0, so 0 alone does not tell key 0 from no PCF.
    EXPECT_EQ(m->pcf_key, r.key);
    if (r.pcf_num != 0) {
      // pcf_rec is an index to look up in the dlf array. The record found there holds the file
      // number without its millions part: for ORDERS, 2000040 % 1000000 is 40.
      const u8 *rec = dlf_of(m, m->pcf_rec);
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(get_u32le(rec + dlf_rec::kNum), r.pcf_num % 1000000);
      EXPECT_EQ(rec[dlf_rec::kType], kLocArea);
    } else {
      EXPECT_EQ(m->pcf_rec, 0u);
    }
    // Input and inquiry processes have a second data location for the PCF, of type kLocCopy beside
    // the kLocArea one. In the other types the index stays 0.
    if (m->type == 2 || m->type == 9) {
      const u8 *save = dlf_of(m, m->pcf_save);
      ASSERT_NE(save, nullptr);
      EXPECT_EQ(save[dlf_rec::kType], kLocCopy);
    } else {
      EXPECT_EQ(m->pcf_save, 0u);
    }
    EXPECT_EQ(pks(m), r.pk);
    if (*r.subs) {
      EXPECT_EQ(subfiles(m), r.subs);
    }
    // No statements: no code and no INST subfile.
    for (const inst_addr &e : m->ep) EXPECT_EQ(e.page, kNoPage);
    EXPECT_FALSE(m->sub[kEmInst]);
    // The predefined fields' data locations 1 to 17 in every module, of
    // the share categories of 0LA's table: PDF0's record 8, PDF3's to
    // PDF5's 4, the unshared PDF2, PDF6 and PDF7 0, the shared records'
    // control areas 2; then DEFAULT MODE 8, USER ID and PROCESS CODE 4,
    // work fields each in an area of its own.
    static const u8 kKinds[17] = {8, 2, 0, 0, 4, 2, 4, 2, 4, 2, 0, 0, 0, 0, 8, 4, 4};
    // Data location indexes start at 1, hence kKinds[i - 1]. The ASSERT also protects the loop
    // after this one, which reads locations 15 to 17 without a null check.
    for (u32 i = 1; i <= 17; ++i) {
      const u8 *loc = dlf_of(m, i);
      ASSERT_NE(loc, nullptr) << i;
      EXPECT_EQ(text(loc + dlf_rec::kAp, 3), "0LA") << i;
      EXPECT_EQ(loc[dlf_rec::kKind], kKinds[i - 1]) << i;
    }
    for (u32 i = 15; i <= 17; ++i) EXPECT_EQ(get_u32le(dlf_of(m, i) + dlf_rec::kOff), 0u) << i;
  }
}

// The design-file slots that hold a handle, by name.
std::string slots(const u8 *cap) {
  // Indexed by slot number. The "-" keeps place 10, so that IMAGE and FRAME stay at 11 and 12.
  static const char *const kNames[] = {"PROCESS", "ROW",  "CHILD", "SELECT", "SORT",  "ELEMENT", "FILE",
                                       "ITEM",    "STMT", "CHR",   "-",      "IMAGE", "FRAME"};
  std::string s;
  // Each slot is a 4-byte little-endian handle, and 0 means that no file is held.
  for (u32 i = 0; i < kCapSlots; ++i)
    if (get_u32le(cap + cap_rec::kSlots + 4 * i) != 0) s += std::string(s.empty() ? "" : " ") + kNames[i];
  return s;
}

TEST_F(PcBld, KeyFieldOfAnotherFileOrNoKeyFailsTheCompile) {
  // The file itself compiles in these cases, so the single error entry names the key field and not
  // the file.
  for (const char *key : {"NOTE", "LABEL", "NO SUCH FIELD"}) {
    SCOPED_TRACE(key);
    pc_run::built b = pc_run::build(proc(2, "INPUT", pcf("TST", "KEYED", key)));
    EXPECT_EQ(b.ok, 0);
    EXPECT_EQ(b.errs, "102140:" + std::string(key));
    EXPECT_EQ(b.pcb->inv.end_status, 102140u) << "the header's status";
    EXPECT_EQ(b.m, nullptr) << "no module left in the PCB";
  }
}

TEST_F(PcBld, EachTypeOpensItsDesignFilesAndTheSlotsAreClearedAtTheEnd) {
  struct {
    std::vector<u8> d;
    const char *slots;
    u16 frames;
  } rows[] = {
      {proc(2, "INPUT"), "ROW CHILD SELECT ITEM STMT CHR IMAGE FRAME", 0},
      {proc(6, "SUBR", pcf("TST", "PLAIN")), "CHILD SELECT STMT", 0},
      {proc(12, "PLAIN", pcf("TST", "PLAIN")), "CHILD SELECT ELEMENT FILE STMT", 0},
      {proc(5, "QUERY"), "CHILD SELECT SORT STMT FRAME", 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.slots);
    // compile returns with the handles still in the CAP record, so the slots can be read here.
    // After build, used at the end of this test, they are already cleared.
    pc_run::compiled c = pc_run::compile(r.d);
    EXPECT_TRUE(c.ok) << pc_procs::errors(r.d[0], reinterpret_cast<const char *>(r.d.data() + 1));
    ASSERT_NE(c.pc->cap, nullptr);
    EXPECT_EQ(slots(c.pc->cap), r.slots);
    EXPECT_EQ(c.m->frm_cnt, r.frames);
    if (r.d[0] == 12) {
      EXPECT_EQ(c.m->pcf_num, 2000003u) << "a file process compiles its PCF";
      EXPECT_FALSE(c.m->sub[kEmCfrm]) << "and no frames";
    }
  }
  // build_em leaves no design-file handle in any CAP record.
  pc_run::built b = pc_run::build(proc(2, "INPUT", pcf("TST", "KEYED")));
  ASSERT_EQ(b.ok, 1) << b.errs;
  // All CAP records are checked, and the first three bytes of a record identify it in a failure
  // message.
  for (const std::string &r : pc_run::records(b.m->sub[kEmCap].get(), cap_rec::kLen))
    EXPECT_EQ(slots(reinterpret_cast<const u8 *>(r.data())), "") << r.substr(0, 3);
}

TEST_F(PcBld, TheProcesssOwnStatementsTakeItsEventPoints) {
  using sc_testing::stmt;
  // Event points 1 and 3 of the process; a frame's statements (context 31
  // and 32 set) are not the process's.
  stmt a = stmt(sc_testing::kVTrap).owner(2, "WITH CODE").ep(1);
  stmt b = stmt(sc_testing::kVTrap).owner(2, "WITH CODE").ep(3);
  // This statement has the same owner as the other two; only its keys and context make it a
  // frame's. If it were taken for the process's own, the page string or the offsets below could
  // change.
  stmt f = stmt(sc_testing::kVTrap).owner(2, "WITH CODE").ep(21).keys(1, "  ", "   ").ctx(7);
  ASSERT_NO_FATAL_FAILURE(
      sc_testing::write_stmts({sc_testing::header_of(a), a, sc_testing::header_of(b), b, sc_testing::header_of(f), f}));
  pc_run::built w = pc_run::build(proc(2, "WITH CODE"));
  ASSERT_EQ(w.ok, 1) << w.errs;
  std::string pages;
  // One character per event point, with point n at index n - 1. "1-1--------" therefore means that
  // points 1 and 3 have code on page 1 and the other nine have none.
  for (const inst_addr &e : w.m->ep) pages += e.page == kNoPage ? "-" : std::to_string(e.page);
  EXPECT_EQ(pages, "1-1--------");
  EXPECT_EQ(w.m->ep[0].off, 0);
  // Point 1's code starts the page, so point 3's code on the same page must start further on.
  EXPECT_NE(w.m->ep[2].off, 0);
  EXPECT_TRUE(w.m->sub[kEmInst]);
  // Another process of the file has none of them.
  pc_run::built n = pc_run::build(proc(2, "WITHOUT"));
  ASSERT_EQ(n.ok, 1) << n.errs;
  for (const inst_addr &e : n.m->ep) EXPECT_EQ(e.page, kNoPage);
  EXPECT_FALSE(n.m->sub[kEmInst]);
}

// The second row shows that application 0DN is not enough: the process must also be named
// RESTRUCTURE. The failing status, 101910, is the one an unknown application in a PCF gives as
// well.
TEST_F(PcBld, AnApplicationWithoutAnApplRecordCompilesOnlyTheRestructure) {
  struct {
    const char *ap;
    const char *name;
    u8 ok;
    u32 end;
  } rows[] = {{"XYZ", "ANY", 0, 101910}, {"0DN", "OTHER", 0, 101910}, {"0DN", "RESTRUCTURE", 1, 0}};
  // 0DN's memory TOKEN design file, as the restructure's generator leaves
  // it: the predefined token field DEFAULT MODE takes its conversion under
  // the module's application.
  cat_file tok(INIT_DTOKEN_FDB, "0DN", "00");
  // The class has to be set before create, which makes the file according to this FDB.
  tok.fdb()->fi_class = kClassMemory;
  ASSERT_TRUE(tok.create(com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) << tok.status();
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.ap) + " " + r.name);
    std::vector<u8> d = proc(8, r.name);
    PCB *p = pc_procs::pcb_for(d);
    // Replaces the application in the invocation with the row's. Exactly three bytes are copied,
    // without the terminating zero, because the field is fixed width.
    std::memcpy(p->inv.ap, r.ap, 3);
    auto *rec = pc_testing::zalloc<u8>(dproc::kLen);
    std::memcpy(rec, d.data(), dproc::kLen);
    EXPECT_EQ(build_em(rec, p, 0), r.ok) << pc_procs::errors(8, r.name, (std::string(r.ap) + "00").c_str());
    EXPECT_EQ(p->inv.end_status, r.end);
    // A failed compile must leave the PCB without a module, so that a caller cannot pick up a
    // partial one.
    EXPECT_EQ(p->module.get() != nullptr, r.ok == 1);
  }
}

// 0LA's token work field DEFAULT MODE, which every module compiles, takes
// its token group from 0LA's TOKEN file: an application without a TOKEN
// file of its own compiles with no system error about one.
std::vector<std::string> g_sys_errs;
TEST_F(PcBld, AnApplicationWithoutATokenFileCompilesWithoutAWordOfOne) {
  {
    // The inner block ends the life of tok before the compile starts.
    cat_file tok(INIT_DTOKEN_FDB, "TST", "00");
    ASSERT_TRUE(FM_SCRATCH(tok.fdb(), 0)) << tok.status();
  }
  g_sys_errs.clear();
  // The lambda captures nothing and reaches the list through the global. It copies the text of
  // ut_dbg at once, as that is a shared buffer which a later message can overwrite.
  sys_err_box_cancel_point = [](const char *module, u32) {
    g_sys_errs.push_back(std::string(module) + " " + ut_dbg);
    return false;
  };
  pc_run::built b = pc_run::build(proc(1, "MENU"));
  // The hook is global, so it is taken out before any check. Otherwise it would stay in place for
  // the tests that follow.
  sys_err_box_cancel_point = nullptr;
  EXPECT_EQ(b.ok, 1) << b.errs;
  // Only messages that mention TOKEN fail the test; other system errors are let through.
  for (const std::string &e : g_sys_errs) EXPECT_EQ(e.find("TOKEN"), std::string::npos) << e;
}

// A predefined-field file that does not compile would shift every later
// data location into the slots the runtime writes its predefined fields to.
TEST_F(PcBld, APredefinedFileThatDoesNotCompileFailsTheCompile) {
  {
    cat_file fi(INIT_DFI_FDB, "0LA", "00");
    ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
    u8 *r = fm_testing::buf(dfile::kLen);
    // The key is 8 bytes wide, so the name is padded to that length before the read.
    ut_cpy_fill(r, "PDF3", 8);
    // fm_del is given only the file, not a key, so the record to delete must first be read, with a
    // hold.
    ASSERT_TRUE(pc_read_key(fi.file(), 0, r, dfile::kLen, kAoHold)) << fi.file()->status;
    ASSERT_TRUE(fm_del(fi.file())) << fi.file()->status;
  }
  pc_run::built b = pc_run::build(proc(1, "MENU"));
  EXPECT_EQ(b.ok, 0);
  EXPECT_EQ(b.errs, "102100:PDF3");
  EXPECT_EQ(b.pcb->inv.end_status, 102100u);
}

// Both rows name a key field although their file cannot be compiled. If the step went on to check
// the key, a second entry for WHEN would join the list and the exact comparison would fail.
TEST_F(PcBld, APcfThatDoesNotCompileEndsThePcfStep) {
  struct {
    std::vector<u8> d;
    const char *errs;
    u32 end;
  } rows[] = {
      {proc(2, "UNKNOWN AP", pcf("XYZ", "FOO", "WHEN")), "101910:FOO", 101910},
      {proc(2, "NO FILE", pcf("TST", "NOFILE", "WHEN")), "102100:NOFILE", 102100},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.errs);
    pc_run::built b = pc_run::build(r.d);
    EXPECT_EQ(b.ok, 0);
    EXPECT_EQ(b.errs, r.errs) << "one entry, no key-field check";
    EXPECT_EQ(b.pcb->inv.end_status, r.end);
  }
}

// A design file that is there but cannot be opened fails the compile, so
// that no module is saved without that part.
TEST_F(PcBld, AStatementFileHeldExclusivelyFailsTheCompile) {
  // The open answers "busy" for the STMT file, as it does when another
  // engine holds the file open exclusively.
  fm_testing::failing_open busy("STMT", kFsBusy);
  pc_run::built b = pc_run::build(proc(2, "INPUT"));
  EXPECT_EQ(b.ok, 0);
  EXPECT_EQ(b.errs, "200390:STMT");
  EXPECT_EQ(b.m, nullptr);
  // The error list and the end status differ here: the list has the open error 200390 with the
  // file's name, while the status is 102100.
  EXPECT_EQ(b.pcb->inv.end_status, 102100u);
}

// velt_scdump --build compiles a process of a data root as an invocation
// does and prints the module.
TEST_F(PcBld, ScdumpBuildPrintsTheModuleOrTheErrors) {
  // The tool runs as a program of its own and reads the data root, so the records must be in the
  // PROCESS file before it starts.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "PROCESS", {proc(2, "INPUT", pcf("TST", "ORDERS")), proc(2, "BAD KEY", pcf("TST", "KEYED", "LABEL"))}));
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  auto run = [&](const char *name) {
    // The quotes keep "BAD KEY" one argument despite its blank, and 2>&1 brings error output into
    // the same text.
    const std::string cmd = std::string(VELT_SCDUMP) + " --build " + root + " TST 00 2 '" + name + "' 2>&1";
    std::string out;
    // If the command cannot be started the result is an empty string, and the searches for
    // expected lines then fail.
    if (FILE *p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  };
  const std::string ok = run("INPUT");
  // Each text is searched for on its own, so the order of the lines is not checked. The two PK
  // lines are one text, which means they must follow each other directly.
  for (const char *line :
       {"name=\"INPUT\"\n", "pcf_num=2000040\n", "user_add_off=6\n", "format=\"Q\"\n", "ep=- - - - - - - - - - -\n",
        "CAP \"0LA\" \"00\" stamps=-1,-1\n", "CFLD \"TST\" \"ORD NO\" occurs=1 ano=2000040 init=0 null=0 opt2=0\n",
        "PK key=0 field=1 off=0 len=4\nPK key=0 field=2 off=4 len=2\n", "RESULT compiled 0\n"})
    EXPECT_NE(ok.find(line), std::string::npos) << line << ok;
  EXPECT_NE(ok.find("CFI \"TST\" \"ORDERS\" num=8 org=3 keys=1 access=15 share=15"), std::string::npos) << ok;
  const std::string bad = run("BAD KEY");
  // One text with both lines, so the result line has to come right after the key error.
  EXPECT_NE(bad.find("ERR 102140 kind=1 \"LABEL\"\nRESULT failed 102140\n"), std::string::npos) << bad;
  EXPECT_EQ(bad.find("format="), std::string::npos) << "no module";
}

TEST_F(PcBld, AFreedModuleLeavesNothingOpen) {
  pc_run::built b = pc_run::build(proc(7, "UPDATE", pcf("TST", "ORDERS")));
  ASSERT_EQ(b.ok, 1) << b.errs;
  em *m = b.m;
  // Makes sure there is a CNV part to begin with; otherwise the check that it is gone after the
  // free would prove nothing.
  ASSERT_TRUE(m->cnv);
  // In use: refused.
  EXPECT_EQ(pl_free(m, 0), 0);
  EXPECT_EQ(m->status, 7);
  EXPECT_TRUE(m->sub[kEmCap]);
  // Dropping the count by hand stands for the last user letting go, and the same call then
  // succeeds.
  m->use_cnt = 0;
  EXPECT_EQ(pl_free(m, 0), 1);
  EXPECT_EQ(m->status, 6);
  // The em structure itself can still be read after the free: its status is 6 and its references
  // are empty. The six parts outside the sub array need their own check.
  for (u32 i = 0; i < kEmSubs; ++i) EXPECT_FALSE(m->sub[i]) << i;
  for (const ref32<arb> *h : {&m->pk, &m->sum_ref, &m->cnv, &m->scan, &m->toc, &m->trap}) EXPECT_FALSE(*h);
  EXPECT_FALSE(m->dlf);
  EXPECT_FALSE(m->pool);
}

}  // namespace pc_bld_test
}  // namespace
