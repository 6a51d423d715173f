// The print-preview routines through CALL from a subroutine of an output
// process: its print file (the print manager's format, read through a
// stand-in) loaded page by page into a line work file and searched.
#include "interp/ii_rtprt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_prt.h"
#include "interp/testing/ii_testing_rt.h"
#include "process/pc_err.h"

namespace {
namespace ii_rtprt_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;
namespace pb = prt_browse;

// Two pages: page 1 lines 1 and 3, page 2 opening on two blank lines.
// Line 1 has an underlined u and a masked character.
const std::string kFile = std::string("\nA B u\b_ a\bm\bw\n\nline 3") + "\f\n\n\nA_B two";

// A work file record taken apart for comparison. Ordering looks at the line number alone, so
// lines() can sort the records into page order however the file returns them.
struct work_line {
  u16 no;
  std::string text;
  std::vector<u32> attr;
  bool operator<(const work_line &o) const { return no < o.no; }
};

// Order matters to users of this fixture: load() builds the family and blanks the block,
// pm.report() then needs the parent PCB load() made, search() fills the blanked block, and run()
// comes last.
class RtPrt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
  }
  // The subroutine running for an output process (type 3) or an action
  // process (type 4), with the block in A300 and the work file.
  void load(const char *routine_a, const char *routine_b = nullptr, u8 parent_type = 3) {
    // Each call takes the block as argument 0 and the work file as argument 1, which is where
    // browse_blk and page_args look for them. A second routine needs both passed again before its
    // own call.
    std::vector<sc_testing::stmt> s = {pass("TST", "A300", 1, '1'), pass("TST", "SCFILE", 2), call(routine_a)};
    if (routine_b != nullptr) {
      s.push_back(pass("TST", "A300", 1, '1'));
      s.push_back(pass("TST", "SCFILE", 2));
      s.push_back(call(routine_b));
    }
    f = ii_testing::load_family(s, "0LA");
    // RT_PRINT_SETUP compares this type with 4 and, on a match, leaves its cell at 0 even if a
    // report exists.
    f.parent->pcb->inv.type = parent_type;
    blk = f.sub->field("TST", "A300");
    // Blanks leave kNoSearch different from "1", so searching stays on. The binary fields must
    // then be zeroed: two blanks read as a u16 give 8224, a from-line that would skip every line
    // of the starting page.
    std::memset(blk, ' ', 300);
    put_u32le(blk + pb::kPage, 0);
    put_u32le(blk + pb::kCell, 0);
    put_u16le(blk + pb::kFromLine, 0);
    put_u16le(blk + pb::kFromCol, 0);
    // The size passed is 8 less than the record length, just as the BROWSE file further down is
    // created with 20 for its 28-byte records.
    work = la_create_fi(prt_work::kLen - 8, com->base_scope);
    ASSERT_NE(work, nullptr);
    ii_testing::pass_file(*f.sub, work, 0);
    if (routine_b != nullptr) ii_testing::pass_file(*f.sub, work, 1);
  }
  // Gives the truth value left at level 10 once the subroutine ends. With two routines loaded this
  // is the second one's result, so a setup that returned 1 can still be followed by 'F'.
  char run() {
    EXPECT_EQ(f.sub->run(1), kEndNormal);
    return tf_level(f.sub->call.tf, 10) == kTfTrue ? 'T' : 'F';
  }
  std::vector<work_line> lines() {
    std::vector<work_line> out;
    for (const std::string &r : ii_testing::records(work, prt_work::kLen)) {
      const auto *p = reinterpret_cast<const u8 *>(r.data());
      work_line l{get_u16le(p), r.substr(prt_work::kText, kPrtCols), {}};
      for (u32 c = 0; c < kPrtCols; ++c) l.attr.push_back(get_u32le(p + prt_work::kAttr + 4 * c));
      out.push_back(l);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // put_line blanks the text out to kPrtCols whatever the line's own width, so expected texts need
  // the same padding.
  static std::string padded(const std::string &s) {
    std::string t = s;
    t.resize(kPrtCols, ' ');
    return t;
  }
  // Call it after load(), which blanks the whole block. The text may have at most 50 characters,
  // since kMatchLine starts right behind it at 68; the scan finds its length by dropping trailing
  // blanks.
  void search(const char *text, u16 from_line = 0, u16 from_col = 0) {
    std::memset(blk + pb::kText, ' ', 50);
    std::memcpy(blk + pb::kText, text, std::strlen(text));
    put_u16le(blk + pb::kFromLine, from_line);
    put_u16le(blk + pb::kFromCol, from_col);
  }
  u16 at(u32 off) const { return get_u16le(blk + off); }

  // blk points into a field of this family, so it belongs to the latest load() only.
  ii_testing::family f;
  u8 *blk = nullptr;
  arb *work = nullptr;
};

TEST_F(RtPrt, SetupNamesTheParentsPrintFileOrNothing) {
  struct {
    const char *what;
    u8 type;
    bool report;
  } cases[] = {{"an output parent", 3, true}, {"an action parent", 4, true}, {"no report", 3, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ii_testing::prt_stand pm(kFile);
    // Differs from the 0 that load() stores, so the page check below shows whether the setup
    // copied it.
    pm.blk.page = 2;
    ASSERT_NO_FATAL_FAILURE(load(",RT_PRINT_SETUP", ",RT_POPULATE_PRINT", c.type));
    if (c.report) pm.report(f.parent->pcb, 80);
    const bool set = c.report && c.type == 3;
    EXPECT_EQ(run(), set ? 'T' : 'F') << "the populate after it";
    const auto *cell = static_cast<const u32 *>(from_off(get_u32le(blk + pb::kCell)));
    // The setup allocates the cell and stores its reference before it looks at the parent, so the
    // block names a cell in all three cases; only the cell's content differs.
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(from_off(*cell), set ? &pm.blk : nullptr);
    EXPECT_EQ(get_u32le(blk + pb::kPage), set ? 2u : 0u);
    EXPECT_EQ(ii_testing::text(blk + pb::kName, 8), set ? "PRTFI000" : "        ");
    EXPECT_EQ(pm.closes, set ? 1 : 0);
    EXPECT_EQ(pm.opens, set ? 1 : 0);
  }
}

TEST_F(RtPrt, APageLoadsItsBlankLinesAndAttributes) {
  struct {
    u32 page;
    std::vector<std::string> texts;
  } pages[] = {{1, {"A B u  ", "", "line 3"}}, {2, {"", "", "A_B two"}}, {3, {}}};
  for (const auto &pg : pages) {
    SCOPED_TRACE(pg.page);
    ii_testing::prt_stand pm(kFile);
    // A column the reader marks 0x8000 (a stand's record only); a line
    // width past 255 columns.
    if (!pm.real) pm.recs[0].words[2] |= 0x8000 | kPrtBold;
    ASSERT_NO_FATAL_FAILURE(load(",RT_PRINT_SETUP", ",RT_POPULATE_PRINT"));
    // load_page cuts this width down to kPrtCols, the room a record has for text and attributes.
    pm.report(f.parent->pcb, 300);
    // The setup gives the block the print file's page.
    pm.blk.page = static_cast<i32>(pg.page);
    // Page 3 does not exist, yet the result is still true: the populate returns 1 for any count,
    // and zero lines show up in kLoaded alone.
    EXPECT_EQ(run(), 'T');
    EXPECT_EQ(at(pb::kLoaded), pg.texts.size());
    const std::vector<work_line> got = lines();
    ASSERT_EQ(got.size(), pg.texts.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].no, i + 1);
      EXPECT_EQ(got[i].text, padded(pg.texts[i]));
    }
    if (pg.page == 1) {
      // Attributes are indexed by column from 0: in "A B u" the underlined u is column 4.
      EXPECT_EQ(got[0].attr[4], kPrtUnderline);
      EXPECT_EQ(got[0].attr[2], pm.real ? 0u : kPrtMasked | kPrtBold) << "0x8000 becomes 0x3000";
      EXPECT_EQ(got[0].attr[6], 0x1000u);
      // A blank line is written without a reader, so its attributes keep the zeros the record was
      // cleared to.
      EXPECT_EQ(got[1].attr[0], 0u);
      EXPECT_EQ(got[0].attr[10], 0u) << "past the line's text";
    }
  }
}

