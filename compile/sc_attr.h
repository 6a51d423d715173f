// The attribute statements: GETATTR, PUTATTR, DELATTR and MOVEATTR on one
// attribute of a file's current record, and GETATTRS, PUTATTRS and
// DELATTRS, which do the single statement for every field of a second
// file, each attribute named after its field.
//
// An attribute is kept outside the record, under {file name, the record's
// primary key value (blank-padded to 128 bytes), attribute name}; the
// primary key is loaded into register 2 from the file's record area, the
// field operand into register 1.
#pragma once

#include "compile/sc.h"
#include "core/base.h"

// Attribute names are 14 characters; a primary key longer than 128 bytes
// does not fit the attribute's key.
inline constexpr u32 kAttrNameLen = 14;
inline constexpr u32 kAttrKeyMax = 128;

// Verb-table routines.
bool cmpl_getprop(sc_blk *sc, u8 *stmt);
bool cmpl_putprop(sc_blk *sc, u8 *stmt);
bool cmpl_delprop(sc_blk *sc, u8 *stmt);
bool cmpl_moveprop(sc_blk *sc, u8 *stmt);
bool cmpl_getprec(sc_blk *sc, u8 *stmt);
bool cmpl_putprec(sc_blk *sc, u8 *stmt);
bool cmpl_delprec(sc_blk *sc, u8 *stmt);

// GETPROP and PUTPROP (240 bytes, with the conversion block of the field
// built for the file's application); DELPROP and MOVEPROP (36 bytes). The
// application id and file name come from the CFI record.
bool bld_getprop(sc_blk *sc, const u8 *cfi, const char *name, const u8 *celem, u32 key_len);
bool bld_putprop(sc_blk *sc, const u8 *cfi, const char *name, const u8 *celem, u32 key_len);
bool bld_delprop(sc_blk *sc, const u8 *cfi, const char *name, u32 key_len);
bool bld_moveprop(sc_blk *sc, const u8 *cfi, const char *name, u32 key_len);
