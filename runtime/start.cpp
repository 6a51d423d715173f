// Program start-up, in the fixed order of the subsystems. Steps whose
// subsystem is not built yet are left out; each issue that builds one adds
// its step here.
#include "runtime/start.h"

#include <cstdio>

#include "core/os.h"

void *mm_bottom_of_stack = nullptr;

int velt_main(int argc, char **argv) {
  // 1. The bottom of the stack, for the memory statistics.
  mm_bottom_of_stack = &argc;
  // 5. Operating-system layer, common area and file manager.
  if (!os_init(argc, argv)) return 1;
  std::fprintf(stderr, "veltutil: started; the window manager and the processes are not built yet\n");
  return 0;
}
