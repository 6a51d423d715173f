// Query processes through the compile driver: the default selection and
// sort records, their checks, and the query files opened with the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/testing/dd_query.h"
#include "dict/testing/dd_screen.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"

namespace {
namespace pc_qry_test {

using namespace velt;
using dd_query::second_field;
using dd_query::select;
using dd_query::sort;
using dd_screen::byte;
using dd_screen::le16;
using dd_screen::le32;
using dd_screen::owner;
using pc_procs::frame;
using pc_procs::operator+;
using pc_procs::proc;

// The same four names pc_qry looks up in 0LA, so a file added to that loop has to be added here to
// be checked.
const char *const kQueryFiles[] = {"QPARM", "QSLCT", "QSORT", "QTAG"};

// start() runs anew for each test, so design records put by one test are set up again by the next.
// The table tests run their rows under a single start() and therefore give each row its own
// process name.
class PcQry : public ::testing::Test {
 protected:
  // A fatal failure inside start() ends only that helper; the macro carries it into SetUp, and
  // gtest then skips the test body.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pl_testing::start()); }
};

// Each record becomes a string of the full record length, so zero bytes inside it take part in the
// comparisons.
std::vector<std::string> qslcts(const em *m) { return pc_run::records(m->sub[kEmQslct].get(), qslct_rec::kLen); }
std::vector<std::string> qsorts(const em *m) { return pc_run::records(m->sub[kEmQsort].get(), qsort_rec::kLen); }
// Blank fill as in the compiled records; a string longer than n is cut to n.
std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}
// The use flags of the module's CFI record of the application's file, or
// -1 without one.
int use_of(const em *m, const char *ap, const char *file) {
  // The application must be given as exactly three characters, while the file name is padded to
  // the eight bytes stored. The cast to u8 keeps a flag byte with its high bit set from turning
  // negative.
  for (const std::string &r : pc_run::records(m->sub[kEmCfi].get(), cfi_rec::kLen))
    if (r.compare(cfi_rec::kAp, 3, ap) == 0 && r.compare(cfi_rec::kFile, 8, pad(file, 8)) == 0)
      return static_cast<u8>(r[cfi_rec::kUse]);
  return -1;
}

TEST_F(PcQry, SelectionAndSortRecordsByteForByte) {
  // The limit 2 lies between the two sort sequences below: 2 >= 2 marks the first record "1", 2 >=
  // 3 fails and marks the second "0".
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(5, "QRY", 1, 1, {{dfrm::kSortLimit, le32(2)}})}));
  // The patch at 0x6e runs on past the second occurrence (two bytes) into the two logic bytes at
  // 0x70 and 0x71. The second one is left blank, which VERIFY_LOG accepts and selection() copies
  // unchanged.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "SELECT", {select(5, "QRY", 10, "TST", "ORD NO", "",
                        second_field("TST", "CUSTOMER") +
                            dd_screen::patch{{0x4a, le16(1)}, {0x4c, byte(3)}, {0x6e, le16(1) + "1" + " "}})}));
  // The patch at 0x42 fills 14 bytes in one go: the occurrence, the option byte 4 at 0x44, then
  // the eleven logic bytes 0x45 to 0x4f as five and six, the way sort() splits them.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("SORT", {sort(owner{5, "QRY", 1, 1, 0}, 2, "TST", "ORD LINE",
                                                      {{0x28, "1"}, {0x42, le16(1) + byte(4) + "10 01" + "1 0 10"}}),
                                                 sort(owner{5, "QRY", 1, 1, 0}, 3, "TST", "ORD NO")}));
  pc_run::compiled b = pc_run::compile(proc(5, "QRY"));
  EXPECT_TRUE(b.ok) << pc_procs::errors(5, "QRY");
  EXPECT_EQ(pc_procs::errors(5, "QRY"), "");
  const std::vector<std::string> sl = qslcts(b.m);
  ASSERT_EQ(sl.size(), 1u);
  const std::string head = "TST" + pad("QRY", 30);
  // The second-operand byte is "1" because the relation is 3 and the second application is not
  // blank. Blanks stand where selection() stores nothing, such as the three bytes after the
  // 22-byte field name, since it clears the record to blanks first.
  EXPECT_EQ(sl[0], head + byte(1) + "  " + le32(10) + le16(1) + "TST" + pad("ORD NO", 22) + "   " + le16(1) + "TST" +
                       pad("CUSTOMER", 30) + byte(3) + "1" + "0" + "1" + " " + "  ");
  const std::vector<std::string> so = qsorts(b.m);
  ASSERT_EQ(so.size(), 2u);
  // The zero byte after the field name and the three at the end are set explicitly by sort(); the
  // gaps it leaves alone are blank. The eleven logic bytes come out in two groups, each followed
  // by "000".
  EXPECT_EQ(so[0], head + "   " + le32(2) + "TST" + pad("ORD LINE", 22) + byte(0) + le16(1) + byte(4) + "1" + "10 01" +
                       "000" + "1 0 10" + "000" + "1" + "0" + std::string(3, '\0'));
  // Passing the limit is no error: the record is still written, with its flag "0".
  EXPECT_EQ(so[1].substr(qsort_rec::kInLimit, 1), "0") << "sequence 3 past the frame's sort limit 2";
  // The second of these bytes would be forced to "1" for a blank field name; here the name is
  // filled, so the design's value stays.
  EXPECT_EQ(so[1].substr(qsort_rec::kLogs1, 5), "00000");
}

