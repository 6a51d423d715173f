// Range frames: the frames each level's heading and footing gets, the
// subtotal records of a level, and the range layout check between runs.
#include "proctypes/op_rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/invoc.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "proctypes/op.h"
#include "proctypes/op_sum.h"
#include "proctypes/testing/op_kit.h"
#include "query/rm.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"

namespace op_rng_testing {
namespace {
namespace op_rng_test {

using namespace velt;

// Each hook below returns at once for a frame of any other class, so its work starts from a detail
// frame, when the report's tables are in place.
bool first_detail(const u8 *frm) { return frm[cfrm_rec::kType] == kFcDetail; }

// The STDTSUM records of the report owner: "column/length/text", the text
// without trailing blanks.
std::vector<std::string> stdtsum(PCB *pcb) {
  std::vector<std::string> out;
  // The subtotal file hangs on the state of the process that started the report, which need not be
  // the running one, so rpt_start must be set before this is called.
  arb *a = op_st(op_st(pcb)->rpt_start.get())->osum_arb.get();
  // A missing file gives one marker text, which keeps it apart from a file without records, for
  // which the list is empty.
  if (a == nullptr) return {"no file"};
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  while (const u8 *r = fm_rdnxt_fast(a, 0)) {
    std::string t(reinterpret_cast<const char *>(r + stdtsum_rec::kText), 30);
    // For an all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased. Leading blanks stay, hence the blank before the 1 in "30/11/ 1".
    t.erase(t.find_last_not_of(' ') + 1);
    out.push_back(std::to_string(get_u16le(r + stdtsum_rec::kCol)) + "/" +
                  std::to_string(get_u16le(r + stdtsum_rec::kLen)) + "/" + t);
  }
  return out;
}

// ---- Subtotals ----

struct osum_case {
  const char *name;
  u16 width;
  u16 level;
  bool no_buckets;  // the entries lose their buckets first
  std::vector<std::string> want;
};
// The hook receives only the PCB and the frame, so the row under test reaches it through this
// pointer, which must be set before the run.
const osum_case *g_osum = nullptr;
std::vector<std::string> g_got;

void take_subtotals(PCB *pcb, const u8 *frm) {
  // A non-empty g_got means the job is done. Only the first detail is taken, so the expected
  // totals are those after one record although the run prints three.
  if (!first_detail(frm) || !g_got.empty()) return;
  op_state *s = op_st(pcb);
  // STDTSUM made afresh with its label and title, then the level's records.
  fill_osum(pcb);
  // The record count at this point marks where the records of a later osum_rec call begin.
  std::vector<std::string> head = stdtsum(pcb);
  auto *t = static_cast<u8 *>(s->sum_tbl.get());
  // A failed ASSERT only leaves this hook. g_got then lacks its "done" entry and the comparison in
  // the test fails too.
  ASSERT_NE(t, nullptr);
  const u32 n = pcb->module->sum_cnt;
  std::vector<u32> kept(n);
  for (u32 i = 0; i < n; ++i) {
    // The bucket offsets are kept because the run goes on after this hook and needs its table back
    // as it was.
    kept[i] = get_u32le(t + i * sum_tbl_ent::kLen + sum_tbl_ent::kBuckets);
    if (g_osum->no_buckets) put_u32le(t + i * sum_tbl_ent::kLen + sum_tbl_ent::kBuckets, 0);
  }
  // A level other than 0 is asked of osum_rec directly, which adds to the file that fill_osum has
  // just made.
  if (g_osum->level != 0) osum_rec(pcb, g_osum->level);
  // The first fill ran while the buckets were still there, so the file is made again now that they
  // are gone.
  if (g_osum->no_buckets) fill_osum(pcb);
  // The records after the label and title.
  const std::vector<std::string> all = stdtsum(pcb);
  ASSERT_GE(all.size(), 2u);
  // Label and title are compared as one text: the blank label gives "0/0/" and the title
  // "0/0/Grand total", joined without a separator.
  ASSERT_EQ(all[0] + all[1], "0/0/0/0/Grand total");
  // For level 1 only what osum_rec added counts, so the level 0 subtotals already in the head are
  // skipped. For level 0 just the label and title are skipped.
  const size_t from = g_osum->level != 0 ? head.size() : 2;
  // The start is held to the list's size, since an iterator past the end would be undefined if the
  // file had become shorter than the head.
  g_got.assign(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  // This entry shows that the hook ran to this point, so a row that expects no subtotals cannot
  // pass on a hook that never fired. It also closes the guard at the top.
  g_got.insert(g_got.begin(), "done");
  for (u32 i = 0; i < n; ++i) put_u32le(t + i * sum_tbl_ent::kLen + sum_tbl_ent::kBuckets, kept[i]);
}

TEST(OpRngSubtotals, EachSummedItemAtItsColumnWithinTheWidthAndOnlyForLevelsItHas) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  // After the first record: PA AMOUNT 1 at column 30, PA COUNT 1 at 50
  // (each 11 wide), after the label (blank at level 0 of the owner) and
  // "Grand total".
  static const osum_case rows[] = {
      {"ORS1", 80, 0, false, {"done", "30/11/ 1", "50/11/ 1"}},
      {"ORS2", 45, 0, false, {"done", "30/11/ 1"}},
      // Level 1 of entries totalled at level 0 only, and entries with no
      // buckets at all: no subtotal records.
      {"ORS3", 80, 1, false, {"done"}},
      {"ORS4", 80, 0, true, {"done"}},
  };
  for (const osum_case &c : rows) {
    SCOPED_TRACE(c.name);
    // Width 45 keeps the amount, which covers 30 + 11 = 41, and drops the count, whose column 50
    // already lies beyond it. Width 80 holds both, as 50 + 11 = 61.
    ASSERT_NO_FATAL_FAILURE(op_kit::define_summed(c.name, false, false, op_kit::width(c.width)));
    g_osum = &c;
    g_got.clear();
    op_kit::after_image = take_subtotals;
    const op_kit::result r = op_kit::run(c.name, 3);
    // The hook is shared by all tests, so it is taken out before the next process is defined and
    // run.
    op_kit::after_image = nullptr;
    EXPECT_EQ(r.sys_errors, "");
    EXPECT_EQ(g_got, c.want);
    EXPECT_EQ(r.status, 2u);
  }
}

// ---- Frames without ranges ----

struct gen_seen {
  u32 hdg = 0, ftg = 0;  // the level 0 frames
  // Frame numbers up to this count are the process's own; generated frames are numbered from the
  // next one on.
  u32 frm_cnt = 0;
  std::string ftg_frame, ftg_child;
};
gen_seen g_gen;

// There is no guard for the first detail here: a later detail frame overwrites what an earlier one
// left.
void take_level0(PCB *pcb, const u8 *frm) {
  if (!first_detail(frm)) return;
  const op_state *s = op_st(pcb);
  g_gen.frm_cnt = pcb->module->frm_cnt;
  g_gen.hdg = s->rng_hdg_frms.get()[0];
  g_gen.ftg = s->rng_ftg_frms.get()[0];
  g_gen.ftg_frame = g_gen.ftg_child = "";
  // Both no footing (0) and a designed one end here, so the two texts stay empty unless the
  // footing was generated.
  if (g_gen.ftg <= g_gen.frm_cnt) return;
  const u8 *f = pcb_frames(pcb)[g_gen.ftg].frm.get();
  // The frame holds its children as indexes into the child table. Generated children follow the
  // module's own, so taking off chld_cnt leaves 1 for the first generated one.
  const u16 kid = get_u16le(f + cfrm_rec::kFirstChld);
  g_gen.ftg_frame =
      std::to_string(f[cfrm_rec::kType]) + " " + std::string(reinterpret_cast<const char *>(f + cfrm_rec::kBrkAp), 25) +
      " " + std::to_string(get_u16le(f + cfrm_rec::kBrkOcc)) + " child " + std::to_string(kid - pcb->module->chld_cnt) +
      "/" + std::to_string(get_u16le(f + cfrm_rec::kLastChld) - pcb->module->chld_cnt);
  const u8 *c = pcb_children(pcb)[kid].chld.get();
  invoc v;
  // The invocation lies inside a byte record, so it is copied into a real object before its
  // members are read.
  std::memcpy(&v, c + cchld_rec::kInvoc, sizeof v);
  std::string name(v.name, 30);
  name.erase(name.find_last_not_of(' ') + 1);
  // The two values after "auto" are written without a separator: "31" is can_cancel 3 followed by
  // query_byte2 1. The closing number ties the child to its frame, 1 being the first generated.
  g_gen.ftg_child = std::string(v.ap, 3) + std::string(v.ver, 2) + " " + std::to_string(v.type) + " " + name +
                    " kind " + std::to_string(v.kind) + " auto " + std::to_string(v.auto_mode) + " " +
                    std::to_string(v.can_cancel) + std::to_string(v.query_byte2) + " frame " +
                    std::to_string(get_u32le(c + cchld_rec::kFrmSeq) - pcb->module->frm_cnt);
}

TEST(OpRngFrames, WithoutRangesAGrandTotalFootingOnlyWithTotalItemsAndNeverAHeading) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("ORN", {{kFcDetail, 1, {"DETAIL"}}}));
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("ORT", false, false, {}, false));
  // ORT and ORD both have total items. ORD also has a footing frame of its own, and that one must
  // win over a generated one.
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("ORD"));
  static const struct {
    const char *name;
    bool generated;  // the footing is a generated frame
    bool designed;   // the footing is the process's own frame 2
  } rows[] = {
      {"ORN", false, false},  // no total items: no footing
      {"ORT", true, false},
      {"ORD", false, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row, so nothing seen in the previous process can satisfy this one.
    g_gen = {};
    op_kit::after_image = take_level0;
    const op_kit::result r = op_kit::run(row.name, 2);
    op_kit::after_image = nullptr;
    EXPECT_EQ(r.sys_errors, "");
    EXPECT_EQ(g_gen.hdg, 0u);
    if (row.generated) {
      EXPECT_EQ(g_gen.ftg, g_gen.frm_cnt + 1);
      // Class 2, then 25 blanks (3 for the application, 22 for the field) because level 0 has no
      // range field, then occurrence 1 and a single child, first and last alike.
      EXPECT_EQ(g_gen.ftg_frame, "2 " + std::string(25, ' ') + " 1 child 1/1");
      EXPECT_EQ(g_gen.ftg_child, "0LA00 3 STANDARD SUBTOTAL kind 0 auto 0 31 frame 1");
    } else if (row.designed) {
      EXPECT_EQ(g_gen.ftg, 2u);
    } else {
      EXPECT_EQ(g_gen.ftg, 0u);
    }
  }
}

