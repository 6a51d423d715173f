// The local login dialog's rules (see tm_login.h): the two modes, the
// password check and the change of password through the password store,
// and the dialog's screen.
#include "term/tm_login.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/os.h"
#include "core/ss_path.h"
#include "fms/fms_damage.h"
#include "fms/ut_pass.h"
#include "term/tm_local.h"

std::string tm_uid;

namespace {

constexpr const char *kTitle = "velT Login Information";
constexpr const char *kUserErr = "User/Password Error";
constexpr const char *kChangeErr = "Change Password Error";

// The typed passwords, wiped when they are no longer needed. Each lives in
// one buffer with room for the whole field, so growing leaves no copy of
// its first characters behind.
struct secret {
  std::string s;
  secret() { s.reserve(velt::kLgPwdLen + 1); }
  secret(const secret &) = delete;
  secret &operator=(const secret &) = delete;
  void wipe() {
    explicit_bzero(s.data(), s.capacity());
    s.clear();
    s.reserve(velt::kLgPwdLen + 1);
  }
  ~secret() { explicit_bzero(s.data(), s.capacity()); }
};

struct dialog {
  velt::lg_io &io;
  velt::lg_view v;
  secret pwd, confirm;
  secret current;  // the password "Change Password" accepted, for the change
  bool ended = false;

  explicit dialog(velt::lg_io &talk) : io(talk) {}

  void show() { io.show(v); }

  // A message box; false when the input ended while it waited.
  bool box(const char *title, const char *text) {
    v.box_title = title;
    v.box_text = text;
    show();
    for (;;) {
      const u16 k = io.key();
      if (k == 0) {
        ended = true;
        break;
      }
      if (k == kKcReturn || k == kKcEscape || k == kKcSpace || k == ' ') break;
    }
    v.box_title.clear();
    v.box_text.clear();
    show();
    return !ended;
  }

  secret &field(int f) { return f == 1 ? pwd : confirm; }
  void sync() {
    v.pwd_len = static_cast<u32>(pwd.s.size());
    v.confirm_len = static_cast<u32>(confirm.s.size());
  }
};

// Switches the controls between login (1) and change password (2).
u8 set_mode(u8 mode, dialog *d) {
  d->v.mode = mode;
  d->pwd.wipe();
  d->confirm.wipe();
  if (mode == 1) {
    d->v.status.clear();
    d->current.wipe();
    std::string user;
    if (const char *env = std::getenv("VELTUSER"); env != nullptr && env[0] != '\0')
      user = env;
    else
      velt::get_profile_string("Master", "last user", &user);
    d->v.user = user.substr(0, velt::kLgUserLen);
    d->v.pwd_label = "Password";
    d->v.button = "Login";
    d->v.focus = d->v.user.empty() ? 0 : 1;
  } else {
    d->v.pwd_label = "New Password";
    d->v.button = "Ok";
    d->v.focus = 1;
  }
  d->sync();
  return mode;
}

// Whether the typed password is the user's stored one.
bool pwd_confirm(dialog *d, const std::string &user, const std::string &typed, int purpose) {
  char id[3];
  switch (velt::lg_check_login(user, typed.data(), static_cast<u32>(typed.size()), id)) {
    case velt::lg_check::ok:
      return true;
    case velt::lg_check::no_file:
      d->box(kUserErr, "Cannot open USER file");
      break;
    case velt::lg_check::no_user:
      d->v.focus = 0;
      d->box(kUserErr, "The requested User could not be found in the USER file");
      break;
    case velt::lg_check::read_failed:
      d->box(kUserErr, "Can't read USER record");
      break;
    case velt::lg_check::unreadable:
      d->v.focus = 1;
      d->box(kUserErr, "The stored password cannot be checked on this system");
      break;
    case velt::lg_check::wrong:
      d->v.focus = 1;
      d->box(kUserErr, purpose == 2 ? "You must enter the current password before changing it" : "Invalid Password");
      break;
  }
  return false;
}

// Stores the user's new password through the password store, the user
// found by the login name.
bool chg_pwd(dialog *d, const std::string &user, const std::string &pwd) {
  char id[3];
  switch (velt::ut_user_id(user.data(), static_cast<u32>(user.size()), id)) {
    case velt::pwd_lookup::found:
      break;
    case velt::pwd_lookup::no_file:
      d->box(kChangeErr, "USER file disappeared!");
      return false;
    default:
      d->box(kChangeErr, "Can't read USER record");
      return false;
  }
  const i32 r = ut_set_pwd(pwd.data(), static_cast<u32>(pwd.size()), d->current.s.data(),
                           static_cast<u32>(d->current.s.size()), id);
  if (r == 1) return true;
  d->box(kChangeErr, "Can't update USER record");
  return false;
}

// The fields a focus can go to: the user name is locked while the password
// is changed, the confirm field is there only then.
int next_field(const velt::lg_view &v, int from, int step) {
  for (int f = from + step; f >= 0 && f <= 2; f += step) {
    if (f == 0 && v.mode == 2) continue;
    if (f == 2 && v.mode == 1) continue;
    return f;
  }
  return from;
}

// A typed character of a field, 0 for a key that is none.
char typed_char(u16 k) {
  if (k == kKcSpace) return ' ';
  if (k >= 0x20 && k <= 0xFF && k != 0x7F) return static_cast<char>(k);
  return 0;
}

}  // namespace

