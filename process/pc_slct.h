// The pieces of the child-constraint compile that its tests call.
#pragma once

#include "core/base.h"
#include "fms/fms.h"
#include "process/em.h"

// The offset of occurrence occ (0 counts as 1) of a field at base.
u16 INDEX(u16 base, u16 occ, u16 len);
// True when the SELECT record belongs to another child than the current
// frame, image and child (any may be null).
bool NEW_CHLD(const u8 *d, const u8 *cfrm, const u8 *cimg, const u8 *cchld);
// Stores the n entries of the working file as the child's constraint
// arrays and fills its CCHLD fields; nothing when n is 0.
void attach_cns(em *m, u8 *cchld, u32 n, arb *t, const char *ap, u32 ano);
