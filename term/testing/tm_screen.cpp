// The screen program of the terminal tests: shows the fixture's item
// screen on the user's terminal until END, and writes every key the
// window manager returned, the items' values and the beeps to a file.
//   velt_term_screen <result file> [--auto-tab] [--crash] [--message]
// With --crash, option 9 (F9) aborts the program; with --message the
// message line shows one message as wide as the line, ending in "Z".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os.h"
#include "core/region.h"
#include "term/testing/tm_fixture.h"
#include "wm/wm_int.h"

namespace {

void INIT_MSGL_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(sdb, 1, 0, 4, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, kKeyDups, sdb, 1);
  INIT_FDB(fdb, kClassMemory, 8 + velt::kScrCols, 0, kdb, 1);
}

// A list of one message of the screen's width.
arb *wide_message() {
  arb *list = velt::wmf::create(INIT_MSGL_FDB, "ML", com->base_scope, 10, "wide_message");
  if (list == nullptr) return nullptr;
  const u32 len = 8 + velt::kScrCols;
  u8 *r = fm_testing::buf(len);
  std::memset(r, ' ', len);
  velt::put_u32le(r, 1);
  velt::put_u16le(r + 4, 3);
  velt::put_u16le(r + 6, static_cast<u16>(velt::kScrCols));
  for (int i = 0; i < velt::kScrCols - 1; ++i) r[8 + i] = static_cast<u8>('0' + i % 10);
  r[8 + velt::kScrCols - 1] = 'Z';
  return fm_testing::write_rec(list, r, static_cast<u16>(len)) ? list : nullptr;
}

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
    std::fprintf(stderr, "usage: velt_term_screen <result file> [--auto-tab] [--crash] [--message]\n");
    return 2;
  }
  bool auto_tab = false, crash = false, message = false;
  for (int i = 2; i < argc; ++i) {
    auto_tab = auto_tab || std::strcmp(argv[i], "--auto-tab") == 0;
    crash = crash || std::strcmp(argv[i], "--crash") == 0;
    message = message || std::strcmp(argv[i], "--message") == 0;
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
    arb *msgs = message ? wide_message() : nullptr;
    if (message && msgs == nullptr) return 73;
    std::string keys;
    for (;;) {
      show_blk sb = s.block();
      wm_show(&sb, msgs);
      keys += std::to_string(sb.key) + ",";
      report(out, keys, s);
      if (crash && sb.key == 9) std::abort();
      if (sb.key == kKeyEnd || sb.key == 0) break;
    }
    wm_finish();
    return 0;
  });
}