std::string velt::dusr_cause(u32 status) {
  const std::string number = " (status " + std::to_string(status) + ")";
  // Every native file opens for writing: a data root that holds the USER
  // file (no other directory holds 0SA's files) and is there but is no
  // directory or cannot be written is the cause of any failure to open.
  struct stat st {};
  const char *root = data_root();
  if (sys_adm_override.len == 0 && root != nullptr && ::stat(root, &st) == 0)
    if (const char *problem = data_root_problem(true)) return std::string(problem) + number;
  const char *meaning = fms_status_text(status);
  const std::string text = meaning != nullptr ? meaning : "the file cannot be opened";
  u32 noted = 0;
  if (const char *path = fms_damaged(&noted); path != nullptr && noted == status)
    return std::string(path) + ": damaged data file: " + text + number;
  if (status == kFsNoDesign) return "the 0SA FILE design file that describes it cannot be opened" + number;
  return text + number;
}

velt::lg_check velt::lg_check_login(const std::string &user, const char *typed, u32 typed_len, char id[3]) {
  return ut_check_pwd(user.data(), static_cast<u32>(user.size()), typed, typed_len, id);
}

int LoginDlgProc(velt::lg_io &io) {
  dialog d(io);
  u32 status = 0;
  switch (open_dusr(&status)) {
    case velt::dusr_state::absent:
      tm_uid.clear();
      return 1;
    case velt::dusr_state::emptied:
      d.box(kUserErr, velt::kDusrEmptied);
      return 0;
    case velt::dusr_state::failed:
      d.box(kUserErr, ("Cannot open USER file: " + velt::dusr_cause(status)).c_str());
      return 0;
    case velt::dusr_state::ready:
      break;
  }
  set_mode(1, &d);
  for (;;) {
    d.show();
    const u16 k = io.key();
    if (k == 0) return 0;
    velt::lg_view &v = d.v;
    if (k == kKcEscape) {  // Cancel
      if (v.mode == 1) return 0;
      set_mode(1, &d);
    } else if (k == kKcF1 + 2) {  // Clear Entries
      if (v.mode != 2) v.user.clear();
      d.pwd.wipe();
      d.confirm.wipe();
      v.focus = v.mode == 1 ? 0 : 1;
    } else if (k == kKcF1 + 1 && v.mode == 1) {  // Change Password
      if (pwd_confirm(&d, v.user, d.pwd.s, 2)) {
        std::string cur;
        cur.swap(d.pwd.s);  // kept for the change, not copied
        set_mode(2, &d);
        d.current.s.swap(cur);
      }
    } else if (k == kKcReturn && v.mode == 1) {  // Login
      if (pwd_confirm(&d, v.user, d.pwd.s, 1)) {
        tm_uid = v.user;
        velt::put_profile_string("Master", "last user", v.user.c_str());
        return 1;
      }
    } else if (k == kKcReturn) {  // Ok
      if (d.pwd.s != d.confirm.s) {
        v.focus = 2;
        d.box(kChangeErr, "Passwords don't match - please try again");
      } else if (chg_pwd(&d, v.user, d.pwd.s)) {
        set_mode(1, &d);
        v.status = "Password Updated";
      }
    } else if (k == kKcTab || k == kKcDown) {
      v.focus = next_field(v, v.focus, 1);
    } else if (k == kKcBackTab || k == kKcUp) {
      v.focus = next_field(v, v.focus, -1);
    } else if (k == kKcBack) {
      if (v.focus == 0 && !v.user.empty()) v.user.pop_back();
      if (v.focus != 0 && !d.field(v.focus).s.empty()) d.field(v.focus).s.pop_back();
    } else if (const char c = typed_char(k); c != 0) {
      if (v.focus == 0 && v.user.size() < velt::kLgUserLen) v.user += c;
      if (v.focus != 0 && d.field(v.focus).s.size() < velt::kLgPwdLen) d.field(v.focus).s += c;
    }
    d.sync();
    if (d.ended) return 0;
  }
}

