// The date instructions run from compiled statements over the fixture
// application's date fields: each row sets the operands' bytes, runs one
// event point and reads the target's bytes after, or the run-time error
// with the target's bytes unchanged. The program clock is fixed by
// VELT_FAKE_TIME.
#include "interp/ii_date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compile/sc_set.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss.h"
#include "dict/pdf.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "interp/ii_err.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "process/testing/pc_procs.h"
#include "types/delem.h"
#include "types/pd.h"

namespace {
namespace ii_date_test {

using namespace velt;
using sc_testing::date_stmt;
using sc_testing::stmt;

constexpr u16 kVSet = 69;
// Marks a row whose run fails with 102540.
constexpr const char *kErr = "102540";

// Both operands are named under "TST", the table data() also asks for, so the bytes the fixture's
// helpers write and read are those the compiled statement works on.
stmt set(const char *dst, const char *src) {
  stmt s(kVSet);
  s.ref(0, "TST", dst).ref(30, "TST", src);
  return s;
}

// Beside the fixture's fields: a date of a two-digit year, "YY-MM-DD",
// and text of a universal date's 16 characters.
void extra_fields() {
  // The field's components run from 7 down to 5: year, month and day, the same numbers the mask
  // names. It has no component 8, so a handler has to supply the century before the leap day or
  // the weekday can be known.
  DELEM e = dd_testing::elem_rec({.name = "DY2", .ano = 4000400, .type = ET_DATE_ALP, .len = 8, .wrk = '1'});
  e.hi_digits = 7;
  e.lo_digits = 5;
  e.fill_char = ' ';
  ut_cpy_fill(e.elem_msk, "~7Z-~6Z-~5Z", kMaskLen);
  // Sixteen characters hold one whole universal date, two digits for each of its eight components,
  // so a shorter value leaves trailing blanks. The text tests use that to end a date early.
  DELEM a = dd_testing::elem_rec({.name = "A16", .ano = 4000401, .len = 16, .wrk = '1'});
  a.fill_char = ' ';
  ASSERT_NO_FATAL_FAILURE(pc_procs::put_elems("TST", {e, a}));
}

// A date field compiles with its application's APPL record: a blank one.
const u8 *blank_appl(const char *, const char *) {
  // The record is static because the caller gets a pointer to it after the return. It is blanked
  // again on every call, and the arguments naming the application are ignored.
  static u8 rec[kApplLen];
  std::memset(rec, ' ', sizeof rec);
  return rec;
}

// The universal text DATE_TO_ALP leaves at R2, in place of the formatting
// that follows it.
std::string g_text;
// R2 points at the 16 characters inst_date_to_alp built in its work area, which are not ended by a
// zero, hence the fixed length. The instruction is 13 bytes plus the count held at +10, so a count
// of 4 moves the program counter by 17. Nothing is written to the statement's target.
void record_text(ii_call *, ii_regs *r) {
  g_text.assign(static_cast<const char *>(from_off_nn(r->r[1])), 16);
  PC_ADJUST(13 + ii_u16(r, 10), r);
}

// The error the run stopped at, as the debugger is told of it.
u32 g_msg = 0;

// The tests are tables of texts. put() and put_num() turn a row's text into the field's stored
// bytes, run() executes one event point, and get() turns the bytes back into the same kind of
// text, so rows of different storage types compare as plain strings. An empty text stands for the
// unknown date.
class Dates : public ::testing::Test {
 protected:
  // The extra fields go in after the environment starts and before a test calls load(), since the
  // statements name them. The clock is fixed at noon on 15 June 2025, and a test that needs
  // another moment calls set_clock() again before it runs its statements.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(extra_fields());
    cv_date_register();
    pi_get_dap_point = blank_appl;
    set_clock("2025061512000000");
    ii_testing::catch_errors(&g_msg);
  }
  // The hook and the environment variables belong to the whole program, not to the fixture. Left
  // in place, a pivot year from one test would still be set when the next one starts.
  void TearDown() override {
    ii_testing::release_errors();
    pi_get_dap_point = nullptr;
    unsetenv("VELT_FAKE_TIME");
    unsetenv("VELT_PIVOT_YEAR");
  }

  // The program clock at the moment of the universal text.
  static void set_clock(const char *text) {
    // The variable must be set before the fake time is read. The pivot is reset last because the
    // century of a two-digit year depends on the clock as well as on the pivot: under the 2025
    // clock, pivot 1 puts year 00 in 2100.
    setenv("VELT_FAKE_TIME", text, 1);
    i32 now[2];
    ss_time(now);
    os_read_fake_time(now);
    date_pivot_reset(nullptr);
  }

  // The process of the statements, statement i at event point i + 1.
  std::unique_ptr<ii_testing::process> load(const char *name, std::vector<stmt> s) {
    // Event points count from 1, so the ep of a table row is the statement's place in the list
    // given to load(). Inserting a statement in the middle shifts the rows after it. The cast to
    // u8 limits a list to 255 statements.
    for (size_t i = 0; i < s.size(); ++i) s[i] = ii_testing::at(name, static_cast<u8>(i + 1), s[i]);
    // ASSERT macros return from the function they stand in and so need one that returns void. The
    // lambda gives them that; a failure leaves the lambda, is recorded, and load() carries on.
    [&] { ASSERT_NO_FATAL_FAILURE(ii_testing::define(name, s)); }();
    auto p = std::make_unique<ii_testing::process>(name);
    EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
    return p;
  }

