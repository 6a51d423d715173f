// The predefined fields of a starting process by the kind of its
// invocation, and the dispositions of a new one from the USER, APPL,
// DBXAP, DATABASE and SYSPARM records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "interp/ii_ctx.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_ld.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_pcb.h"

namespace {
namespace pi_pdf_test {

using namespace velt;
using rt_testing::starting;

// Keeps all n bytes, zeros included, so whole areas can be compared as strings.
std::string text(const u8 *p, u32 n) { return std::string(reinterpret_cast<const char *>(p), n); }
// Adds n blanks and then cuts to n, so a short text is filled up and a longer one is truncated.
std::string pad(const std::string &s, u32 n) { return (s + std::string(n, ' ')).substr(0, n); }

// A disposition block that sets nothing, then the fields given: {offset,
// bytes}.
using fields = std::vector<std::pair<u32, std::string>>;
// Fields are laid over the unset values afterwards, so a test names just the ones a source is to
// set.
void block(u8 *b, const fields &f) {
  SET_BLANK(b, kDispLen);
  // These follow is_set in pi_pdf.cpp: 0xFF marks the mode and the disposition as not set, a zero
  // number the copies, and blanks the remaining fields. A blank in the mode byte would count as a
  // value and hide the later sources.
  b[4] = b[5] = 0xFF;
  b[6] = b[7] = 0;
  for (const auto &[off, bytes] : f) std::memcpy(b + off, bytes.data(), bytes.size());
}
// The bytes are in the machine's own order. The same helper fills the source blocks and the
// expected PDF0, so both sides carry the same two bytes.
std::string u16s(u16 v) { return std::string(reinterpret_cast<const char *>(&v), 2); }
// Built by count, so a zero byte would not end the string.
std::string byte(u8 v) { return std::string(1, static_cast<char>(v)); }

// Each source sets some fields; the first source in order that sets a
// field gives it.
const fields kUser1 = {{0, "U"}, {8, pad("USERPRIO", 10)}};
// X and Y lie in the second block's first two characters, which kDisp does not list, so they must
// not show up in PDF0. The mode of 1 does arrive.
const fields kUser2 = {{0, "X"}, {1, "Y"}, {4, byte(1)}};
// The first user block leaves its mode at 0xFF, so the 2 here becomes the print mode.
const fields kDbxap1 = {{1, "D"}, {4, byte(2)}, {18, pad("DBXPRN", 10)}};
// The mode of 9 loses to the 1 in the user's second block, while the 3 copies win because the
// user's count is zero.
const fields kDbxap2 = {{6, u16s(3)}, {4, byte(9)}};
// Z loses to the user's U. The 5 copies win over the system parameters' 7, since the two earlier
// sources have a zero count.
const fields kDdb1 = {{6, u16s(5)}, {28, pad("DBFORM", 10)}, {0, "Z"}};
const fields kDdb2 = {{28, pad("DBSUB", 10)}};
// As the last source this gives what the others leave open. Its 7 copies reach PDF0 for the design
// application, whose source list has no DATABASE record.
const fields kSys1 = {{5, byte(9)}, {2, "S"}, {3, "N"}, {38, pad("SYSFMT", 10)}, {6, u16s(7)}};
const fields kSys2 = {{2, "B"}, {18, pad("SYSPRN", 10)}};
// Serves the design application alone: A becomes the dispatch there, and the disposition of 4
// comes before the system parameters' 9.
const fields kAppl1 = {{1, "A"}, {5, byte(4)}};
const fields kAppl2 = {{3, "M"}};

// SetUp writes one record per disposition source. A test then brings up a process, calls mark to
// fill its areas with known bytes, runs init_pdf or rt_dflt_disp, and looks at which bytes
// changed.
class PiPdf : public ::testing::Test {
 protected:
  rt_testing::sa_files sa;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    pi_init();
    rt_testing::app_sysdir("0SA", "00", "FILE");
    fm_testing::add_appl("0SA", "00");
    std::memcpy(com->user_id, "USR", 3);
    std::memcpy(com->db_id, "DB1", 3);
    // A session name that is not blank would make init_pdf stop after the process's identity and
    // defaults, so it is cleared before each test.
    std::memset(ss_session, ' ', sizeof ss_session);
    ASSERT_TRUE(sa.add_user("USR"));
    ASSERT_TRUE(sa.add_dbxap("DB1", "TST", 3));
    sa.make_sysparm();
    // add_user has already stored a record under this key, hence the replacing write. UAP and U1
    // are the current application and version that init_pdf falls back to when PDF3 names none.
    ASSERT_TRUE(write(sa.user, kUserLen, {{0, "USR"}, {kUsrCurAp, "UAP"}, {kUsrCurVer, "U1"}}, kUsrDisp1, kUser1,
                      kUsrDisp2, kUser2, true));
    // Phase 3 differs from the 2 that init_pdf assumes without a DBXAP record, so a result of 3
    // proves the record was found.
    ASSERT_TRUE(write(sa.dbxap, kDbxapLen, {{0, "DB1"}, {3, "TST"}, {kDbxapPhase, byte(3)}}, kDbxapDisp1, kDbxap1,
                      kDbxapDisp2, kDbxap2, true));
    // The fixture's root has no DATABASE file yet.
    arb *ddb = rt_testing::make_sa("DATABASE", INIT_DDB_FDB);
    ASSERT_NE(ddb, nullptr);
    // The four texts are named after their offsets in the record, which makes their order in PDF5
    // visible.
    ASSERT_TRUE(write(
        ddb, kDatabaseLen,
        {{0, "DB1"}, {8, pad("TEXT8", 30)}, {38, pad("TEXT38", 30)}, {68, pad("TEXT68", 30)}, {98, pad("TEXT98", 30)}},
        kDdbDisp1, kDdb1, kDdbDisp2, kDdb2, false));
    ASSERT_TRUE(write(sa.sysparm, kSysparmLen, {}, kSysparmDisp1, kSys1, kSysparmDisp2, kSys2, false));
    u8 b1[kDispLen], b2[kDispLen];
    block(b1, kAppl1);
    block(b2, kAppl2);
    // The blocks are passed with an explicit length because they contain zero bytes, which would
    // end a plain C string early.
    ASSERT_NO_FATAL_FAILURE(
        pl_testing::appl("TST", {{kApplDisp1, std::string(reinterpret_cast<char *>(b1), kDispLen)},
                                 {kApplDisp2, std::string(reinterpret_cast<char *>(b2), kDispLen)}}));
  }
  // A record of blanks with the fields and two blocks; a keyed one
  // replaces the record of its key.
  static bool write(arb *a, u16 len, const fields &f, u32 at1, const fields &b1, u32 at2, const fields &b2,
                    bool replace) {
    u8 *r = fm_testing::buf(len);
    SET_BLANK(r, len);
    for (const auto &[off, bytes] : f) std::memcpy(r + off, bytes.data(), bytes.size());
    block(r + at1, b1);
    block(r + at2, b2);
    if (replace) {
      u8 *old = fm_testing::buf(len);
      // The read needs the key in its buffer and returns the stored record in the same place. A
      // second buffer takes that, so the new record in r stays intact for the rewrite.
      std::memcpy(old, r, len);
      a->rec = old;
      a->max_len = len;
      a->key_num = 0;
      a->key_end = nullptr;
      // The record is read by its full key with the hold option, ahead of the rewrite on the same
      // arb.
      a->options = kAoEqual | kAoHold;
      if (fm_read(a)) {
        a->rec = r;
        a->rec_len = len;
        a->options = 0;
        return fm_rewrite(a) != 0;
      }
    }
    // Reached for a plain write, and also when a replacing one finds no record under the key.
    return rt_testing::put(a, r, len);
  }
  // The fixture subroutine, brought up for an invocation of the kind: its
  // predefined areas as a process starts them before init_pdf.
  static pl_testing::bytes process() {
    EXPECT_NO_FATAL_FAILURE(ii_testing::define("PDFS", {ii_ld_testing::set("A10", "A12").ep(1)}));
    pl_testing::bytes d = pc_procs::proc(6, "PDFS");
    pc_run::built b = pc_run::build(d);
    EXPECT_TRUE(b.ok) << b.errs;
    if (b.ok) pl_testing::seed_images(b.m);
    return d;
  }
  // Every predefined area filled with a mark of its own.
  static void mark(starting &s) {
    // Any byte init_pdf writes stands out against the k's. They also make PDF5's database differ
    // from each one the tests select, so set_database cannot return early as if nothing had
    // changed.
    for (u8 r = 0; r < pdf::kRecCount; ++r)
      std::memset(s.pdf(static_cast<pdf::rec>(r)), 'k', pdf::rec_len(static_cast<pdf::rec>(r)));
    // The 7 can be told from the 0xFF that a new process receives.
    std::memset(s.slot(kSlotDefaultMode), 7, 1);
    // A blank user is what makes init_pdf take the run's user from com.
    SET_BLANK(s.slot(kSlotUserId), 3);
    // Left blank so that init_pdf has to choose the database itself, from the parent or from the
    // run.
    SET_BLANK(s.pdf(pdf::PDF3) + pdf::kPdfSelectedDatabase, 3);
    // Application and version lie side by side, so the five bytes set both.
    std::memcpy(s.pdf(pdf::PDF3) + pdf::kPdfSelectedApplication, "TST00", 5);
  }
};

// Kind 0 returns once the identity and the defaults are set, kind 1 goes on to the database, phase
// and design application, and kind 2 adds the default mode, the dispositions and the language.
TEST_F(PiPdf, EachKindSetsWhatItOwns) {
  const pl_testing::bytes d = process();
  // PDF5 holds the texts in another order than the record: the one at offset 8 comes last.
  const std::string texts = pad("TEXT38", 30) + pad("TEXT68", 30) + pad("TEXT98", 30) + pad("TEXT8", 30);
  struct row {
    u8 kind;
    bool related;  // the database and application fields recomputed
    bool fresh;    // default mode, dispositions and language set
  } rows[] = {{0, false, false}, {1, true, false}, {2, true, true}};
  for (const row &r : rows) {
    SCOPED_TRACE(int(r.kind));
    starting s(d, r.kind);
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.bring_up(), kEndNormal);
    mark(s);
    // Taken after the marking, so a later difference can come from init_pdf alone.
    const std::string pdf0_before = text(s.pdf(pdf::PDF0), pdf::rec_len(pdf::PDF0));
    ASSERT_EQ(s.run(init_pdf), kEndNormal);
    // Every invocation: the user, the process's identity, its defaults.
    EXPECT_EQ(text(s.slot(kSlotUserId), 3), "USR");
    const u8 *pdf6 = s.pdf(pdf::PDF6);
    EXPECT_EQ(text(pdf6, 5), "TST00");
    EXPECT_EQ(pdf6[pdf::kPdfProcessType], 6);
    EXPECT_EQ(text(pdf6 + pdf::kPdfProcessName, 30), pad("PDFS", 30));
    EXPECT_EQ(text(pdf6 + pdf::kPdfInvocationCode, 4), "CODE");
    EXPECT_EQ(s.pdf(pdf::PDF2)[pdf::kPdfCancelOk], static_cast<u8>(s.m->proc_opt));
    const u8 *pdf3 = s.pdf(pdf::PDF3);
    const u8 *pdf5 = s.pdf(pdf::PDF5);
    if (r.related) {
      EXPECT_EQ(text(pdf3 + pdf::kPdfSelectedDatabase, 3), "DB1");
      EXPECT_EQ(text(pdf5 + pdf::kPdfProcessDatabase, 3), "DB1");
      EXPECT_EQ(text(pdf5 + pdf::kPdfDatabaseText1, 120), texts);
      EXPECT_EQ(pdf5[pdf::kPdfOperationalPhase], 3) << "from DBXAP";
      EXPECT_EQ(text(pdf5 + pdf::kPdfDesignApplication, 5), "TST00");
    } else {
      EXPECT_EQ(text(pdf3 + pdf::kPdfSelectedDatabase, 3), "   ");
      // The whole area is compared, which proves that kind 0 writes no byte of PDF5.
      EXPECT_EQ(text(pdf5, pdf::rec_len(pdf::PDF5)), std::string(pdf::rec_len(pdf::PDF5), 'k'));
    }
    EXPECT_EQ(s.slot(kSlotDefaultMode)[0], r.fresh ? 0xFF : 7);
    EXPECT_EQ(text(pdf5 + pdf::kPdfProcessLanguage, 3), r.fresh ? "00 " : "kkk");
    // A difference is enough here; the exact fields are checked by the dispositions test.
    EXPECT_EQ(text(s.pdf(pdf::PDF0), pdf::rec_len(pdf::PDF0)) != pdf0_before, r.fresh);
  }
}

