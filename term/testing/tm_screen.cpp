// The screen program of the terminal tests: shows the fixture's item
// screen on the user's terminal until END, and writes every key the
// window manager returned, the items' values and the beeps to a file.
//   velt_term_screen <result file> [--auto-tab] [--crash]
// With --crash, option 9 (F9) aborts the program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os.h"
#include "core/region.h"
#include "term/testing/tm_fixture.h"

namespace {

void report(const char *path, const std::string &keys, const tm_fixture::screen &s) {
  std::FILE *f = std::fopen(path, "w");
  if (f == nullptr) return;
  std::fprintf(f, "keys=%s\nname=%.5s\ncity=%.10s\nsecret=%.8s\nbeeps=%u\n", keys.c_str(), s.name, s.city, s.secret,
               velt::tm_beeps);
  std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velt_term_screen <result file> [--auto-tab] [--crash]\n");
    return 2;
  }
  bool auto_tab = false, crash = false;
  for (int i = 2; i < argc; ++i) {
    auto_tab = auto_tab || std::strcmp(argv[i], "--auto-tab") == 0;
    crash = crash || std::strcmp(argv[i], "--crash") == 0;
  }
  const char *out = argv[1];
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_term_screen";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    // A test directory: no clock on the status line, and the snapshots.
    std::string dir(out);
    dir = dir.find('/') != std::string::npos ? dir.substr(0, dir.rfind('/')) : ".";
    setenv("VELT_TST_DIR", dir.c_str(), 0);
    velt::tm_local_register();
    if (!tm_fixture::start("VT100")) return 71;
    velt::tm_auto_tab_out = auto_tab;
    tm_fixture::screen s;
    if (!s.build()) return 72;
    std::string keys;
    for (;;) {
      show_blk sb = s.block();
      wm_show(&sb, nullptr);
      keys += std::to_string(sb.key) + ",";
      report(out, keys, s);
      if (crash && sb.key == 9) std::abort();
      if (sb.key == kKeyEnd || sb.key == 0) break;
    }
    wm_finish();
    return 0;
  });
}