  // The field's bytes; a binary date as universal text.
  static u8 *data(ii_testing::process &p, const char *name, u32 *len) {
    // A missing field is recorded as a failure here without stopping the test, so callers that go
    // on to use the bytes check the pointer for null.
    u8 *d = p.field("TST", name, len);
    EXPECT_NE(d, nullptr) << name;
    return d;
  }
  // A value longer than the field is cut and a shorter one is filled with blanks. Values are not
  // checked for character fields, which lets a row store "31/02/2024" or "x" on purpose.
  static void put(ii_testing::process &p, const char *name, const std::string &v) {
    u32 len = 0;
    u8 *d = data(p, name, &len);
    if (d == nullptr) return;
    if (std::strcmp(name, "DBIN") == 0) {
      // The two special stamps are written as raw bytes: all ones for the unknown date and all
      // zeros for the empty date. Other texts pass through the date conversions below, which
      // assert that they are real dates.
      if (v.empty()) return (void)std::memset(d, 0xFF, 8);
      if (v == std::string(16, '0')) return (void)std::memset(d, 0, 8);
      date_blk u{};
      char text[16];
      std::memset(text, ' ', sizeof text);
      std::memcpy(text, v.data(), std::min<size_t>(v.size(), 16));
      // The text is tied to the block first, then read into components, and the components are
      // then packed into the eight-byte stamp. get() takes the same path backwards.
      UNIVERSAL_DATE(&u, text, 16);
      ASSERT_EQ(cv_ntos_date(&u), 1) << v;
      ASSERT_EQ(STD_TO_GREG_BIN(&u, d), 1) << v;
      return;
    }
    if (std::strcmp(name, "DPD") == 0) {
      // A packed date is stored as its decimal number, 31 January 2024 as 20240131, which fits the
      // int that atoi gives. The unknown date is copied from com->pd_m1 instead.
      ASSERT_TRUE(v.empty() ? pd_set(d, len, com->pd_m1, 8) : pd_cvp(d, len, std::atoi(v.c_str()))) << v;
      return;
    }
    // The blank fill comes first, so an empty text leaves the field all blank, which is the
    // unknown date of a character field.
    std::memset(d, ' ', len);
    std::memcpy(d, v.data(), std::min<size_t>(v.size(), len));
  }
  static std::string get(ii_testing::process &p, const char *name) {
    u32 len = 0;
    u8 *d = data(p, name, &len);
    if (d == nullptr) return "?";
    if (std::strcmp(name, "DBIN") == 0) {
      date_blk b{};
      // A stamp that cannot be read gives a text no row expects, so the comparison in the test
      // fails and shows it.
      if (!GREG_BIN_TO_STD(&b, d)) return "bad stamp";
      char text[16];
      UNIVERSAL_DATE(&b, text, 16);
      cv_ston_date(&b);
      return std::string(text, 16);
    }
    if (std::strcmp(name, "DPD") == 0) return std::to_string(pd_cvb(d, len));
    return std::string(reinterpret_cast<char *>(d), len);
  }
  // The text get() gives for an unknown date. The binary field is 8 bytes long but is shown as 16
  // characters, so its own length would be wrong here. A packed date is shown as a number, so this
  // text does not suit it.
  static std::string blanks(ii_testing::process &p, const char *name) {
    u32 len = 0;
    data(p, name, &len);
    return std::string(std::strcmp(name, "DBIN") == 0 ? 16 : len, ' ');
  }
  // A packed work variable, a binary or a packed number from its text.
  static void put_num(ii_testing::process &p, const char *name, const char *text) {
    u32 len = 0;
    u8 *d = data(p, name, &len);
    if (d == nullptr) return;
    if (std::strcmp(name, "V") == 0) {
      ASSERT_TRUE(ii_flow_testing::put_var(d, text)) << text;
    } else if (name[0] == 'P') {
      ASSERT_TRUE(pd_cvp(d, len, std::atoi(text))) << text;
    } else {
      const long long v = std::atoll(text);
      // Binary fields are little-endian with the low byte first. For a four-byte -3149 this writes
      // B3 F3 FF FF. The shift is made on the unsigned value, and a length above 8 would shift by
      // more than its width.
      for (u32 i = 0; i < len; ++i) d[i] = static_cast<u8>(static_cast<unsigned long long>(v) >> (8 * i));
    }
  }

  // Runs the event point: the target's bytes after, or "102540" when the
  // run stopped at it, with the target's bytes checked unchanged.
  static std::string run(ii_testing::process &p, u16 ep, const char *target) {
    // The target is read before the run so that an error can be shown to leave it alone. The
    // handlers keep this rule by working on a copy of the date block and storing the result as
    // their last step.
    const std::string before = get(p, target);
    // Cleared for each run, so that an error number left by an earlier row cannot pass for this
    // one's.
    g_msg = 0;
    const u32 end = p.run(ep);
    if (end == kEndNormal) return get(p, target);
    EXPECT_EQ(get(p, target), before) << "the target changed under the error";
    // Both the end code and a reported message are needed for an error to count as such. Another
    // kind of end gives "end" and its code, which matches no row and names the cause in the
    // failure.
    return end == kErrOverflow && g_msg != 0 ? std::to_string(g_msg) : "end " + std::to_string(end);
  }

  // The first instruction of that name in the code before its first run.
  static u8 *first_inst(ii_testing::process &p, const char *name) {
    // Decoding has to come before the first run, because relocation rewrites the mask slots and
    // makes the instruction's number odd. Callers patch bytes through the returned pointer, which
    // is null when no instruction has that name.
    std::string err;
    for (const sc_testing::inst &i : sc_testing::decode(p.m, {1, kPageUse}, &err))
      if (i.name == name) return p.inst(i.at.page, i.at.off);
    return nullptr;
  }

