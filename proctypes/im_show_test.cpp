// The show of an image until a key is accepted: the post-display event
// points' new messages show the screen again, a preset key is taken
// without a show, a refused key is asked for again, and the item under the
// cursor goes to the item fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/la.h"
#include "interp/testing/ii_testing_img.h"
#include "proctypes/im.h"
#include "proctypes/testing/im_testing.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {
namespace im_show_test {

using namespace velt;
using namespace ii_testing;

class Show : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }
  void up(std::vector<sc_testing::stmt> stmts = {}) {
    ASSERT_NO_FATAL_FAILURE(im_testing::up(&s, std::move(stmts)));
    ASSERT_NO_FATAL_FAILURE(im_testing::show_lists(s->p.pcb));
    e = im_testing::image_entry(s->img, s->w);
    im_set_option(s->p.pcb, 0xFFFF);
  }
  void show(u8 wait = 1) {
    EXPECT_EQ(im_testing::scoped([&] { show_scr(s->p.pcb, e, wait, nullptr); }), kEndNormal);
  }
  bool on_screen(size_t shot, const std::string &text) const {
    for (const std::string &row : s->term.shots.at(shot))
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<screen> s;
  img_ent *e = nullptr;
};

// A new message from event point 43 shows the screen again with it; the
// same message the next time round does not.
TEST_F(Show, NewMessagesShowAgain) {
  ASSERT_NO_FATAL_FAILURE(up({img_at(1, 43, msg_stmt(kVMessage, "LOOK AGAIN"))}));
  s->term.script = {{2, 7, "", kKeyEnter}, {2, 7, "", kKeyEnter}, {2, 7, "", kKeyEnter}};
  ASSERT_NO_FATAL_FAILURE(show());
  ASSERT_EQ(s->term.shots.size(), 2u);
  EXPECT_FALSE(on_screen(0, "LOOK AGAIN"));
  EXPECT_TRUE(on_screen(1, "LOOK AGAIN"));
  EXPECT_EQ(im_option(s->p.pcb), kKeyEnter);
}

// A key event code preset is taken without a show; a refused key is asked
// for again; a show without waiting leaves NEXT RECORD, even where the key
// check refuses it (no primary file), without showing again.
TEST_F(Show, PresetRefusedAndNoWait) {
  ASSERT_NO_FATAL_FAILURE(up());
  im_set_option(s->p.pcb, kKeyEnter);
  ASSERT_NO_FATAL_FAILURE(show());
  EXPECT_TRUE(s->term.shots.empty());
  EXPECT_EQ(im_option(s->p.pcb), kKeyEnter);

  ASSERT_NO_FATAL_FAILURE(up());
  s->term.script = {{2, 7, "", 5}, {2, 7, "", kKeyEnter}};
  ASSERT_NO_FATAL_FAILURE(show());
  EXPECT_EQ(s->term.shots.size(), 2u);
  EXPECT_EQ(im_option(s->p.pcb), kKeyEnter);

  ASSERT_NO_FATAL_FAILURE(up());
  const size_t modes = s->term.modes.size();
  ASSERT_NO_FATAL_FAILURE(show(0));
  ASSERT_EQ(s->term.modes.size(), modes + 1);
  EXPECT_EQ(s->term.modes.back() & kShowInput, 0);
  EXPECT_EQ(im_option(s->p.pcb), kKeyNextRecord);
}

// A preset key with a post-display message: no show first, then the
// screen shown with the message.
TEST_F(Show, PresetKeyThenItsMessage) {
  ASSERT_NO_FATAL_FAILURE(up({img_at(1, 43, msg_stmt(kVMessage, "AFTER THE KEY"))}));
  im_set_option(s->p.pcb, kKeyEnter);
  s->term.script = {{2, 7, "", kKeyEnter}};
  ASSERT_NO_FATAL_FAILURE(show());
  ASSERT_EQ(s->term.shots.size(), 1u);
  EXPECT_TRUE(on_screen(0, "AFTER THE KEY"));
}

// The item under the cursor: its number and occurrence in the item
// fields, none off the items.
TEST_F(Show, ItemUnderTheCursor) {
  struct row {
    const char *what;
    i32 row, col;
    u16 number, occurrence;
  } rows[] = {
      {"on the first item", 2, 9, 1, 1},
      {"on the field's second appearance", 2, 31, 2, 2},
      {"off every item", 2, 50, 0, 0},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(up());
    put_u16le(s->pdf4() + pdf::kPdfItemNumber, 99);
    s->term.script = {{c.row, c.col, "", kKeyEnter}};
    ASSERT_NO_FATAL_FAILURE(show());
    EXPECT_EQ(get_u16le(s->pdf4() + pdf::kPdfItemNumber), c.number);
    EXPECT_EQ(get_u16le(s->pdf4() + pdf::kPdfItemOccurrence), c.occurrence);
    EXPECT_EQ(s->p.pcb->frm_word != 0, c.number != 0);
  }
}

// The cursor requests: each kind's position in the show block; any other
// kind is a system error and leaves the request as it was.
TEST_F(Show, CursorRequests) {
  ASSERT_NO_FATAL_FAILURE(up());
  PCB *pcb = s->p.pcb;
  show_blk *sb = s->sb();
  set_curs_pos(kCursItem, ut_point{3, 7}, pcb);
  EXPECT_EQ(sb->curs_mode, kCursItem);
  EXPECT_EQ(sb->curs.ipos.row, 3);
  EXPECT_EQ(sb->curs.curs_reg.get(), s->w);
  set_curs_pos(kCursSaved, ut_point{4, 8}, pcb);
  EXPECT_EQ(sb->curs_mode, kCursSaved);
  EXPECT_EQ(sb->curs.tpos.col, 8);
  set_curs_pos(kCursPhy, ut_point{0, 0}, pcb);
  EXPECT_EQ(sb->curs_mode, kCursPhy);
  set_curs_pos(kCursDefault, ut_point{-1, 1}, pcb);
  EXPECT_EQ(sb->curs_mode, kCursDefault);
  EXPECT_EQ(sb->base_pos.row, -1);
  im_testing::sys_errs errs;
  set_curs_pos(3, ut_point{1, 1}, pcb);
  EXPECT_EQ(sb->curs_mode, kCursDefault);
  ASSERT_EQ(errs.seen.size(), 1u);
  EXPECT_EQ(errs.seen[0], "set_curs_pos() - bad type 3");
}

}  // namespace im_show_test
}  // namespace
