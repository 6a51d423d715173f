// The count of memory-file record moves, for what keeps a record's address.
#pragma once

#include "core/base.h"

// Raised whenever a memory file's record image may have moved or gone (a
// record rewritten into a new image or deleted, the file emptied): what
// keeps an address MADDR gave checks it against this first. A file's
// records live from its create to its emptying, so the pools a free of
// the file's identity destroys hold none.
inline u32 mm_rec_moves = 0;
