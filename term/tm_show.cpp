// The screen buffer, its line updates and scrolls, the show and edit cycle
// in which the user types into the items' cells, and the screen print.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss_path.h"
#include "term/tm_local.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"

extern char **environ;

namespace velt {

tm_screen scr, scr_bak;
bool tm_auto_tab_out = false;
u32 tm_beeps = 0;

void tm_beep() {
  ++tm_beeps;
  if (tm_dev != nullptr) tm_dev->beep();
}

namespace {

void paint(int row, int col, int rows, int cols) {
  if (tm_dev != nullptr && rows > 0 && cols > 0) tm_dev->paint(row, col, rows, cols);
}
void flush(int row, int col) {
  if (tm_dev != nullptr) tm_dev->flush(row, col);
}

bool input_cell(int r, int c) { return (scr.attr[r][c] & kCellInput) == kCellInput; }
// Whether the screen has a cell to type into.
bool any_input() {
  for (int r = 0; r < kScrRows; ++r)
    for (int c = 0; c < kScrCols; ++c)
      if (input_cell(r, c)) return true;
  return false;
}
bool item_start(int r, int c) { return (scr.attr[r][c] & kCellStart) == kCellStart; }
bool no_echo(int r, int c) { return (scr.attr[r][c] & kCellNoEcho) != 0; }

// One cell on, wrapping at the end of a row and of the screen; back likewise.
void step(int *r, int *c, int dir) {
  const int at = (*r * kScrCols + *c + dir + kScrCells) % kScrCells;
  *r = at / kScrCols, *c = at % kScrCols;
}

// Moves on (dir 1) or back (-1) to the next cell that passes, at most a
// screen of cells; false (cursor unchanged) when none does.
template <class F>
bool seek(int *r, int *c, int dir, F pass) {
  int rr = *r, cc = *c;
  for (int i = 0; i < kScrCells; ++i) {
    step(&rr, &cc, dir);
    if (pass(rr, cc)) {
      *r = rr, *c = cc;
      return true;
    }
  }
  return false;
}

bool edit_at(int r, int c, wm_ed *ed) {
  const ut_point at{r + 1, c + 1};
  return (tm_get_ed_point != nullptr ? tm_get_ed_point(at, ed) : wm_get_ed(at, ed)) != 0;
}

// The first cell of the field around the cursor.
int field_start(int r, int c) {
  while (c > 0 && !item_start(r, c) && input_cell(r, c - 1)) --c;
  return c;
}

// Shows n text cells of a field from (r, c) again.
void show_text(int r, int c, const char *text, u32 n) {
  for (u32 i = 0; i < n && c + static_cast<int>(i) < kScrCols; ++i)
    scr.ch[r][c + i] = no_echo(r, c + static_cast<int>(i)) ? ' ' : text[i];
  paint(r, c, 1, static_cast<int>(n));
}

std::string &clipboard() {
  static std::string c;
  return c;
}

char keypad_char(u16 code) {
  static const char pad[] = "0123456789*+,-./";
  if (code == kKcSpace) return ' ';
  if (code >= kKcPad0 && code <= kKcPadLast) return pad[code - kKcPad0];
  return static_cast<char>(code & 0xFF);
}

// The state of the field under the cursor during one show; full: the
// cursor has just filled a field's last cell, and without automatic
// tab-out the next character has nowhere to go.
enum class fstate { unset, inside, outside, full };

struct editor {
  tshow_blk *b;
  int r, c;
  fstate st = fstate::unset;
  wm_ed ed{};
  // The field the cursor last moved or typed in (the text of its first
  // cell), and whether the next character starts the field's value anew:
  // a number's first key typed at its first cell, before the cursor moved
  // inside it, replaces the number shown.
  const char *touched = nullptr;
  bool fresh = false;

  // The field under the cursor now (the text of its first cell), or null.
  const char *field_here() {
    wm_ed e{};
    if (!input_cell(r, c) || !edit_at(r, c, &e)) return nullptr;
    return e.text - (c - field_start(r, c));
  }
  // The cursor has come to the field of `ed`.
  void entered() {
    const int s = field_start(r, c);
    fresh = ed.numeric != 0 && s == c && ed.text != touched;
  }

