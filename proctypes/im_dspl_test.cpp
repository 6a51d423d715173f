// The preparation of an image's items for the mode and phase, the image
// written into its window with its cursor, and the display signals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_img.h"
#include "proctypes/im.h"
#include "proctypes/testing/im_testing.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_pcb.h"
#include "wm/wm_keys.h"

namespace {
namespace im_dspl_test {

using namespace velt;
using namespace ii_testing;

class Dspl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(fresh());
  }
  void fresh() { ASSERT_NO_FATAL_FAILURE(im_testing::up(&s)); }
  PCB *pcb() const { return s->p.pcb; }
  void at(u8 phase, u8 level, u8 op_phase = 0) {
    s->pdf6()[pdf::kPdfInteractivePhase] = phase;
    s->pdf6()[pdf::kPdfEntryLevel] = level;
    pcb_pdf(pcb(), pdf::PDF5, pdf::kPdfOperationalPhase + 1)[pdf::kPdfOperationalPhase] = op_phase;
  }
  // Prepares, writes the image and shows it.
  void shown() {
    prep_itm(pcb(), s->img);
    upd_scr(pcb(), s->w, false);
    dspl_itm(pcb(), s->img);
    s->term.script = {{2, 7, "", kKeyEnter}};
    s->show();
  }
  bool hidden(u16 n) const { return (s->attr_of(n) & kAttrHide) != 0; }
  bool input(u16 n) const { return s->state(n)->input != 0; }
  std::unique_ptr<screen> s;
};

// Phase 1: an item of entry sequence 2 is hidden at level 1, opened and
// enterable at level 2.
TEST_F(Dspl, EntrySequenceOpensItems) {
  at(1, 1);
  ASSERT_NO_FATAL_FAILURE(shown());
  EXPECT_TRUE(hidden(kItmLevel2));
  EXPECT_FALSE(input(kItmLevel2));
  EXPECT_EQ(s->state(kItmLevel2)->chg_sig, 0);
  EXPECT_FALSE(hidden(kItmLevel0));
  EXPECT_TRUE(input(kItmLevel0));
  EXPECT_EQ(s->attr_of(kItmLevel0) & kAttrInputCell, kAttrInputCell);
  EXPECT_EQ(s->state(kItmLevel0)->chg_sig, 1);
  ASSERT_NO_FATAL_FAILURE(fresh());
  at(1, 2);
  ASSERT_NO_FATAL_FAILURE(shown());
  EXPECT_FALSE(hidden(kItmLevel2));
  EXPECT_TRUE(input(kItmLevel2));
  // The display-only item stays without input.
  EXPECT_FALSE(input(kItmName2));
}

// Key entry: the current key's fields and items of sequence 0 only; with
// a primary file that is not keyed nothing is prepared.
TEST_F(Dspl, KeyEntryShowsTheCurrentKey) {
  im_testing::fake_pcf(pcb(), kClassMemory, kOrgKeyed);
  ASSERT_NO_FATAL_FAILURE(im_testing::key_segs(pcb(), {{0, 7}, {1, 8}}));
  u8 *key = s->item(kItmName1), *other = s->item(kItmLevel0);
  key[im_itm::kSeq] = other[im_itm::kSeq] = 1;
  put_u16le(key + citm_rec::kPcfFld, 7);
  put_u16le(other + citm_rec::kPcfFld, 8);
  at(6, 0);
  ASSERT_NO_FATAL_FAILURE(shown());
  EXPECT_FALSE(hidden(kItmName1));
  EXPECT_TRUE(input(kItmName1));
  EXPECT_TRUE(hidden(kItmLevel0));
  EXPECT_TRUE(hidden(kItmLevel2));
  EXPECT_FALSE(hidden(kItmName2));

  ASSERT_NO_FATAL_FAILURE(fresh());
  im_testing::fake_pcf(pcb(), kClassMemory, kOrgRelative);
  at(6, 0);
  prep_itm(pcb(), s->img);
  EXPECT_EQ(s->state(kItmLevel0)->chg_sig, 0);
  EXPECT_EQ(reinterpret_cast<itm *>(s->item(kItmLevel0))->chg_ind.get(), nullptr);
}

