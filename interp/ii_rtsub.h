// The small runtime routines of the internal function table: the engine's
// version report, the getters of the process a subroutine acts for, the
// text of a message with a parameter, the terminal emulator's strings,
// panning and the screen size, waiting and the process timeout, text
// streams, and the security flags as bits. Each takes the CALL's argument
// list (ii_args) and answers 1 or 0.
#pragma once

#include "interp/ii_call.h"

namespace velt {

// One step of RT_SLEEP's wait (a second); tests replace it.
inline void (*rt_sleep_step)() = nullptr;

// Closes every stream RT_OPEN_STREAM opened and forgets their numbers.
void rt_close_streams();

}  // namespace velt

u32 rt_version(const velt::ii_args &a);
u32 rt_get_ap(const velt::ii_args &a);
u32 rt_get_ver(const velt::ii_args &a);
u32 rt_get_proc_nam(const velt::ii_args &a);
u32 rt_get_proc_type(const velt::ii_args &a);
u32 rt_get_frm_class(const velt::ii_args &a);
u32 rt_get_frm_sno(const velt::ii_args &a);
u32 rt_get_alt_img_no(const velt::ii_args &a);
u32 rt_get_msg(const velt::ii_args &a);
u32 rt_zobterm_exec(const velt::ii_args &a);
u32 rt_zobget(const velt::ii_args &a);
u32 rt_zobput(const velt::ii_args &a);
u32 rt_pan(const velt::ii_args &a);
u32 rt_vpan(const velt::ii_args &a);
u32 rt_wide_screen(const velt::ii_args &a);
u32 rt_screen_size(const velt::ii_args &a);
u32 rt_sleep(const velt::ii_args &a);
u32 rt_set_timeout(const velt::ii_args &a);
u32 rt_open_stream(const velt::ii_args &a);
u32 rt_write_stream(const velt::ii_args &a);
u32 rt_read_stream(const velt::ii_args &a);
u32 rt_close_stream(const velt::ii_args &a);
u32 rt_secr_bits(const velt::ii_args &a);
u32 rt_set_velt(const velt::ii_args &a);
u32 rt_set_uid(const velt::ii_args &a);
