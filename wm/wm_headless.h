// A terminal for tests: the eleven operations into a screen buffer with
// each cell's attributes and colour, the keymaps it was given, every line
// update and scroll recorded, the cursor of every show, a script of user
// answers for its shows and what a test does while a show waits. Tests
// only; registered as the local terminal.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/com.h"
#include "wm/tm.h"
#include "wm/wm.h"

namespace wm_testing {

struct headless {
  // One answer of the user to a show with input: text typed at a screen
  // cell (none when empty), then the logical key; row 0 leaves the cursor
  // where the show put it.
  struct answer {
    i32 row, col;
    std::string text;
    u16 key;
  };
  struct scroll_call {
    ut_point pos, size;
    u8 dir;
    i32 count;
  };

  i32 rows = 24, cols = 80;
  std::vector<std::string> screen;
  // Each cell's attribute bits and colour, as the last line update gave
  // them (a line without runs clears them to its end).
  std::vector<std::vector<u32>> attrs;
  std::vector<std::vector<u8>> colours;
  std::vector<ut_point> cursors;  // where every show put the cursor
  std::vector<i32> lines;         // screen row of every line update, in order
  std::vector<scroll_call> scrolls;
  std::map<std::string, std::vector<tkey_seq>> keymaps;
  std::map<std::string, u32> handles;
  std::deque<answer> script;
  // Run, one each, at the shows that wait for a key, before the answer:
  // what a test does while the program waits.
  std::deque<std::function<void()>> waits;
  // Called at each show that waits for a key once the script is used up.
  std::function<void()> keys_ran_out;
  std::vector<tm_box> boxes;
  std::vector<u8> modes;  // mode of every show
  // The screen as it stood at every show that waited for a key, before the
  // script's answer.
  std::vector<std::vector<std::string>> shots;
  // The copy a show asking to keep one took when its key ended the input;
  // a show in compare mode answers whether rows 1 to 21 differ from it.
  std::vector<std::string> kept;
  u8 init_flag = 0xFF;
  int finished = 0, suspended = 0, resumed = 0;
  bool refuse_keymaps = false;

  static headless *&current() {
    static headless *h = nullptr;
    return h;
  }

