// The specification files of query processes: four memory files per scope
// level (QPARM, QSLCT, QSORT and QTAG, record layouts in process/pc_rec.h),
// each holding the records of every query process of the session at that
// level under the key prefix of application id and process name.
#pragma once

#include "core/base.h"

struct arb;

// Opens one of the four files ("QPARM   ", "QSLCT   ", "QSORT   " or
// "QTAG    ", the first 8 characters compared) of the path's scope level at
// the open's level, and returns an access path restricted to the records of
// the query process (3-character application id, 30-character name).
// QSLCT and QSORT are created when missing; a missing QTAG file gives null.
// A missing QPARM file, a failed open or create, a failed restriction and
// an unknown name are fatal file-manager errors (null when the user goes
// on).
arb *open_qfi(u32 path_level, u32 level, const char *name, const char *ap, const char *proc);

// The comparand of a QSLCT record as the selection compares with it: its
// 30 characters, all blank when they begin with double quote, blank,
// double quote (the blank constant).
void pb_qslct_comparand(const u8 *rec, char out[30]);
