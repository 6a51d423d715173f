// The image editor's test kit: the statement editor's application ABC
// (dict/testing/se_fixture.h) with the ROW, ITEM and CHR design files, a
// few elements more for the item sizes, the fixture image, the design
// process's work files and IE block, and the headless terminal.
//
//   ASSERT_NO_FATAL_FAILURE(ie_kit::start());
//   ie_kit::design d = ie_kit::fixture();        // or a design of its own
//   ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
//   ie_kit::editor e(d);
//   ASSERT_EQ(e.init(), 1u);
//
// The fixture image (key: subroutine "CALC TAX", frame 1, image 1) of 10
// rows and 60 columns:
//   rows 1, 2 and 4 with text, row 5 blank in the image's 60 columns
//     (text past them), row 3 without a record; rows 1 and 2 of language "FRA" besides;
//   an item per field kind: CUSTOMER (alpha 20) at (2, 5), BALANCE
//     (number) at (3, 5), COLOUR (token) at (4, 5), FLAG (logic) at
//     (5, 5), WHEN (date) at (6, 5);
//   the overlapping pair NAMES 1 at (8, 5) of 2 rows of 10 and NAMES 2
//     at (9, 8);
//   a characteristic (1, 1) 1 x 20 bold, a box (7, 30) 3 x 10 underlined;
//   cursor positions 0 and 3 on CUSTOMER's first cell, 5 on its second;
//   translation exceptions of row 1 at columns 1-5 in "ENG" and "FRA",
//   of row 4 at 1-6 in "ENG".
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base.h"
#include "imgedit/ie.h"
#include "wm/wm_headless.h"

struct arb;
struct PCB;

namespace ie_kit {

struct row_def {
  i32 row;
  std::string text;
  std::string lang = "   ";
};
struct item_def {
  i32 row, col;
  std::string name;
  u16 occ = 1;
  i32 rows = 32767, cols = 32767;  // automatic
  std::string ap = "ABC";
  std::string flags = "    ";  // bytes 88, 90, 91, 92
};
struct chr_def {
  i32 row, col, rows, cols;
  const char *flags = "    ";  // bytes 56 to 59, four characters
  u8 colour = 0;
  bool box = false;
};
// A translation exception of a row text: its start column and length.
struct xc_def {
  i32 row, col, len;
  std::string lang = "ENG";
};
struct design {
  i32 rows = 10, cols = 60;
  std::vector<row_def> text;
  std::vector<item_def> items;
  std::vector<chr_def> chrs;
  std::vector<xc_def> excepts;
  // Cursor position i: (row, column); unset ones stay 32767.
  std::vector<std::pair<u32, std::pair<i32, i32>>> cursors;
  u8 image = next_image();  // image number (the key's last byte), new for each design
  static u8 next_image() {
    static u8 n = 0;
    return ++n;
  }
};

// The root, ABC and its design files (PARAM: base language "ENG"), the
// extra elements:
//   IE TEXT30 (alpha 30), IE NOTYPE (a type no conversion accepts),
//   IE EMPTY (alpha of length 0).
// the window manager started on the headless terminal.
void start();
void stop();
// The texts of the system errors reported since start(), each answered
// "continue".
inline std::vector<std::string> sys_errors;
wm_testing::headless &screen();

design fixture();
// The EXCEPT record of an exception of the design.
std::vector<u8> except_rec(const design &d, const xc_def &x);
// The exceptions of an EXCEPT file as "row,col,len,lang" in key order.
std::vector<std::string> excepts(arb *except);

// The design's ROW, ITEM, CHR and EXCEPT records written to ABC's design files;
// write_over first removes the image's records there.
void write(const design &d);
void write_over(const design &d);

// The ITEM work record of an item of the design (display size not yet
// computed).
std::vector<u8> item_rec(const design &d, const item_def &i);
// The 37-byte image key of a design's image.
std::vector<u8> image_key(const design &d);
// The image's records of a design file ("ROW", "ITEM", "CHR"), in key
// order, each record's bytes (ROW: its stored length).
std::vector<std::vector<u8>> records(const char *file, const design &d);

// The design process's side of one editor.
struct editor {
  explicit editor(const design &d, const char *lang = "   ", char edit = '1');
  ~editor();
  u32 init();
  velt::ie_state *state() const { return velt::ie_state_of(blk); }
  // One IE_EDIT call with the command byte cmd on entry, the user's keys
  // scripted: the command byte it returned with. A key read past the
  // script ends the editor with CANCEL and fails the test.
  u8 edit(u8 cmd, std::vector<wm_testing::headless::answer> keys);
  // The design process's buffers and files; the EXCEPT work file holds
  // the image's exceptions from ABC's EXCEPT design file.
  velt::ie_blk *blk;
  u8 *image;
  u8 *item, *curs, *chr;  // the item, cursor-position and characteristic buffers
  arb *row_work, *itm_work, *except;
  PCB *pcb;
  i32 cursor_row(u32 i) const;
  i32 cursor_col(u32 i) const;
};

// The texts of a message list (the process's), each followed by "|".
std::string messages(arb *list);
std::string messages(PCB *pcb);

// The runs of IE_LCHR as "row,col,rows,cols:attr@itemrow,itemcol" lines.
std::vector<std::string> runs(velt::ie_state *ie);
// The CURS_POS records as "NAME/occ/ord:flags".
std::vector<std::string> cursors(velt::ie_state *ie);

// Gives the process a module whose PDF4 (the area of data location slot
// 7, of 1000 bytes) the caller's processes reach, blanked: the area.
u8 *pdf4(PCB *pcb);

// Shows the image window on the terminal (surface of the screen's size):
// the cells it drew are in screen().
void show(velt::ie_state *ie);

}  // namespace ie_kit
