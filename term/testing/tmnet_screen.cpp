// The engine side of the network terminal tests: started by the login
// stand-in with the accepted connection, it shows the fixture's item
// screen on the network terminal until END and writes every key the window
// manager returned and the items' values to a file.
//   velt_tmnet_screen -f=<socket> -m=<user:type> [-k] <result file>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os.h"
#include "core/region.h"
#include "term/testing/tm_fixture.h"
#include "term/tmnet_srv.h"

namespace {

void report(const char *path, const std::string &keys, const tm_fixture::screen &s) {
  std::FILE *f = std::fopen(path, "w");
  if (f == nullptr) return;
  std::fprintf(f, "keys=%s\nname=%.5s\ncity=%.10s\nsecret=%.8s\n", keys.c_str(), s.name, s.city, s.secret);
  std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_tmnet_screen";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    const char *out = nullptr;
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], "-f=", 3) == 0)
        com->net_socket = static_cast<u16>(std::atoi(argv[i] + 3));
      else if (std::strncmp(argv[i], "-m=", 3) == 0)
        ss_parse_keymap(argv[i] + 3);
      else if (argv[i][0] != '-')
        out = argv[i];
    }
    if (out == nullptr || com->net_socket == 0) return 2;
    std::string dir(out);
    dir = dir.find('/') != std::string::npos ? dir.substr(0, dir.rfind('/')) : ".";
    setenv("VELT_TST_DIR", dir.c_str(), 0);  // no clock on the status line
    velt::tmnet_register();
    char type[11] = {};
    std::memcpy(type, com->keymap_name, 10);
    if (!tm_fixture::start(type)) return 71;
    tm_fixture::screen s;
    if (!s.build()) return 72;
    std::string keys;
    for (;;) {
      show_blk sb = s.block();
      wm_show(&sb, nullptr);
      keys += std::to_string(sb.key) + ",";
      report(out, keys, s);
      if (sb.key == kKeyEnd || sb.key == 0) break;
    }
    wm_finish();
    return 0;
  });
}