// ---- The range layout between runs ----

rng_ent level(const char *ap, const char *name, u16 occ, u8 hdg, u8 ftg, u8 np_start, u8 np_end) {
  // The arguments do not follow the order of the flags: heading and footing come first but go to
  // flags 1 and 2, the new-page pair to 0 and 4. The occurrence goes into the member called level.
  rng_ent e{};
  std::memcpy(e.ap, ap, 3);
  // Names are fixed-width and blank-padded without a terminating zero, so the field is blanked
  // first and only the name's own characters are copied over it.
  std::memset(e.elem, ' ', sizeof e.elem);
  std::memcpy(e.elem, name, std::strlen(name));
  e.level = occ;
  std::memset(e.label, ' ', sizeof e.label);
  e.flags[0] = np_start;
  e.flags[1] = hdg;
  e.flags[2] = ftg;
  e.flags[4] = np_end;
  return e;
}

struct layout_case {
  const char *what;
  std::vector<rng_ent> before, now;
  u8 want;
};
const std::vector<layout_case> *g_layouts = nullptr;
std::vector<int> g_changed;

// The copy is a pool block of its own, so mm_free can release it, whether called by the test or by
// the code that rebuilds the tables.
void *copy_of(PCB *pcb, const void *p, size_t n) {
  void *c = MM_ALLOC(pcb->pool.get(), static_cast<u32>(n));
  std::memcpy(c, p, n);
  return c;
}