  // DATE BTW RESULT of PDF4.
  static std::string result(ii_testing::process &p) {
    // The result is an eight-byte packed number, so the offset asked for is the one just past its
    // last byte.
    const u8 *pdf4 = pcb_pdf4(p.pcb, pdf::kPdfDateBtwResult + 8);
    if (pdf4 == nullptr) return "no PDF4";
    bool ok = false;
    return std::to_string(pd_cvb(pdf4 + pdf::kPdfDateBtwResult, 8, &ok));
  }
};

TEST_F(Dates, LastDay) {
  // The years cover the whole leap rule: 2024 divides by 4, 1900 by 100 but not 400, and 2000 by
  // 400. Year 0 counts as a leap year, which the day arithmetic near year 0 relies on.
  static const struct {
    i32 year, month, last;
  } cases[] = {{1900, 2, 28}, {2000, 2, 29}, {2023, 2, 28},  {2024, 2, 29},  {2024, 4, 30},
               {2024, 6, 30}, {2024, 9, 30}, {2024, 11, 30}, {2024, 12, 31}, {0, 2, 29}};
  for (const auto &c : cases) EXPECT_EQ(LAST_DAY(c.year, c.month), c.last) << c.year << "-" << c.month;
}

TEST_F(Dates, ClearAndLimitParts) {
  date_blk b{};
  // Component n is kept at ud[8 - n], so a range of 6 to 5 is month and day at indexes 2 and 3.
  // clear_parts() must zero the other six and leave 2 and 31 as they are, even though that is no
  // real day.
  b.hi = 6;
  b.lo = 5;
  const i8 start[8] = {20, 23, 2, 31, 25, 61, 9, 9};
  std::memcpy(b.ud, start, 8);
  clear_parts(&b);
  // The length is given explicitly because the expected bytes contain zeros, at which a plain
  // string would end.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.ud), 8), std::string("\0\0\x02\x1f\0\0\0\0", 8));
  std::memcpy(b.ud, start, 8);
  b.hi = 8;
  b.lo = 1;
  // With the full range, 31 February 2023 is held to 28, hour 25 to 23 and minute 61 to 59, while
  // values already in range stay.
  limit_parts(&b);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.ud), 8), std::string("\x14\x17\x02\x1c\x17\x3b\x09\x09", 8));
  std::memset(b.ud, 0xFF, 8);
  limit_parts(&b);
  clear_parts(&b);
  EXPECT_TRUE(ut_is_all(b.ud, 0xFF, 8)) << "an unknown date stays unknown";
}

TEST_F(Dates, AddMonthsYearsCenturies) {
  auto p =
      load("DADDMM",
           {date_stmt(sc_testing::kVDateAdd, "DDATE", "V", '6'), date_stmt(sc_testing::kVDateAdd, "DDATE", "V", '7'),
            date_stmt(sc_testing::kVDateAdd, "DDATE", "V", '8'), date_stmt(sc_testing::kVDateAdd, "DBIN", "V", '6'),
            date_stmt(sc_testing::kVDateAdd, "DYM", "V", '6'), date_stmt(sc_testing::kVDateAdd, "DPD", "V", '6'),
            date_stmt(sc_testing::kVDateAdd, "DUNIV", "V", '7')});
  // A day past the new month's end is held to its last day, so 31/01 plus a month is 28/02 in 2023
  // and 29/02 in 2024. Going back 13 months from January 2025 crosses two year ends to December
  // 2023. The row of 357913942 years is 4294967304 months: cut to 32 bits that would be 8, and
  // 01/09/2024 would come out in place of the error.
  static const struct {
    u16 ep;
    const char *target, *before, *amount, *after;
  } cases[] = {
      {1, "DDATE", "31/01/2023", "1", "28/02/2023"},
      {1, "DDATE", "31/01/2024", "1", "29/02/2024"},
      {1, "DDATE", "31/03/2024", "-1", "29/02/2024"},
      {1, "DDATE", "15/11/2024", "2", "15/01/2025"},
      {1, "DDATE", "15/01/2025", "-13", "15/12/2023"},
      {1, "DDATE", "31/01/2024", "1.5", "31/03/2024"},  // decimals rounded half up
      {2, "DDATE", "29/02/2024", "1", "28/02/2025"},
      {2, "DDATE", "29/02/2024", "4", "29/02/2028"},
      {3, "DDATE", "29/02/2000", "1", "28/02/2100"},
      {3, "DDATE", "15/06/2024", "-20", "15/06/0024"},
      {1, "DDATE", "31/12/9998", "1", "31/01/9999"},
      {1, "DDATE", "31/12/9998", "2", kErr},          // past January 9999
      {1, "DDATE", "01/01/0000", "-1", kErr},         // before year 0
      {2, "DDATE", "01/01/2024", "357913942", kErr},  // 2^32 + 8 months
      {2, "DDATE", "01/01/2024", "900000000000000", kErr},
      {1, "DDATE", "", "1000", ""},           // an unknown date stays unknown
      {1, "DDATE", "31/02/2024", "1", kErr},  // no date
      {4, "DBIN", "2024013123595999", "1", "2024022923595999"},
      {4, "DBIN", "", "1", ""},
      {4, "DBIN", "0000000000000000", "1", "0000000000000000"},  // the empty date stays empty
      {5, "DYM", "202412", "1", "202501"},
      {5, "DYM", "202401", "-1", "202312"},
      {6, "DPD", "20240131", "1", "20240229"},  // packed
      {6, "DPD", "20240131", "100000", kErr},
      {7, "DUNIV", "2024022912304599", "1", "2025022812304599"},  // universal text
      {7, "DUNIV", "", "1", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.before) + " + " + c.amount + " at " + std::to_string(c.ep));
    // The process is shared by all rows, and a successful run changes the target, so both operands
    // are set again for each row.
    put(*p, c.target, c.before);
    put_num(*p, "V", c.amount);
    EXPECT_EQ(run(*p, c.ep, c.target), c.after[0] == 0 ? blanks(*p, c.target) : c.after);
  }
}

