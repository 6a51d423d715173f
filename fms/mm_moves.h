// The count of memory-file record moves, for what keeps a record's address.
#pragma once

#include "core/base.h"

// Raised whenever a memory file's record may have moved or gone (the
// record rewritten or deleted, the file emptied or freed): what keeps an
// address MADDR gave checks it against this first.
inline u32 mm_rec_moves = 0;
