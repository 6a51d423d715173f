// The screen statements' test kit (ii_testing_img.h).
#include "interp/testing/ii_testing_img.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "core/com.h"
#include "core/mark.h"
#include "core/region.h"
#include "dict/pdf.h"
#include "dict/testing/dd_screen.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_err.h"
#include "interp/ii_img.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "term/tm_local.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"
#include "wm/wm_testing.h"

namespace ii_testing {

using namespace velt;
using sc_testing::stmt;

screen *screen::current = nullptr;

stmt img_at(u8 img, u8 ep, stmt s) {
  s.ep(ep).keys(1, "  ", "   ").ctx(1, img);
  return s;
}

// A null field leaves the bare verb, and occ and app are then ignored. A negative occurrence or
// appearance is stored as value 0 with kind 2, so that "not given" differs from a given 0: app 3
// writes the bytes 3, 0, 0, 0 at operand offset 30, app -1 writes 0, 0, 2, 0.
stmt scr_stmt(u16 verb, const char *field, i16 occ, i16 app) {
  stmt s(verb);
  if (field == nullptr) return s;
  s.ref(0, "TST", field, occ < 0 ? 0 : occ, occ < 0 ? 2 : 0);
  const u16 a = static_cast<u16>(app < 0 ? 0 : app), kind = app < 0 ? 2 : 0;
  s.raw(30, {static_cast<u8>(a), static_cast<u8>(a >> 8), static_cast<u8>(kind), 0});
  return s;
}

stmt msg_stmt(u16 verb, const char *text) {
  stmt s(verb);
  s.text(0, text, dstmt::kOpsLen);
  return s;
}

// Each ASSERT returns from this function only, so after a failed write the later records are
// missing and the caller has to check for failure itself.
void define_screens(const char *name, std::vector<stmt> stmts) {
  using dd_screen::at;
  using dd_screen::byte;
  using dd_screen::item;
  using dd_screen::row;
  const dd_screen::owner one{2, name, 1, 1, 1}, two{2, name, 1, 1, 2};
  const dd_screen::patch input{{ditm::kInput, "1"}}, shown{{ditm::kInput, "0"}};
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("FRAME", {pc_procs::frame(2, name, 1, 1,
                                              {{dfrm::kRow, dd_screen::le32(1) + dd_screen::le32(1) +
                                                                dd_screen::le32(24) + dd_screen::le32(80)}})}));
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("IMAGE", {dd_screen::image(one, at(2, 1, 8, 60)), dd_screen::image(two, at(12, 1, 3, 60))}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ROW", {row(one, 1, "NAME:"), row(one, 2, "CODE:"), row(one, 3, "DATE:"),
                                                row(one, 4, "LEVEL:"), row(two, 1, "OTHER:")}));
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("ITEM", {item(one, 1, 7, "TST", "A10", input), item(one, 1, 30, "TST", "A10", shown),
                             item(one, 2, 7, "TST", "A4", shown), item(one, 3, 7, "TST", "DDATE", input),
                             item(one, 4, 8, "TST", "A5", {{ditm::kInput, "1"}, {ditm::kMode, byte(2)}}),
                             item(one, 4, 20, "TST", "A5", input), item(two, 1, 8, "TST", "A6", input)}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHR", {dd_screen::chr(one, 1, 1, 1, 40)}));
  (void)pl_testing::process(2, name, 7000);
  std::vector<stmt> all;
  // Each pair of event point and context byte gets one header, placed before its first statement.
  // The fixture "screens" has six statements at points 43, 44 and 41 of one image, so nine records
  // are written.
  std::set<std::pair<u8, u8>> groups;
  for (stmt &s : stmts) {
    // The owner goes in before header_of, since the header is made from this statement.
    s.owner(2, name);
    if (groups.insert({s.rec[dstmt::kEp], s.rec[dstmt::kCtx36]}).second) all.push_back(sc_testing::header_of(s));
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

namespace {

// The "DATA ENTRY" keymap of terminal type VT100 for every user: ENTER.
bool data_entry_keymap() {
  namespace k = keymap_rec;
  cat_file dfltmap(INIT_DDFLTMAP_FDB);
  arb *a = fm_testing::make(&dfltmap);
  if (a == nullptr) return false;
  u8 *r = fm_testing::buf(k::kLen);
  // Every byte not set below stays 0xFF, including the code and key slots after the first.
  std::memset(r, 0xFF, k::kLen);
  ut_cpy_fill(r + k::kType, "VT100", 10);
  ut_cpy_fill(r + k::kUser, "", 3);
  ut_cpy_fill(r + k::kMode, "DATA ENTRY", 10);
  r[23] = ' ';
  put_u16le(r + k::kSeq, 1);
  put_u16le(r + k::kCodes, kKeyEnter);
  put_u16le(r + k::kKeys, 13);
  return fm_testing::write_rec(a, r, k::kLen);
}

// Takes n elements, not bytes, from the generic pool, where to_off can turn their addresses into
// the offsets the process block holds. No constructor runs, so T has to be valid as all zero
// bytes.
template <class T>
T *zeroed(u32 n) {
  auto *p = static_cast<T *>(MM_ALLOC(mm_generic_pool(), n * sizeof(T)));
  std::memset(static_cast<void *>(p), 0, n * sizeof(T));
  return p;
}

// The record of a module subfile (at most an image's length) whose key
// word at off holds the value; the prototype lies on the engine's stack.
u8 *record(arb *a, u8 key, u32 off, u32 value) {
  u8 proto[cimg_rec::kLen] = {};
  put_u32le(proto + off, value);
  return a != nullptr ? pc_read_at(a, key, proto) : nullptr;
}

// A date item compiles with its application's APPL record: a blank one.
const u8 *blank_appl(const char *, const char *) {
  // Allocated on the first call and shared by all later ones, whatever application is asked for.
  static u8 *rec = [] {
    auto *r = static_cast<u8 *>(region_static_alloc(kApplLen));
    std::memset(r, ' ', kApplLen);
    return r;
  }();
  return rec;
}

// The window hook that start installs. It gives null until show_image has attached a window, and
// only a nonzero flag moves the window to the screen's chosen region.
void *get_reg(PCB *, u8 flag) {
  screen *s = screen::current;
  if (s == nullptr || s->w == nullptr) return nullptr;
  if (flag != 0) s->w->reg_no = s->region;
  return s->w;
}

// MARK hands its function a single pointer, so the screen and the event point travel together.
struct img_run {
  screen *s;
  u16 ep;
};

// The call block is cleared first so that counts and the T/F picture of an earlier run do not
// carry over. When the statements end by unwinding to the MARK, the assignment to ran is not
// reached and the false set by run stays.
void run_img(img_run *a) {
  a->s->p.call = ii_call{};
  a->s->p.ran = II_EXEC_IMG(a->s->p.pcb, a->ep, &a->s->p.call);
}

}  // namespace

screen::screen(const char *name) : p(name) { current = this; }

// The window manager is closed here, in the body, while the members term and p still exist. The
// test on wm_s covers a start that failed before wm_init.
screen::~screen() {
  if (wm_s != nullptr) wm_finish();
  wm_testing::screen_reset();
  // The keys the keymap bound, which a later test's messages would name.
  velt::data_entry_keys().clear();
  fp_get_reg_point = nullptr;
  pi_get_dap_point = nullptr;
  current = nullptr;
}

// The steps depend on each other: the APPL hook has to be there before the load compiles the date
// item, and the terminal and keymap before wm_init. The window hook comes last, when the surfaces
// have been created.
u8 screen::start(std::string *why) {
  p.pcb->inv.type = 2;
  pi_get_dap_point = blank_appl;
  if (!p.load()) {
    *why = "the process does not load: " + std::to_string(p.pcb->inv.end_status);
    return 0;
  }
  const char *dir = std::getenv("VELT_TST_DIR");
  // Copied into a string because a later setenv may invalidate the pointer that getenv gave.
  const std::string tst = dir != nullptr ? dir : "";
  wm_testing::screen_settings();
  la_create_fi_point = la_create_fi;
  if (local) {
    // Puts the caller's directory back after screen_settings, so that a local terminal's snapshots
    // go there.
    if (!tst.empty()) setenv("VELT_TST_DIR", tst.c_str(), 1);
    tm_local_register();
  } else {
    term.install();
  }
  // The keymap goes into the data root of this test's start (a test starts
  // on a root of its own).
  if (!data_entry_keymap()) {
    *why = "no keymap file";
    return 0;
  }
  u32 status = 0;
  if (!wm_init(&status)) {
    *why = "the window manager does not start: " + std::to_string(status);
    return 0;
  }
  srf_desc d1{nullptr, 0, 0}, d2{nullptr, 0, 0};
  phy = WM__CREATE_SRF(&d1, com->base_scope);
  log = WM__CREATE_SRF(&d2, com->base_scope);
  show_blk *b = sb();
  *b = show_blk{};
  // Copies the whole keymap field from a literal of 11 bytes, terminator included, so the field
  // must not be longer than that.
  std::memcpy(b->keymap, "DATA ENTRY", sizeof b->keymap);
  b->phy = phy;
  b->log = log;
  fp_get_reg_point = get_reg;
  return phy != nullptr && log != nullptr ? 1 : 0;
}

// May be called again for another image: the old window is detached and the state and frame tables
// are built anew, which resets every item's mask and input flag.
bool screen::show_image(u32 n) {
  em *m = p.m;
  img = record(m->sub[kEmCimg].get(), 0, cimg_rec::kSeq, n);
  u8 *frm = record(m->sub[kEmCfrm].get(), 0, cfrm_rec::kSeq, 1);
  if (img == nullptr || frm == nullptr) {
    ADD_FAILURE() << "no image " << n << " or frame 1";
    return false;
  }
  p.pcb->cur_frame = frm;
  p.pcb->cur_image = img;
  if (w != nullptr) wm_detach(w, 1);
  wnd d;
  // The attach works on a copy, so its status and position do not end up in the compiled image
  // record.
  std::memcpy(&d, img + cimg_rec::kWnd, sizeof d);
  w = WM__ATTACH(&d, phy, com->base_scope);
  if (w == nullptr) {
    ADD_FAILURE() << "the image's window does not attach: " << d.status;
    return false;
  }
  top = w->d.row;
  left = w->d.col;
  // The image record holds offsets, which from_off turns into pointers for the items, the
  // characteristics and the text.
  auto *items = static_cast<arb *>(from_off(get_u32le(img + cimg_rec::kItmArb)));
  auto *chrs = static_cast<arb *>(from_off(get_u32le(img + cimg_rec::kChrArb)));
  const auto *text = static_cast<const char *>(from_off(get_u32le(img + cimg_rec::kBuf)));
  if (!wm_write_reg(w, text, items, chrs)) {
    ADD_FAILURE() << "the image does not write: " << w->status;
    return false;
  }
  w->reg_no = region;
  // Every item of the module in its state entry, masks all ones.
  u32 hi = 0;
  arb *citm = m->sub[kEmCitm].get();
  const std::vector<std::string> recs = pc_run::records(citm, citm_rec::kLen);
  for (const std::string &r : recs)
    hi = std::max<u32>(hi, get_u16le(reinterpret_cast<const u8 *>(r.data()) + citm_rec::kNum));
  // Item numbers start at 1 and index the table directly, so it is sized by the highest number and
  // not by the count of records: item 7 lies in states[6]. A module without items still gets one
  // entry.
  auto *states = zeroed<itm_state>(std::max<u32>(hi, 1));
  // Clears the key limits so that the walk covers the whole subfile from its first record.
  citm->key_num = 0;
  citm->key_end = nullptr;
  citm->options = kAoFirst;
  if (fm_start(citm)) {
    while (u8 *it = fm_rdnxt_fast(citm, 0)) {
      itm_state &e = states[get_u16le(it + citm_rec::kNum) - 1];
      // The entry points at the module's own record, not at a copy.
      e.itm = it;
      e.mask = ~0u;
      // Bit 0 of the attribute word says whether the item takes input.
      e.input = static_cast<u8>(get_u32le(it + citm_rec::kAttr) & 1);
    }
  }
  p.pcb->arrays[3] = to_off(states);
  auto *frames = zeroed<frm_ent>(1);
  // The frame entry reaches the window through this extra cell, not directly.
  auto *holder = zeroed<ref32<reg>>(1);
  *holder = w;
  frames[0].frm = frm;
  frames[0].holder = holder;
  frames[0].img = static_cast<u16>(n);
  p.pcb->arrays[0] = to_off(frames);
  return true;
}

u32 screen::run(u16 ep) {
  img_run a{this, ep};
  // Cleared before the MARK so that a run cut short by an error does not show the result of the
  // one before.
  p.ran = false;
  return MARK(kMarkNested, run_img, &a, ut_cleanup);
}

// Redraw and input are switched on for this one call. Afterwards the mode is put back from the
// saved value less the beep, so a requested beep sounds once and changes made to the mode during
// the call are dropped.
void screen::show() {
  show_blk *b = sb();
  const u8 was = b->mode;
  b->mode = static_cast<u8>(was | kShowRedraw | kShowInput);
  wm_show(b, p.pcb->msg_lists[0].get());
  b->mode = static_cast<u8>(was & ~kShowBeep);
}

// Needs show_image first, because the scroll block points at the frame table built there. Each
// call replaces the block with a fresh one.
void screen::scroll_on(u16 row) {
  auto *sc = zeroed<iscroll>(1);
  sc->frame = pcb_frames(p.pcb);
  sc->cur_row = row;
  p.pcb->scroll = sc;
}

u8 *screen::item(u16 num) const {
  const itm_state *e = state(num);
  return e != nullptr ? e->itm.get() : nullptr;
}

// Number 0 and a missing table give null. The upper end is not checked, so num must not exceed the
// module's highest item number.
itm_state *screen::state(u16 num) const {
  itm_state *t = pcb_itm_states(p.pcb);
  return t != nullptr && num != 0 ? &t[num - 1] : nullptr;
}

// Image and item positions both count from 1, hence the -1. With the image at row 2, column 1, the
// A4 item at row 2, column 7 lies in screen cell 2 + 2 - 1 = 3, 1 + 7 - 1 = 7. The item must
// exist.
u32 screen::attr_of(u16 num) const {
  const u8 *it = item(num);
  return term.attr_at(top + static_cast<i32>(get_u32le(it + citm_rec::kRow)) - 1,
                      left + static_cast<i32>(get_u32le(it + citm_rec::kCol)) - 1);
}

u8 *screen::pdf4() const { return pcb_pdf(p.pcb, pdf::PDF4, pdf::rec_len(pdf::PDF4)); }
u8 *screen::pdf6() const { return pcb_pdf(p.pcb, pdf::PDF6, pdf::rec_len(pdf::PDF6)); }

void screen_up(std::unique_ptr<screen> *out, std::vector<stmt> stmts, u16 ep) {
  static int procs = 0;
  std::vector<stmt> at;
  // Moves every statement to image 1 and ep, whatever place it had before.
  for (stmt &s : stmts) at.push_back(img_at(1, static_cast<u8>(ep), s));
  const std::string name = "SCREENS " + std::to_string(++procs);
  ASSERT_NO_FATAL_FAILURE(define_screens(name.c_str(), at));
  // The old screen has to go before the new one is built: its destructor clears current and the
  // hooks, and would otherwise wipe out what the new one has just set.
  out->reset();
  *out = std::make_unique<screen>(name.c_str());
  std::string why;
  ASSERT_EQ((*out)->start(&why), 1) << why;
  ASSERT_TRUE((*out)->show_image(1));
}

namespace {

std::vector<stmt> screens() {
  return {img_at(1, 43, scr_stmt(kVBlank, "A4")),
          img_at(1, 43, scr_stmt(kVDisplay, "A10")),
          img_at(1, 43, scr_stmt(kVPosition, "A4")),
          img_at(1, 44, scr_stmt(kVBright, "A10")),
          img_at(1, 44, msg_stmt(kVError, "CHECK THE CODE")),
          img_at(1, 41, msg_stmt(kVRefresh, "PLEASE WAIT"))};
}

std::vector<stmt> at_field() { return {img_at(1, 43, scr_stmt(kVAtField, "A10"))}; }

}  // namespace

// Built once, so the reference and pointers into it stay valid. Each entry holds a function, and
// its statements are made only when the fixture runs.
const std::vector<fixture> &screen_fixtures() {
  static const std::vector<fixture> kFixtures = {
      {"screens", "image 1: 43 BLANK A4, DISPLAY A10, POSITION A4; 44 BRIGHT A10, ERROR; 41 REFRESH", screens},
      {"at-field", "image 1: 43 AT FIELD A10", at_field},
  };
  return kFixtures;
}

int run_screen_fixture(const char *name, u16 ep) {
  const fixture *f = nullptr;
  for (const fixture &x : screen_fixtures())
    if (std::strcmp(x.name, name) == 0) f = &x;
  if (f == nullptr) return 2;
  define_screens(name, f->stmts());
  // A failed ASSERT in define_screens only returned from there, so the failure is picked up here.
  if (::testing::Test::HasFailure()) return 1;
  std::string out;
  // Each added line has to fit in 199 characters; snprintf cuts the rest, newline included.
  char line[200];
  const auto add = [&](const char *fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  {
    screen s(name);
    // Both ends must be terminals; with either one redirected the headless terminal is used.
    s.local = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    std::string why;
    if (!s.start(&why) || !s.show_image(1)) {
      std::printf("failed %s\n", why.c_str());
      return 1;
    }
    // The fields exist only once the process is loaded, and must be filled before the statements
    // display them.
    std::memcpy(s.p.field("TST", "A10"), "SHOWN TEXT", 10);
    std::memcpy(s.p.field("TST", "A4"), "CODE", 4);
    const u32 status = s.run(ep);
    add("END %u%s\n", status, status == kEndNormal && !s.p.ran ? " (no code)" : "");
    add("TF [%s]\n", tf_msk_to_str(s.p.call.tf));
    add("CALL errors=%u warnings=%u\n", s.p.call.errs, s.p.call.wrns);
    if (arb *list = s.p.pcb->msg_lists[0].get()) {
      for (const std::string &r : pc_run::records(list, 0)) {
        const u8 *m = reinterpret_cast<const u8 *>(r.data());
        // A message record has its number at offset 4, the text length at 6 and the text, without
        // a terminator, from 8.
        add("MSG %u %.*s\n", get_u16le(m + 4), static_cast<int>(get_u16le(m + 6)), r.data() + 8);
      }
    }
    // The show block as the run left it, then the screen shown: painted,
    // or on the user's terminal waiting for the key.
    const show_blk b = *s.sb();
    if (s.local) {
      s.show();
      add("KEY %u\n", s.sb()->key);
    } else {
      show_blk *sb = s.sb();
      // Redraw without the input flag, so the headless screen is painted and no key is waited for.
      sb->mode = kShowRedraw;
      wm_show(sb, s.p.pcb->msg_lists[0].get());
      for (i32 r = 1; r <= s.term.rows; ++r) {
        std::string row = s.term.row_text(r);
        for (char &ch : row)
          if (static_cast<u8>(ch) < 0x20) ch = '.';
        // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        add("ROW %2d |%s\n", r, row.c_str());
      }
      const u8 *img = s.img;
      // A first item of 0 means that the image has none. The u32 counter cannot wrap even if the
      // last number is 65535.
      for (u32 n = get_u16le(img + cimg_rec::kFirstItm); n != 0 && n <= get_u16le(img + cimg_rec::kLastItm); ++n) {
        const u8 *it = s.item(static_cast<u16>(n));
        const itm_state *e = s.state(static_cast<u16>(n));
        if (it == nullptr) continue;
        const i32 row = static_cast<i32>(get_u32le(it + citm_rec::kRow)),
                  col = static_cast<i32>(get_u32le(it + citm_rec::kCol));
        add("ITEM %u %.3s %.22s occ %u at %d,%d cell %08X colour %02X mask %08X input %u mode %u\n", n,
            reinterpret_cast<const char *>(it + citm_rec::kAp), reinterpret_cast<const char *>(it + citm_rec::kName),
            get_u16le(it + citm_rec::kOcc), row, col, s.attr_of(static_cast<u16>(n)),
            s.term.colour_at(s.top + row - 1, s.left + col - 1), e->mask, e->input,
            reinterpret_cast<const itm *>(it)->cnv.dspl_src);
      }
    }
    // Taken from the copy b, since the show above may have changed the block. A physical cursor
    // request has its own position; the other kinds use the item position.
    const ut_point at = b.curs_mode == kCursPhy ? b.phy_pos : b.curs.ipos;
    add("CURSOR kind %u at %d,%d pcb %d,%d\n", b.curs_mode, at.row, at.col, b.curs.tpos.row, b.curs.tpos.col);
    add("CHANGED %u\n", pcb_img_changed(s.p.pcb));
  }
  // Printed once the terminal is given back.
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace ii_testing