// In the row with DB9 as the run's database there is no DATABASE record for it, so that row would
// end in a system error if init_pdf did not keep PDF3's own DB1. TS2 has no DBXAP record under
// DB1, which leaves the phase at 2.
TEST_F(PiPdf, PhaseAndDatabaseCases) {
  const pl_testing::bytes d = process();
  struct row {
    const char *what;
    const char *ap;      // the process's application
    const char *com_db;  // the run's current database
    const char *own_db;  // PDF3's before
    const char *sel_ap;  // PDF3's application and version
    u8 phase;
    const char *db;   // PDF5's after
    const char *cur;  // PDF5's current application and version after
  } rows[] = {
      {"phase from DBXAP", "TST", "DB1", "   ", "TST00", 3, "DB1", "TST00"},
      {"no DBXAP record", "TS2", "DB1", "   ", "XYZ00", 2, "DB1", "XYZ00"},
      {"a database of its own kept", "TST", "DB9", "DB1", "TST00", 3, "DB1", "TST00"},
      {"no database", "TST", "   ", "   ", "TST00", 2, "   ", "TST00"},
      {"a system application takes no database", "0LA", "DB1", "   ", "TST00", 2, "   ", "TST00"},
      {"a blank application from the user", "TST", "DB1", "   ", "     ", 3, "DB1", "UAPU1"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    starting s(d, 1);
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.bring_up(), kEndNormal);
    mark(s);
    // init_pdf copies this into PDF6 first and reads it back from there for the system check and
    // the DBXAP lookup, so changing the invocation is enough.
    std::memcpy(s.pcb->inv.ap, r.ap, 3);
    // com is shared by the whole run and keeps the previous row's value, so each row sets it.
    std::memcpy(com->db_id, r.com_db, 3);
    std::memcpy(s.pdf(pdf::PDF3) + pdf::kPdfSelectedDatabase, r.own_db, 3);
    std::memcpy(s.pdf(pdf::PDF3) + pdf::kPdfSelectedApplication, r.sel_ap, 5);
    ASSERT_EQ(s.run(init_pdf), kEndNormal);
    const u8 *pdf5 = s.pdf(pdf::PDF5);
    EXPECT_EQ(pdf5[pdf::kPdfOperationalPhase], r.phase);
    EXPECT_EQ(text(pdf5 + pdf::kPdfProcessDatabase, 3), r.db);
    EXPECT_EQ(text(pdf5 + pdf::kPdfDesignApplication, 5), r.cur);
    // A blank database clears all four texts together, 4 times 30 bytes; otherwise the k's would
    // still be there.
    if (r.db[0] == ' ') {
      EXPECT_EQ(text(pdf5 + pdf::kPdfDatabaseText1, 120), std::string(120, ' '));
    }
  }
}