namespace velt {

namespace {

void put(lg_screen *s, int row, int col, const std::string &text) {
  for (size_t i = 0; i < text.size() && col + static_cast<int>(i) < 80; ++i)
    s->ch[row][col + static_cast<int>(i)] = text[i];
}

// An input field of width cells holding text's tail (the field scrolls);
// returns the cursor's column.
int field(lg_screen *s, int row, int col, int width, const std::string &text) {
  const std::string shown = text.size() < static_cast<size_t>(width) ? text : text.substr(text.size() - width + 1);
  for (int i = 0; i < width; ++i) s->input[row][col + i] = 1;
  put(s, row, col, shown);
  return col + static_cast<int>(shown.size());
}

}  // namespace

void lg_draw(const lg_view &v, lg_screen *s) {
  for (auto &r : s->ch) {
    std::memset(r, ' ', 80);
    r[80] = '\0';
  }
  std::memset(s->input, 0, sizeof s->input);
  // A frame around the dialog, rows 3 to 17, columns 4 to 75.
  const int top = 3, bottom = 17, left = 4, right = 75;
  for (int c = left; c <= right; ++c) s->ch[top][c] = s->ch[bottom][c] = '-';
  for (int r = top; r <= bottom; ++r) s->ch[r][left] = s->ch[r][right] = '|';
  for (int r : {top, bottom})
    for (int c : {left, right}) s->ch[r][c] = '+';
  const int title_col = left + (right - left + 1 - static_cast<int>(std::strlen(kTitle))) / 2;
  put(s, top, title_col, std::string(" ") + kTitle + " ");
  const int fcol = 34, width = 31;
  int cursor[3];
  put(s, 6, 14, "User Name");
  cursor[0] = field(s, 6, fcol, width, v.user);
  put(s, 8, 14, v.pwd_label);
  cursor[1] = field(s, 8, fcol, width, std::string(v.pwd_len, '*'));
  cursor[2] = fcol;
  if (v.mode == 2) {
    put(s, 10, 14, "Confirm Password");
    cursor[2] = field(s, 10, fcol, width, std::string(v.confirm_len, '*'));
  }
  if (!v.status.empty()) put(s, 12, left + (right - left + 1 - static_cast<int>(v.status.size())) / 2, v.status);
  std::string keys = std::string("Enter ") + v.button;
  if (v.mode == 1) keys += "   F2 Change Password";
  keys += "   F3 Clear Entries   Esc Cancel";
  put(s, 15, left + (right - left + 1 - static_cast<int>(keys.size())) / 2, keys);
  s->row = v.focus == 0 ? 6 : v.focus == 1 ? 8 : 10;
  s->col = cursor[v.focus < 0 || v.focus > 2 ? 0 : v.focus];
  if (v.box_text.empty()) return;
  // The message box over the bottom of the dialog, wide enough for its
  // text (at least as wide as it always was, at most the screen).
  const int inner = std::max({static_cast<int>(v.box_text.size()), static_cast<int>(v.box_title.size()) + 2, 48});
  const int w = std::min(inner + 4, 80), bl = (80 - w) / 2, br = bl + w - 1, bt = 18, bb = 22;
  for (int r = bt; r <= bb; ++r) {
    std::memset(s->ch[r] + bl, ' ', br - bl + 1);
    s->ch[r][bl] = s->ch[r][br] = '|';
  }
  for (int c = bl; c <= br; ++c) s->ch[bt][c] = s->ch[bb][c] = '-';
  for (int r : {bt, bb})
    for (int c : {bl, br}) s->ch[r][c] = '+';
  put(s, bt, bl + (br - bl + 1 - static_cast<int>(v.box_title.size()) - 2) / 2, " " + v.box_title + " ");
  // A text wider than the screen's box goes on two rows, broken at a blank.
  const size_t room = static_cast<size_t>(br - bl - 3);
  std::string text = v.box_text, more;
  if (text.size() > room) {
    size_t cut = text.rfind(' ', room);
    if (cut == std::string::npos || cut == 0) cut = room;
    more = text.substr(cut + (text[cut] == ' ' ? 1 : 0), room);
    text.resize(cut);
  }
  if (!more.empty()) put(s, bt + 1, bl + (br - bl + 1 - static_cast<int>(text.size())) / 2, text);
  const std::string &last = more.empty() ? text : more;
  put(s, bt + 2, bl + (br - bl + 1 - static_cast<int>(last.size())) / 2, last);
  put(s, bb - 1, bl + (br - bl + 1 - 8) / 2, "Enter OK");
  s->row = bt + 2;
  s->col = bl + 2;
}

}  // namespace velt