rng_ent *in_pool(PCB *pcb, const std::vector<rng_ent> &t) {
  // No ranges is a null table with count 0, and the clean-up has to allow for that null.
  if (t.empty()) return nullptr;
  auto *p = static_cast<rng_ent *>(MM_ALLOC(pcb->pool.get(), static_cast<u32>(t.size() * sizeof(rng_ent))));
  std::memcpy(p, t.data(), t.size() * sizeof(rng_ent));
  return p;
}

void check_layouts(PCB *pcb, const u8 *frm) {
  // Each layout adds a result, so after the first detail the list is no longer empty and later
  // details leave the tables alone.
  if (!first_detail(frm) || !g_changed.empty()) return;
  op_state *s = op_st(pcb);
  void *was_rng = pcb->rng.get(), *was_copy = s->rng_tbl_copy.get();
  const u8 was_cnt = pcb->rng_cnt, was_prev = s->rng_cnt_prev;
  for (const layout_case &c : *g_layouts) {
    rng_ent *before = in_pool(pcb, c.before), *now = in_pool(pcb, c.now);
    pcb->rng = now;
    pcb->rng_cnt = static_cast<u8>(c.now.size());
    s->rng_tbl_copy = reinterpret_cast<u8 *>(before);
    s->rng_cnt_prev = static_cast<u8>(c.before.size());
    // A changed layout makes the frame and child tables again: the running
    // frame keeps its own, copies stand in for them.
    const u32 frames = pcb->arrays[kArrFrames], kids = pcb->arrays[kArrChildren];
    // These counts include the unused entry 0, so they give the full size of the tables to copy.
    // They are also saved because ALLOC_NEW_ARRAYS sets them anew.
    const u32 frm_entries = s->frm_entries, chld_entries = s->chld_entries;
    // ALLOC_NEW_ARRAYS frees the tables the PCB points at. With the copies installed, the
    // originals that the running frame uses survive a changed layout.
    pcb->arrays[kArrFrames] = to_off(copy_of(pcb, pcb_frames(pcb), frm_entries * sizeof(frm_ent)));
    pcb->arrays[kArrChildren] = to_off(copy_of(pcb, pcb_children(pcb), chld_entries * sizeof(chld_ent)));
    g_changed.push_back(chk_rng(pcb));
    // The offset is read again here on purpose: after a change it names the newly made table,
    // otherwise still the copy. Either way it is the block that has to go.
    mm_free(from_off(pcb->arrays[kArrFrames]));
    mm_free(from_off(pcb->arrays[kArrChildren]));
    pcb->arrays[kArrFrames] = frames;
    pcb->arrays[kArrChildren] = kids;
    s->frm_entries = frm_entries;
    s->chld_entries = chld_entries;
    for (rng_ent *p : {before, now})
      if (p != nullptr) mm_free(p);
  }
  // The real range table, its copy and both counts go back, since the run continues with them
  // after the hook.
  pcb->rng = was_rng;
  pcb->rng_cnt = was_cnt;
  s->rng_tbl_copy = static_cast<u8 *>(was_copy);
  s->rng_cnt_prev = was_prev;
}