// Each row compiles a process with one SELECT record. The second-operand byte depends on type and
// relation as well as the constant: relation 0xFF gives "0" for type 1 but "1" for type 9. A
// quoted blank skips conversion yet counts as an operand, because its first byte is a quote and
// not a blank.
TEST_F(PcQry, SelectionChecks) {
  struct {
    const char *what;
    const char *field;
    const char *cnst;
    // Offsets count from the start of the SELECT design record, not of the compiled one.
    dd_screen::patch p;
    // Written as message:text. The relation and logic checks pass no text, so nothing follows the
    // colon; a failed conversion passes the constant.
    const char *errs;
    const char *has2;  // the second-operand byte, "" when not written
  } rows[] = {
      {"a quoted blank is not converted", "WTOTAL", "\" \"ABC", {}, "", "1"},
      {"a blank constant: no second operand", "WTOTAL", "", {}, "", "0"},
      {"a number converts", "WTOTAL", "12", {}, "", "1"},
      {"a constant that does not convert", "WTOTAL", "ABC", {}, "102520:ABC", ""},
      {"relation none: no second operand", "WTOTAL", "12", {{0x4c, byte(0xFF)}}, "", "0"},
      {"relation none of type 9 keeps it", "WTOTAL", "12", {{0x4c, byte(0xFF)}, {0x1f, byte(9)}}, "", "1"},
      {"relation 8", "WTOTAL", "12", {{0x4c, byte(8)}}, "102490:", ""},
      {"relation 0", "WTOTAL", "12", {{0x4c, byte(0)}}, "102490:", ""},
      {"logic byte Y", "WTOTAL", "12", {{0x70, "Y"}}, "102310:", ""},
      {"second logic byte Y", "WTOTAL", "12", {{0x71, "Y"}}, "102310:", ""},
      {"a token field's constant is its code", "COLOUR", "3", {}, "", "1"},
      {"a token field's code too wide for it", "COLOUR", "99999999999", {}, "102520:99999999999", ""},
      {"an alpha token field's constant is a token text", "HUE", "GREEN", {}, "", "1"},
      {"a code is no text of an alpha token field", "HUE", "3", {}, "102520:3", ""},
      {"an unknown field", "NO SUCH", "12", {}, "", ""},
  };
  // Numbering the processes SEL1, SEL2 and so on keeps the records and errors of one row out of
  // the next.
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "SEL" + std::to_string(++n);
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("SELECT", {select(5, name.c_str(), 1, "TST", r.field, r.cnst, r.p)}));
    pc_run::compiled c = pc_run::compile(proc(5, name.c_str()));
    const std::string errs = pc_procs::errors(5, name.c_str());
    // The message number here is whatever status the field compile left, so only the field name is
    // compared and the row's errs is not used. TST is a known application, which makes the unknown
    // field an error, and selection() returns before it writes.
    if (std::strcmp(r.field, "NO SUCH") == 0) {
      EXPECT_NE(errs.find(":NO SUCH"), std::string::npos) << errs;
      EXPECT_TRUE(qslcts(c.m).empty());
      continue;
    }
    EXPECT_EQ(errs, r.errs);
    const std::vector<std::string> sl = qslcts(c.m);
    // An empty has2 means no record is expected: selection() writes only after its checks have
    // passed.
    ASSERT_EQ(sl.size(), *r.has2 != 0 ? 1u : 0u);
    if (!sl.empty()) {
      EXPECT_EQ(sl[0].substr(qslct_rec::kHas2, 1), r.has2);
    }
  }
}

