// The statement editor's audit trail: who added each statement and when,
// who changed it last and when (the four audit fields of a DSTMT record,
// dstmt::kAddStamp to kChgUser in compile/sc.h), stamped with one instant
// per editing run, the run's start; the audit text of a line; and the small
// "VIEW AUDIT INFO" menu that switches the display of either pair on.
//
// Invariants:
//   1. Every stamp written in one run is the run's audit_stamp, read once
//      by audit_init.
//   2. A statement whose add stamp is the run's stamp (added in this run)
//      keeps its never-changed stamp (eight 0xFF bytes) and blank change
//      user, however often it is changed afterwards.
//   3. Between shows the menu window is detached, never freed; only
//      audit_menu_clr frees it, its two files and their record buffers,
//      and a block whose menu was never built (or was cleared) releases
//      nothing.
#pragma once

#include "core/base.h"
#include "types/date.h"
#include "wm/wm.h"

struct PCB;

// Display modes of the editor's mode word while audit data shows.
inline constexpr u16 kSeShowAdd = 0x200;
inline constexpr u16 kSeShowChg = 0x400;

// What the audit routines keep and reach of one editing run, held by the
// run's context block and zeroed with it (this header includes none of the
// editor's, so that the context block can hold one).
struct se_audit {
  // Of the run, set by the editor before audit_init: its surface and show
  // block, its mode word, the calling process (its user-id field is the
  // user stamped) and the redraw of the whole statement window, run after
  // the menu with redraw_arg.
  srf *surface;
  show_blk *show;
  u16 *mode;
  PCB *pcb;
  void (*redraw)(void *arg);
  void *redraw_arg;
  // The audit's own fields.
  arb *audit_chr_fdb;   // the menu's characteristics (40-byte records)
  arb *audit_itm_fdb;   // its items (228-byte records)
  wnd audit_wnd;        // the menu window: row 10, column 28, 5 x 24
  u8 audit_stamp[8];    // the run's stamp: day number, hundredths
  date_blk audit_date;  // prints stamps: century to minute, alpha, under audit_mask
  char audit_mask[60];  // the edited application's default date mask, compiled
};

// The start of a run: the stamp, and the date block and mask of the
// request's application and version (se_context). 1, or 0 when the mask
// does not compile.
u8 audit_init(se_audit *ctx);
// Builds the menu window on the editor's surface and leaves it detached.
void audit_menu_init(se_audit *ctx);
// Shows the menu: OPTION 1 sets the mode to kSeShowAdd, OPTION 2 to
// kSeShowChg, any other key to 0; then the redraw. The result of detaching
// the menu again (1), 0 when the menu could not be shown.
u8 audit_menu_show(se_audit *ctx);
// Releases the menu, its files and buffers; nothing when there are none.
void audit_menu_clr(se_audit *ctx);
// Stamps the statement record as added now, by the calling process's user.
void audit_update_add(se_audit *ctx, u8 *stmt);
// Stamps it as changed now, unless it was added in this run.
void audit_update_chg(se_audit *ctx, u8 *stmt);
// The line's audit text for the display mode into buf (len characters,
// blank-padded): "Added " or "Changed ", the stamp under the mask, " by "
// and the user. The length without trailing blanks; 0 for nothing to show.
u16 audit_get_str(se_audit *ctx, const u8 *stmt, char *buf, u16 len);