TEST_F(RtPrt, ScanFindsBlankOrUnderscoreAndTheNextMatchLater) {
  ii_testing::prt_stand pm(kFile);
  struct {
    const char *text;
    u16 from_line, from_col;
    char tf;
    u32 page;
    u16 line, col, loaded;
  } cases[] = {
      {"A B", 0, 0, 'T', 1, 1, 1, 3},          {"A_B", 0, 0, 'T', 1, 1, 1, 3},    {"A B", 1, 1, 'T', 2, 3, 1, 3},
      {"A B", 3, 1, 'F', 2, 0, 0, 0},          {"line 3", 0, 0, 'T', 1, 3, 1, 3}, {"nowhere", 0, 0, 'F', 1, 0, 0, 0},
      {"two and more", 0, 0, 'F', 1, 0, 0, 0},  // never past the line's end
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.from_line));
    // The stand serves all the cases and reading moves its page, so each case sets it again.
    pm.blk.page = 1;
    ASSERT_NO_FATAL_FAILURE(load(",RT_PRINT_SETUP", ",RT_SCAN_PRINT"));
    pm.report(f.parent->pcb, 80);
    // The setup gives the page of the block; the search text and start
    // are the caller's.
    search(c.text, c.from_line, c.from_col);
    if (c.from_line > 1) pm.blk.page = 2;
    // A stale value, to show that the scan clears the match line even when it finds nothing.
    put_u16le(blk + pb::kMatchLine, 9);
    EXPECT_EQ(run(), c.tf);
    EXPECT_EQ(at(pb::kMatchLine), c.line);
    EXPECT_EQ(at(pb::kMatchCol), c.col);
    // Page and loaded count are written on a match only; the scan then loads the matching page
    // into the work file itself.
    if (c.tf == 'T') {
      EXPECT_EQ(get_u32le(blk + pb::kPage), c.page);
      EXPECT_EQ(at(pb::kLoaded), c.loaded);
      EXPECT_EQ(lines().size(), c.loaded);
    }
  }
}