// A field of an application without APPL record is no error: nothing of
// it is read (no look-up file, no conversion), and the record is written.
TEST_F(PcQry, AnUnknownApplicationsFieldIsWrittenUnchecked) {
  // XYZ makes field() return true with known false, so the constant, which would not convert as a
  // number, never reaches converts().
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("SELECT", {select(5, "QRY", 1, "XYZ", "FIELD", "NOT A NUMBER")}));
  pc_run::compiled b = pc_run::compile(proc(5, "QRY"));
  EXPECT_EQ(pc_procs::errors(5, "QRY"), "");
  const std::vector<std::string> sl = qslcts(b.m);
  ASSERT_EQ(sl.size(), 1u);
  // Application and field name are adjacent in the record, so eight bytes cover "XYZ" and "FIELD".
  EXPECT_EQ(sl[0].substr(qslct_rec::kAp1, 8), "XYZFIELD");
}

TEST_F(PcQry, QueryFilesAndLookupFilesOpenWithTheProcess) {
  // The blank constant shows that the look-up file is marked by the field alone: selection() calls
  // lookup_file() before it looks at the constant.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("SELECT", {select(5, "QRY", 1, "TST", "CUSTOMER", "")}));
  pc_run::compiled b = pc_run::compile(proc(5, "QRY"));
  // pc_qry sets these four bits with OR, so other bits of the access byte are masked out.
  for (const char *f : kQueryFiles) EXPECT_EQ(use_of(b.m, "0LA", f) & 0xF, 0xF) << f;
  EXPECT_EQ(use_of(b.m, "TST", "PLAIN") & 0x1, 0x1) << "CUSTOMER's look-up file";
}

// A record in error and a skipped one both leave QSORT empty; the error list tells them apart.
// Frame 9 does not exist, so sort() returns true without a message. Occurrence 65535 is reported,
// and the field is then still checked as occurrence 1.
TEST_F(PcQry, SortChecks) {
  struct {
    const char *what;
    const char *field;
    dd_screen::patch p;
    const char *errs;
    // The first character is "1" for a blank field name, the second "1" when the sequence is
    // within the limit.
    const char *rec;  // bytes 0x47 and 0x57 of the record, "" when not written
  } rows[] = {
      {"within the sort limit", "ORD NO", {}, "", "01"},
      {"a blank field name", "", {{0x29, "   "}}, "", "11"},
      {"occurrence 65535", "ORD NO", {{0x42, le16(0xFFFF)}}, "100930:ORD NO", ""},
      {"logic byte Y", "ORD NO", {{0x28, "Y"}}, "102310:", ""},
      {"last logic byte Y", "ORD NO", {{0x4f, "Y"}}, "102310:", ""},
      {"no frame: skipped", "ORD NO", {{0x20, le32(9)}}, "", ""},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "SRT" + std::to_string(++n);
    // The frame is needed even for the error rows: sort() skips a record whose frame it cannot
    // find before making a single check. Limit 1 equals the sequence used below, so written
    // records are within it.
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(5, name.c_str(), 1, 1, {{dfrm::kSortLimit, le32(1)}})}));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("SORT", {sort(owner{5, name.c_str(), 1, 1, 0}, 1, "TST", r.field, r.p)}));
    pc_run::compiled c = pc_run::compile(proc(5, name.c_str()));
    const std::string errs = pc_procs::errors(5, name.c_str());
    EXPECT_EQ(errs, r.errs);
    const std::vector<std::string> so = qsorts(c.m);
    ASSERT_EQ(so.size(), *r.rec != 0 ? 1u : 0u);
    if (!so.empty()) {
      EXPECT_EQ(so[0].substr(0x47, 1) + so[0].substr(qsort_rec::kInLimit, 1), r.rec);
    }
  }
}

