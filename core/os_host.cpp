// The thin os_ entry points: each passes its arguments to the host service
// and returns its result (the program clock adds the fake-time offset).
#include "core/os.h"
#include "core/ss.h"

len_str *os_info(u32 code) { return ss_info(code); }

void os_uid(len_str *out) { ss_uid(out); }

void os_velt_time(void *time8) {
  i32 t[2];
  ss_time(t);
  t[0] += os_fake_time_off[0];
  t[1] += os_fake_time_off[1];
  std::memcpy(time8, t, sizeof t);
}

void os_logout() { ss_logout(); }

i32 os_call(void *routine, const uintptr_t *argv, u8 conv) { return ss_call(argv, routine, conv); }

bool os_spawn(const len_str *command, i32 *exit_code) { return ss_spawn(command, exit_code); }

void os_submit(const char *session8, const ss_job *job) { ss_submit(session8, job); }