TEST_F(Dates, AddDaysAndTheAmountsKinds) {
  auto p = load(
      "DADDDD",
      {date_stmt(sc_testing::kVDateAdd, "DDATE", "V", '5'), date_stmt(sc_testing::kVDateAdd, "DDATE", "B1S", '5'),
       date_stmt(sc_testing::kVDateAdd, "DDATE", "B1U", '5'), date_stmt(sc_testing::kVDateAdd, "DDATE", "B2U", '5'),
       date_stmt(sc_testing::kVDateAdd, "DDATE", "P5", '5'), date_stmt(sc_testing::kVDateAdd, "DDATE", "B4S", '5')});
  // The binary and packed amounts have implied decimals: 15 in B2U is 1.5 and rounds to 2 days, 14
  // is 1.4 and rounds to 1. Halves go away from zero, so -1.50 in P5 takes off 2 days, and -31.49
  // takes off 31. An unsigned 255 must add 255 days; read as signed it would take off one. Years 0
  // to 99 hold 25 leap days, hence 36525 days back from 01/01/0100 is the furthest a date can go.
  static const struct {
    u16 ep;
    const char *amount_field, *before, *amount, *after;
  } cases[] = {
      {1, "V", "31/12/2023", "1", "01/01/2024"},
      {1, "V", "01/01/2024", "-1", "31/12/2023"},
      {1, "V", "28/02/2024", "1", "29/02/2024"},
      {1, "V", "01/03/2024", "-1", "29/02/2024"},
      {1, "V", "01/01/2024", "366", "01/01/2025"},
      {1, "V", "01/01/2024", "e2", "10/04/2024"},  // 1 with -2 decimals: 100 days
      {1, "V", "31/12/9999", "1", kErr},
      {1, "V", "01/01/0100", "-36525", "01/01/0000"},  // day 1
      {1, "V", "01/01/0100", "-36526", kErr},
      {1, "V", "01/01/2024", "900000000000000", kErr},
      {1, "V", "", "1", ""},
      {2, "B1S", "01/01/2024", "-1", "31/12/2023"},
      {3, "B1U", "01/01/2024", "255", "12/09/2024"},
      {4, "B2U", "01/01/2024", "15", "03/01/2024"},  // 1.5 rounds to 2 days
      {4, "B2U", "01/01/2024", "14", "02/01/2024"},
      {5, "P5", "01/01/2024", "150", "03/01/2024"},  // 1.50
      {5, "P5", "01/01/2024", "-150", "30/12/2023"},
      {6, "B4S", "01/01/2024", "-3149", "01/12/2023"},  // -31.49
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.before) + " + " + c.amount_field + " " + c.amount);
    put(*p, "DDATE", c.before);
    put_num(*p, c.amount_field, c.amount);
    EXPECT_EQ(run(*p, c.ep, "DDATE"), c.after[0] == 0 ? blanks(*p, "DDATE") : c.after);
  }
}