// set_database copies the database name before it looks the record up, and calls sys_err when
// there is none. The run ends as cancelled and the texts are not touched.
TEST_F(PiPdf, ADatabaseWithoutItsRecordIsASystemError) {
  starting s(process(), 1);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(s.bring_up(), kEndNormal);
  mark(s);
  std::memcpy(com->db_id, "DB9", 3);
  EXPECT_EQ(s.run(init_pdf), kEndCancel);
  EXPECT_NE(std::string(ut_dbg).find("init_pdf() - invalid database"), std::string::npos) << ut_dbg;
  // The k's show that no text was copied or blanked before the error.
  EXPECT_EQ(text(s.pdf(pdf::PDF5) + pdf::kPdfDatabaseText1, 30), std::string(30, 'k'));
}

// Kind 2 would set everything in a new session, so the untouched areas are due to the session name
// alone.
TEST_F(PiPdf, AResumedSessionKeepsWhatItsFileRestored) {
  starting s(process(), 2);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(s.bring_up(), kEndNormal);
  mark(s);
  std::memcpy(ss_session, "SESS0001", 8);
  ASSERT_EQ(s.run(init_pdf), kEndNormal);
  // The identity is written before the session is checked, so a resumed process still gets it.
  EXPECT_EQ(text(s.pdf(pdf::PDF6), 3), "TST");
  EXPECT_EQ(text(s.pdf(pdf::PDF3) + pdf::kPdfSelectedDatabase, 3), "   ");
  EXPECT_EQ(s.slot(kSlotDefaultMode)[0], 7);
  EXPECT_EQ(text(s.pdf(pdf::PDF5), pdf::rec_len(pdf::PDF5)), std::string(pdf::rec_len(pdf::PDF5), 'k'));
}

