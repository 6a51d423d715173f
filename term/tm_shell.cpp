// The shell around the screen: colour groups, the box-edge map drawn as
// line characters, clicks on option numbers and names, the menus and the
// per-user profile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/com.h"
#include "core/ss_path.h"
#include "term/tm_local.h"
#include "wm/wm_keys.h"

namespace velt {

u8 owner[25][81];
bool frame_over[25][81];

int slct_attr(u16 a) {
  switch (a & 0x02F0) {
    case 0x0040:
      return (a & kCellRaised) == kCellRaised ? 1 : 2;
    case 0x0080:
      return 3;
    case 0x00C0:
      return 4;
    case 0x0200:
      return 5;
    default:
      return 0;
  }
}

namespace {

void mark(int r, int c, u8 bits) {
  if (r >= 0 && r <= kScrRows && c >= 0 && c <= kScrCols) owner[r][c] |= bits;
}
void unmark(int r, int c, u8 bits) {
  if (r >= 0 && r <= kScrRows && c >= 0 && c <= kScrCols) owner[r][c] &= static_cast<u8>(~bits);
}

bool blank_in(int r, int c, u16 colours) {
  return r >= 0 && r < kScrRows && c >= 0 && c < kScrCols && scr.ch[r][c] == ' ' &&
         (scr.attr[r][c] & 0x00F0) == colours;
}

// Whether row r holds text in columns from..to-1: a character, or a blank
// of a field or in colours. A rule runs between two rows, and a character
// terminal can show it only in the cells of the row above the line: along
// a row of text it would turn that row's blanks into line characters, so
// it is left out there.
bool text_along(int r, int from, int to) {
  if (r < 0 || r >= kScrRows) return false;
  for (int c = std::max(0, from); c < std::min(to, kScrCols); ++c) {
    const u16 a = scr.attr[r][c];
    if (scr.ch[r][c] != ' ' || (a & kCellInput) != 0 || (a & kCellUnder) != 0 || slct_attr(a) != 0) return true;
  }
  return false;
}

}  // namespace

namespace {
void set_over(int r, int c, bool on) {
  if (r >= 0 && r < kScrRows && c >= 0 && c < kScrCols) frame_over[r][c] = on;
}
}  // namespace

void decorate() {
  std::memset(owner, 0, sizeof owner);
  std::memset(frame_over, 0, sizeof frame_over);
  bool active_close = false;
  for (const tm_box &b : scr.boxes) {
    const int bottom = std::min(b.bottom, kScrRows), right = std::min(b.right, kScrCols);
    if (b.flags & kBoxArea) {
      for (int r = std::max(0, b.top); r < bottom; ++r)
        for (int c = std::max(0, b.left); c < right; ++c) owner[r][c] = 0;
      // The window's cells show its own text, not the frame of a window
      // under it.
      for (int r = b.top - 1; r < bottom; ++r)
        for (int c = b.left - 1; c < right; ++c) set_over(r, c, false);
      // A window also hides the halves of the edges beneath that reach
      // into its first and last rows and columns: the segments between its
      // cells and their neighbours outside. (Characteristic boxes lie
      // inside their window, whose own frame they must leave.)
      if ((b.flags & kBoxFromChr) == 0) {
        for (int r = b.top; r <= bottom; ++r)
          for (int c = b.left - 1; c <= right; ++c) unmark(r, c, 0x05);
        for (int r = b.top - 1; r <= bottom; ++r)
          for (int c = b.left; c <= right; ++c) unmark(r, c, 0x0A);
      }
    }
    const bool one_line = b.top == b.bottom || b.left == b.right;
    const bool chr_frame = (b.flags & kBoxFromChr) != 0;
    if (b.flags & kBoxFrame) {
      // The map's edge bits run along cell borders, and a border is drawn
      // in the cells above it and left of it. A frame outside the box's
      // cells therefore takes its top-left corner up and left by one and
      // its bottom-right corner down and right by one: each of its four
      // lines is drawn in the cells around the box, none in the box's own
      // last row or column, whose blanks stay blanks.
      int t = b.top, l = b.left, bt = bottom, rt = right;
      if (b.flags & kBoxOutside)
        --t, --l, ++bt, ++rt;
      else
        --bt, --rt;
      for (int r = t + 1; r < bt; ++r)
        for (int c = l + 1; c < rt; ++c)
          if (r >= 0 && c >= 0 && r <= kScrRows && c <= kScrCols) owner[r][c] = 0;
      for (int c = l; c < rt; ++c) {
        mark(t, c, chr_frame && one_line && t == bt ? 0x41 : 0x01);
        if (bt != t) mark(bt, c, 0x04);
      }
      // A window's frame is drawn whole over what lies under it: the cells
      // that show its edges show them over the text of the windows beneath.
      // (Only the cells outside its own: those show the window's text.)
      if (!chr_frame) {
        const auto over = [&](int r, int c) {
          if (r < b.top - 1 || r >= bottom || c < b.left - 1 || c >= right) set_over(r, c, true);
        };
        for (int c = l - 1; c < rt; ++c) over(t - 1, c), over(bt - 1, c);
        for (int r = t - 1; r < bt; ++r) over(r, l - 1), over(r, rt - 1);
      }
      if (t != bt)
        for (int r = t; r < bt; ++r) {
          mark(r, l, chr_frame && l == rt ? 0x42 : 0x02);
          mark(r, rt, 0x08);
        }
      if (!chr_frame) {
        const int cr = t, cc = right - 1;  // the window's top-right cell
        if (blank_in(cr, cc, 0x00C0))
          mark(cr, cc, 0x10), active_close = true;
        else if (blank_in(cr, cc, 0x0080) || blank_in(cr, cc, 0x0040))
          mark(cr, cc, 0x20);
      }
    } else if (b.flags & kBoxTopRule) {
      if (!text_along(b.top - 1, b.left - 2, right))
        for (int c = b.left - 1; c < right; ++c) mark(b.top, c, 0x01);
    } else if (b.flags & kBoxBotRule) {
      if (!text_along(b.top, b.left - 2, right))
        for (int c = b.left - 1; c < right; ++c) mark(b.top + 1, c, 0x04);
    }
  }
  if (blank_in(0, kScrCols - 1, 0x0080) || blank_in(0, kScrCols - 1, 0x0040))
    owner[0][kScrCols - 1] |= active_close ? 0x20 : 0x10;
}

// Border lines run between cells. Each cell corner is shown by the cell
// whose bottom-right corner it is: the glyph of cell (r, c) joins the edge
// segments that meet at the top-left corner of cell (r + 1, c + 1). The
// screen's own border has no cell beyond it: a line along its bottom or
// right edge (the rule under the status line) is not drawn, as one along
// its top or left edge is not, or it would cover the blanks of the last
// row or column.
namespace {
bool hseg(int y, int x) {  // from the top-left corner of (y, x) to the right
  return y >= 0 && y < kScrRows && x >= 0 && x <= kScrCols && (owner[y][x] & 0x05) != 0 && (owner[y][x] & 0x40) == 0;
}
bool vseg(int y, int x) {  // from the top-left corner of (y, x) downwards
  return y >= 0 && y <= kScrRows && x >= 0 && x < kScrCols && (owner[y][x] & 0x0A) != 0 && (owner[y][x] & 0x40) == 0;
}
}  // namespace

bool edge_over_text(int r, int c) {
  return r >= 0 && r < kScrRows && c >= 0 && c < kScrCols && frame_over[r][c] && edge_glyph(r, c) != 0;
}

wchar_t edge_glyph(int r, int c) {
  if (owner[r][c] & 0x10) return L'x';  // an active close box
  const bool left = hseg(r + 1, c), right = hseg(r + 1, c + 1), up = vseg(r, c + 1), down = vseg(r + 1, c + 1);
  static const wchar_t join[16] = {// up 8, down 4, left 2, right 1
                                   0,         L'\u2500', L'\u2500', L'\u2500', L'\u2502', L'\u250C',
                                   L'\u2510', L'\u252C', L'\u2502', L'\u2514', L'\u2518', L'\u2534',
                                   L'\u2502', L'\u251C', L'\u2524', L'\u253C'};
  return join[(up ? 8 : 0) | (down ? 4 : 0) | (left ? 2 : 0) | (right ? 1 : 0)];
}

u16 click_key(int r, int c) {
  if (r < 0 || r >= kScrRows || c < 0 || c >= kScrCols) return kKcCommand;
  if (owner[r][c] & 0x10) return kKeyEnd;
  const char *row = scr.ch[r];
  if (row[c] == ')' && c > 0)
    --c;
  else if (row[c] == ' ' && c + 1 < kScrCols)
    ++c;
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  auto alnum = [&](char ch) { return digit(ch) || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  if (digit(row[c])) {
    while (c > 0 && digit(row[c - 1])) --c;
    int n = 0, k = c;
    while (k < kScrCols && digit(row[k]) && n < 1000) n = n * 10 + (row[k++] - '0');
    if (n < 256 && k < kScrCols && row[k] == ')') return static_cast<u16>(n);
    return kKcCommand;
  }
  if (!alnum(row[c])) return kKcCommand;
  while (c > 0 && alnum(row[c - 1])) --c;
  std::string word;
  while (c < kScrCols && alnum(row[c])) word += static_cast<char>(std::toupper(static_cast<unsigned char>(row[c++])));
  const u16 k = tm_opt_key_point != nullptr ? tm_opt_key_point(word) : tm_opt_key(word);
  return k == kKeyCancel && word != "CANCEL" ? kKcCommand : k;
}

// ---- Menus ----

namespace {
const tm_menu kMode{"Mode",
                    {{"&Add", 0x109, nullptr},
                     {"&Delete", 0x10A, nullptr},
                     {"&Inquire", 0x10B, nullptr},
                     {"&Change", 0x10C, nullptr},
                     {"ACK DEL (C&onfirm Delete)", 0x131, nullptr}}};
const tm_menu kScrollUp{
    "Up", {{"One &Line", 0x144, nullptr}, {"One &Screen", 0x142, nullptr}, {"&First Record", 0x140, nullptr}}};
const tm_menu kScrollDown{
    "Down", {{"One &Line", 0x145, nullptr}, {"One &Screen", 0x143, nullptr}, {"Last &Record", 0x141, nullptr}}};
const tm_menu kScroll{"Scroll", {{"&Up", 0, &kScrollUp}, {"&Down", 0, &kScrollDown}}};
const tm_menu kPanUp{"Up",
                     {{"One &Line", 10004, nullptr}, {"One &Screen", 10005, nullptr}, {"&Top Margin", 10000, nullptr}}};
const tm_menu kPanDown{
    "Down", {{"One &Line", 10006, nullptr}, {"One &Screen", 10007, nullptr}, {"&Bottom Margin", 10001, nullptr}}};
const tm_menu kPanLeft{
    "Left", {{"One &Column", 10008, nullptr}, {"One &Screen", 10009, nullptr}, {"&Left Margin", 10002, nullptr}}};
const tm_menu kPanRight{
    "Right", {{"One &Column", 10010, nullptr}, {"One &Screen", 10011, nullptr}, {"&Right Margin", 10003, nullptr}}};
const tm_menu kPan{"Pan",
                   {{"&Up", 0, &kPanUp}, {"&Down", 0, &kPanDown}, {"&Left", 0, &kPanLeft}, {"&Right", 0, &kPanRight}}};
const tm_menu kHelp{"Help", {{"&Item", 0x114, nullptr}, {"&Option", 0x118, nullptr}}};
}  // namespace

const tm_menu &tm_options_menu() {
  static const tm_menu m{"Options",
                         {{"&Return", 0x130, nullptr},
                          {"&End", 0x112, nullptr},
                          {"&Scan", 0x101, nullptr},
                          {"S&elect", 0x103, nullptr},
                          {"&Cancel", 0x116, nullptr},
                          {"&Previous Activity", 0x104, nullptr},
                          {"&Next Record", 0x105, nullptr},
                          {"&Mode", 0, &kMode},
                          {"Scr&oll", 0, &kScroll},
                          {"P&an", 0, &kPan},
                          {"&Help", 0, &kHelp}}};
  return m;
}

const tm_menu &tm_appearance_menu() {
  static const tm_menu m{"Appearance", {{"&Automatic Tab Out", kKeyAutoTab, nullptr}}};
  return m;
}

const tm_menu &tm_context_menu() {
  static const tm_menu m{"",
                         {{"&Scan", 0x101, nullptr},
                          {"&Help", 0x114, nullptr},
                          {"", 0, nullptr},
                          {"&Return", 0x130, nullptr},
                          {"&End", 0x112, nullptr},
                          {"Set &Attributes", 0x10F, nullptr},
                          {"&Next Record", 0x105, nullptr}}};
  return m;
}

// ---- Profile ----

std::string tm_profile_path() {
  const char *x = std::getenv("XDG_CONFIG_HOME");
  if (x != nullptr && x[0] == '/') return std::string(x) + "/velt/velt.ini";
  const char *h = std::getenv("HOME");
  if (h == nullptr || h[0] == 0) return "";
  return std::string(h) + "/.config/velt/velt.ini";
}

bool get_uid(std::string *section) {
  if (com == nullptr || com->user_rec.get() == nullptr) return false;
  const char *name = reinterpret_cast<const char *>(com->user_rec.get() + 3);
  int n = 80;
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) --n;
  if (n == 0) return false;
  section->assign(name, static_cast<size_t>(n));
  return true;
}

namespace {

using ini = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

ini read_ini(const std::string &path) {
  ini out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      out.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || out.empty()) continue;
    out.back().second.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return out;
}

}  // namespace

