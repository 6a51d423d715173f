// RUN's command building and the packed-number text of its parameters.
#pragma once

#include <string>
#include <vector>

#include "core/base.h"
#include "interp/ii_call.h"
#include "wm/wm.h"

namespace velt {

// The text of a packed value of len bytes with dec decimal places (dec < 0:
// that many zeros appended): leading zeros dropped, "-" in front of a
// negative value, "0" for nothing but zeros.
std::string ptos(const u8 *pd, u32 len, i32 dec);
// Appends the text of parameter k (1 to count) of the records; nothing for
// another k.
void stuff_param(u32 k, std::string *out, const ii_passed *recs, u32 count);
// Expands the "$" reference at in (before end) into out: the characters it
// took. *last is the last parameter a number named.
u32 subs_param(std::string *out, const char *in, const char *end, const ii_passed *recs, u32 count, u32 *last);
// The text s (n characters) with every reference expanded, "\$" a dollar
// sign, the paragraph mark dropped; false past 511 characters.
bool run_expand(const char *s, u32 n, const ii_passed *recs, u32 count, u32 *last, std::string *out);
// The program's words from the command: split first, each word expanded
// after ("$*" alone one word per parameter); *wait for /W. False when the
// command has no program, does not split or its expansion passes 511
// characters.
bool run_command(const char *s, u32 n, const ii_passed *recs, u32 count, std::vector<std::string> *words, bool *wait);

// The terminal's suspend and resume around a program (tests replace them).
inline void (*ii_suspend_fn)() = wm_suspend;
inline void (*ii_resume_fn)() = wm_resume;

}  // namespace velt
