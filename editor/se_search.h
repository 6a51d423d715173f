// Search and replace over the rendered statement lines of an editing run:
// OPTION 4 finds a text from the cursor on, OPTION 5 replaces it inside the
// operands, one occurrence after the other or all at once.
//
// Invariants of one search call:
//   1. The search position only moves forward: each step looks from one
//      column after the last match (or from column 1 of a later line), and
//      a match that cannot be replaced is passed over like a skipped one,
//      so that replacing every occurrence always comes to an end.
//   2. A replaced line is judged by the parser again; a line the user gives
//      up keeps its statement byte for byte and is not stamped.
//   3. On leaving, the option line is the one the call found (the menu, or
//      the prompt of the range being marked).
#pragma once

#include <string>

#include "core/base.h"
#include "editor/se.h"

// OPTION 4 (replace false) and OPTION 5 (true) from the cursor: 0 when the
// call ended with CANCEL or END, else 1.
u16 search(se_ctx *ctx, bool replace);

// The dialogs' texts, their input fields at columns 31 (search) and 8 and
// 48 (replace).
inline constexpr char kSeSearchFor[] =
    "                   Search For                                                   ";
inline constexpr char kSeOldNew[] = " OLD =                                   NEW =                                  ";

inline constexpr u16 kNotSubStr = 0xFFFF;
// The 1-based position of the first occurrence of the pattern lying wholly
// within the text, or kNotSubStr.
u16 is_sub_str(const char *text, u16 text_len, const char *pattern, u16 pattern_len);

// The replacement of old_len characters at the 1-based match column of the
// rendered line in by new_len characters of repl_text, built into out (the
// line with the statement's condition and verb put back): 1, or 0 when the
// match lies in no operand element of the line's verb.
u16 chk_replace(se_ctx *ctx, char *out, const char *in, u16 len, se_line *line, u16 match, u16 old_len, u16 new_len);

// Sets (on) or clears the attribute bits in every characteristic of the
// file (from the second one on for the context line's window) and applies
// each to the window's current image with only those bits: 1.
u16 upd_chr(se_ctx *ctx, reg *window, arb *chrs, u32 bits, bool on);

namespace velt {

// The length of the pattern a search or new text of size characters
// stands for: up to its last non-blank character, an underline ending it
// dropped (a trailing blank made visible); an all-blank text is one blank.
u16 se_pattern_len(const char *text, u16 size);

// The inside of chk_replace over one element group (ended by a row of type
// 0): in the operand area from line column 16 on, the element holding the
// old text takes the new one, its rest shifted and cut at its end or
// blank-filled; out already holds the line. False when no shown element
// holds the whole old text.
bool se_replace_in(const xme_row *rows, char *out, const char *in, u16 len, u16 match, u16 old_len,
                   const char *new_text, u16 new_len);

// The option line as it stands, and put back: texts and video.
struct se_prompt {
  std::string text1, text2;
  bool inverse = false;
};
se_prompt se_prompt_keep(se_ctx *ctx);
void se_prompt_restore(se_ctx *ctx, const se_prompt &p);

}  // namespace velt
