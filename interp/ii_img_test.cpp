// The screen statements on the image stand-in: AT FIELD and POSITION, the
// characteristic statements, DISPLAY and BLANK, the register loads.
#include "interp/ii_img.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "dict/pdf.h"
#include "interp/testing/ii_testing_img.h"
#include "process/pc_rec.h"
#include "wm/wm_keys.h"

namespace {

using namespace velt;
using namespace ii_testing;
using sc_testing::stmt;

class Img : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }

  // The fixture with the statements at image 1's event point 43, shown.
  void up(std::vector<stmt> stmts, u16 ep = 43) {
    std::vector<stmt> at;
    for (stmt &s : stmts) at.push_back(img_at(1, static_cast<u8>(ep), s));
    ASSERT_NO_FATAL_FAILURE(define_screens("SCREENS", at));
    s = std::make_unique<screen>("SCREENS");
    std::string why;
    ASSERT_EQ(s->start(&why), 1) << why;
    ASSERT_TRUE(s->show_image(1));
  }
  std::unique_ptr<screen> s;
};

TEST_F(Img, TheStandInShowsTheCompiledImage) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVAtField)}));
  s->term.script = {{2, 7, "", kKeyEnter}};
  s->show();
  EXPECT_EQ(s->term.row_text(2).substr(0, 5), "NAME:");
  EXPECT_EQ(s->term.row_text(5).substr(0, 6), "LEVEL:");
  for (u16 n = 1; n <= 6; ++n) {
    const u8 *it = s->item(n);
    ASSERT_NE(it, nullptr) << n;
    std::printf("item %u: %.22s occ %u row %d col %d attr %x mode %u cell %x\n", n,
                reinterpret_cast<const char *>(it + citm_rec::kName), get_u16le(it + citm_rec::kOcc),
                get_u32le(it + citm_rec::kRow), get_u32le(it + citm_rec::kCol), get_u32le(it + citm_rec::kAttr),
                it[citm_rec::kMode], s->attr_of(n));
  }
  std::printf("cursor %d %d reg %p\n", s->sb()->curs.tpos.row, s->sb()->curs.tpos.col,
              (void *)s->sb()->curs.curs_reg.get());
}

}  // namespace
