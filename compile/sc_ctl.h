// The control statements: labels and their jumps, the ends of an event
// point, counted loops, invocations of other processes, RUN, CALL and PASS;
// and the comparisons IF, AND and OR with their builders.
#pragma once

#include "compile/sc.h"
#include "core/base.h"

// A new instruction of the opcode, its operand bytes zero; null when it
// cannot be placed.
u8 *sc_emit(sc_blk *sc, op code, u32 size);

// ---- Labels and jumps ----

// The label block of the name (30 characters), made when missing and create
// is set; ap names an external subroutine's application (null: blanks).
sc_label *find_label(sc_blk *sc, const char *ap, const char *name, u8 create);
bool bld_goto(sc_blk *sc, const char *name);
bool bld_gosub(sc_blk *sc, const char *ap, const char *name);
bool bld_overflow(sc_blk *sc, const char *name);
// TIMEOUT with the value's element type, length and signedness.
bool bld_timeout(sc_blk *sc, const char *name, const u8 *celem);
// False for a label placed already.
bool bld_label(sc_blk *sc, const char *name);
bool bld_end_proc(sc_blk *sc);
bool bld_exit(sc_blk *sc);
bool bld_return(sc_blk *sc);
bool bld_logout(sc_blk *sc, u8 flag);
bool bld_ghost(sc_blk *sc);

bool cmpl_end(sc_blk *sc, u8 *stmt);
bool cmpl_end_proc(sc_blk *sc, u8 *stmt);
bool cmpl_exit(sc_blk *sc, u8 *stmt);
bool cmpl_return(sc_blk *sc, u8 *stmt);
bool cmpl_logout(sc_blk *sc, u8 *stmt);
bool cmpl_goto(sc_blk *sc, u8 *stmt);
bool cmpl_gosub(sc_blk *sc, u8 *stmt);
bool cmpl_label(sc_blk *sc, u8 *stmt);
bool cmpl_overflow(sc_blk *sc, u8 *stmt);
bool cmpl_timeout(sc_blk *sc, u8 *stmt);

// ---- Loops ----

// The slot index of a loop name: 0 to 25, or -1 when it does not start with
// a letter A to Z.
int sc_loop_slot(const u8 *name);
// Empties a slot still waiting at the end of an event point: its exits
// lead nowhere.
void sc_loop_drop(sc_loop *s);
// A loop value (i16 number, u16 kind) into register reg, in the loop
// variable's form.
bool bloop_val(sc_blk *sc, const u8 *val, u8 reg, const u8 *var);
bool bld_beg_loop(sc_blk *sc, const u8 *name, u32 ira, const u8 *var);
bool bld_end_loop(sc_blk *sc, const u8 *name, u32 ira, const u8 *var);
bool cmpl_beg_loop(sc_blk *sc, u8 *stmt);
bool cmpl_end_loop(sc_blk *sc, u8 *stmt);

// ---- Invocations, RUN, CALL, PASS ----

bool bld_invoc(sc_blk *sc, u8 type, const char *ap, const char *name, u8 kind, u8 yes_no, u8 fail, u32 number);
bool bld_run(sc_blk *sc, u8 opt, u8 yes_no, u8 fail, u32 len);
bool bld_call(sc_blk *sc, u8 opt, u8 yes_no, u8 fail, u32 len);
// PASS from the 32 bytes behind its head (offsets +4 to +35) and the IRA
// index of the passed data.
bool bld_pass(sc_blk *sc, const u8 *blk, u32 ira);
bool cmpl_proc(sc_blk *sc, u8 *stmt);
bool cmpl_run(sc_blk *sc, u8 *stmt);
bool cmpl_call(sc_blk *sc, u8 *stmt);
bool cmpl_pass(sc_blk *sc, u8 *stmt);

// The depth of the COPY statements being compiled; labels are placed only
// at the end of an event point outside them.
extern u16 copy_level;

// ---- IF, AND and OR ----

// The comparison of the two compiled operands (in registers 1 and 2) for
// the verb (IF 38, AND 3, OR 52); with tail 0 the rest of the longer alpha
// operand is not compared. False when the types cannot be compared
// (sc->msg 102400 for dates without a common component).
bool bld_if_and_or(sc_blk *sc, const u8 *c1, const u8 *c2, u8 oper, u16 verb, u8 tail);
bool cmpl_if_and_or(sc_blk *sc, u8 *stmt);
bool bld_cnv_pd(sc_blk *sc, u8 sign, u8 reg, u8 len);
bool bld_comp_xpnd_fix_fix(sc_blk *sc, u8 dec1, u8 dec2, u16 len1, u16 len2);
bool bld_comp_xpnd_var_var(sc_blk *sc, u16 len1, u16 len2);
// Operand 2 is the work variable.
bool bld_comp_xpnd_var_fix(sc_blk *sc, u16 var_len, u16 fix_len, u8 fix_dec);
// Operand 1 is the work variable.
bool bld_comp_xpnd_fix_var(sc_blk *sc, u16 var_len, u16 fix_len, u8 fix_dec);

// ---- Messages ----

// MSG_CNST (field 0) or MSG_TMP (field 1) with the verb's class, or the
// refresh instruction for REFRESH; where holds the constant number or the
// field's IRA index. False for a verb that is none of the five.
bool bld_msg(sc_blk *sc, const u32 *where, u16 len, u16 verb, u8 field);
bool cmpl_msg(sc_blk *sc, u8 *stmt);

// ---- COPY, VERIFY, PRINT ----

// COPY with 101180 as its message (quiet when the message number field
// holds kQuiet: external subroutines report on their GOSUB).
bool cmpl_copy(sc_blk *sc, u8 *stmt);
bool cmpl_copy_guts(sc_blk *sc, u8 *stmt, u8 quiet);
// COPY (+8 the process type), the included statements when compile is
// set, the COPY statement's own branch, END_COPY.
bool bld_copy(sc_blk *sc, u8 compile, u8 type, u8 *stmt);
bool cmpl_vfy(sc_blk *sc, u8 *stmt);
// One generated range test of VERIFY into the scratch statement (value
// null: the final OR against blank); counter counts the tests made.
bool bld_dd_if(sc_blk *sc, u8 *scratch, const char *value, u8 oper, u32 *counter);
bool bld_vfy(sc_blk *sc, const u8 *celem, u8 fail, const char *ap, u8 ranges);
bool cmpl_print(sc_blk *sc, u8 *stmt);
bool bld_print(sc_blk *sc, const u8 *celem);
