// The thin os_ entry points: each passes its arguments to the host service
// and returns its result (the program clock adds the fake-time offset).
#include "core/os.h"
#include "core/ss.h"

len_str *os_info(u32 code) { return ss_info(code); }

void os_uid(len_str *out) { ss_uid(out); }

void os_velt_time(void *time8) {
  if (os_frozen_time[0] != 0) {
    std::memcpy(time8, os_frozen_time, sizeof os_frozen_time);
    return;
  }
  i32 t[2];
  ss_time(t);
  // The offsets shift each part; hundredths that leave the day carry into it,
  // so the clock stays a valid moment when the real time passes midnight.
  constexpr i64 kDay = 8640000;
  i64 h = static_cast<i64>(t[1]) + os_fake_time_off[1];
  i64 d = static_cast<i64>(t[0]) + os_fake_time_off[0];
  d += h >= 0 ? h / kDay : -((-h + kDay - 1) / kDay);
  h = ((h % kDay) + kDay) % kDay;
  t[0] = static_cast<i32>(d);
  t[1] = static_cast<i32>(h);
  std::memcpy(time8, t, sizeof t);
}

void os_logout() { ss_logout(); }

i32 os_call(void *routine, const uintptr_t *argv, u8 conv) { return ss_call(argv, routine, conv); }

bool os_spawn(const len_str *command, i32 *exit_code) { return ss_spawn(command, exit_code); }

bool os_submit(const char *session8, const ss_job *job) { return ss_submit(session8, job); }