// A saved module loads its children and sort records back byte for byte.
TEST_F(PcQry, ChildrenAndSortRecordsSaveAndLoadBack) {
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(5, "SAVED", 1, 1, {{dfrm::kSortLimit, le32(5)}})}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHILD", {dd_query::child(owner{5, "SAVED", 1, 1, 0}, 0, 4, 1, "TST", "MENU",
                                                                  dd_query::key_field("TST", "ORD KEY")),
                                                  dd_query::child(owner{5, "SAVED", 1, 1, 0}, 0, 5, 0xFF, "", "")}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("SORT", {sort(owner{5, "SAVED", 1, 1, 0}, 1, "TST", "ORD NO")}));
  const std::vector<u8> d = pl_testing::process(5, "SAVED", 9000);
  pc_run::built b = pc_run::build(d);
  ASSERT_EQ(b.ok, 1) << b.errs;
  // The records are copied out before the save, so the comparison at the end is against the bytes
  // as compiled.
  const std::vector<std::string> chld = pc_run::records(b.m->sub[kEmCchld].get(), cchld_rec::kLen);
  const std::vector<std::string> so = qsorts(b.m);
  ASSERT_EQ(chld.size(), 2u);
  ASSERT_EQ(so.size(), 1u);
  ASSERT_EQ(pl_put(b.m), 1);
  PCB *p = pl_testing::pcb(d);
  // The same design record that was built is used for the load, after pl_put has stored the
  // module.
  ASSERT_EQ(load_em(d.data(), p), 1) << p->inv.end_status;
  em *n = p->module.get();
  // pl_rloc is not called in this test, so references in the loaded records still have their
  // stored form.
  EXPECT_EQ(pc_run::records(n->sub[kEmCchld].get(), cchld_rec::kLen), chld);
  EXPECT_EQ(qsorts(n), so);
}

}  // namespace pc_qry_test
}  // namespace