// OPERATIONAL PHASE 2 protects every item but the exempt ones; an item
// whose display class the user lacks is hidden.
TEST_F(Dspl, OperationalPhaseAndSecurity) {
  s->item(kItmName1)[im_itm::kExempt] = 1;
  at(7, 0, 2);
  ASSERT_NO_FATAL_FAILURE(shown());
  EXPECT_TRUE(input(kItmName1));
  EXPECT_FALSE(input(kItmLevel0));
  EXPECT_FALSE(input(kItmDate));
  EXPECT_NE(s->attr_of(kItmLevel0) & kAttrInputCell, kAttrInputCell);

  ASSERT_NO_FATAL_FAILURE(fresh());
  auto *prof = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 128));
  std::memset(prof, 0, 128);
  prof[kProfileClassMap] = 1 << 3;  // class 3 only
  pcb()->prof = prof;
  put_u32le(s->item(kItmLevel0) + im_itm::kDsplSecr, 5);
  s->item(kItmLevel0)[im_itm::kDsplOpt] = 1;
  put_u32le(s->item(kItmName1) + im_itm::kDsplSecr, 3);
  std::memcpy(im_field_value(s->item(kItmLevel0)), "SECRT", 5);
  at(7, 0, 2);
  ASSERT_NO_FATAL_FAILURE(shown());
  EXPECT_TRUE(hidden(kItmLevel0));
  EXPECT_EQ(s->item(kItmLevel0)[im_itm::kForce], 0);
  EXPECT_EQ(s->term.row_text(s->top + 3).find("SECRT"), std::string::npos);
  EXPECT_FALSE(hidden(kItmName1));
  pcb()->prof = nullptr;
}

