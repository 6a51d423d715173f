// Files refused as damaged: the note a driver leaves of the data file whose
// open it refused, for those who name the file (the start-up, the login),
// and the check of a file whose keys reach no record against its data.
#pragma once

#include "core/base.h"

struct arb;

namespace velt {

// The data file that a driver last refused to open because it is damaged,
// with the status the open failed with: a driver notes it (null clears the
// note) at each open of a physical file, so that the note names the file
// of the last open that failed so. fms_damaged gives the path, or null
// when there is none, and the status through status unless it is null.
void fms_note_damaged(const char *path, u32 status);
const char *fms_damaged(u32 *status);

// Files a driver mended as it opened them (a data file whose index was
// built again from it): each noted once, by its path. The run says so
// without stopping: the next show's message line says that files were
// mended (fms_mend_notice), and their names go to standard error once the
// screen is given back (fms_tell_mended, which the window manager's finish
// calls; the rest at the program's end).
void fms_note_mended(const char *path);
// The message line's text when files were mended since the last time it
// was given; null otherwise.
const char *fms_mend_notice();
inline constexpr const char *kMendNotice = "Damaged files were mended: their names go to standard error at the end";
// Writes the names of the mended files not told yet to standard error.
void fms_tell_mended();

// A file whose key scan found no record, checked against its data (an
// index that is not the data's own shows none of the data's records): 0
// when the data holds no record either; otherwise the status that refuses
// the file, noted as damaged (fms_note_damaged). Set by the native driver,
// which answers 0 for another driver's file; unset, the key scan stands.
inline u32 (*fm_no_rec_check_point)(arb *a) = nullptr;

// Whether a file that holds no record held records once: its data keeps
// records that were deleted. Set by the native driver; false for another
// driver's file, and while unset.
inline bool (*fm_held_recs_point)(arb *a) = nullptr;

}  // namespace velt
