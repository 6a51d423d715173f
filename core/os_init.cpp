// Operating-system start-up.
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"

char **os_argv = nullptr;
i32 os_fake_time_off[2] = {0, 0};

const char *velt::data_root() { return nullptr; }

bool os_init(int argc, char **argv) {
  (void)argc;
  os_argv = argv;
  velt::com_alloc();
  std::memset(com, 0, sizeof *com);
  com->base_scope = com->proc_scope = com->mark_scope = com->level = 1;
  com->trace = 0;
  velt::install_fault_handlers();
  if (velt::fm_init_point != nullptr) {
    if (!velt::fm_init_point()) {
      std::printf("Fatal Initialization Error - Unable to initialize the Generic File Handler\n");
      return false;
    }
  } else {
    mm_init();
  }
  return true;
}
