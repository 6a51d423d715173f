// The frame processor's image services (the image of the current frame,
// the window of a scrolling frame) and what it does with a module whose
// numbers name nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_call.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_types.h"
#include "wm/wm.h"

namespace {
namespace fp_img_test {

using namespace velt;
using pt_kit::at_frame;
using pt_kit::child;
using pt_kit::note;

class FpImg : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pt_kit::start()); }
};

u8 *frame_rec(PCB *pcb, u32 n) { return pcb_frames(pcb)[n].frm.get(); }

// The image of the current frame: its only image, else the alternate
// image number's (below 2 the first, a missing one the first too).
TEST_F(FpImg, TheCurrentImageFollowsTheAlternateImageNumber) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "ALT",
                                         {{1, {.input = false, .images = 1}},
                                          {2, {.input = false, .images = 3}},
                                          {3, {.input = false, .images = 2}},
                                          {4, {.input = false}}}));
  std::string got;
  pt_kit::on_image = [&](PCB *pcb) {
    const u32 frame = get_u32le(static_cast<u8 *>(pcb->cur_frame.get()) + cfrm::kSeq);
    if (pt_kit::log() != "img " + std::to_string(frame)) return;
    for (const u8 alt : {0, 1, 3}) {
      pcb_pdf(pcb, pdf::PDF4, 64)[pdf::kPdfAlternateImageNumber] = alt;
      const u8 *img = fp_get_cimg(pcb);
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(pcb->cur_image.get(), img);
      got += std::to_string(frame) + "/" + std::to_string(alt) + ":" + std::to_string(img[cimg_rec::kNum]) + " ";
    }
    pt_kit::log().clear();
  };
  pt_kit::on_end = [&](PCB *pcb) {
    // A frame without images: the system error, and no image.
    pcb->cur_frame = frame_rec(pcb, 4);
    EXPECT_EQ(fp_get_cimg(pcb), nullptr);
    pt_kit::note_log(pt_kit::sys_errors.empty() ? "-" : pt_kit::sys_errors.back());
  };
  pt_kit::run(kTypeMenu, "ALT");
  EXPECT_EQ(got, "1/0:1 1/1:1 1/3:1 2/0:1 2/1:1 2/3:3 3/0:1 3/1:1 3/3:1 ");
  EXPECT_NE(pt_kit::log().find("fp_get_cimg() - frame has no images"), std::string::npos) << pt_kit::log();
}

// A scrolling frame's window is its scroll block's frame window: without
// a scroll block (only input processes have one) or a window there is
// none. Without a current image there is none either.
TEST_F(FpImg, AScrollingFrameWithoutAScrollBlockHasNoWindow) {
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeInput, "SCR", {{1, {.images = 1}}}, {}, {}, pc_procs::pcf("FST", "PCFA")));
  pt_kit::on_main = [](PCB *pcb) { pcb_pdf(pcb, pdf::PDF6, 64)[pdf::kPdfInteractivePhase] = 3; };
  pt_kit::on_image = [](PCB *pcb) {
    auto *frm = static_cast<u8 *>(pcb->cur_frame.get());
    frm[cfrm::kScroll] = 1;
    void *kept = pcb->scroll.get();
    pcb->scroll = nullptr;
    EXPECT_EQ(fp_get_reg(pcb, true), nullptr) << "no scroll block";
    pcb->scroll = kept;
    frm[cfrm::kScroll] = 0;
    void *holder = fp_get_reg(pcb, false);
    EXPECT_EQ(holder, pcb_images(pcb)[1].holder.get()) << "the image's own holder (none yet)";
    const void *img = pcb->cur_image.get();
    pcb->cur_image = nullptr;
    EXPECT_EQ(fp_get_reg(pcb, true), nullptr) << "no current image";
    pcb->cur_image = const_cast<void *>(img);
  };
  pt_kit::run(kTypeInput, "SCR");
  EXPECT_EQ(pt_kit::log(), "img 1 fp SCR -> 22");
}

