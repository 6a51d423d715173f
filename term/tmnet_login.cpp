// The network login form and the client's warning boxes (see tmnet_login.h).
#include "term/tmnet_login.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "term/tm_local.h"
#include "term/tmnet_cli.h"

// Set by form::login once the client has taken the values, so a cancelled or refused login leaves
// it as it was.
std::string net_uid;

namespace velt {

namespace {

constexpr int kTop = 4, kBottom = 16, kLeft = 14, kRight = 65;
constexpr int kValueCol = 31;
constexpr u16 kAttrField = kCellInput;
constexpr u16 kAttrFocus = 0x0200;  // the highlight colour
constexpr u16 kCtrlN = 0x0E, kCtrlP = 0x10;

// The order is the Tab order, and the first four values index form::f: below 4 the focus is on a
// text field, from fRemap on it is on the box or a button.
enum focus : int { fUser, fPwd, fHost, fPort, fRemap, fLogin, fClear, fCancel, fCount };

// max is both the most characters the text may hold and the width in cells that draw gives the
// field.
struct field {
  const char *label;
  int row;
  u32 max;
  bool secret;
  std::string text;
};

void put_text(int row, int col, const std::string &text, u16 attr) {
  for (size_t i = 0; i < text.size() && col + static_cast<int>(i) < kScrCols; ++i) {
    scr.ch[row][col + i] = text[i];
    scr.attr[row][col + i] = attr;
  }
}

// Blanks the inside too, so nothing drawn there before shows through. The title is centred in the
// top edge: the login box is 65 - 14 + 1 = 52 columns wide and its title with two blanks 24, so it
// starts at column 14 + 14 = 28.
void frame(int top, int left, int bottom, int right, const char *title) {
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) {
      const bool edge_row = r == top || r == bottom, edge_col = c == left || c == right;
      scr.ch[r][c] = edge_row && edge_col ? '+' : edge_row ? '-' : edge_col ? '|' : ' ';
      scr.attr[r][c] = 0;
    }
  const std::string t = std::string(" ") + title + " ";
  put_text(top, left + (right - left + 1 - static_cast<int>(t.size())) / 2, t, 0);
}

void show(int row, int col) {
  if (tm_dev == nullptr) return;
  tm_dev->paint(0, 0, kScrRows, kScrCols);
  tm_dev->flush(row, col);
}

bool printable(u16 k) { return (k >= 0x21 && k <= 0x7E) || (k >= 0xA0 && k <= 0xFF) || k == kKcSpace; }

struct form {
  field f[4] = {{"User Name", 6, kCliUserMax, false, {}},
                {"Password", 7, kCliPwdMax, true, {}},
                {"Remote Host", 8, kCliHostMax, false, {}},
                {"Server Port", 9, 19, false, {}}};
  bool remap = false;
  int at = fUser;
  std::vector<std::string> recent;
  size_t recent_at = 0;
  std::string status;

  // The password lives in one buffer with room for the whole field from
  // the start, so growing leaves no copy behind, and is wiped when the
  // form clears or goes.
  form() { f[fPwd].text.reserve(kCliPwdMax + 1); }
  ~form() { wipe_pwd(); }
  form(const form &) = delete;
  form &operator=(const form &) = delete;
  // Zeroes the whole buffer and not just the current length; clear() alone would only end the text
  // at its first character and leave the rest in memory.
  void wipe_pwd() {
    std::string &p = f[fPwd].text;
    explicit_bzero(p.data(), p.capacity());
    p.clear();
  }

