// veltutil: the engine program.
#include "core/region.h"
#include "runtime/start.h"

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] { return velt_main(argc, argv); });
}
