// The statement editor's audit trail: who added and who last changed each
// statement, and when, stamped once per editing run and shown on request.
#pragma once

#include "core/base.h"

struct se_ctx;

// The run's stamp and date mask; 0 when the mask does not compile.
u8 audit_init(se_ctx *ctx);
// The "VIEW AUDIT INFO" menu, built and left detached.
void audit_menu_init(se_ctx *ctx);
// Shows the menu, sets the display mode, redraws the statement window.
u8 audit_menu_show(se_ctx *ctx);
// Releases the menu.
void audit_menu_clr(se_ctx *ctx);
// Stamps the statement as added, or as changed, in this run.
void audit_update_add(se_ctx *ctx, u8 *stmt);
void audit_update_chg(se_ctx *ctx, u8 *stmt);
// The statement's audit text for the display mode into buf (len
// characters): its length without trailing blanks, 0 for none.
u16 audit_get_str(se_ctx *ctx, const u8 *stmt, char *buf, u16 len);