  // The last user of the profile wins over VELTUSER, and only that user's saved port and host are
  // filled in; with VELTUSER alone both stay empty.
  void load() {
    const char *env = std::getenv("VELTUSER");
    std::string last, v;
    f[fUser].text = env != nullptr ? env : "";
    if (get_profile_string("Master", "last user", &last) && !last.empty()) {
      f[fUser].text = last;
      if (get_profile_string(last.c_str(), "port", &v)) f[fPort].text = v;
      if (get_profile_string(last.c_str(), "host", &v)) f[fHost].text = v;
    }
    // Values from outside can be longer than typing allows; without the cut, login would hand on
    // characters that draw does not show.
    for (field &x : f)
      if (x.text.size() > x.max) x.text.resize(x.max);
    for (int i = 1; i <= 10; ++i) {
      char key[24];
      std::snprintf(key, sizeof key, "Host %d", i);
      if (!get_profile_string("Recent Hosts", key, &v) || v.empty()) break;
      recent.push_back(v);
    }
    at = f[fUser].text.empty() ? fUser : fPwd;
  }

  void draw() const {
    std::memset(scr.ch, ' ', sizeof scr.ch);
    std::memset(scr.attr, 0, sizeof scr.attr);
    scr.boxes.clear();
    frame(kTop, kLeft, kBottom, kRight, "velT Login Information");
    for (int i = 0; i < 4; ++i) {
      const field &x = f[i];
      put_text(x.row, kLeft + 3, x.label, 0);
      std::string shown = x.secret ? std::string(x.text.size(), '*') : x.text;
      shown.resize(x.max, ' ');
      put_text(x.row, kValueCol, shown, kAttrField);
    }
    put_text(11, kLeft + 3, remap ? "[X] Remap Keyboard?" : "[ ] Remap Keyboard?", at == fRemap ? kAttrFocus : 0);
    put_text(13, kLeft + 5, "< Login >", at == fLogin ? kAttrFocus : 0);
    put_text(13, kLeft + 17, "< Clear Entries >", at == fClear ? kAttrFocus : 0);
    put_text(13, kLeft + 37, "< Cancel >", at == fCancel ? kAttrFocus : 0);
    // Leaves 65 - 14 - 3 = 48 characters, columns 16 to 63, so the text cannot run over the right
    // edge of the frame.
    put_text(15, kLeft + 2, status.substr(0, kRight - kLeft - 3), 0);
  }

  // In a full field the cursor stays on the last cell: 19 characters of user name put it at column
  // 31 + 18 = 49, not behind the field.
  void cursor(int *row, int *col) const {
    if (at < 4) {
      *row = f[at].row;
      *col = kValueCol + static_cast<int>(std::min<size_t>(f[at].text.size(), f[at].max - 1));
    } else {
      *row = at == fRemap ? 11 : 13;
      *col = at == fRemap ? kLeft + 4 : at == fLogin ? kLeft + 7 : at == fClear ? kLeft + 19 : kLeft + 39;
    }
  }

  void clear() {
    wipe_pwd();
    for (field &x : f) x.text.clear();
    at = fUser;
  }

  // Hands the values on; false (with the reason in the status line) when
  // they do not fit.
  bool login() {
    const std::string &user = f[fUser].text, &host = f[fHost].text, &port = f[fPort].text;
    // The client judges the port before anything is stored, so a refusal leaves the profile
    // untouched and the form open.
    if (!tmnet_cli_setargs(user.c_str(), f[fPwd].text.c_str(), host.c_str(), port.c_str(), remap ? 1 : 0)) {
      status = "Server Port: a TCP service name or a port number 1-65535";
      at = fPort;
      return false;
    }
    net_uid = user;
    put_profile_string("Master", "last user", user.c_str());
    if (!user.empty()) {
      put_profile_string(user.c_str(), "port", port.c_str());
      put_profile_string(user.c_str(), "host", host.c_str());
    }
    const std::vector<std::string> now = tmnet_recent_hosts(host, recent);
    for (size_t i = 0; i < now.size(); ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "Host %d", static_cast<int>(i + 1));
      put_profile_string("Recent Hosts", key, now[i].c_str());
    }
    return true;
  }
};

}  // namespace