bool get_profile_string(const char *section, const char *key, std::string *value) {
  const std::string path = tm_profile_path();
  if (path.empty()) return false;
  for (const auto &s : read_ini(path))
    if (s.first == section)
      for (const auto &kv : s.second)
        if (kv.first == key) {
          *value = kv.second;
          return true;
        }
  return false;
}

bool put_profile_string(const char *section, const char *key, const char *value) {
  const std::string path = tm_profile_path();
  if (path.empty() || !ss_make_path(path.c_str())) return false;
  // Values stay on their line: a line end in one would start a new key.
  std::string v(value);
  std::erase_if(v, [](char c) { return c == '\n' || c == '\r'; });
  ini all = read_ini(path);
  auto sec = std::find_if(all.begin(), all.end(), [&](const auto &s) { return s.first == section; });
  if (sec == all.end()) sec = all.insert(all.end(), {section, {}});
  auto kv = std::find_if(sec->second.begin(), sec->second.end(), [&](const auto &p) { return p.first == key; });
  if (kv == sec->second.end())
    sec->second.push_back({key, v});
  else
    kv->second = v;
  std::ostringstream text;
  for (const auto &s : all) {
    text << '[' << s.first << "]\n";
    for (const auto &p : s.second) text << p.first << '=' << p.second << '\n';
  }
  // Written aside and moved into place: a crash never leaves half a file.
  const std::string tmp = path + ".new";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string t = text.str();
  const bool ok = write(fd, t.data(), t.size()) == static_cast<ssize_t>(t.size()) && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

void get_profile_bool(const char *key, bool *flag) {
  std::string uid, v;
  if (!get_uid(&uid) || !get_profile_string(uid.c_str(), key, &v) || v.empty()) return;
  *flag = std::atoi(v.c_str()) != 0;
}

void put_profile_bool(const char *key, bool flag) {
  std::string uid;
  if (get_uid(&uid)) put_profile_string(uid.c_str(), key, flag ? "1" : "0");
}

}  // namespace velt
