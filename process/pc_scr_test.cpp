// A compiled screen process as the loader and the window manager take it:
// saved and loaded back byte for byte, relocated, and each image shown from
// its own records.
#include "process/pc_scr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "dict/testing/dd_screen.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/pl_int.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "wm/wm.h"
#include "wm/wm_int.h"
#include "wm/wm_testing.h"

namespace {
namespace pc_scr_test {

using namespace velt;
using dd_screen::at;
using dd_screen::le32;
using dd_screen::owner;
using pc_procs::frame;
using bytes = std::vector<u8>;

// Compiles one small screen process and follows its records along the two ways they are used:
// saved, loaded back and relocated, or handed to the window manager. The fixture stores the design
// records of a frame, two images and their rows, items and one characteristic, and each test
// starts by building the process from them. The tests then read the module's subfiles as copies of
// fixed-length records and pick fields out by offset. Relocation rewrites some of those fields, so
// what a test compares depends on whether it took its copies before or after pl_rloc.
class PcScr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pl_testing::start());
    // The two owners differ in their last number alone, and that number ties the rows, items and
    // characteristic below to their image.
    const owner one{2, "SCREEN", 1, 1, 1}, two{2, "SCREEN", 1, 1, 2};
    ASSERT_NO_FATAL_FAILURE(
        pc_procs::put("FRAME", {frame(2, "SCREEN", 1, 1, {{dfrm::kRow, le32(1) + le32(1) + le32(24) + le32(80)}})}));
    ASSERT_NO_FATAL_FAILURE(
        pc_procs::put("IMAGE", {dd_screen::image(one, at(2, 3, 4, 30)), dd_screen::image(two, at(7, 1, 2, 20))}));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put(
        "ROW", {dd_screen::row(one, 1, "NAME:"), dd_screen::row(one, 3, "CODE:"), dd_screen::row(two, 2, "END")}));
    ASSERT_NO_FATAL_FAILURE(
        pc_procs::put("ITEM", {dd_screen::item(one, 1, 7, "TST", "A10", {{0x58, "1"}}),
                               dd_screen::item(one, 3, 7, "TST", "A4", dd_screen::lookup(1, "TST", "KEYED", "AMOUNT")),
                               dd_screen::item(two, 1, 1, "TST", "A4", {{0x58, "0"}})}));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHR", {dd_screen::chr(one, 1, 1, 4, 30, {{0x38, "1"}})}));
    d = pl_testing::process(2, "SCREEN", 7000);
  }
  // Handed both to the build and to load_em, so that the loader looks for the very process that
  // was saved.
  bytes d;
};

// The screen subfiles' records, each image followed by its rows.
std::string screens(em *m) {
  std::string out;
  const std::pair<em_sub, u16> subs[] = {
      {kEmCimg, cimg_rec::kLen}, {kEmCitm, citm_rec::kLen}, {kEmCdlu, cdlu_rec::kLen}, {kEmCchr, cchr_rec::kLen}};
  for (auto [s, len] : subs) {
    out += std::to_string(s) + ":";
    for (std::string r : pc_run::records(m->sub[s].get(), len)) {
      // An image's buffer field is an offset to memory, which may differ between the built and the
      // loaded module. The text it leads to goes into the string instead, and the field is zeroed
      // in r, a copy, so the module keeps its offset.
      if (s == kEmCimg) {
        const u8 *p = reinterpret_cast<const u8 *>(r.data());
        const auto *b = static_cast<const char *>(from_off(get_u32le(p + cimg_rec::kBuf)));
        // The length comes from the record, rows times width: 4 rows of 30 columns would give 120
        // characters.
        out += b != nullptr ? std::string(b, get_u32le(p + cimg_rec::kRows) * get_u32le(p + cimg_rec::kWidth)) : "-";
        std::memset(r.data() + cimg_rec::kBuf, 0, 4);
      }
      out += pc_testing::hex(reinterpret_cast<const u8 *>(r.data()), r.size()) + "|";
    }
  }
  return out;
}

