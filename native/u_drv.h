// The native file driver: the file manager's type-1 driver over native file
// pairs. One physical-file entry per operating-system path (the
// list Idlist), one native stream block per attached stream, record holds
// with saved images (a recoverable hold is re-checked before an update),
// the take-over of a lock from another stream of the process, the format
// check with its upgrade and key rebuild at open, the translation of the
// data and index layers' statuses, and the operation statistics. Each entry
// announces to other processes the access and share masks of this process's
// open logical files on it (vev_share_set); an open that another process's
// open forbids, or that forbids one, fails with 200390.
//
// Its slots and their table stay inside u_drv.cpp; unix_fm_init binds the
// table (fms_bind), and the file manager's start-up reaches it through
// velt::unix_fm_init_point, which this driver sets when it is part of the
// program (u_bind). A test that changes a slot binds a copy of the table.
#pragma once

#include "fms/fms.h"
#include "fms/fms_int.h"
#include "native/brf.h"

// Binds the driver's table as type 1 and starts the data layer; registers
// the release of every lock and handle at exit, and the statistics file when
// asked for.
u8 unix_fm_init();

// The file-manager status of a data or index layer code; 22 and 23 are
// fatal (reported, then the program ends with exit code 255).
u32 convert_btree_error(arb *a, int code);
// The index key description of a key descriptor: 0, or 19 when it has too
// many segments (a key with duplicates carries the primary key's after its
// own).
int fill_bkey_from_kdb(const KDB *kdb, const KDB *primary, bt_keydesc *out);

namespace velt {

// Registration points of the window manager's status line: the text shown
// while a file is upgraded or its keys rebuilt, and its removal. Unset,
// nothing is shown.
inline void (*wm_add_stat_point)(const char *text) = nullptr;
inline void (*wm_del_stat_point)() = nullptr;

// Sets velt::unix_fm_init_point, so that the file manager's start-up binds
// this driver.
void u_bind();

// Closes every file the driver has open and forgets its entries: for a
// start of the file manager afresh in the same process (a test's), whose
// opens then find the files the paths name now, not the ones an earlier
// start left open. No stream of the earlier start may be used after it.
void u_forget_files();

// Whether a file has completed its format check in this process (the
// version guard stops an old format before that).
inline bool u_first_checked = false;

}  // namespace velt