TEST_F(Dates, AddTimeUnits) {
  auto p =
      load("DADDTH",
           {date_stmt(sc_testing::kVDateAdd, "DFULL", "V", '4'), date_stmt(sc_testing::kVDateAdd, "DFULL", "V", '3'),
            date_stmt(sc_testing::kVDateAdd, "DFULL", "V", '2'), date_stmt(sc_testing::kVDateAdd, "DFULL", "V", '1'),
            date_stmt(sc_testing::kVDateAdd, "DTIME", "V", '4'), date_stmt(sc_testing::kVDateAdd, "DTIME", "V", '3')});
  // A full date carries over midnight into the day, month and year, while a field of time alone
  // wraps around within the day. The limit before year 0 is the same as for days: 876600 hours are
  // 36525 days, and one hour more is refused.
  static const struct {
    u16 ep;
    const char *target, *before, *amount, *after;
  } cases[] = {
      {1, "DFULL", "2024123123300000", "1", "2025010100300000"},
      {1, "DFULL", "2024010100300000", "-1", "2023123123300000"},
      {1, "DFULL", "2024022823300000", "48", "2024030123300000"},
      {2, "DFULL", "2024022823590000", "2", "2024022900010000"},
      {2, "DFULL", "2024030100010000", "-2", "2024022923590000"},
      {3, "DFULL", "2024030100000000", "-1", "2024022923595900"},
      {3, "DFULL", "2024123123595930", "30", "2025010100002930"},
      {4, "DFULL", "2024123123595999", "1", "2025010100000000"},
      {1, "DFULL", "9999123123000000", "1", kErr},
      {1, "DFULL", "0100010100300000", "-876600", "0000010100300000"},
      {1, "DFULL", "0100010100300000", "-876601", kErr},
      {4, "DFULL", "2024010100000000", "900000000000000", kErr},
      {5, "DTIME", "23:30", "1", "00:30"},
      {5, "DTIME", "00:30", "-1", "23:30"},
      {5, "DTIME", "00:00", "1", "01:00"},  // midnight is no empty date
      {6, "DTIME", "00:00", "-1", "23:59"},
      {6, "DTIME", "23:59", "1", "00:00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.before) + " + " + c.amount + " at " + std::to_string(c.ep));
    put(*p, c.target, c.before);
    put_num(*p, "V", c.amount);
    EXPECT_EQ(run(*p, c.ep, c.target), c.after);
  }
}

TEST_F(Dates, Differences) {
  auto p = load(
      "DBTW",
      {date_stmt(sc_testing::kVDateBtw, "DDATE", "DDATE2", '6'),
       date_stmt(sc_testing::kVDateBtw, "DDATE", "DDATE2", '7'), date_stmt(sc_testing::kVDateBtw, "DFULL", "DBIN", '5'),
       date_stmt(sc_testing::kVDateBtw, "DFULL", "DBIN", '4'), date_stmt(sc_testing::kVDateBtw, "DDATE", "DBIN", '5')});
  // Months and years count only when complete, with a month's last day standing for the missing
  // days: 31/01 to 28/02 is one month, 15/01 to 14/02 is none. Days are cut toward zero, so 23
  // hours either way give 0. Hours round a half up when positive but are cut when negative, so 30
  // minutes give 1 and -30 minutes give 0.
  static const struct {
    u16 ep;
    const char *first, *second, *want;
  } cases[] = {
      {1, "31/01/2023", "28/02/2023", "1"},
      {1, "15/01/2024", "14/02/2024", "0"},
      {1, "15/02/2024", "15/01/2024", "-1"},
      {1, "15/02/2024", "16/01/2024", "0"},
      {1, "29/02/2024", "31/03/2024", "1"},
      {1, "31/01/2024", "15/06/2025", "16"},
      {1, "", "15/06/2025", kErr},
      {1, "15/06/2025", "", kErr},
      {2, "29/02/2024", "28/02/2025", "1"},
      {2, "01/03/2024", "28/02/2025", "0"},
      {2, "15/06/2025", "16/06/2022", "-2"},
      {3, "2024010110000000", "2024010209000000", "0"},
      {3, "2024010110000000", "2024010210000000", "1"},
      {3, "2024010210000000", "2024010110000001", "0"},
      {3, "2023123100000000", "2025010100000000", "367"},
      {4, "2024010110000000", "2024010110300000", "1"},  // half an hour rounds up
      {4, "2024010110000000", "2024010110295999", "0"},
      {4, "2024010110300000", "2024010110000000", "0"},  // truncated when negative
      {4, "2024010110000000", "2024010108300000", "-1"},
      {4, "2024010110000000", "2024010210000000", "24"},
      {4, "2024010110000000", "", kErr},
      {5, "02/01/2024", "2024010123000000", "-1"},  // the common range: days only
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " to " + c.second + " at " + std::to_string(c.ep));
    // These choices repeat the operands of the statements loaded above: points 3 and 4 start from
    // DFULL, and from point 3 on the second operand is DBIN. They must change together with that
    // list.
    const char *first = c.ep >= 3 && c.ep <= 4 ? "DFULL" : "DDATE";
    const char *second = c.ep >= 3 ? "DBIN" : "DDATE2";
    put(*p, first, c.first);
    put(*p, second, c.second);
    // Kept so that an error row can show that the earlier result was not overwritten.
    const std::string before = result(*p);
    const std::string got = run(*p, c.ep, first);
    if (c.want == std::string(kErr)) {
      EXPECT_EQ(got, kErr);
      EXPECT_EQ(result(*p), before);
    } else {
      // run() gives the first operand's text only after a normal end, so this checks how the run
      // ended. The difference itself is compared on the next line.
      EXPECT_EQ(got, get(*p, first));
      EXPECT_EQ(result(*p), c.want);
    }
  }
}

TEST_F(Dates, SetDateTakesTheClockCutToTheField) {
  // Replaces the moment SetUp() chose, so the expected values cannot come from the default clock.
  set_clock("2024122512000000");
  auto p = load(
      "DSETDT",
      {date_stmt(sc_testing::kVSetDate, "DDATE", nullptr, ' '), date_stmt(sc_testing::kVSetDate, "DTIME", nullptr, ' '),
       date_stmt(sc_testing::kVSetDate, "DYM", nullptr, ' '), date_stmt(sc_testing::kVSetDate, "DBIN", nullptr, ' ')});
  EXPECT_EQ(run(*p, 1, "DDATE"), "25/12/2024");
  EXPECT_EQ(run(*p, 2, "DTIME"), "12:00");
  EXPECT_EQ(run(*p, 3, "DYM"), "202412");
  // The stamp also holds seconds and hundredths; only the first twelve digits, down to the minute,
  // are compared.
  EXPECT_EQ(run(*p, 4, "DBIN").substr(0, 12), "202412251200");
}

