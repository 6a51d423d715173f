// The background job that the submit tests and their helper program use.
#pragma once

#include <cstring>

#include "core/ss.h"

namespace velt_test {

inline ss_job sample_job() {
  ss_job job{};
  job.print_mode = 2;
  job.notify = '1';
  job.start_day = -1;
  std::memset(job.priority, ' ', sizeof job.priority);
  std::memset(job.queue, ' ', sizeof job.queue);
  std::memset(job.user, ' ', sizeof job.user);
  std::memcpy(job.priority, "HIGH", 4);
  std::memcpy(job.queue, "_NIGHT", 6);
  std::memcpy(job.user, "alice smith", 11);
  return job;
}

}  // namespace velt_test
