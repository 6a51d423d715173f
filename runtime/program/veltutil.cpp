// veltutil: the engine program. Started with -c it is the network terminal
// client and nothing else.
#include "core/region.h"
#include "runtime/start.h"
#include "term/tmnet_cli.h"
#include "term/tmnet_srv.h"

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    mm_bottom_of_stack = &argc;
    if (velt::tmnet_cli_asked(argc, argv)) return velt::tmnet_cli_run(argc, argv);
    // The network terminal server, taken whenever the common area holds a
    // terminal socket, and its keyboard redefinition.
    velt::tmnet_register();
    velt::tmnet_remap_point = tmnet_srv_veltkeys;
    return velt_main(argc, argv);
  });
}