// Each of the two mode characters is taken on its own, and a blank one leaves its byte alone: \"
// 0\" gives k0. With a blank primary file application both are ignored.
TEST_F(PiPdf, ReadDefaultsOnlyWithAPrimaryFile) {
  const pl_testing::bytes d = process();
  struct row {
    const char *pcf;
    const char *dflt;
    const char *want;
  } rows[] = {{"   ", "10", "kk"}, {"TST", "10", "10"}, {"TST", " 0", "k0"}, {"TST", "1 ", "1k"}};
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.pcf) + "/" + r.dflt);
    // Kind 0 suffices, since the read defaults are set before init_pdf returns for it.
    starting s(d, 0);
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.bring_up(), kEndNormal);
    mark(s);
    std::memcpy(s.m->pcf_ap, r.pcf, 3);
    std::memcpy(s.m->dflt_mode, r.dflt, 2);
    s.m->proc_opt = '1';
    ASSERT_EQ(s.run(init_pdf), kEndNormal);
    // The two bytes lie next to each other, automatic read first and exact key second.
    EXPECT_EQ(text(s.pdf(pdf::PDF7) + pdf::kPdfAutoReadnext, 2), r.want);
    // Checked in each row because the cancel byte does not depend on a primary file.
    EXPECT_EQ(s.pdf(pdf::PDF2)[pdf::kPdfCancelOk], '1');
  }
}

