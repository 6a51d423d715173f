// The image routines' test kit: the screens fixture of the interpreter's
// kit (interp/testing/ii_testing_img.h) with the item fields the checks
// read set per case, the messages a list holds, and system errors taken
// down instead of shown.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interp/testing/ii_testing_img.h"
#include "proctypes/im.h"
#include "wm/wm_headless.h"

namespace im_testing {

// The window manager on the headless terminal for processes run through
// the invocation (pt_kit), with the DATA ENTRY and MENU ENTRY keymaps, and
// image execution as the frame processor's image routine; taken down when
// it ends.
struct screen_run {
  screen_run();
  ~screen_run();
  wm_testing::headless term;
  // The points it sets, given back as it found them.
  i32 (*img_fn)(PCB *) = nullptr;
  decltype(velt::la_create_fi_point) create_fi = nullptr;
  // The script's answers: a key at a screen cell (typed text, if any).
  void keys(std::initializer_list<u16> ks);
};

// The texts of a message list's records, in key order.
std::vector<std::string> texts(arb *list);
// The text message number n shows (its language "00" text).
std::string text_of(u32 n);
// The texts of the message numbers, in order.
std::vector<std::string> texts_of(const std::vector<u32> &numbers);

// System errors while it lives: each one's text, answered "continue".
struct sys_errs {
  sys_errs();
  ~sys_errs();
  std::vector<std::string> seen;
  static sys_errs *current;
  // The answer it stands in for, and the one it nests in.
  bool (*answer)(const char *, u32) = nullptr;
  sys_errs *outer = nullptr;
};

// The screens fixture started and image 1 shown, with the statements
// (each at its image event point, ii_testing::img_at); its current
// message list emptied.
void up(std::unique_ptr<ii_testing::screen> *s, std::vector<sc_testing::stmt> stmts = {});

// A primary file the process keeps in its file block: its descriptor of
// that class and organisation (the module's PCF number set).
void fake_pcf(PCB *pcb, u8 fi_class, u8 org);
// The module's key-segment file with the segments {key, field} of the
// primary file's keys.
void key_segs(PCB *pcb, const std::vector<std::pair<u16, u16>> &segs);

// The PCB's two show lists and its display list, made when missing.
void show_lists(PCB *pcb);
// An image-table entry of the image whose window holder names w.
velt::img_ent *image_entry(u8 *cimg, reg *w);

// Adds the attribute bits to every characteristic of the item, and takes
// the cleared ones away.
void chr_bits(PCB *pcb, const u8 *citm, u32 bits, u32 cleared = 0);

// Writes text into the item's field (blank-padded to its length).
void set_value(u8 *citm, const std::string &text);
std::string value(u8 *citm);
// Runs fn under a scope frame, as the process's own scope runs the image
// routines: the scope's end status.
u32 scoped(const std::function<void()> &fn);
// Empties a message list.
void clear(arb *list);

}  // namespace im_testing