// The host goes in before the loop and so takes one of the ten places: with ten older entries and
// a new host, the last of them drops out.
std::vector<std::string> tmnet_recent_hosts(const std::string &host, const std::vector<std::string> &before) {
  std::vector<std::string> out;
  if (!host.empty()) out.push_back(host);
  for (const std::string &h : before)
    if (!h.empty() && h != host && std::find(out.begin(), out.end(), h) == out.end() && out.size() < 10)
      out.push_back(h);
  return out;
}

bool tmnet_net_login() {
  if (tm_dev == nullptr) tm_local_table.trm_attach(tmnet_cli_trm());
  if (tm_dev == nullptr) {
    std::fprintf(stderr, "velt: the network login needs a terminal\n");
    return false;
  }
  // Its destructor wipes the password on each way out of this function.
  form m;
  m.load();
  for (;;) {
    m.draw();
    int row = 0, col = 0;
    m.cursor(&row, &col);
    show(row, col);
    tm_cmd cmd;
    const u16 k = tm_dev->read(&cmd);
    // 0 means that the input has ended; going on would only read the same end again.
    if (k == 0 || k == kKcEscape) return false;
    m.status.clear();
    field *x = m.at < 4 ? &m.f[m.at] : nullptr;
    if (k == kKcTab || k == kKcDown) {
      m.at = (m.at + 1) % fCount;
    } else if (k == kKcBackTab || k == kKcUp) {
      // Adding fCount first keeps the value from going negative: from the user name, (0 + 8 - 1) %
      // 8 = 7 is Cancel.
      m.at = (m.at + fCount - 1) % fCount;
    } else if (k == kKcReturn || (k == kKcSpace && m.at >= fRemap)) {
      // Space toggles the box, but Return on it goes on to login, as Return in a text field does.
      if (m.at == fRemap && k == kKcSpace)
        m.remap = !m.remap;
      else if (m.at == fCancel)
        return false;
      else if (m.at == fClear)
        m.clear();
      else if (m.login())
        return true;
    } else if (k == kKcBack && x != nullptr) {
      if (!x->text.empty()) x->text.pop_back();
    } else if ((k == kCtrlN || k == kCtrlP) && m.at == fHost && !m.recent.empty()) {
      // Stepping back adds size - 1 because recent_at is unsigned: with three hosts, Ctrl+P goes
      // from 0 to (0 + 2) % 3 = 2.
      m.recent_at = (m.recent_at + (k == kCtrlN ? 1 : m.recent.size() - 1)) % m.recent.size();
      x->text = m.recent[m.recent_at].substr(0, x->max);
    } else if (printable(k) && x != nullptr && x->text.size() < x->max) {
      x->text += k == kKcSpace ? ' ' : static_cast<char>(k);
    } else if (k != kKcCommand) {
      // A printable key in a full field and Backspace outside a text field end up here too.
      tm_beep();
    }
  }
}

void tmnet_msg_box(const char *title, const char *text, bool on_stderr) {
  if (tm_dev != nullptr) {
    // The 6 is an edge and two blanks on either side; the title counts 2 more for the blanks frame
    // puts round it. A text of 30 under a short title makes 36 columns, 22 to 57 on a screen of
    // 80.
    const int w = std::max<int>(static_cast<int>(std::strlen(text)), static_cast<int>(std::strlen(title)) + 2) + 6;
    const int left = std::max(0, (kScrCols - w) / 2), right = std::min(kScrCols - 1, left + w - 1);
    frame(9, left, 13, right, title);
    put_text(10, left + 3, text, 0);
    put_text(12, left + (w - 6) / 2, "< OK >", kAttrFocus);
    show(12, left + (w - 6) / 2 + 2);
    for (;;) {
      tm_cmd cmd;
      const u16 k = tm_dev->read(&cmd);
      if (k == 0 || k == kKcReturn || k == kKcEscape || k == kKcSpace) break;
    }
  }
  // Kept while the screen is up and written out once it is given back.
  if (on_stderr || tm_dev == nullptr) std::fprintf(stderr, "%s: %s\n", title, text);
}

}  // namespace velt