TEST_F(PcScr, SavedAndLoadedBackThenRelocated) {
  pc_run::built b = pc_run::build(d);
  ASSERT_EQ(b.ok, 1) << b.errs;
  const std::string before = screens(b.m);
  // Makes sure that real image text is in the string: two modules without buffers would both give
  // "-" and compare equal.
  ASSERT_NE(before.find("NAME:"), std::string::npos) << before.substr(0, 300);
  // These copies keep the slot numbers from before relocation, which the relocated fields are
  // checked against.
  const std::vector<std::string> items = pc_run::records(b.m->sub[kEmCitm].get(), citm_rec::kLen);
  const std::vector<std::string> dlus = pc_run::records(b.m->sub[kEmCdlu].get(), cdlu_rec::kLen);
  ASSERT_EQ(items.size(), 3u);
  ASSERT_EQ(dlus.size(), 1u);
  ASSERT_EQ(pl_put(b.m), 1);

  PCB *p = pl_testing::pcb(d);
  ASSERT_EQ(load_em(d.data(), p), 1) << p->inv.end_status;
  em *n = p->module.get();
  // Must come before pl_rloc, which changes the data and alternate locations inside the item
  // records.
  EXPECT_EQ(screens(n), before);
  ASSERT_EQ(pl_rloc(p), 1);
  // What a relocated location must hold: slot number i turned into the offset of entry i of the
  // loaded module's ira array.
  auto slot = [&](u32 i) { return to_off(n->ira.get() + i); };
  const std::vector<std::string> moved = pc_run::records(n->sub[kEmCitm].get(), citm_rec::kLen);
  ASSERT_EQ(moved.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const u8 *was = reinterpret_cast<const u8 *>(items[i].data());
    const u8 *now = reinterpret_cast<const u8 *>(moved[i].data());
    EXPECT_EQ(get_u32le(now + citm_rec::kData), slot(get_u32le(was + citm_rec::kData))) << i;
    EXPECT_EQ(get_u32le(now + citm_rec::kAlt), slot(get_u32le(was + citm_rec::kAlt))) << i;
    EXPECT_EQ(get_u32le(now + citm_rec::kIra), get_u32le(was + citm_rec::kIra)) << "a key is never relocated";
  }
  // The lookup's key location follows the same rule as the item locations.
  const std::string lu = pc_run::records(n->sub[kEmCdlu].get(), cdlu_rec::kLen)[0];
  EXPECT_EQ(get_u32le(reinterpret_cast<const u8 *>(lu.data()) + cdlu_rec::kKeyLoc),
            slot(get_u32le(reinterpret_cast<const u8 *>(dlus[0].data()) + cdlu_rec::kKeyLoc)));
}

TEST_F(PcScr, TheWindowManagerTakesEachImageAsCompiled) {
  pc_run::built b = pc_run::build(d);
  ASSERT_EQ(b.ok, 1) << b.errs;
  ASSERT_EQ(pl_rloc(b.pcb), 1);
  com->trm_rows = 24;
  com->trm_cols = 80;
  ASSERT_TRUE(wm_state_init());
  srf_desc sd{nullptr, 0, 0};
  srf *s = WM__CREATE_SRF(&sd, com->base_scope);
  ASSERT_NE(s, nullptr);
  // Read after relocation, so the offsets followed below are the ones the module holds by then.
  const std::vector<std::string> imgs = pc_run::records(b.m->sub[kEmCimg].get(), cimg_rec::kLen);
  ASSERT_EQ(imgs.size(), 2u);
  // Indexed by image, as the fixture gives the first owner two items and the second one. The
  // second has no CHR design record, yet one run is expected of it too.
  const size_t want_items[] = {2, 1};
  // Image 1: its characteristic cut by the two items into eight runs.
  const size_t want_chrs[] = {8, 1};
  for (size_t i = 0; i < imgs.size(); ++i) {
    SCOPED_TRACE(i);
    const u8 *r = reinterpret_cast<const u8 *>(imgs[i].data());
    wnd w;
    // The window is attached through a copy, so the handle read next is set in w and the record
    // stays as compiled.
    std::memcpy(&w, r + cimg_rec::kWnd, sizeof w);
    ASSERT_TRUE(wm_attach(&w, s, com->base_scope));
    reg *g = w.handle.get();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->d.row, static_cast<i32>(get_u32le(r + cimg_rec::kRow)));
    EXPECT_EQ(g->d.reg_cols, static_cast<i32>(get_u32le(r + cimg_rec::kWidth)));
    auto *items = static_cast<arb *>(from_off(get_u32le(r + cimg_rec::kItmArb)));
    auto *chrs = static_cast<arb *>(from_off(get_u32le(r + cimg_rec::kChrArb)));
    ASSERT_NE(items, nullptr);
    ASSERT_NE(chrs, nullptr);
    const auto *text = static_cast<const char *>(from_off(get_u32le(r + cimg_rec::kBuf)));
    EXPECT_TRUE(wm_write_reg(g, text, items, chrs)) << g->status;
    EXPECT_EQ(g->status, 0u);
    // Counts what the window stored in its own files, not what the compiled files hold.
    EXPECT_EQ(wm_testing::all_records<TITM>(g->itm_arb.get()).size(), want_items[i]);
    EXPECT_EQ(wm_testing::all_records<TCHR>(g->chr_arb.get()).size(), want_chrs[i]);
  }
}