TEST_F(Dates, DayAndMonthNames) {
  auto p =
      load("DNAMES",
           {date_stmt(sc_testing::kVSetDay, "A10", "DDATE", ' '), date_stmt(sc_testing::kVSetDay, "A10", "DDATE", 'S'),
            date_stmt(sc_testing::kVSetDay, "A10", "DY2", ' '), date_stmt(sc_testing::kVSetMnth, "A10", "DDATE", ' '),
            date_stmt(sc_testing::kVSetMnth, "A10", "DDATE", 'S'), date_stmt(sc_testing::kVSetMnth, "A10", "DBIN", ' '),
            date_stmt(sc_testing::kVSetDay, "A4", "DDATE", ' ')});
  // A name is filled with blanks to the target's length, and an unknown date gives blanks only.
  // 99-12-31 is a Thursday because it is taken as 2099; the pivot test below gets Friday for the
  // same text in 1999.
  static const struct {
    u16 ep;
    const char *date_field, *date, *want;
  } cases[] = {
      {1, "DDATE", "01/01/1900", "Monday    "},
      {1, "DDATE", "25/12/2024", "Wednesday "},
      {1, "DDATE", "29/02/2000", "Tuesday   "},
      {1, "DDATE", "", "          "},
      {2, "DDATE", "25/12/2024", "Wed       "},
      {2, "DDATE", "01/01/0000", "Sat       "},
      {3, "DY2", "25-01-01", "Wednesday "},  // this century, with no pivot year
      {3, "DY2", "99-12-31", "Thursday  "},
      {4, "DDATE", "25/12/2024", "December  "},
      {4, "DDATE", "", "          "},
      {5, "DDATE", "03/09/2024", "Sep       "},
      {6, "DBIN", "2024050100000000", "May       "},
      {6, "DBIN", "0000000000000000", "          "},  // the empty date: month 0
      {1, "DDATE", "31/02/2024", kErr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.date) + " at " + std::to_string(c.ep));
    // The filler shows that the whole target is written: a name stored without its trailing blanks
    // would leave some of these characters behind.
    put(*p, "A10", "xxxxxxxxxx");
    put(*p, c.date_field, c.date);
    EXPECT_EQ(run(*p, c.ep, "A10"), c.want == std::string(kErr) ? kErr : c.want);
  }
  // A target shorter than the name takes what fits.
  put(*p, "DDATE", "25/12/2024");
  EXPECT_EQ(run(*p, 7, "A4"), "Wedn");
}

TEST_F(Dates, TheTwoDigitYearCenturyFollowsThePivot) {
  auto p = load("DPIVOT",
                {date_stmt(sc_testing::kVSetDay, "A10", "DY2", ' '), date_stmt(sc_testing::kVDateAdd, "DY2", "V", '7'),
                 date_stmt(sc_testing::kVDateAdd, "DY2", "V", '5')});
  // Under the 2025 clock, pivot 50 puts 96 and 99 in 1996 and 1999, 00 in
  // 2000; pivot 1 puts 00 in 2100.
  static const struct {
    const char *pivot;
    u16 ep;
    const char *date, *amount, *target, *want;
  } cases[] = {
      {"50", 1, "99-12-31", "", "A10", "Friday    "},
      {"50", 2, "96-02-29", "4", "DY2", "00-02-29"},  // 2000 is a leap year
      {"50", 3, "00-02-28", "1", "DY2", "00-02-29"},
      {"1", 3, "00-02-28", "1", "DY2", "00-03-01"},  // 2100 is none
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pivot) + " " + c.date);
    setenv("VELT_PIVOT_YEAR", c.pivot, 1);
    // The reset must follow the new pivot year, since the variable changes while the process is
    // already loaded.
    date_pivot_reset(nullptr);
    put(*p, "DY2", c.date);
    // The weekday statement takes no amount, so its rows leave it empty and the variable gets a
    // plain 0.
    put_num(*p, "V", c.amount[0] != 0 ? c.amount : "0");
    EXPECT_EQ(run(*p, c.ep, c.target), c.want);
  }
}

TEST_F(Dates, NumbersIntoDates) {
  auto p = load("DNUMTO", {set("DDATE", "B4S"), set("DDATE", "B1S"), set("DDATE", "B1U"), set("DDATE", "V"),
                           set("DDATE", "P8"), set("DFULL", "V"), set("DMD", "B4S")});
  // The digits fill the components from the field's lowest upward. 202412251230459 in DFULL splits
  // as 02 02 41 22 51 23 04 59, and limiting holds month 41 to 12 and hour 51 to 23. DDATE ends at
  // the day and has room for eight digits, so nine are refused. In DMD the digits of 2024 are
  // still used to hold day 30 to 29, and are then not stored.
  static const struct {
    u16 ep;
    const char *target, *source, *number, *want;
  } cases[] = {
      {1, "DDATE", "B4S", "20241225", "25/12/2024"},
      {1, "DDATE", "B4S", "20240231", "29/02/2024"},  // the day held to the month's last
      {1, "DDATE", "B4S", "20231331", "31/12/2023"},
      {1, "DDATE", "B4S", "-20240101", ""},  // negative: unknown
      {2, "DDATE", "B1S", "-1", ""},
      {3, "DDATE", "B1U", "255", "29/02/0000"},  // not negative
      {4, "DDATE", "V", "20240101.99", "01/01/2024"},
      {4, "DDATE", "V", "-5", ""},
      {4, "DDATE", "V", "202401011", kErr},  // more digits than the date holds
      {5, "DDATE", "P8", "20241225", "25/12/2024"},
      {6, "DFULL", "V", "202412251230459", "0202122223230459"},  // month and hour held
      {6, "DFULL", "V", "e15", "1000010100000000"},              // 16 digits, month and day held
      {6, "DFULL", "V", "e16", kErr},
      {7, "DMD", "B4S", "1231", "1231"},
      {7, "DMD", "B4S", "20240230", "0229"},  // the year's digits dropped, the day held
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.number);
    // The old value need not be a date, because the handler replaces all eight components without
    // reading them. It also makes a target that was not written easy to see.
    put(*p, c.target, "x");
    put_num(*p, c.source, c.number);
    EXPECT_EQ(run(*p, c.ep, c.target), c.want[0] == 0 ? blanks(*p, c.target) : c.want);
  }
  // An all-zero number is the empty date.
  auto q = load("DNUMBIN", {set("DBIN", "B4S")});
  put(*q, "DBIN", "2024122500000000");
  put_num(*q, "B4S", "0");
  u32 len = 0;
  EXPECT_EQ(q->run(1), kEndNormal);
  // The raw bytes are checked because limiting must be skipped for the empty date: it would raise
  // month and day from 0 to 1, as the row of e15 above shows.
  EXPECT_TRUE(ut_is_all(data(*q, "DBIN", &len), 0, 8));
}