TEST_F(RtPrt, OnlyACellTheSetupGaveIsFollowed) {
  ii_testing::prt_stand pm(kFile);
  // A cell the caller made up naming the block, and no cell at all.
  auto *forged = static_cast<u32 *>(MM_ALLOC(mm_generic_pool(), 4));
  *forged = to_off(&pm.blk);
  // The forged cell holds the right block reference, but prt_of accepts only cells recorded by the
  // setup for this process. No setup is called here, so nothing replaces the value stored below.
  for (u32 cell : {to_off(forged), 0u}) {
    ASSERT_NO_FATAL_FAILURE(load(",RT_POPULATE_PRINT"));
    pm.report(f.parent->pcb, 80);
    put_u32le(blk + pb::kCell, cell);
    EXPECT_EQ(run(), 'F');
    // The populate gives up before load_page, so not even the delete of old records is reached.
    EXPECT_TRUE(lines().empty());
  }
}

// ---- The record behind a printed line ----

struct started {
  // The invocation is copied because the routine passes the address of a local variable.
  bool ran = false;
  invoc v{};
};
started g_started;

TEST_F(RtPrt, BrowseStartsTheFilesBrowseProcessWithTheLinesKey) {
  // TST's FILE records: one with a browse process, one without.
  constexpr u16 kFiLen = cat_rec_len("FILE");
  {
    cat_file dfi(INIT_DFI_FDB, "TST", "00");
    ASSERT_TRUE(dfi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << dfi.status();
    for (const char *file : {"BRWFILE", "NOBRW"}) {
      u8 *r = fm_testing::buf(kFiLen);
      SET_BLANK(r, kFiLen);
      ut_cpy_fill(r, file, 8);
      // The FILE record's unique numbers (keys 1 and 2).
      static u32 next = 9001;
      put_u32le(r + 100, next);
      put_u32le(r + 104, next++);
      // Offset 53 is where the routine reads the browse process name. The other record keeps it
      // blank, which the routine takes as nothing to start.
      if (std::strcmp(file, "BRWFILE") == 0) ut_cpy_fill(r + 53, "BROWSE ME", 30);
      ASSERT_TRUE(fm_testing::write_rec(dfi.file(), r, kFiLen)) << dfi.file()->status;
    }
  }
  // The line references: page, line, 0, application, file, the key.
  arb *browse = la_create_fi(20, com->base_scope);
  auto *key = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 82));
  // Filling all 82 bytes lets the comparison at the end cover the full length of rt_browse_buf,
  // not just "KEY1".
  std::memset(key, 'k', 82);
  std::memcpy(key, "KEY1", 4);
  auto line_ref = [&](u32 page, u16 line, const char *ap, const char *file) {
    u8 *r = fm_testing::buf(28);
    std::memset(r, 0, 28);
    put_u32le(r, page);
    put_u16le(r + 4, line);
    std::memcpy(r + 8, ap, 3);
    ut_cpy_fill(r + 11, file, 8);
    put_u32le(r + 20, 82);
    put_u32le(r + 24, to_off(key));
    ASSERT_TRUE(fm_testing::write_rec(browse, r, 28));
  };
  ASSERT_NO_FATAL_FAILURE(line_ref(1, 1, "TST", "BRWFILE"));
  ASSERT_NO_FATAL_FAILURE(line_ref(1, 2, "TST", "NOBRW"));
  ASSERT_NO_FATAL_FAILURE(line_ref(1, 3, "XQZ", "BRWFILE"));
  pi_exec_point = [](invoc *v) {
    g_started.ran = true;
    g_started.v = *v;
  };
  sys_err_box_cancel_point = [](const char *, u32) { return false; };
  // True does not mean that a process started: a missing line reference or browse name also
  // returns 1. Only a missing report or a FILE file that fails to open gives false, hence the
  // separate starts column.
  struct {
    const char *what;
    bool report, browse_file;
    u16 line;
    char tf;
    bool starts;
  } cases[] = {
      {"no report", false, true, 1, 'F', false},          {"no BROWSE file", true, false, 1, 'T', false},
      {"no line reference", true, true, 9, 'T', false},   {"no browse process", true, true, 2, 'T', false},
      {"no FILE design file", true, true, 3, 'F', false}, {"a browse process", true, true, 1, 'T', true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ii_testing::prt_stand pm(kFile);
    f = ii_testing::load_family(
        {pass("TST", "B4S", 1, '1'), pass("TST", "B2U", 1, '1'), pass("TST", "B1U", 1, '1'), call(",RT_PRT_BROWSE")},
        "0LA");
    // The routine opens the FILE design file under the parent's version, so it must be the "00"
    // the records were written with.
    std::memcpy(f.parent->pcb->inv.ver, "00", 2);
    if (c.report) pm.report(f.parent->pcb, 80, c.browse_file ? browse : nullptr);
    put_u32le(f.sub->field("TST", "B4S"), 1);
    put_u16le(f.sub->field("TST", "B2U"), c.line);
    f.sub->field("TST", "B1U")[0] = 0;
    g_started = started{};
    // The routine sets this flag but does not clear it, so a start in one case would show in the
    // next.
    rt_browse_pending = false;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.sub->run(1), kEndNormal);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(tf_level(f.sub->call.tf, 10) == kTfTrue ? 'T' : 'F', c.tf);
    EXPECT_EQ(g_started.ran, c.starts);
    EXPECT_EQ(rt_browse_pending, c.starts);
    if (c.starts) {
      EXPECT_EQ(g_started.v.kind, 2);
      EXPECT_EQ(g_started.v.type, 2);
      EXPECT_EQ(ii_testing::text(reinterpret_cast<u8 *>(g_started.v.ap), 3), "TST");
      EXPECT_EQ(ii_testing::text(reinterpret_cast<u8 *>(g_started.v.name), 30),
                std::string("BROWSE ME") + std::string(21, ' '));
      // The new process hangs under the calling subroutine, not under the output process whose
      // report was read.
      EXPECT_EQ(g_started.v.parent.get(), f.sub->pcb);
      EXPECT_EQ(ii_testing::text(rt_browse_buf, 82), ii_testing::text(key, 82));
    }
  }
  // These points are globals shared with other tests, so the lambdas are taken out again.
  pi_exec_point = nullptr;
  sys_err_box_cancel_point = nullptr;
}

}  // namespace ii_rtprt_test
}  // namespace