// A child may run on this very PCB: after the children the frame is made
// current again, so that its next pass runs its own event points.
TEST_F(FpImg, TheFrameIsCurrentAgainAfterItsChildren) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("CUR"));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "CURF", {{1, {.input = false}}, {2, {.input = false}}},
                                         {child(1, 1, "CUR")},
                                         {at_frame(1, 21, note("F1")), at_frame(2, 21, note("F2"))}));
  pt_kit::ends["CUR"] = {5, 2};
  pt_kit::on_child = [](PCB *pcb) {
    PCB *parent = pcb->inv.parent.get();
    parent->cur_frame = frame_rec(parent, 2);
  };
  pt_kit::run(kTypeMenu, "CURF");
  EXPECT_EQ(pt_kit::log(), "child CUR child CUR fp CURF -> 22");
  EXPECT_EQ(pt_kit::messages, "F1|F1|F2|");
}

// Ordinals come from a module file: a frame outside the frame table (a
// menu without frames), a chain naming a frame twice, images outside the
// image table and a generated frame's child past the child table are a
// system error naming the process and the ordinal; the process ends with
// 4 and the module leaves the cache.
TEST_F(FpImg, OrdinalsNamingNothingEndTheProcessWith4) {
  const struct row {
    const char *name;
    u8 type;
    std::vector<pt_kit::frame_def> frames;
    std::function<void(PCB *)> spoil;
    const char *text;
  } rows[] = {
      {"NOFRM", kTypeMenu, {}, nullptr, "fp_exec() - no frame 1 of TST NOFRM"},
      {"TWICE",
       kTypeMenu,
       {{1, {.input = false}}, {2, {.input = false}}},
       [](PCB *pcb) { put_u32le(frame_rec(pcb, 2) + cfrm::kNext, 1); },
       "fp_exec() - a chain names a frame twice, from frame 1 of TST TWICE"},
      {"BADIMG",
       kTypeMenu,
       {{1, {.input = false, .images = 1}}},
       [](PCB *pcb) { put_u16le(frame_rec(pcb, 1) + cfrm::kLastImg, 9); },
       "fp_exec() - images outside the image table, frame 1 of TST BADIMG"},
      {"GENCHLD",
       kTypeOutput,
       {{1, {.input = false}}},
       [](PCB *pcb) {
         // A frame generated for a range level, whose child the child
         // table does not hold.
         em *m = pcb->module.get();
         const u32 n = m->frm_cnt + 1u;
         auto *tbl = static_cast<frm_ent *>(MM_ALLOC(mm_generic_pool(), (n + 1) * sizeof(frm_ent)));
         std::memcpy(static_cast<void *>(tbl), pcb_frames(pcb), n * sizeof(frm_ent));
         auto *gen = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), cfrm_rec::kLen));
         std::memcpy(gen, frame_rec(pcb, 1), cfrm_rec::kLen);
         put_u32le(gen + cfrm::kSeq, n);
         tbl[n] = frm_ent{};
         tbl[n].frm = gen;
         pcb->arrays[0] = to_off(tbl);
         fp_frame_count_point = [](PCB *p) -> u32 { return p->module.get()->frm_cnt + 1u; };
         pcb->cur_frame = gen;
         invoc_auto_chld(pcb);
       },
       "invoc_auto_chld() - no child"},
  };
  for (const row &r : rows) {
    ASSERT_NO_FATAL_FAILURE(pt_kit::define(r.type, r.name, r.frames));
    pt_kit::reset();
    em *m = nullptr;
    pt_kit::on_main = [&](PCB *pcb) {
      m = pcb->module.get();
      if (r.spoil) r.spoil(pcb);
    };
    EXPECT_EQ(pt_kit::run(r.type, r.name), 4u) << r.name;
    fp_frame_count_point = nullptr;
    EXPECT_EQ(pt_kit::log(), "") << r.name;
    ASSERT_EQ(pt_kit::sys_errors.size(), 1u) << r.name;
    EXPECT_NE(pt_kit::sys_errors[0].find(r.text), std::string::npos) << pt_kit::sys_errors[0];
    ASSERT_NE(m, nullptr);
    // The next run does not find the module in the cache.
    static std::string steps;
    steps.clear();
    pl_step_point = [](const char *step, const em *) { steps += std::string(step) + " "; };
    pt_kit::reset();
    pt_kit::run(r.type, r.name);
    pl_step_point = nullptr;
    EXPECT_EQ(steps.find("cache hit"), std::string::npos) << r.name << ": " << steps;
  }
}

