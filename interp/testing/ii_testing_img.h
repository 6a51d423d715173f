// The interpreter's test kit for the screen statements: an input process
// (type 2) compiled with a frame and images, and an image stand-in that
// shows one of its images as the frame processor would: the window of the
// compiled image attached and written from its own items and
// characteristics on the headless terminal, the current frame and image,
// the item states, the frame table, the window point; shows under a key
// script and runs of the image's event points.
//
// The fixture "screens" (design below) has frame 1 and image 1 at screen
// row 2, column 1, eight rows of 60 columns:
//   row 1  "NAME:" A10 at 7 (input), A10 again at 30 (display only)
//   row 2  "CODE:" A4 at 7 (display only)
//   row 3  "DATE:" DDATE at 7 (input, a date)
//   row 4  "LEVEL:" A5 at 8 (input, entry level 2), A5 again at 20 (input)
//   a characteristic over row 1, columns 1 to 40 (under both A10 items)
// and image 2 at screen row 12 with "OTHER:" A6 at 8 (input).
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interp/testing/ii_testing.h"
#include "process/pc_pcb_scr.h"
#include "wm/wm_headless.h"

namespace ii_testing {

// Verbs of the screen and message statements.
inline constexpr u16 kVAtField = 5;
inline constexpr u16 kVBlank = 9;
inline constexpr u16 kVBlink = 10;
inline constexpr u16 kVBright = 11;
inline constexpr u16 kVCancel = 14;
inline constexpr u16 kVDim = 27;
inline constexpr u16 kVDisplay = 28;
inline constexpr u16 kVError = 34;
inline constexpr u16 kVMessage = 45;
inline constexpr u16 kVNoInput = 46;
inline constexpr u16 kVOkInput = 50;
inline constexpr u16 kVPosition = 56;
inline constexpr u16 kVWarning = 83;
inline constexpr u16 kVColor = 93;
inline constexpr u16 kVRefresh = 104;

// The fixture's item numbers, in the order its image names them.
inline constexpr u16 kItmName1 = 1, kItmName2 = 2, kItmCode = 3, kItmDate = 4, kItmLevel2 = 5, kItmLevel0 = 6;

// A statement of image img of frame 1 at the image's event point ep (41 to
// 46); the owner is set by define_screens.
sc_testing::stmt img_at(u8 img, u8 ep, sc_testing::stmt s);
// A screen statement: the verb with application TST, the field, and the
// occurrence and appearance (-1: not given).
sc_testing::stmt scr_stmt(u16 verb, const char *field = nullptr, i16 occ = -1, i16 app = -1);
// A message statement with its literal text.
sc_testing::stmt msg_stmt(u16 verb, const char *text);

// Writes the fixture's PROCESS record (type 2), frame, images, rows, items
// and characteristic, and its statements.
void define_screens(const char *name, std::vector<sc_testing::stmt> stmts);

// The image stand-in over a running process of the fixture.
struct screen {
  explicit screen(const char *name);
  ~screen();
  screen(const screen &) = delete;
  screen &operator=(const screen &) = delete;

  // Loads the process and starts the window manager on the terminal (the
  // user's own when local, its snapshots in the VELT_TST_DIR given): 1,
  // else 0 with the reason in *why.
  u8 start(std::string *why);
  // Makes image n (its sequence) the current image and shows it: the
  // window attached and written. False when it does not come up.
  bool show_image(u32 n);
  // Runs the current image's event point under a scope frame: the scope's
  // end status.
  u32 run(u16 ep);
  // Shows the screen through the PCB's show block with input (the script
  // answers) and the process's message list.
  void show();
  // Makes the current frame the scroll block's frame, for scroll row row
  // (the window's region row).
  void scroll_on(u16 row);

  // The CITM record and the item state of an item number.
  u8 *item(u16 num) const;
  velt::itm_state *state(u16 num) const;
  // The terminal cell of an item's first cell (image row 1 is screen row
  // top).
  u32 attr_of(u16 num) const;
  show_blk *sb() const { return velt::pcb_show(p.pcb); }
  u8 *pdf4() const;
  u8 *pdf6() const;

  process p;
  wm_testing::headless term;
  srf *phy = nullptr, *log = nullptr;
  reg *w = nullptr;
  u8 *img = nullptr;
  i32 top = 0, left = 0;  // the image's first cell on the screen
  u16 region = 1;
  bool local = false;
  static screen *current;
};

// The fixture with the statements at image 1's event point ep, started
// and image 1 shown, under a process name of its own each call.
void screen_up(std::unique_ptr<screen> *out, std::vector<sc_testing::stmt> stmts, u16 ep = 43);

// The named screen fixtures (velt_scdump --run NAME EP --screen): the
// statements of image 1 by event point.
const std::vector<fixture> &screen_fixtures();
// Runs a named screen fixture's image event point (41 to 46) on the
// stand-in, the fields A10 and A4 holding texts, then paints the screen
// and prints the end status, the T/F picture, the call block's counts,
// the message list, the screen's rows, each item's first cell attributes
// and state, and the cursor request. On a terminal (standard input and
// output) the user's terminal shows it and then waits for a key (a script
// answers it), and the rows and items are left to its snapshot. The exit
// code: 0, 1 when the process does not start, 2 for no such fixture.
int run_screen_fixture(const char *name, u16 ep);

}  // namespace ii_testing