TEST(OpRngLayout, OnlyTheFieldsOccurrencesAndHeadingAndFootingFlagsCount) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("ORL", {{kFcDetail, 1, {"DETAIL"}}}));
  // Entry 0 stands for the whole run and has no field, so {blank, code} is a table of two entries
  // with one range level.
  const rng_ent blank = level("   ", "", 0, 0, 0, 0, 0);
  const rng_ent code = level("FST", "PA CODE", 1, 1, 1, 0, 0);
  const rng_ent code_pages = level("FST", "PA CODE", 1, 1, 1, 1, 1);
  // Apart from the empty pair, each case starts from {blank, code} and differs from it in one
  // respect, so a wrong answer points at the part that was compared wrongly.
  const std::vector<layout_case> cases = {
      {"the same", {blank, code}, {blank, code}, 0},
      {"new-page flags only", {blank, code}, {blank, code_pages}, 0},
      {"none before or now", {}, {}, 0},
      {"the heading flag", {blank, code}, {blank, level("FST", "PA CODE", 1, 0, 1, 0, 0)}, 1},
      {"the footing flag", {blank, code}, {blank, level("FST", "PA CODE", 1, 1, 0, 0, 0)}, 1},
      {"the occurrence", {blank, code}, {blank, level("FST", "PA CODE", 2, 1, 1, 0, 0)}, 1},
      {"the field", {blank, code}, {blank, level("FST", "PA TEXT", 1, 1, 1, 0, 0)}, 1},
      {"a level more", {blank, code}, {blank, code, code}, 1},
      {"ranges gone", {blank, code}, {}, 1},
  };
  // The pointer refers to a local list, which outlives its use because the run ends before the
  // test returns.
  g_layouts = &cases;
  g_changed.clear();
  op_kit::after_image = check_layouts;
  const op_kit::result r = op_kit::run("ORL", 1);
  op_kit::after_image = nullptr;
  EXPECT_EQ(r.sys_errors, "");
  // The sizes must agree before the loop below may index both lists. A hook that never ran is
  // caught here as well.
  ASSERT_EQ(g_changed.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(g_changed[i], cases[i].want) << cases[i].what;
}

