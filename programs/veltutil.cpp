// veltutil: the engine program. Started with -c it is the network terminal
// client and nothing else.
#include "core/region.h"
#include "programs/veltutil_reg.h"
#include "runtime/start.h"
#include "term/tmnet_cli.h"

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    mm_bottom_of_stack = &argc;
    if (velt::tmnet_cli_asked(argc, argv)) return velt::tmnet_cli_run(argc, argv);
    veltutil_register();
    return velt_main(argc, argv);
  });
}