// The PDF0 a source list gives: the record as it was with each field
// taken from the first source that sets it.
struct expect_field {
  u16 pdf0;
  std::string bytes;
};

// Each replacement is as long as what it replaces, so the offsets of the following fields still
// hold.
std::string expected(std::string pdf0, const std::vector<expect_field> &f) {
  for (const expect_field &e : f) pdf0.replace(e.pdf0, e.bytes.size(), e.bytes);
  return pdf0;
}

// Fields are settled one by one, so a single PDF0 mixes several sources. For the print copies the
// user and DBXAP have zero and DATABASE's 5 is taken; the design application does not ask DATABASE
// and gets 7 from the system parameters.
TEST_F(PiPdf, DispositionsFieldByFieldFromTheFirstSourceThatSetsThem) {
  const pl_testing::bytes d = process();
  // rt_dflt_disp: USER, DBXAP, DATABASE, SYSPARM. Block 2's first two
  // characters never arrive; a field none sets keeps its value.
  const std::vector<expect_field> general = {
      {pdf::kPdfPrintOnScreen, "U"},
      {pdf::kPdfPrintDispatch, "D"},
      {pdf::kPdfPrintBanner, "S"},
      {pdf::kPdfPrintNotify, "N"},
      {pdf::kPdfPrintMode, byte(2)},
      {pdf::kPdfPrintDisposition, byte(9)},
      {pdf::kPdfPrintCopies, u16s(5)},
      {pdf::kPdfPrintPriority, pad("USERPRIO", 10)},
      {pdf::kPdfPrintPrinterId, pad("DBXPRN", 10)},
      {pdf::kPdfPrintFormId, pad("DBFORM", 10)},
      {pdf::kPdfPrintFormat, pad("SYSFMT", 10)},
      {pdf::kPdfSubmitBanner, "B"},
      {pdf::kPdfSubmitMode, byte(1)},
      {pdf::kPdfSubmitCopies, u16s(3)},
      {pdf::kPdfSubmitPrinterId, pad("SYSPRN", 10)},
      {pdf::kPdfSubmitFormId, pad("DBSUB", 10)},
  };
  // The design application: USER, APPL of the current application,
  // SYSPARM.
  const std::vector<expect_field> design = {
      {pdf::kPdfPrintOnScreen, "U"},
      {pdf::kPdfPrintDispatch, "A"},
      {pdf::kPdfPrintBanner, "S"},
      {pdf::kPdfPrintNotify, "N"},
      {pdf::kPdfPrintDisposition, byte(4)},
      {pdf::kPdfPrintCopies, u16s(7)},
      {pdf::kPdfPrintPriority, pad("USERPRIO", 10)},
      {pdf::kPdfPrintFormat, pad("SYSFMT", 10)},
      {pdf::kPdfSubmitBanner, "B"},
      {pdf::kPdfSubmitNotify, "M"},
      {pdf::kPdfSubmitMode, byte(1)},
      {pdf::kPdfSubmitPrinterId, pad("SYSPRN", 10)},
  };
  struct row {
    const char *ap;
    const std::vector<expect_field> *want;
  } rows[] = {{"TST", &general}, {"0AD", &design}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.ap);
    starting s(d, 2);
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.bring_up(), kEndNormal);
    mark(s);
    // 0AD sends init_pdf to design_disp and TST to rt_dflt_disp. The APPL record is found through
    // the TST00 that mark put in PDF3 and init_pdf copies to PDF5.
    std::memcpy(s.pcb->inv.ap, r.ap, 3);
    const std::string before = text(s.pdf(pdf::PDF0), pdf::rec_len(pdf::PDF0));
    ASSERT_EQ(s.run(init_pdf), kEndNormal);
    // Comparing the whole record also proves that fields missing from the list kept their k's.
    EXPECT_EQ(text(s.pdf(pdf::PDF0), pdf::rec_len(pdf::PDF0)), expected(before, *r.want));
  }
}