namespace {
namespace pc_qry_test {

using namespace velt;

// A module's children with their constraint arrays, then its QSLCT and
// QSORT records, each as "what:bytes".
std::vector<std::string> child_query_records(const em *m) {
  // The order is fixed and the tests index into it: each child followed by its map and data when
  // it has constraints, then the selections, then the sorts. The prefixes are part of the strings,
  // so a reader must step over 6 bytes for CCHLD, QSLCT and QSORT and 4 for MAP and CDB.
  std::vector<std::string> out;
  arb *cnst = m->sub[kEmCnst].get();
  for (const std::string &c : pc_run::records(m->sub[kEmCchld].get(), cchld_rec::kLen)) {
    const auto *r = reinterpret_cast<const u8 *>(c.data());
    const u32 n = get_u32le(r + cns_rec::kCnt);
    out.push_back("CCHLD:" + c);
    // Without constraints there are no arrays to follow, so the two references are not resolved.
    if (n == 0) continue;
    // The module must not be relocated yet: MADDR expects the constant references as compiled, and
    // pl_rloc replaces them with addresses.
    const u8 *mp = MADDR(cnst, get_u32le(r + cns_rec::kMap));
    const u8 *cd = MADDR(cnst, get_u32le(r + cns_rec::kData));
    // Sized by the entry count: two constraints give 12 bytes of map and 32 of data.
    out.push_back("MAP:" + std::string(reinterpret_cast<const char *>(mp), n * cns_rec::kMapLen));
    out.push_back("CDB:" + std::string(reinterpret_cast<const char *>(cd), n * cns_rec::kCdbLen));
  }
  for (const std::string &r : pc_run::records(m->sub[kEmQslct].get(), qslct_rec::kLen)) out.push_back("QSLCT:" + r);
  for (const std::string &r : pc_run::records(m->sub[kEmQsort].get(), qsort_rec::kLen)) out.push_back("QSORT:" + r);
  return out;
}

// The fixture's query process: compiled, saved, loaded back and relocated.
TEST_F(PcQry, AConstrainedChildAndTheQueryRecordsSaveLoadAndRelocate) {
  const std::vector<u8> d = sc_testing::child_query_process();
  pc_run::built b = pc_run::build(d);
  ASSERT_EQ(b.ok, 1) << b.errs;
  const std::vector<std::string> compiled = child_query_records(b.m);
  // The child, its two arrays, the query's own selection (the child's
  // constraint records are no selections of the query) and the sort.
  ASSERT_EQ(compiled.size(), 5u);
  // Points into compiled[0], past its prefix; compiled must stay unchanged while c is in use,
  // which is until the last check.
  const auto *c = reinterpret_cast<const u8 *>(compiled[0].data() + 6);
  EXPECT_EQ(get_u32le(c + cns_rec::kCnt), 2u);
  EXPECT_EQ(c[cns_rec::kCovered], 1) << "the whole unique key of CHF";
  EXPECT_EQ(c[cns_rec::kAccKey], 0);
  EXPECT_EQ(c[cns_rec::kFlags] & cns_rec::kFlagEntry, cns_rec::kFlagEntry);
  // The sum of the two value lengths, 4 + 6.
  EXPECT_EQ(get_u32le(c + cns_rec::kTotLen), 10u);
  // Two entries of field number, offset and length: field 1 at 0 for 4 bytes, field 2 at 4 for 6.
  EXPECT_EQ(compiled[1], "MAP:" + le16(1) + le16(0) + le16(4) + le16(2) + le16(4) + le16(6));
  const auto *cdb = reinterpret_cast<const u8 *>(compiled[2].data() + 4);
  // Each entry: data offset, source offset, kind, length and flag; the
  // field's location names PAR's area, the constant's holds "7".
  struct {
    u16 data, src;
    u8 kind;
    u16 len;
    // The second data offset, 4, is the length of the first value, as offsets add up the lengths
    // before them.
    u8 flag;
  } const want[] = {{0, 36, 1, 4, 1}, {4, 0, 0, 6, 0}};
  u32 loc[2];
  for (u32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const u8 *e = cdb + i * cns_rec::kCdbLen;
    EXPECT_EQ(get_u16le(e + cns_rec::kCdbDataOff), want[i].data);
    EXPECT_EQ(get_u16le(e + cns_rec::kCdbSrcOff), want[i].src);
    EXPECT_EQ(e[cns_rec::kCdbKind], want[i].kind);
    EXPECT_EQ(get_u16le(e + cns_rec::kCdbLength), want[i].len);
    EXPECT_EQ(e[cns_rec::kCdbFlag], want[i].flag);
    // Kept for the checks after relocation: the first is an IRA index, the second a constant
    // reference, as the kinds 1 and 0 tell.
    loc[i] = get_u32le(e + cns_rec::kCdbLoc);
  }
  std::string area;
  for (u32 i = 0; i <= b.m->dlf_cnt; ++i) {
    const u8 *e = reinterpret_cast<const u8 *>(b.m->dlf.get()) + i * dlf_rec::kLen;
    // Turns the IRA index back into a readable area by finding the data location that owns it; the
    // text is application, number and location type.
    if (get_u32le(e + dlf_rec::kIra) == loc[0])
      area = std::string(reinterpret_cast<const char *>(e + dlf_rec::kAp), 3) +
             std::to_string(get_u32le(e + dlf_rec::kNum)) + "/" + std::to_string(e[dlf_rec::kType]);
  }
  EXPECT_EQ(area, "TST112/0") << "PAR's record area (2000112)";
  // The constant is stored blank-padded to the full length of 6 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(MADDR(b.m->sub[kEmCnst].get(), loc[1])), 6), "7     ");
  // The occurrence is 0 although the field was compiled as occurrence 1: selection() substitutes 1
  // for the check but stores the design's own value.
  EXPECT_EQ(compiled[3].substr(0, 6 + qslct_rec::kAp1 + 3 + 6),
            "QSLCT:TST" + pad("CHLDQRY", 30) + byte(1) + "  " + le32(1) + le16(0) + "TSTORD NO");
  EXPECT_EQ(compiled[4].substr(6 + qsort_rec::kFldAp, 3 + 8), "TSTORD LINE");

  ASSERT_EQ(pl_put(b.m), 1);
  PCB *p = pl_testing::pcb(d);
  ASSERT_EQ(load_em(d.data(), p), 1) << p->inv.end_status;
  em *n = p->module.get();
  // This comparison has to come before pl_rloc, which rewrites the references inside these
  // records.
  EXPECT_EQ(child_query_records(n), compiled);
  ASSERT_EQ(pl_rloc(p), 1);
  const std::vector<std::string> r = pc_run::records(n->sub[kEmCchld].get(), cchld_rec::kLen);
  ASSERT_EQ(r.size(), 1u);
  const auto *rc = reinterpret_cast<const u8 *>(r[0].data());
  // After relocation the record holds a 32-bit reference that from_off turns into a pointer, where
  // MADDR was needed before.
  const u8 *moved = static_cast<const u8 *>(from_off(get_u32le(rc + cns_rec::kData)));
  // A field entry now refers to its slot in the loaded module's own IRA, the base plus the
  // compiled index.
  EXPECT_EQ(get_u32le(moved + cns_rec::kCdbLoc), to_off(n->ira.get() + loc[0])) << "the IRA slot";
  // The second entry, one entry length further on, has kind 0 and so refers to the constant's text
  // in the loaded module.
  EXPECT_EQ(get_u32le(moved + cns_rec::kCdbLen + cns_rec::kCdbLoc), to_off(MADDR(n->sub[kEmCnst].get(), loc[1])))
      << "the constant";
  EXPECT_EQ(from_off(get_u32le(rc + cns_rec::kMap)), MADDR(n->sub[kEmCnst].get(), get_u32le(c + cns_rec::kMap)));
}

// velt_scdump --build prints the child with its constraint arrays and the
// query records of the fixture's process, one a line.
TEST_F(PcQry, ScdumpBuildPrintsTheConstraintArraysAndQueryRecords) {
  // Called to set up the design; the returned record is not needed because the tool is given the
  // process type and name.
  sc_testing::child_query_process();
  const std::string out = sc_testing::scdump_build(VELT_SCDUMP, 5, "CHLDQRY");
  // Each text is searched for on its own, so their order in the output is not checked. The QSLCT
  // and QSORT literals join into one string, so those two lines must be adjacent. The CNS line
  // shows the values traced above: map entries as field@offset/length, then the data entries.
  for (const char *line : {
           "CCHLD num=1 frame=1 id=1 img=0/0 proc=\"TST00\"/1/\"ORDER LINES\" kind=0 key=0 key_field=\"TST\"/2000110 "
           "covered=1 args=2 mode=0 flags=2\n",
           "CNS map=1@0/4,2@4/6 cdb=0:36 ira 20/4 1,4:0 cnst 1/6 0\n",
           "QSLCT type=1 seq=1 first=\"TSTORD NO\"/0 second=\"   A100\"/0 rel=1 logic=\"1000\"\n"
           "QSORT seq=1 field=\"TSTORD LINE\"/0 opt=0 logic=\"000000000000000000\" limit=\"1\"\n",
           "RESULT compiled 0\n",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

}  // namespace pc_qry_test
}  // namespace
