// The key check after a show: which keys an image, its process and the
// primary file can take, with 300590 only where a mode key is refused by
// a process with a primary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mm.h"
#include "dict/pdf.h"
#include "interp/testing/ii_testing_img.h"
#include "process/pc_int.h"
#include "proctypes/im.h"
#include "proctypes/testing/im_testing.h"
#include "wm/wm_keys.h"

namespace {
namespace im_key_test {

using namespace velt;
using namespace ii_testing;
using im_testing::texts;
using im_testing::texts_of;

// The primary file of a case.
enum class pcf : u8 { none, keyed, relative, no_class };

// The defaults make up an input process on a keyed file in phase 7 with its changes permitted, so
// a row names only what departs from that. Designated initializers must follow the order of
// declaration: a new field's place here fixes its place in the rows.
struct key_case {
  const char *what;
  u16 key;
  bool ok;
  bool msg = false;  // 300590 added (or msg_number)
  u8 type = 2;       // 1 menu, 2 input
  pcf file = pcf::keyed;
  u8 phase = 7;
  bool allowed = true;  // the module permits add, delete and change
  bool single = false;  // single_rec
  bool scroll = false;  // a scroll block
  u8 frm_class = 0;
  u8 level = 0;
  bool code43 = false;  // the image has code at event point 43
  // -1 writes no child record at all, while 0 writes one open from entry level 0; the two give
  // different answers for an option without code.
  int child = -1;       // option 5's child, from that entry level
  // Looked at only where msg is true.
  u32 msg_number = kMsgModeRefused;
};

bool single_rec(PCB *) { return true; }

// The helpers change the screen held in s, so they can run only after up() has built it for the
// case at hand.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }

  // Only relative changes the organization: no_class is a keyed file with class 0, so its refusal
  // of ADD MODE comes from the class alone. With none, the process stays as up() left it.
  void with_pcf(pcf f) {
    if (f != pcf::none)
      im_testing::fake_pcf(s->p.pcb, f == pcf::no_class ? 0 : kClassMemory,
                           f == pcf::relative ? kOrgRelative : kOrgKeyed);
  }

  // Adds a child record to the module's own list, tying the option to the screen's image from the
  // given entry level on. Its assertions leave only this function, so the caller wraps the call to
  // stop the test as well.
  void with_child(u8 option, u8 level) {
    arb *cchld = s->p.pcb->module.get()->sub[kEmCchld].get();
    ASSERT_NE(cchld, nullptr);
    u8 r[cchld_rec::kLen] = {};
    put_u32le(r + cchld_rec::kNum, 99);
    // The sequence is copied from the very image later passed to verify_opt(), so the record
    // belongs to that image.
    std::memcpy(r + cchld_rec::kImgSeq, s->img + cimg_rec::kSeq, 4);
    r[cchld_rec::kImgChld] = option;
    r[cchld_rec::kMode] = level;
    ASSERT_TRUE(pc_write(cchld, r, cchld_rec::kLen)) << cchld->status;
  }