// A related or new invocation starts in the database its parent selected
// (RT_SLCT_DB), even while the run's current database is another or none;
// without a parent, in the run's.
TEST_F(PiPdf, ARelatedOrNewInvocationStartsInItsParentsSelectedDatabase) {
  const pl_testing::bytes d = process();
  starting parent(d, 2);
  ASSERT_TRUE(parent.load());
  ASSERT_EQ(parent.bring_up(), kEndNormal);
  mark(parent);
  // Written after mark, which blanks the selected database.
  std::memcpy(parent.pdf(pdf::PDF3) + pdf::kPdfSelectedDatabase, "DB1", 3);
  struct row {
    u8 kind;
    bool with_parent;
    const char *want;
  } rows[] = {{1, true, "DB1"}, {2, true, "DB1"}, {1, false, "   "}};
  for (const row &r : rows) {
    // Kind and parent in one number: 11, 21 and 10 for the three rows.
    SCOPED_TRACE(int(r.kind) * 10 + r.with_parent);
    // With the run's database blank, a DB1 in the child can come from the parent alone.
    SET_BLANK(com->db_id, 3);
    starting s(d, r.kind);
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.bring_up(), kEndNormal);
    mark(s);
    s.pcb->inv.parent = r.with_parent ? parent.pcb : nullptr;
    ASSERT_EQ(s.run(init_pdf), kEndNormal);
    EXPECT_EQ(text(s.pdf(pdf::PDF3) + pdf::kPdfSelectedDatabase, 3), r.want);
    EXPECT_EQ(text(s.pdf(pdf::PDF5) + pdf::kPdfProcessDatabase, 3), r.want);
    EXPECT_EQ(std::string(com->db_id, 3), "   ") << "the run's database stays";
  }
}