  // The edit block of the cursor's field, looked up afresh; false beeps.
  bool here(wm_ed *e) {
    if (input_cell(r, c) && edit_at(r, c, e)) return true;
    tm_beep();
    return false;
  }

  void type(u16 code) {
    if (st == fstate::full) {
      tm_beep();
      return;
    }
    if (st != fstate::inside) {
      // Outside a field: on to the next input cell the window manager knows.
      const bool found = seek(&r, &c, 1, [&](int y, int x) {
        if (!input_cell(y, x)) return false;
        if (edit_at(y, x, &ed)) return true;
        tm_beep();
        return false;
      });
      if (!found) {
        tm_beep();
        return;
      }
      st = fstate::inside;
      entered();
    }
    if (ed.cells == 0) {
      st = fstate::unset;
      return;
    }
    if (fresh) {
      std::memset(ed.text, ' ', ed.cells);
      show_text(r, c, ed.text, ed.cells);
      fresh = false;
    }
    touched = ed.text - (c - field_start(r, c));
    char ch = keypad_char(code);
    if ((scr.attr[r][c] & kCellUpper) != 0 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    *ed.text++ = ch;
    --ed.cells;
    *ed.changed = 1;
    if (!no_echo(r, c)) {
      scr.ch[r][c] = ch;
      paint(r, c, 1, 1);
    }
    if (ed.cells != 0) {
      step(&r, &c, 1);
      return;
    }
    st = fstate::unset;
    if (tm_auto_tab_out) {
      seek(&r, &c, 1, item_start);
    } else if (ed.more) {
      // On to the item's row below.
      c = field_start(r, c), r = (r + 1) % kScrRows;
    } else {
      // The field is full: the cursor stays after its last cell (on it
      // when another field begins there), and what is typed next is
      // refused until the cursor is moved.
      int nr = r, nc = c;
      step(&nr, &nc, 1);
      if (!input_cell(nr, nc)) r = nr, c = nc;
      st = fstate::full;
    }
  }

  // The local edit keys.
  void act(u16 key) {
    wm_ed e{};
    switch (key) {
      case kKeyPrint:
        print_screen();
        break;
      case kKeyTab:
        seek(&r, &c, 1, item_start);
        break;
      case kKeyBackTab:
        seek(&r, &c, -1, item_start);
        break;
      case kKeyUp:
        // On a screen without fields (a menu, the statement editor's
        // lines) the cursor moves up but does not wrap round.
        if (r > 0)
          --r;
        else if (any_input())
          r = kScrRows - 1, c = (c + kScrCols - 1) % kScrCols;
        break;
      case kKeyDown:
        if (r < kScrRows - 1)
          ++r;
        else
          r = 0, c = (c + 1) % kScrCols;
        break;
      case kKeyLeft:
        if (any_input()) step(&r, &c, -1);
        break;
      case kKeyRight:
        step(&r, &c, 1);
        break;
      case kKeyInsert:
        if (!input_cell(r, c) || !edit_at(r, c, &e) || e.cells == 0) break;
        std::memmove(e.text + 1, e.text, e.cells - 1);
        e.text[0] = ' ';
        *e.changed = 1;
        show_text(r, c, e.text, e.cells);
        break;
      case kKeyDeleteChar:
        if (!input_cell(r, c) || !edit_at(r, c, &e) || e.cells == 0) break;
        std::memmove(e.text, e.text + 1, e.cells - 1);
        e.text[e.cells - 1] = ' ';
        *e.changed = 1;
        show_text(r, c, e.text, e.cells);
        break;
      case kKeyBackspace:
        if (seek(&r, &c, -1, input_cell) && edit_at(r, c, &e) && e.cells > 0) {
          e.text[0] = ' ';
          *e.changed = 1;
          show_text(r, c, e.text, 1);
        }
        break;
      case kKeyDelToBeg: {
        if (!here(&e)) break;
        const int s = field_start(r, c);
        wm_ed f{};
        if (!edit_at(r, s, &f)) break;
        const u32 k = static_cast<u32>(c - s);
        std::memmove(f.text, f.text + k, f.cells - k);
        std::memset(f.text + f.cells - k, ' ', k);
        *f.changed = 1;
        show_text(r, s, f.text, f.cells);
        c = s;
        break;
      }
      case kKeyDelEndItem:
        if (!here(&e)) break;
        std::memset(e.text, ' ', e.cells);
        *e.changed = 1;
        show_text(r, c, e.text, e.cells);
        break;
      case kKeyMoveToBeg:
        if (input_cell(r, c)) c = field_start(r, c);
        break;
      case kKeyMoveToEnd:
        if (input_cell(r, c) && edit_at(r, c, &e) && e.cells > 0)
          c = std::min(kScrCols - 1, c + static_cast<int>(e.cells) - 1);
        break;
      case kKeyRepaint:
      case kKeyRedraw:
        paint(0, 0, kScrRows, kScrCols);
        break;
      case kKeyCut: {
        std::string &cb = clipboard();
        if (input_cell(r, c) && edit_at(r, c, &e))
          cb.assign(e.text, e.cells);
        else
          cb.assign(&scr.ch[r][c], static_cast<size_t>(kScrCols - c));
        while (!cb.empty() && cb.back() == ' ') cb.pop_back();
        break;
      }
      case kKeyPaste: {
        const std::string &cb = clipboard();
        if (cb.empty() || !here(&e)) break;
        u32 n = 0;
        for (char ch : cb) {
          if (n == e.cells) break;
          const auto u = static_cast<unsigned char>(ch);
          if (u < 0x20 || u == 0x7F) continue;  // letters, digits, punctuation and blanks only
          e.text[n++] = ch;
        }
        *e.changed = 1;
        show_text(r, c, e.text, e.cells);
        break;
      }
      case kKeyHome:
        r = 0, c = 0;
        if (!input_cell(r, c)) seek(&r, &c, 1, input_cell);
        break;
      case kKeyTabDown:
        r = (r + 1) % kScrRows, c = 0;
        if (!input_cell(r, c)) seek(&r, &c, 1, input_cell);
        break;
      case kKeyWordRight: {
        int x = c;
        while (x < kScrCols && scr.ch[r][x] != ' ') ++x;
        while (x < kScrCols && scr.ch[r][x] == ' ') ++x;
        if (x < kScrCols)
          c = x;
        else
          r = (r + 1) % kScrRows, c = 0;
        break;
      }
      case kKeyWordLeft: {
        if (c == 0) {
          r = (r + kScrRows - 1) % kScrRows, c = kScrCols - 1;
          break;
        }
        int x = c - 1;
        while (x > 0 && scr.ch[r][x] == ' ') --x;
        while (x > 0 && scr.ch[r][x - 1] != ' ') --x;
        c = x;
        break;
      }
      default:
        tm_beep();
    }
  }

  void leave(u16 key) {
    b->key = key;
    b->result = kResKey;
    b->row = r + 1;
    b->col = c + 1;
    if (b->mode & kShowKeep) std::memcpy(scr_bak.ch, scr.ch, sizeof scr.ch);
  }
};

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace

void tm_clear_screen() {
  std::memset(scr.ch, ' ', sizeof scr.ch);
  std::memset(scr.attr, 0, sizeof scr.attr);
  std::memset(scr_bak.ch, 0, sizeof scr_bak.ch);
  std::memset(scr_bak.attr, 0, sizeof scr_bak.attr);
  scr.boxes.clear();
  scr_bak.boxes.clear();
}

bool compare_scr(const tm_screen &a, const tm_screen &b) {
  for (int r = 0; r <= 20; ++r)
    if (std::memcmp(a.ch[r], b.ch[r], kScrCols) != 0) return true;
  return false;
}

u8 tm_show(tshow_blk *b) {
  b->result = kResNone;
  b->key = kTmNoKey;
  if (b->mode & kShowPoll) {
    bool esc = false;
    for (u16 k; tm_dev != nullptr && (k = tm_dev->poll()) != 0;) esc = esc || k == kKcEscape;
    if (esc) b->key = kKeyCancel, b->result = kResKey;
    return 1;
  }
  const tm_box *bx = b->boxes.get();
  scr.boxes.assign(bx, bx + (bx != nullptr ? b->box_cnt : 0));
  decorate();
  paint(0, 0, kScrRows, kScrCols);
  if (b->mode == kShowCompare) return compare_scr(scr, scr_bak) ? 1 : 0;
  if (b->mode & kShowBeep) tm_beep();
  editor e{b, clamp(b->row, 1, kScrRows) - 1, clamp(b->col, 1, kScrCols) - 1};
  if (!(b->mode & kShowInput)) {
    flush(e.r, e.c);
    return 1;
  }
  for (;;) {
    if (e.st == fstate::full) {
      // Stays full until a key moves the cursor.
    } else if (input_cell(e.r, e.c) && e.st != fstate::inside) {
      if (!edit_at(e.r, e.c, &e.ed)) {
        std::snprintf(ut_dbg, sizeof ut_dbg, "Edit Attribute Out of Synch with WM(1)");
        os_sys_err("TMWIN", __LINE__);
        e.leave(kKeyRedraw);
        return 1;
      }
      e.st = fstate::inside;
      e.entered();
    } else if (!input_cell(e.r, e.c)) {
      e.st = fstate::outside;
    }
    flush(e.r, e.c);
    bool logical = false;
    i32 cr = -1, cc = -1;
    const u16 key = get_a_c(b->keymap, &logical, &cr, &cc);
    record(key, logical, !logical && input_cell(e.r, e.c) && no_echo(e.r, e.c));
    if (!logical) {
      e.type(key);
      continue;
    }
    if (key == kKeyMacro) {
      tm_macro_key(b->keymap);
      continue;
    }
    if (key >= 1 && key <= 255 && tm_start_macro(key)) continue;
    if (key == kKeyClickCell && cr >= 0) {
      e.r = clamp(cr, 0, kScrRows - 1), e.c = clamp(cc, 0, kScrCols - 1);
      e.st = fstate::unset;
      e.touched = nullptr;
      continue;
    }
    if (key == kKeyDoubleClick) {
      if (cr >= 0) e.r = clamp(cr, 0, kScrRows - 1), e.c = clamp(cc, 0, kScrCols - 1);
      e.leave(kKeyEnter);
      return 1;
    }
    if (key < kKeyLocalFirst && key != kKeyPrint) {
      e.leave(key);
      snapshot(key, e.r, e.c);
      return 1;
    }
    e.act(key);
    e.st = fstate::unset;
    // A jump to a field leaves it untouched; any other key moves inside.
    const bool jump = key == kKeyTab || key == kKeyBackTab || key == kKeyHome || key == kKeyTabDown;
    e.touched = jump ? nullptr : e.field_here();
  }
}

u8 tm_upd_scr(trm *t, const tline *l) {
  int row = clamp(l->row, 1, kScrRows + 1) - 1;
  const int col = clamp(l->col, 1, kScrCols) - 1;
  const int len = std::min<int>(l->len, kScrCols - col);
  if (t == nullptr && row >= kScrRows - 1) {
    // Line mode: the lines roll up under the last one written.
    tm_scroll(nullptr, ut_point{1, 1}, ut_point{kScrRows - 1, kScrCols}, kScrollUp, 1);
    row = kScrRows - 2;
  } else {
    row = std::min(row, kScrRows - 1);
  }
  if (len > 0 && std::memcmp(&scr.ch[row][col], l->text, static_cast<size_t>(len)) != 0) {
    std::memcpy(&scr.ch[row][col], l->text, static_cast<size_t>(len));
    paint(row, col, 1, len);
  }
  if (l->runs == nullptr || l->run_cnt == 0) {
    std::fill(&scr.attr[row][col], &scr.attr[row][kScrCols], u16{0});
    paint(row, col, 1, kScrCols - col);
  }
  bool changed = false;
  for (u16 i = 0; l->runs != nullptr && i < l->run_cnt; ++i) {
    const tline_run &run = l->runs[i];
    const int c0 = clamp(run.col, 1, kScrCols) - 1;
    const int n = std::min<int>(run.len, kScrCols - c0);
    for (int k = 0; k < n; ++k) {
      const u16 a = static_cast<u16>(k == 0 ? run.attr : run.attr & ~u32{kCellStart});
      if (scr.attr[row][c0 + k] != a) scr.attr[row][c0 + k] = a, changed = true;
    }
    if (changed) paint(row, c0, 1, n);
  }
  if (t == nullptr) flush(row, col);
  return 1;
}

void tm_scroll(trm *, ut_point pos, ut_point size, u8 dir, i32 count) {
  const int r0 = clamp(pos.row, 1, kScrRows) - 1, c0 = clamp(pos.col, 1, kScrCols) - 1;
  const int nr = std::max(0, std::min(size.row, kScrRows - r0));
  const int nc = std::max(0, std::min(size.col, kScrCols - c0));
  if (nr == 0 || nc == 0) return;
  std::vector<char> ch(static_cast<size_t>(nr * nc));
  std::vector<u16> at(ch.size());
  for (int r = 0; r < nr; ++r)
    for (int c = 0; c < nc; ++c) {
      ch[r * nc + c] = scr.ch[r0 + r][c0 + c];
      at[r * nc + c] = scr.attr[r0 + r][c0 + c];
      scr.ch[r0 + r][c0 + c] = ' ';
      scr.attr[r0 + r][c0 + c] = 0;
    }
  const int n = std::max(0, count);
  for (int r = 0; r < nr; ++r)
    for (int c = 0; c < nc; ++c) {
      int fr = r, fc = c;
      if (dir == kScrollUp)
        fr = r + n;
      else if (dir == kScrollDown)
        fr = r - n;
      else if (dir == kScrollLeft)
        fc = c + n;
      else
        fc = c - n;
      if (fr < 0 || fr >= nr || fc < 0 || fc >= nc) continue;
      scr.ch[r0 + r][c0 + c] = ch[fr * nc + fc];
      scr.attr[r0 + r][c0 + c] = at[fr * nc + fc];
    }
  paint(r0, c0, nr, nc);
}

std::vector<std::string> tm_print_argv(const char *file) {
  const char *root = com != nullptr && com->inst_paths[1].str.get() != nullptr ? com->inst_paths[1].str.get() : "";
  std::string own = std::string(root) + "/spoolrun";
  if (root[0] != 0 && access(own.c_str(), X_OK) == 0) return {own, file};
  // The default dispatch: the print file goes to the default printer and
  // is removed once lp has taken it. The name travels as an argument.
  return {"/bin/sh", "-c", "lp -s -- \"$1\" && rm -f -- \"$1\"", "spoolrun", file};
}

bool print_screen() {
  const char *root = com != nullptr && com->inst_paths[1].str.get() != nullptr ? com->inst_paths[1].str.get() : nullptr;
  if (root == nullptr || root[0] == 0) return false;
  std::string name = std::string(root) + "/print/scrXXXXXX";
  if (!ss_make_path(name.c_str())) return false;
  const int fd = mkostemp(name.data(), O_CLOEXEC);  // created exclusively, mode 0600
  if (fd < 0) return false;
  std::string text;
  for (int r = 0; r < kScrRows; ++r) text.append(scr.ch[r], kScrCols).append("\r\n");
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok) {
    unlink(name.c_str());
    return false;
  }
  // Dispatch programs that have ended are reaped here.
  static std::vector<pid_t> running;
  std::erase_if(running, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
  std::vector<std::string> args = tm_print_argv(name.c_str());
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  running.push_back(pid);
  return true;
}

}  // namespace velt