TEST_F(Dates, DatesIntoLogicals) {
  auto p = load("DTOLOG", {set("L", "DBIN"), set("L", "DDATE")});
  u32 len = 0;
  u8 *bin = data(*p, "DBIN", &len);
  // The stamps are set as raw bytes, one after another in the same process, so that the three
  // answers of the logical are seen from one statement.
  std::memset(bin, 0xFF, 8);
  EXPECT_EQ(run(*p, 1, "L"), " ");
  std::memset(bin, 0, 8);
  EXPECT_EQ(run(*p, 1, "L"), "0");
  put(*p, "DBIN", "2024122500000000");
  EXPECT_EQ(run(*p, 1, "L"), "1");
  put(*p, "DDATE", "32/12/2024");
  // A day that does not exist is refused while the source is read, so the logical keeps its
  // earlier value.
  EXPECT_EQ(run(*p, 2, "L"), kErr);
}

TEST_F(Dates, DatesIntoDatesOfOtherComponents) {
  // A year other than the fixture's default, so that a year filled in from the clock can be told
  // apart.
  set_clock("2026031509000000");
  auto p = load("DTODT", {set("DFULL", "DDATE"), set("DDATE", "DMD"), set("DMD", "DDATE"), set("DYM", "DFULL")});
  // Only components that both fields have are copied: DDATE into DFULL moves century to day and
  // leaves the time. For an unknown DDATE the handler starts from 01/01/2026, copies month 2 and
  // day 29 from DMD, and then holds the day to 28. An unknown source makes the whole target
  // unknown, its time included.
  static const struct {
    u16 ep;
    const char *target, *before, *source, *value, *want;
  } cases[] = {
      // the target keeps its time
      {1, "DFULL", "2020010212345678", "DDATE", "25/12/2024", "2024122512345678"},
      {1, "DFULL", "", "DDATE", "25/12/2024", "2024122500000000"},
      {1, "DFULL", "2020010212345678", "DDATE", "", ""},
      // an unknown target takes this year
      {2, "DDATE", "", "DMD", "0229", "28/02/2026"},  // held to the year's last day
      {2, "DDATE", "", "DMD", "1225", "25/12/2026"},
      {2, "DDATE", "10/01/2024", "DMD", "0229", "29/02/2024"},
      {3, "DMD", "0101", "DDATE", "25/12/2024", "1225"},
      {4, "DYM", "200001", "DFULL", "2024122512345678", "202412"},
      {1, "DFULL", "2020010212345678", "DDATE", "31/13/2024", kErr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.value) + " into " + c.before);
    put(*p, c.target, c.before);
    put(*p, c.source, c.value);
    EXPECT_EQ(run(*p, c.ep, c.target), c.want[0] == 0 ? blanks(*p, c.target) : c.want);
  }
}

}  // namespace ii_date_test
}  // namespace