sc_testing::stmt set_b4s(const char *v) { return sc_testing::stmt(69).ref(0, "TST", "B4S").lit(30, v); }

// CALL ,FP_UPD_CHR from a fixture process with the five values (here one
// field passed five times: bits, row, column, rows and columns alike; B4S
// keeps two decimals, so 0.01 is 1 as a value):
// without a window 0; with the image's window the bits over the
// rectangle; a rectangle of no cell or outside the window 0.
TEST_F(FpImg, FpUpdChrSetsTheBitsOverARectangleOfTheWindow) {
  using ii_testing::call;
  using ii_testing::pass;
  auto upd = [](u8 ep, const char *v) {
    std::vector<sc_testing::stmt> s{at_frame(1, ep, set_b4s(v))};
    for (int i = 0; i < 5; ++i) s.push_back(at_frame(1, ep, pass("TST", "B4S", 1, '1')));
    s.push_back(at_frame(1, ep, call(",FP_UPD_CHR")));
    return s;
  };
  std::vector<sc_testing::stmt> all;
  for (const auto &[ep, v] : {std::pair<u8, const char *>{21, "0.01"}, {22, "0.01"}, {23, "0"}, {24, "0.50"}})
    for (const sc_testing::stmt &s : upd(ep, v)) all.push_back(s);
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "UPDCHR", {{1, {.input = false, .images = 1}}}, {}, all));
  std::string got;
  auto result = [](PCB *pcb) { return std::to_string(get_u32le(pcb_call_result(pcb))); };
  pt_kit::on_image = [&](PCB *pcb) {
    got += "no window " + result(pcb);
    // The image's window, attached and written as image execution does.
    const u8 *img = static_cast<const u8 *>(pcb->cur_image.get());
    wnd d;
    std::memcpy(&d, img + cimg_rec::kWnd, sizeof d);
    reg *w = WM__ATTACH(&d, pcb_show(pcb)->phy.get(), com->base_scope);
    ASSERT_NE(w, nullptr) << d.status;
    ASSERT_TRUE(wm_write_reg(w, static_cast<const char *>(from_off(get_u32le(img + cimg_rec::kBuf))),
                             static_cast<arb *>(from_off(get_u32le(img + cimg_rec::kItmArb))),
                             static_cast<arb *>(from_off(get_u32le(img + cimg_rec::kChrArb)))));
    pcb_images(pcb)[get_u32le(img + cimg_rec::kSeq)].holder = w;
    for (const u16 ep : {22, 23, 24}) {
      ii_call c{};
      II_EXEC_FRM(pcb, ep, &c);
      got += ", " + result(pcb);
    }
    const TCHR *one = find_tchr(w, w->first.get(), ut_point{1, 1});
    const TCHR *two = find_tchr(w, w->first.get(), ut_point{1, 2});
    got += std::string(" cells ") + (one != nullptr && (one->attr & 1) != 0 ? "1" : "0") +
           (two != nullptr && (two->attr & 1) != 0 ? "1" : "0");
    pcb_images(pcb)[get_u32le(img + cimg_rec::kSeq)].holder = nullptr;
    wm_detach(w, 1);
  };
  pt_kit::run(kTypeMenu, "UPDCHR");
  EXPECT_EQ(pt_kit::log(), "img 1 fp UPDCHR -> 22");
  EXPECT_EQ(got, "no window 0, 1, 0, 0 cells 10");
}

}  // namespace fp_img_test
}  // namespace