// rt_dflt_disp is called directly, without init_pdf, so the test itself sets the PDF6, PDF5 and
// user fields.
TEST_F(PiPdf, ASystemProcessWithAParentLooksDbxapUpUnderItsParentsApplication) {
  const pl_testing::bytes d = process();
  starting parent(d, 2), child(d, 2);
  for (starting *s : {&parent, &child}) {
    ASSERT_TRUE(s->load());
    ASSERT_EQ(s->bring_up(), kEndNormal);
    mark(*s);
    // The database is the same in both processes, so the two rows differ in the parent alone.
    std::memcpy(s->pdf(pdf::PDF5) + pdf::kPdfProcessDatabase, "DB1", 3);
  }
  std::memcpy(parent.pdf(pdf::PDF6), "TST", 3);
  std::memcpy(child.pdf(pdf::PDF6), "0LA", 3);
  // No user record is written for NOU, so the user's dispositions cannot take part.
  std::memcpy(child.slot(kSlotUserId), "NOU", 3);
  struct row {
    PCB *parent;
    const char *printer;  // PDF0's printer after: DBXAP's, or SYSPARM's none had
  } rows[] = {{parent.pcb, "DBXPRN"}, {nullptr, "kkkkkkkkkk"}};
  for (const row &r : rows) {
    child.pcb->inv.parent = r.parent;
    // The first row leaves DBXPRN behind, which would hide a missing result in the second, so the
    // area is filled again.
    std::memset(child.pdf(pdf::PDF0), 'k', pdf::rec_len(pdf::PDF0));
    rt_dflt_disp(child.pcb, "DB9");
    // Without a parent the k's stay: SYSPARM sets a printer in its second block, for the submit
    // fields, but none in its first.
    EXPECT_EQ(text(child.pdf(pdf::PDF0) + pdf::kPdfPrintPrinterId, 10), pad(r.printer, 10));
  }
}

// The print mode is 0xFF in the user's block and in SYSPARM's. DB1 has a DBXAP record giving 2,
// while DB7 has none, so there the k put in beforehand must survive.
TEST_F(PiPdf, AnUnsetByteOfTheUserGivesWayToDbxapAndStaysWhenNoneSetsIt) {
  const pl_testing::bytes d = process();
  starting s(d, 2);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(s.bring_up(), kEndNormal);
  mark(s);
  std::memcpy(s.pdf(pdf::PDF6), "TST", 3);
  std::memcpy(s.pdf(pdf::PDF5) + pdf::kPdfProcessDatabase, "DB1", 3);
  std::memcpy(s.slot(kSlotUserId), "USR", 3);
  struct row {
    const char *db;  // DBXAP's database
    u8 want;
  } rows[] = {{"DB1", 2}, {"DB7", 'k'}};
  for (const row &r : rows) {
    std::memcpy(s.pdf(pdf::PDF5) + pdf::kPdfProcessDatabase, r.db, 3);
    s.pdf(pdf::PDF0)[pdf::kPdfPrintMode] = 'k';
    // DB8 has no DATABASE record in this fixture, so DBXAP is the one source left that could set
    // the mode.
    rt_dflt_disp(s.pcb, "DB8");
    EXPECT_EQ(s.pdf(pdf::PDF0)[pdf::kPdfPrintMode], r.want) << r.db;
  }
}

}  // namespace pi_pdf_test
}  // namespace