// ---- Range headings and the subheading file ----

struct hdg_case {
  const char *what;
  rng_ent lvl;
  std::string want;  // the frame: "" none, else its class, field and child
};
const std::vector<hdg_case> *g_hdgs = nullptr;
std::vector<std::string> g_frames, g_osub;

std::string frame_text(PCB *pcb, u32 f) {
  if (f == 0) return "";
  // A designed frame is reported by number only, which keeps it apart from a generated one, whose
  // text starts with its class.
  if (f <= pcb->module->frm_cnt) return "designed " + std::to_string(f);
  const u8 *r = pcb_frames(pcb)[f].frm.get();
  const u8 *c = pcb_children(pcb)[get_u16le(r + cfrm_rec::kFirstChld)].chld.get();
  std::string name(reinterpret_cast<const char *>(c + cchld_rec::kPname), 30);
  name.erase(name.find_last_not_of(' ') + 1);
  // The 25 characters are the application and the field name together, so FST and PA CODE read as
  // "FSTPA CODE" once the trailing blanks are gone.
  std::string fld(reinterpret_cast<const char *>(r + cfrm_rec::kBrkAp), 25);
  fld.erase(fld.find_last_not_of(' ') + 1);
  return std::to_string(r[cfrm_rec::kType]) + " " + fld + " " + std::to_string(get_u16le(r + cfrm_rec::kBrkOcc)) + " " +
         name;
}

// Another application's field with the PCF's data reference: PA CODE's
// compiled field written again under 0LA into the module's fields.
void add_other_application_field(PCB *pcb) {
  arb *cfld = pcb->module->sub[kEmCfld].get();
  ASSERT_NE(cfld, nullptr);
  // The key is a whole record of zeros with only application and name filled in. The name takes 22
  // characters: the 7 of "PA CODE" and 15 blanks.
  u8 key[cfld_rec::kLen] = {};
  std::memcpy(key + cfld_rec::kAp, "FST", 3);
  std::memcpy(key + cfld_rec::kName, std::string("PA CODE").append(15, ' ').data(), 22);
  const u8 *f = pc_read_at(cfld, 0, key);
  ASSERT_NE(f, nullptr);
  u8 *other = fm_testing::buf(cfld_rec::kLen);
  std::memcpy(other, f, cfld_rec::kLen);
  // Only the application changes, so the new record keeps the data reference of PA CODE. A look-up
  // that went by that reference alone would wrongly find a PCF field.
  std::memcpy(other + cfld_rec::kAp, "0LA", 3);
  ASSERT_TRUE(pc_write(cfld, other, cfld_rec::kLen)) << cfld->status;
}