namespace {
namespace ii_date_test {

TEST_F(Dates, DatesIntoNumbersAndText) {
  // The handlers that would format the text into the target are replaced, so the universal text
  // can be looked at as DATE_TO_ALP leaves it. This affects the last two statements; the packed
  // ones do not depend on it.
  ii_inst_fns[144] = ii_inst_fns[145] = record_text;
  auto p = load("DTONUM",
                {set("P8", "DDATE"), set("P8", "DMD"), set("P8", "DTIME"), set("A10", "DDATE"), set("A10", "DFULL")});
  static const struct {
    u16 ep;
    const char *source, *date, *want;
  } cases[] = {
      {1, "DDATE", "25/12/2024", "20241225"}, {1, "DDATE", "01/01/0000", "101"}, {2, "DMD", "1225", "1225"},
      {3, "DTIME", "12:30", "1230"},          {1, "DDATE", "31/02/2024", kErr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.date);
    put(*p, c.source, c.date);
    // A starting value that no row expects, so a target left unwritten is noticed.
    put_num(*p, "P8", "7");
    const std::string got = run(*p, c.ep, "P8");
    if (c.want == std::string(kErr)) {
      EXPECT_EQ(got, kErr);
      continue;
    }
    u32 len = 0;
    char digits[40];
    const u8 *v = data(*p, "P8", &len);
    std::string text;
    // The digits are read straight from the half bytes, high half first, leaving out the last one,
    // which is the sign. Leading zeros are then dropped, so 01/01/0000 gives "101". The search for
    // the first other digit needs a number that is not zero, and every row gives one.
    for (u32 i = 0; i < 2 * len - 1; ++i)
      text += static_cast<char>('0' + ((i % 2 == 0 ? v[i / 2] >> 4 : v[i / 2]) & 15));
    std::snprintf(digits, sizeof digits, "%s", text.c_str() + text.find_first_not_of('0'));
    EXPECT_EQ(digits, std::string(c.want));
  }
  // The whole universal date as text, the parts outside the field cleared.
  put(*p, "DDATE", "25/12/2024");
  // The process is run directly because the result is in g_text; the target is not written by the
  // replacement handler.
  EXPECT_EQ(p->run(4), kEndNormal);
  EXPECT_EQ(g_text, "2024122500000000");
  put(*p, "DFULL", "2024122512304599");
  EXPECT_EQ(p->run(5), kEndNormal);
  EXPECT_EQ(g_text, "2024122512304599");
}

TEST_F(Dates, TextAndLogicalsIntoDates) {
  auto p = load("DFROMT", {set("DFULL", "A16"), set("DDATE", "A16"), set("DDATE", "L"), set("DBIN", "L")});
  // Text is checked before it is limited, so month 13 is refused and not held to 12. A short text
  // is filled with "-" to 16 characters, which marks whole components as absent: "20241225" is
  // accepted, but "2024122" leaves the day as "2-" and fails.
  static const struct {
    u16 ep;
    const char *target, *source, *value, *want;
  } cases[] = {
      {1, "DFULL", "A16", "2024122512304599", "2024122512304599"},
      {1, "DFULL", "A16", "20241225--------", "2024122500000000"},
      {1, "DFULL", "A16", "20241399", kErr},  // the text's values held to their ranges, refused
      // A shorter text ends after its last component: the rest is absent.
      {1, "DFULL", "A16", "202412251230", "2024122512300000"},
      {1, "DFULL", "A16", "20241225", "2024122500000000"},
      {2, "DDATE", "A16", "20240229", "29/02/2024"},
      {1, "DFULL", "A16", "2024122", kErr},  // cut inside the day
      {2, "DDATE", "A16", "2024022912000000", "29/02/2024"},
      {3, "DDATE", "L", "1", "01/01/0101"},  // every component 1
      {4, "DBIN", "L", "1", "0101010101010101"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.value) + " into " + c.target);
    // For DDATE this is cut to ten characters that form no date. That does no harm, as neither
    // handler reads the old target.
    put(*p, c.target, "2020010112000000");
    put(*p, c.source, c.value);
    EXPECT_EQ(run(*p, c.ep, c.target), c.want);
  }
  // A blank logical is the unknown date, "0" the empty one.
  put(*p, "L", " ");
  EXPECT_EQ(run(*p, 4, "DBIN"), blanks(*p, "DBIN"));
  put(*p, "L", "0");
  u32 len = 0;
  EXPECT_EQ(p->run(4), kEndNormal);
  EXPECT_TRUE(ut_is_all(data(*p, "DBIN", &len), 0, 8));
}

TEST_F(Dates, ABadDateBlockIsDamage) {
  // Each row breaks one rule of an otherwise good instruction. The date block starts at 16 in it,
  // so the first three offsets are counted from there. Highest component 4 is wrong because the
  // lowest one of DDATE is 5.
  static const struct {
    const char *what;
    u32 at;  // from the instruction's start
    u8 value;
  } cases[] = {
      {"a storage type of no date", 16 + dblk::kType, 1},
      {"a mask past the instruction", 16 + dblk::kMskLen, 60},
      {"the highest component below the lowest", 16 + dblk::kHi, 4},
      {"no months per unit", 8, 0},
  };
  char name[] = "DDAMAGEA";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto p = load(name, {date_stmt(sc_testing::kVDateAdd, "DDATE", "V", '6')});
    // Each case loads its own process under a new name, DDAMAGEA, DDAMAGEB and so on, so a patched
    // instruction is not met again by the next case.
    ++name[7];
    u8 *inst = first_inst(*p, "DATE_ADD_MM");
    ASSERT_NE(inst, nullptr);
    // The patch has to fall between loading and the first run, since the block is checked when the
    // instruction is relocated.
    inst[c.at] = c.value;
    // Both operands are good, so the changed byte is the one cause left for the run to end.
    put(*p, "DDATE", "31/01/2024");
    put_num(*p, "V", "1");
    EXPECT_EQ(p->run(1), kEndFatal);
    EXPECT_EQ(get_u16le(inst), 204) << "still to be relocated";
    EXPECT_EQ(get(*p, "DDATE"), "31/01/2024");
  }
}

TEST_F(Dates, AnAmountOrNumberOfNoKnownKindIsASystemError) {
  // Here the date blocks stay valid, so relocation succeeds and it is the handler that meets the
  // bad byte. A binary number may be 1, 2 or 4 bytes long, which makes 3 a length it must refuse.
  static const struct {
    const char *what;
    stmt s;
    const char *name;
    u32 at;  // the kind or length byte
    u8 value;
    const char *text;
  } cases[] = {
      {"amount kind", date_stmt(sc_testing::kVDateAdd, "DDATE", "V", '5'), "DATE_ADD_DD", 12, 7,
       "inst_date_add() - bad amount kind 7 or length 9"},
      {"amount length", date_stmt(sc_testing::kVDateAdd, "DDATE", "B4S", '5'), "DATE_ADD_DD", 13, 3,
       "inst_date_add() - bad amount kind 5 or length 3"},
      {"number kind", set("DDATE", "B4S"), "NUM_TO_DATE", 6, 7, "inst_num_to_date() - bad num type"},
      {"number length", set("DDATE", "B4S"), "NUM_TO_DATE", 8, 3, "inst_num_to_date() - bad num len"},
  };
  char name[] = "DSYSERRA";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto p = load(name, {c.s});
    ++name[7];
    u8 *inst = first_inst(*p, c.name);
    ASSERT_NE(inst, nullptr);
    inst[c.at] = c.value;
    put(*p, "DDATE", "31/01/2024");
    // Emptied first, so the text compared below must come from this run.
    ut_dbg[0] = 0;
    EXPECT_EQ(p->run(1), kEndCancel);
    EXPECT_STREQ(ut_dbg, c.text);
    EXPECT_EQ(get(*p, "DDATE"), "31/01/2024");
  }
}

}  // namespace ii_date_test
}  // namespace
