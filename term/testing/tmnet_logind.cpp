// The login service for its tests: veltlogin whose waits before it answers
// a connection of a peer with wrong logins are written to standard error
// ("veltlogin: wait N") instead of held, so that a test sees each wait it
// asks for at once.
//   velt_tmnet_logind [veltlogin's arguments]
#include "term/tmnet_logind.h"

#include <cstdio>

int main(int argc, char **argv) {
  velt::logind::hold_point = [](unsigned seconds) {
    std::fprintf(stderr, "veltlogin: wait %u\n", seconds);
    std::fflush(stderr);
    return 0u;
  };
  return velt::logind::run(argc, argv);
}