void check_headings(PCB *pcb, const u8 *frm) {
  if (!first_detail(frm) || !g_frames.empty()) return;
  op_state *s = op_st(pcb);
  // This must come before the loop, because one of the cases asks for the field it adds.
  ASSERT_NO_FATAL_FAILURE(add_other_application_field(pcb));
  void *was_rng = pcb->rng.get();
  const u8 was_cnt = pcb->rng_cnt;
  const u32 was_gen = s->gen_frm_cnt;
  const rng_ent blank = level("   ", "", 0, 0, 0, 0, 0);
  for (const hdg_case &c : *g_hdgs) {
    rng_ent *t = in_pool(pcb, {blank, c.lvl});
    pcb->rng = t;
    // Two entries: the whole run's and the level under test, which is why the frame is asked for
    // at level 1.
    pcb->rng_cnt = 2;
    g_frames.push_back(frame_text(pcb, load_rng_frm_no(pcb, 1, kFcRngHdg)));
    // The generated entries are taken again by the next case.
    s->gen_frm_cnt = was_gen;
    // The subheading file is filled once, for the first PA CODE level that asks for a heading,
    // while that level's table is still installed.
    if (c.lvl.flags[1] != 0 && g_osub.empty() && std::memcmp(c.lvl.elem, "PA CODE", 7) == 0) {
      pcb->pcf_arb->sub_status = 1;
      fill_osub(pcb);
      pcb->pcf_arb->sub_status = 0;
      arb *a = s->osub_arb.get();
      a->key_num = 0;
      a->key_end = nullptr;
      a->options = kAoFirst;
      if (fm_start(a))
        while (const u8 *r = fm_rdnxt_fast(a, 0)) {
          std::string l(reinterpret_cast<const char *>(r), kStdhsubLen);
          l.erase(l.find_last_not_of(' ') + 1);
          g_osub.push_back(l);
        }
    }
    mm_free(t);
  }
  // The last case's table has been freed by now, so the run's own table must be back before the
  // hook returns.
  pcb->rng = was_rng;
  pcb->rng_cnt = was_cnt;
}

TEST(OpRngFrames, AHeadingForAFieldOfThePcfRecordThatAsksForOne) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  // PA GROUP looks PCFK up: PK TEXT, PCFK's descriptive field, is one of
  // the module's fields, of another file.
  ASSERT_NO_FATAL_FAILURE(op_kit::define_break_lookup());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("ORH", {{kFcDetail, 1, {"DETAIL"}}}));
  // A level with occurrence 0 still gets a frame with occurrence 1, as the second case expects.
  // The refused fields all ask for a heading, so it is the field that rules them out.
  const std::vector<hdg_case> cases = {
      {"PA CODE asking for a heading", level("FST", "PA CODE", 1, 1, 1, 0, 0), "1 FSTPA CODE 1 STANDARD SUBHEADING"},
      {"without occurrence", level("FST", "PA CODE", 0, 1, 0, 0, 0), "1 FSTPA CODE 1 STANDARD SUBHEADING"},
      {"not asking", level("FST", "PA CODE", 1, 0, 1, 1, 1), ""},
      {"a field of another file", level("FST", "PL CODE", 1, 1, 1, 0, 0), ""},
      {"one of the module's fields, of another file", level("FST", "PK TEXT", 1, 1, 1, 0, 0), ""},
      {"another application's field of the PCF's data reference", level("0LA", "PA CODE", 1, 1, 1, 0, 0), ""},
      {"no such field", level("FST", "NO SUCH FIELD", 1, 1, 1, 0, 0), ""},
  };
  g_hdgs = &cases;
  g_frames.clear();
  g_osub.clear();
  op_kit::after_image = check_headings;
  const op_kit::result r = op_kit::run("ORH", 1);
  op_kit::after_image = nullptr;
  EXPECT_EQ(r.sys_errors, "");
  ASSERT_EQ(g_frames.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(g_frames[i], cases[i].want) << cases[i].what;
  // PA CODE has no look-up: its label and the first record's value.
  ASSERT_EQ(g_osub.size(), 2u);
  // The label comes first and the value second. A field with a look-up would have descriptive
  // records after these, which the count of two excludes.
  EXPECT_EQ(g_osub[1], "R01");
}

}  // namespace op_rng_test

}  // namespace
}  // namespace op_rng_testing
