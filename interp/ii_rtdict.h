// The dictionary file routines of the internal function table: create,
// delete and locate the data files of an application's dictionary, and the
// size an item of a data element takes. Dictionary-level failures go into
// the caller's MESSAGE1 and MESSAGE2 files (db_err) and answer 0.
#pragma once

#include "core/ss_path.h"
#include "interp/ii_call.h"

struct arb;
struct PCB;

// Creates the data file the path names (its structure file with it): 1
// when created. An existing file is never created again (its create's
// failure or message 300640 recorded). replace "1" lets a file whose stored
// structure no longer matches its dictionary be made anew, old records and
// all. The PCB is not used (the restructure passes null).
u8 rt_create(PCB *pcb, const log_path *file, arb *msg1, arb *msg2, const char *replace);

u32 ifn_rt_create(const velt::ii_args &a);
u32 ifn_rt_scratch(const velt::ii_args &a);
u32 ifn_rt_get_path(const velt::ii_args &a);
u32 ifn_rt_get_itm_size(const velt::ii_args &a);
u32 ifn_rt_get_stats(const velt::ii_args &a);

// Message texts of these routines.
inline constexpr u32 kRtFileExists = 300640;  // the data file exists already