  void install() {
    current() = this;
    screen.assign(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), ' '));
    attrs.assign(static_cast<size_t>(rows), std::vector<u32>(static_cast<size_t>(cols), 0));
    colours.assign(static_cast<size_t>(rows), std::vector<u8>(static_cast<size_t>(cols), 0));
    velt::tm_local_ops = &ops();
  }
  static void uninstall() {
    velt::tm_local_ops = nullptr;
    current() = nullptr;
  }
  void clear_counts() {
    lines.clear();
    scrolls.clear();
  }

  static const tm_ops &ops() {
    static const tm_ops t{
        .init = [](u8 f) { current()->init_flag = f; },
        .trm_attach =
            [](trm *b) {
              b->rows = current()->rows, b->cols = current()->cols;
              b->full_rows = current()->rows, b->full_cols = current()->cols;
            },
        .trm_detach = []() -> u8 { return 1; },
        .keymap = [](const char *name, const tkey_seq *e) -> u32 { return current()->keymap(name, e); },
        .show = [](tshow_blk *b) -> u8 { return current()->show(b); },
        .scroll = [](trm *, ut_point p, ut_point s, u8 d, i32 n) { current()->scroll(p, s, d, n); },
        .upd_scr = [](trm *, const tline *l) -> u8 { return current()->line(l); },
        .suspend = []() { ++current()->suspended; },
        .resume = []() { ++current()->resumed; },
        .finish = [](trm *) { ++current()->finished; },
        .set_video_mode = []() {},
    };
    return t;
  }

  u32 keymap(const char *name10, const tkey_seq *e) {
    if (refuse_keymaps) return 0;
    std::string name(name10, 10);
    std::vector<tkey_seq> &v = keymaps[name];
    v.clear();
    for (; e->code != kSeqEnd; ++e) v.push_back(*e);
    if (handles.find(name) == handles.end()) handles[name] = static_cast<u32>(handles.size() + 1);
    return handles[name];
  }

  u8 show(tshow_blk *b) {
    b->result = kResNone;
    b->key = kTmNoKey;
    modes.push_back(b->mode);
    cursors.push_back(ut_point{b->row, b->col});
    if (b->mode & kShowInput) shots.push_back(screen);
    boxes.assign(b->boxes.get(), b->boxes.get() + b->box_cnt);
    if (b->mode == kShowCompare) return compare() ? 1 : 0;
    if ((b->mode & kShowInput) && !waits.empty()) {
      const std::function<void()> w = waits.front();
      waits.pop_front();
      w();
    }
    if ((b->mode & kShowInput) && script.empty() && keys_ran_out) keys_ran_out();
    if (!(b->mode & kShowInput) || script.empty()) return 1;
    answer a = script.front();
    script.pop_front();
    if (!a.text.empty()) {
      wm_ed ed{};
      if (wm_get_ed(ut_point{a.row, a.col}, &ed)) {
        for (u32 i = 0; i < ed.cells; ++i) ed.text[i] = i < a.text.size() ? a.text[i] : ' ';
        *ed.changed = 1;
        screen[a.row - 1].replace(static_cast<size_t>(a.col - 1), std::min<size_t>(ed.cells, a.text.size()), a.text);
        blank_no_echo(a.row - 1);
      }
    }
    if (a.row != 0) {
      b->row = a.row;
      b->col = a.col;
    }
    b->key = a.key;
    b->result = kResKey;
    if (b->mode & kShowKeep) kept = screen;
    return 1;
  }
  bool compare() const {
    if (kept.size() != screen.size()) return true;
    for (size_t r = 0; r < screen.size() && r <= 20; ++r)
      if (kept[r] != screen[r]) return true;
    return false;
  }

  void scroll(ut_point p, ut_point s, u8 dir, i32 n) {
    scrolls.push_back(scroll_call{p, s, dir, n});
    const i32 r0 = p.row - 1, c0 = p.col - 1;
    const i32 nr = std::min(s.row, rows - r0), nc = std::min(s.col, cols - c0);
    if (nr < 1 || nc < 1) return;
    std::vector<std::string> old;
    for (i32 r = 0; r < nr; ++r) old.push_back(screen[r0 + r].substr(static_cast<size_t>(c0), static_cast<size_t>(nc)));
    for (i32 r = 0; r < nr; ++r)
      for (i32 c = 0; c < nc; ++c) {
        i32 fr = r, fc = c;
        if (dir == kScrollUp)
          fr = r + n;
        else if (dir == kScrollDown)
          fr = r - n;
        else if (dir == kScrollLeft)
          fc = c + n;
        else
          fc = c - n;
        const bool in = fr >= 0 && fr < nr && fc >= 0 && fc < nc;
        screen[r0 + r][c0 + c] = in ? old[fr][fc] : ' ';
      }
  }

  u8 line(const tline *l) {
    lines.push_back(l->row);
    if (l->row < 1 || l->row > rows || l->col < 1 || l->col > cols) return 1;
    const size_t n = std::min<size_t>(l->len, static_cast<size_t>(cols - l->col + 1));
    screen[l->row - 1].replace(static_cast<size_t>(l->col - 1), n, l->text, n);
    std::vector<u32> &a = attrs[static_cast<size_t>(l->row - 1)];
    std::vector<u8> &k = colours[static_cast<size_t>(l->row - 1)];
    if (l->runs == nullptr || l->run_cnt == 0) {
      std::fill(a.begin() + (l->col - 1), a.end(), 0u);
      std::fill(k.begin() + (l->col - 1), k.end(), u8{0});
    }
    for (u16 i = 0; l->runs != nullptr && i < l->run_cnt; ++i) {
      const tline_run &run = l->runs[i];
      const i32 c0 = std::clamp<i32>(run.col, 1, cols) - 1;
      for (i32 c = c0; c < std::min<i32>(c0 + run.len, cols); ++c) {
        a[static_cast<size_t>(c)] = run.attr;
        k[static_cast<size_t>(c)] = run.colour;
      }
    }
    blank_no_echo(l->row - 1);
    return 1;
  }

  // A cell whose attributes say typed characters are not echoed shows a
  // blank, whatever text its line carries, as on a real terminal.
  void blank_no_echo(i32 r) {
    for (size_t c = 0; c < screen[static_cast<size_t>(r)].size(); ++c)
      if ((attrs[static_cast<size_t>(r)][c] & 0x30u) != 0) screen[static_cast<size_t>(r)][c] = ' ';
  }

  u32 attr_at(i32 r, i32 c) const { return attrs[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)]; }
  u8 colour_at(i32 r, i32 c) const { return colours[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)]; }

  std::string row_text(i32 r) const { return screen[static_cast<size_t>(r - 1)]; }
};

}  // namespace wm_testing