// The cursor of the next show: the first cursor-start characteristic in
// image order, replaced by the image's slot for the phase and level when
// one is given; a level without a slot (above 8) keeps the candidate.
TEST_F(Dspl, CursorStartAndSlots) {
  struct row {
    const char *what;
    u8 phase, level;
    int slot;  // the slot given, -1 none
    u8 request;
    ut_point at;
    ut_point given = {5, 9};  // the slot's position
  } rows[] = {
      {"no cursor start", 7, 0, -1, kCursDefault, {-1, 1}},
      {"the first cursor start", 1, 1, -1, kCursItem, {3, 7}},
      {"the first cursor start in a menu at level 0", 0, 0, -1, kCursItem, {3, 7}},
      {"a menu's slot for level 0", 0, 0, 0, kCursItem, {5, 9}},
      {"level 1's slot", 1, 1, 1, kCursItem, {5, 9}},
      {"key entry's slot", 6, 0, 0, kCursItem, {5, 9}},
      {"phase 7's slot", 7, 0, 9, kCursItem, {5, 9}},
      {"level 9 has none", 1, 9, 9, kCursItem, {3, 7}},
      {"level 12 has none", 1, 12, 9, kCursItem, {3, 7}},
      {"phase 3 has none", 3, 0, 9, kCursItem, {3, 7}},
      // The design's slot text left blank, or a position off the image
      // (8 rows of 60 columns): no slot.
      {"a blank slot", 1, 1, 1, kCursItem, {3, 7}, {0x20202020, 0x20202020}},
      {"a slot below the image", 1, 1, 1, kCursItem, {3, 7}, {9, 9}},
      {"a slot past its columns", 1, 1, 1, kCursItem, {3, 7}, {5, 61}},
      {"a slot on its last cell", 1, 1, 1, kCursItem, {8, 60}, {8, 60}},
      {"row 0", 1, 1, 1, kCursItem, {3, 7}, {0, 9}},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    if (c.phase == 6) im_testing::fake_pcf(pcb(), kClassMemory, kOrgKeyed);
    if (c.phase == 0) pcb()->inv.type = 1;
    for (u32 n = get_u16le(s->img + cimg_rec::kFirstItm); n <= get_u16le(s->img + cimg_rec::kLastItm); ++n)
      ASSERT_NO_FATAL_FAILURE(im_testing::chr_bits(pcb(), s->item(static_cast<u16>(n)), 0, kAttrCursorStart));
    at(c.phase, c.level);
    for (u32 i = 0; i < kCimgSlotCnt; ++i) {
      put_u32le(s->img + kCimgSlots + 8 * i, static_cast<u32>(kNoSlot));
      put_u32le(s->img + kCimgSlots + 8 * i + 4, static_cast<u32>(kNoSlot));
    }
    if (c.slot >= 0) {
      put_u32le(s->img + kCimgSlots + 8 * static_cast<u32>(c.slot), static_cast<u32>(c.given.row));
      put_u32le(s->img + kCimgSlots + 8 * static_cast<u32>(c.slot) + 4, static_cast<u32>(c.given.col));
    }
    if (c.request == kCursItem && c.at.row == 3) {
      // Cursor starts on the date item and on the later A5 item.
      ASSERT_NO_FATAL_FAILURE(im_testing::chr_bits(pcb(), s->item(kItmLevel0), kAttrCursorStart));
      ASSERT_NO_FATAL_FAILURE(im_testing::chr_bits(pcb(), s->item(kItmDate), kAttrCursorStart));
    }
    s->sb()->curs_mode = kCursNone;
    prep_itm(pcb(), s->img);
    upd_scr(pcb(), s->w, false);
    EXPECT_EQ(s->sb()->curs_mode, c.request);
    const ut_point got = c.request == kCursDefault ? s->sb()->base_pos : s->sb()->curs.ipos;
    EXPECT_EQ(got.row, c.at.row);
    EXPECT_EQ(got.col, c.at.col);
  }
}

// The constraint table the invoking process passed, keyed by the two-byte
// field number: fields 256 apart do not stand for each other, and a
// constrained key field is protected in phase 1 (its input kept, 0x1000
// dropped).
TEST_F(Dspl, ConstrainedKeyFieldsByTheirFullNumber) {
  FDB fdb{};
  KDB kdb{};
  SDB sdb{};
  INIT_CDB_FDB(&fdb, &kdb, &sdb);
  ASSERT_TRUE(FM_CREATE(&fdb, com->level, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) << fdb.status;
  arb *cdb = fdb.fi_arb.get();
  auto *r = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kCnsMapLen));
  std::memset(r, 0, kCnsMapLen);
  put_u16le(r, 300);
  cdb->rec = r;
  cdb->rec_len = kCnsMapLen;
  cdb->options = 0;
  ASSERT_TRUE(fm_write(cdb)) << cdb->status;
  pcb()->cns_arb = cdb;
  put_u16le(s->item(kItmName1) + citm_rec::kPcfFld, 300);
  put_u16le(s->item(kItmLevel0) + citm_rec::kPcfFld, 300 - 256);
  EXPECT_TRUE(cns_seg(pcb(), s->item(kItmName1)));
  EXPECT_FALSE(cns_seg(pcb(), s->item(kItmLevel0)));
  EXPECT_FALSE(cns_seg(pcb(), s->item(kItmName2)));
  at(1, 1);
  ASSERT_NO_FATAL_FAILURE(shown());
  // Protected, input still allowed: the cells take input without 0x1000.
  EXPECT_TRUE(input(kItmName1));
  EXPECT_EQ(s->attr_of(kItmName1) & 0x1000, 0u);
  EXPECT_EQ(s->attr_of(kItmLevel0) & 0x1000, 0x1000u);
  pcb()->cns_arb = nullptr;
}

}  // namespace im_dspl_test
}  // namespace
