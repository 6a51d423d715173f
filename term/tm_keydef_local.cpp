// The keyboard definition on the user's own terminal: the dialogue's lines
// written one under the other through the local terminal's line update,
// key presses read as raw key codes, the outcome left on standard output
// once the terminal is given back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "core/os.h"
#include "fms/fms.h"
#include "term/tm_keydef.h"
#include "term/tm_local.h"

namespace velt {

namespace {

struct term_io : kd_io {
  int row = 1;
  std::deque<std::string> last;  // the last lines with text, for the shell

  u16 key() override {
    tm_cmd cmd;
    const u16 k = tm_dev->read(&cmd);
    return k == kKcCommand ? kSeqEnd : k;  // a click or a menu gives no key code
  }
  void line(const char *text) override {
    char buf[kScrCols];
    std::memset(buf, ' ', sizeof buf);
    const size_t n = std::min(std::strlen(text), sizeof buf);
    std::memcpy(buf, text, n);
    const tline l{kScrCols, buf, row, 1, nullptr, 0};
    tm_upd_scr(nullptr, &l);
    if (row < kScrRows) ++row;
    // The shell gets the whole line, the screen its first 80 characters.
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return;
    last.push_back(s.substr(b));
    if (last.size() > 2) last.pop_front();
  }
};

}  // namespace

std::string kd_file_cause(u32 status) {
  if (const char *root = data_root_problem(true)) return root;
  const char *meaning = fms_status_text(status);
  return meaning != nullptr ? meaning : "status " + std::to_string(status);
}

bool kd_is_admin() {
  const uid_t me = geteuid();
  if (me == 0) return true;
  struct stat st {};
  return stat(data_root(), &st) == 0 && st.st_uid == me;
}

}  // namespace velt

int veltkeys() {
  using namespace velt;
  trm t{};
  tm_local_table.init(0);
  tm_local_table.trm_attach(&t);
  if (t.instance == 0 || tm_dev == nullptr) {
    const char *why = tm_curses_failure();
    std::fprintf(stderr, "\n\nUnable to Initialize Terminal%s%s\n\n", why != nullptr ? ": " : "",
                 why != nullptr ? why : "");
    return kExitKeydefFailed;
  }
  term_io io;
  const int r = kd_local_session(io);
  tm_local_table.trm_detach();
  tm_local_table.finish(&t);
  tm_curses_end();
  for (const std::string &l : io.last) std::printf("%s\n", l.c_str());
  return r == 1 ? 1 : r == 0 ? 0 : kExitKeydefFailed;
}