  std::unique_ptr<screen> s;
};

TEST_F(Keys, KeyCheckTable) {
  // The same number serves as the pressed key and as the option of the child record, which is how
  // the rows with a child find a match.
  constexpr u16 kOpt = 5;
  // For a child from level 2, phase 7 accepts the option at ENTRY LEVEL 0 and 2 but refuses it at
  // 1, and phase 6 refuses it at 0 too. Level 0 in phase 7 is thus a case of its own, not merely
  // the lowest level.
  const key_case cases[] = {
      {.what = "no key", .key = 0xFFFF, .ok = false},
      {.what = "ENTER", .key = kKeyEnter, .ok = true},
      {.what = "END in a menu", .key = kKeyEnd, .ok = true, .msg = false, .type = 1},
      {.what = "CANCEL", .key = ::kKeyCancel, .ok = true},
      {.what = "SCAN without a file", .key = kKeyScan, .ok = true, .msg = false, .type = 2, .file = pcf::none},
      {.what = "PRINT SCRN", .key = kKeyPrint, .ok = true},
      {.what = "SHOW MSG", .key = kKeyShowMsg, .ok = true},
      // Options.
      {.what = "an option without code or child", .key = kOpt, .ok = false},
      {.what = "an option with post-display code", .key = kOpt, .ok = true, .code43 = true},
      {.what = "an option with its child", .key = kOpt, .ok = true, .child = 0},
      {.what = "the child's level above ENTRY LEVEL 0", .key = kOpt, .ok = true, .phase = 7, .level = 0, .child = 2},
      {.what = "the same in key entry", .key = kOpt, .ok = false, .phase = 6, .level = 0, .child = 2},
      {.what = "the child's level above ENTRY LEVEL 1", .key = kOpt, .ok = false, .level = 1, .child = 2},
      {.what = "the child's level reached", .key = kOpt, .ok = true, .level = 2, .child = 2},
      // Menus refuse the rest.
      {.what = "a mode key in a menu", .key = kKeyAddMode, .ok = false, .msg = false, .type = 1},
      {.what = "SET ATTRIBS in a menu", .key = kKeySetAttribs, .ok = false, .msg = false, .type = 1},
      {.what = "a scroll key in a menu", .key = kKeyScrollFirst, .ok = false, .msg = false, .type = 1, .scroll = true},
      // Input processes.
      {.what = "SELECT KEY", .key = kKeySelect, .ok = true},
      {.what = "SELECT KEY without a file", .key = kKeySelect, .ok = false, .msg = false, .type = 2, .file = pcf::none},
      {.what = "NEXT RECORD in phase 7", .key = kKeyNextRecord, .ok = true},
      {.what = "NEXT RECORD in phase 1", .key = kKeyNextRecord, .ok = false, .phase = 1},
      // In key entry the message line says why: no record is shown.
      {.what = "NEXT RECORD in phase 6",
       .key = kKeyNextRecord,
       .ok = false,
       .msg = true,
       .phase = 6,
       .msg_number = kMsgNextNeedsRecord},
      {.what = "NEXT RECORD in phase 6, the key-entry frame",
       .key = kKeyNextRecord,
       .ok = true,
       .phase = 6,
       .frm_class = 14},
      {.what = "NEXT RECORD, one record", .key = kKeyNextRecord, .ok = false, .single = true},
      {.what = "NEXT RECORD without a file",
       .key = kKeyNextRecord,
       .ok = false,
       .msg = false,
       .type = 2,
       .file = pcf::none},
      {.what = "ADD MODE", .key = kKeyAddMode, .ok = true},
      {.what = "ADD MODE not permitted", .key = kKeyAddMode, .ok = false, .msg = true, .allowed = false},
      {.what = "ADD MODE, one record", .key = kKeyAddMode, .ok = false, .msg = true, .single = true},
      {.what = "ADD MODE, a file without class",
       .key = kKeyAddMode,
       .ok = false,
       .msg = true,
       .type = 2,
       .file = pcf::no_class},
      {.what = "ADD MODE without a file: silent",
       .key = kKeyAddMode,
       .ok = false,
       .msg = false,
       .type = 2,
       .file = pcf::none},
      {.what = "DELETE MODE", .key = kKeyDeleteMode, .ok = true},
      {.what = "DELETE MODE, a file not keyed",
       .key = kKeyDeleteMode,
       .ok = false,
       .msg = true,
       .type = 2,
       .file = pcf::relative},
      {.what = "DELETE MODE not permitted", .key = kKeyDeleteMode, .ok = false, .msg = true, .allowed = false},
      {.what = "CHANGE MODE", .key = kKeyChangeMode, .ok = true},
      {.what = "CHANGE MODE, a file not keyed",
       .key = kKeyChangeMode,
       .ok = true,
       .msg = false,
       .type = 2,
       .file = pcf::relative},
      {.what = "CHANGE MODE not permitted", .key = kKeyChangeMode, .ok = false, .msg = true, .allowed = false},
      {.what = "INQUIRE MODE, not permitted to change", .key = kKeyInquireMode, .ok = true, .allowed = false},
      {.what = "INQUIRE MODE without a file",
       .key = kKeyInquireMode,
       .ok = false,
       .msg = true,
       .type = 2,
       .file = pcf::none},
      {.what = "INQUIRE MODE, one record", .key = kKeyInquireMode, .ok = false, .msg = true, .single = true},
      {.what = "SET ATTRIBS without a file",
       .key = kKeySetAttribs,
       .ok = true,
       .msg = false,
       .type = 2,
       .file = pcf::none},
      {.what = "ACK DEL in phase 2", .key = kKeyAckDel, .ok = true, .phase = 2},
      {.what = "ACK DEL in phase 7", .key = kKeyAckDel, .ok = false},
      {.what = "SCROLL DOWN with a scroll block", .key = kKeyScrollDown, .ok = true, .scroll = true},
      {.what = "SCROLL 1ST in phase 1", .key = kKeyScrollFirst, .ok = false, .phase = 1, .scroll = true},
      {.what = "SCROLL UP without a scroll block", .key = kKeyScrollUp, .ok = false},
      {.what = "an unknown key", .key = 0x119, .ok = false},
  };
  for (const key_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<sc_testing::stmt> code;
    // The code only has to exist: the row that uses it expects an empty message list, so the key
    // check must not run the statement.
    if (c.code43) code.push_back(img_at(1, 43, msg_stmt(kVMessage, "SHOWN")));
    ASSERT_NO_FATAL_FAILURE(im_testing::up(&s, code));
    // Fetched anew for each case, after up() has been given the screen to set up.
    PCB *pcb = s->p.pcb;
    // Set on the finished process, so that the same screen serves as a menu (1) or as an input
    // process (2).
    pcb->inv.type = c.type;
    with_pcf(c.file);
    em *m = pcb->module.get();
    // The three permissions move together; INQUIRE MODE is the mode key that the table still
    // accepts with all of them off.
    m->add_ok = m->del_ok = m->chg_ok = c.allowed ? 1 : 0;
    // The hook is global, not part of the screen, so it is set in both directions here and cleared
    // again at the end of the case.
    ip_single_rec_point = c.single ? single_rec : nullptr;
    if (c.scroll) s->scroll_on(1);
    // Written into the frame record itself, for class 0 as well. Class 14 is what lets NEXT RECORD
    // through in phase 6.
    static_cast<u8 *>(pcb->cur_frame.get())[cfrm_rec::kType] = c.frm_class;
    s->pdf6()[pdf::kPdfInteractivePhase] = c.phase;
    s->pdf6()[pdf::kPdfEntryLevel] = c.level;
    // The test for -1 must come before the cast, which would turn it into level 255.
    if (c.child >= 0) {
      ASSERT_NO_FATAL_FAILURE(with_child(kOpt, static_cast<u8>(c.child)));
    }
    // verify_opt() takes no key argument: it finds the key in the process's option field, so this
    // has to come first.
    im_set_option(pcb, c.key);
    EXPECT_EQ(verify_opt(pcb, s->img), c.ok);
    // A message with the keys of a logical key is compared up to them.
    std::vector<std::string> shown = texts(pcb->msg_lists[0].get()), want;
    // Without msg the expected list stays empty, so a silent refusal fails the case if it adds a
    // message of any kind.
    if (c.msg) want = texts_of({c.msg_number});
    if (!want.empty() && want[0].find("~1") != std::string::npos) {
      // The expected text still has its ~1 where the shown one has a key's name. With "PRESS ~1
      // NOW" both are cut to the six characters "PRESS ", and whatever follows is not compared.
      want[0].resize(want[0].find("~1"));
      // The smaller size is taken because resize() would otherwise pad a shorter message with null
      // characters. An empty list is left alone and then fails the comparison.
      if (!shown.empty()) shown[0].resize(std::min(shown[0].size(), want[0].size()));
    }
    // Whole lists are compared, so a second message fails the case too.
    EXPECT_EQ(shown, want);
    ip_single_rec_point = nullptr;
    // The case's primary file is taken off both the process and the module, so that nothing of it
    // is found after the case.
    pcb->pcf_blk = nullptr;
    m->pcf_num = 0;
  }
}

}  // namespace im_key_test
}  // namespace
