// The keymap program of the terminal tests: starts the window manager on
// the user's terminal with the keymaps of the data root (VELTPATH) for the
// terminal type of TERM, then reads keys through the keymap the window
// manager compiled and writes each logical key (or "c<code>" for a data
// character) to the result file, one a line.
//   velt_term_keys <result file> <count>
// The file reads "ready" once the keys can be typed and ends with "done"
// after count keys, or "ended" when the input ended first.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "fms/fm.h"
#include "native/u_drv.h"
#include "term/tm_keydef.h"
#include "term/tm_local.h"
#include "wm/wm.h"
#include "wm/wm_scr.h"

namespace {

bool start_file_manager() { return fm_init() != 0; }

void report(const char *path, const std::string &text) {
  if (std::FILE *f = std::fopen(path, "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velt_term_keys <result file> <count>\n");
    return 2;
  }
  const char *out = argv[1];
  const long count = std::atol(argv[2]);
  return velt::run_on_engine_thread([&] {
    velt::fm_init_point = start_file_manager;
    velt::u_bind();
    static char prog[] = "velt_term_keys";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    const char *term = std::getenv("TERM");
    velt::kd_term_type(term != nullptr ? term : "", com->keymap_name);
    ut_cpy_fill(com->keymap_user, "", 3);
    com->background = 0;
    velt::tm_local_register();
    u32 status = 0;
    if (wm_init(&status) != 1) {
      std::fprintf(stderr, "velt_term_keys: the window manager did not start (%u)\n", status);
      return 71;
    }
    std::string text = "ready\n";
    report(out, text);
    long n = 0;
    for (; n < count; ++n) {
      bool logical = false;
      i32 row = 0, col = 0;
      const u16 k = velt::get_a_c(velt::wm_s->km_default, &logical, &row, &col);
      if (k == 0 && !logical) break;
      text += (logical ? "" : "c") + std::to_string(k) + "\n";
      report(out, text);
    }
    wm_finish();
    velt::tm_curses_end();
    report(out, text + (n == count ? "done\n" : "ended\n"));
    return 0;
  });
}
