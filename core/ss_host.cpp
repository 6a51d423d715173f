// Host services.
#include <ctime>

#include "core/ss.h"

bool ss_init() { return true; }

void ss_time(void *target8) {
  std::memset(target8, 0, 8);
}

u8 ss_trm_id() { return 1; }