TEST_F(PcScr, TheItemsPiecesGoOntoALiveWindow) {
  pc_run::built b = pc_run::build(d);
  ASSERT_EQ(b.ok, 1) << b.errs;
  com->trm_rows = 24;
  com->trm_cols = 80;
  ASSERT_TRUE(wm_state_init());
  srf_desc sd{nullptr, 0, 0};
  srf *s = WM__CREATE_SRF(&sd, com->base_scope);
  wnd w{};
  INIT_WND(&w, 1, 1, 4, 30, 0);
  ASSERT_TRUE(wm_attach(&w, s, com->base_scope));
  reg *g = w.handle.get();
  // The first image's A10 item, stored in the window through a file of
  // its own.
  std::string rec = pc_run::records(b.m->sub[kEmCitm].get(), citm_rec::kLen)[0];
  u8 *it = pc_testing::zalloc<u8>(citm_rec::kLen);
  std::memcpy(it, rec.data(), citm_rec::kLen);
  FDB *fdb = pc_testing::zalloc<FDB>();
  KDB *kdb = pc_testing::zalloc<KDB>(kWmFdbKeys * sizeof(KDB));
  SDB *sdb = pc_testing::zalloc<SDB>(kWmFdbSegs * sizeof(SDB));
  INIT_TITM_FDB(fdb, kdb, sdb);
  fdb->rec_len = sizeof(itm);
  INIT_UNIQUE_PATH(fdb, "TS", "IF", kPathData);
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0));
  arb *items = fdb->fi_arb.get();
  u8 *one = pc_testing::zalloc<u8>(sizeof(itm));
  std::memcpy(one, it, sizeof(itm));
  // Cleared in this copy only; the whole record in it, passed to pc_itm_chr below, keeps its first
  // four bytes.
  put_u32le(one, 0);
  items->rec = one;
  items->rec_len = sizeof(itm);
  items->options = 0;
  ASSERT_TRUE(fm_write(items)) << items->status;
  // Neither text nor characteristics are passed, so the run checked below cannot come from a
  // characteristics file.
  ASSERT_TRUE(wm_write_reg(g, nullptr, items, nullptr)) << g->status;
  // With a null CCHR file the pieces go to the window alone. Both pairs set the same bit under a
  // mask of that bit.
  pc_itm_chr(it, nullptr, g, 0x4000, 0x4000, 0x4000, 0x4000);
  const std::vector<TCHR> runs = wm_testing::all_records<TCHR>(g->chr_arb.get());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].row, 1);
  EXPECT_EQ(runs[0].col, 7);
  // The end column is inclusive: an A10 item at column 7 covers 7 + 10 - 1 = 16.
  EXPECT_EQ(runs[0].end_col, 16);
  EXPECT_NE(runs[0].attr & 0x4000, 0u);
}

}  // namespace pc_scr_test
}  // namespace
