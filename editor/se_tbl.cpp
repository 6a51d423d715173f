// The statement element table and the spellings of the language.
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se.h"

namespace {

// Flag letters for the rows below. The round trip test takes a row without kEfReq as one that may
// stay blank. Y, N and ONE stand only beside D, in rows of yes/no or single digit elements.
constexpr u16 R = kEfReq, D = kEfDflt, Y = kEfYes, N = kEfNo, ONE = kEfDigit1;

// One row: type, column, shown width, offset, stored length, flags.
#define ROW(t, c, w, o, l, f) \
  { o, c, l, w, t, f }
// Ends a group. It can't be taken for an element, because table_sound() demands a type other than
// 0 in each real row.
#define Z \
  { 0, 0, 0, 0, 0, 0 }

// The layouts, one macro each; an operand's reference: occurrence,
// application, field.
#define REF1(fa, ff) ROW(kEtOcc, 27, 3, 0, 4, 0), ROW(kEtAppl, 0, 3, 4, 3, fa), ROW(kEtField, 4, 22, 7, 23, ff)
// The second reference has the same shape as REF1, 30 bytes further on in the record and 34
// columns further right on the line. Together they fill bytes 0 to 59, so an operand shown between
// them has to be stored from byte 60 on. In both, the occurrence is stored first but shown last.
#define REF2(fa, ff) ROW(kEtOcc, 61, 3, 30, 4, 0), ROW(kEtAppl, 34, 3, 34, 3, fa), ROW(kEtField, 38, 22, 37, 23, ff)
// Takes 11 bytes, 3 for the application and 8 for the file, so the next operand of a layout that
// opens with it starts at offset 11 or later. On the line, column 3 stays free between the two.
#define AFILE ROW(kEtAppl, 0, 3, 0, 3, R | D), ROW(kEtFile, 4, 8, 3, 8, R)
#define AFILE_D ROW(kEtAppl, 0, 3, 0, 3, D), ROW(kEtFile, 4, 8, 3, 8, R)

#define E1 ROW(kEtText, 0, 64, 0, 64, 0)
// The stored lengths 3 + 30 + 1 + 1 + 1 + 28 add up to the 64 bytes of the operand area. The
// invocation is one byte in the record but ten columns on the line, the width to which
// load_drl_spellings() fills the words of kInvocs.
#define E2                                                                                         \
  ROW(kEtAppl, 0, 3, 0, 3, D), ROW(kEtProc, 4, 30, 3, 30, 0), ROW(kEtInvoc, 37, 10, 33, 1, R | D), \
      ROW(kEtYesNo, 55, 1, 34, 1, R | D | N), ROW(kEtFail, 63, 1, 35, 1, R | D), ROW(kEtHidden, 0, 19, 36, 28, 0)
// The relation is shown at columns 31 and 32, between the two references, but stored at byte 60
// behind them both. Row order follows the record, not the line.
#define E3 REF1(R | D, R), REF2(D, 0), ROW(kEtRel, 31, 2, 60, 1, R), ROW(kEtHidden, 0, 6, 61, 3, 0)
#define E4 REF1(R | D, R), REF2(D, 0), ROW(kEtDigit, 31, 1, 60, 1, R | D | ONE), ROW(kEtHidden, 0, 6, 61, 3, 0)
#define E5 REF1(D, 0), ROW(kEtAppear, 48, 3, 30, 4, 0), ROW(kEtHidden, 0, 33, 34, 30, 0)
#define E6 REF1(R | D, R), ROW(kEtAppear, 48, 3, 30, 4, 0), ROW(kEtHidden, 0, 33, 34, 30, 0)
// The second reference can't use REF2 here: it starts at byte 12, straight after the file's 11
// bytes and the one byte at 11, and its columns begin at 16 instead of 34.
#define E7                                                                                            \
  AFILE, ROW(kEtRel78, 13, 2, 11, 1, R), ROW(kEtOcc, 43, 3, 12, 4, 0), ROW(kEtAppl, 16, 3, 16, 3, D), \
      ROW(kEtField, 20, 22, 19, 23, 0), ROW(kEtHidden, 0, 23, 42, 22, 0)
// Four values of 4 bytes each fill bytes 0 to 15. The template of verb 7 puts its words into the
// columns left between them: "=" at 3, "TO" at 9 and "STEP" at 17.
#define E8                                                                                \
  ROW(kEtWork, 0, 2, 0, 4, R), ROW(kEtLoop, 5, 3, 4, 4, R), ROW(kEtLoop, 12, 3, 8, 4, R), \
      ROW(kEtLoop, 22, 3, 12, 4, R | D), ROW(kEtHidden, 0, 53, 16, 48, 0)
#define E9 AFILE, ROW(kEtHold, 19, 1, 11, 1, R | D), ROW(kEtField, 42, 22, 12, 23, 0), ROW(kEtHidden, 0, 30, 35, 29, 0)
#define E10 ROW(kEtWork, 0, 2, 0, 4, R), ROW(kEtText, 5, 59, 4, 59, R), ROW(kEtHidden, 0, 3, 63, 1, 0)
#define E11                                                                                   \
  REF1(D, 0), ROW(kEtYesNo, 41, 1, 30, 1, R | D | N), ROW(kEtYesNo, 49, 1, 31, 1, R | D | N), \
      ROW(kEtFail, 57, 1, 32, 1, R | D), ROW(kEtHidden, 0, 33, 33, 31, 0)
#define E12 AFILE, ROW(kEtYesNo, 29, 1, 11, 1, R | D | Y), ROW(kEtHidden, 0, 52, 12, 52, 0)
#define E13 REF1(R | D, R), REF2(D, R), ROW(kEtHidden, 0, 8, 60, 4, 0)
#define E14 REF1(R | D, R), REF2(R | D, R), ROW(kEtHidden, 0, 8, 60, 4, 0)
#define E15 REF1(R | D, R), REF2(D, 0), ROW(kEtHidden, 0, 8, 60, 4, 0)
#define E16 REF1(R | D, R), REF2(D, R), ROW(kEtOper, 31, 1, 60, 1, R), ROW(kEtHidden, 0, 7, 61, 3, 0)
#define E17 REF1(R | D, R), REF2(D, R), ROW(kEtDigit18, 31, 1, 60, 1, R), ROW(kEtHidden, 0, 7, 62, 2, 0)
#define E18 REF1(R | D, R), REF2(D, 0), ROW(kEtNameLen, 31, 1, 60, 1, R | D), ROW(kEtHidden, 0, 7, 61, 3, 0)
#define E19 ROW(kEtAppl, 0, 3, 0, 3, R | D), ROW(kEtProc, 4, 30, 3, 30, R), ROW(kEtHidden, 0, 31, 33, 31, 0)
#define E20 ROW(kEtAppl, 0, 3, 0, 3, 0), ROW(kEtProc, 4, 30, 3, 30, R), ROW(kEtHidden, 0, 31, 33, 31, 0)
#define E21 \
  AFILE, ROW(kEtYesNo, 21, 1, 11, 1, R | D | Y), ROW(kEtFail, 29, 1, 12, 1, R | D), ROW(kEtHidden, 0, 51, 13, 51, 0)
#define E22 AFILE, ROW(kEtHidden, 0, 53, 11, 53, 0)
#define E23 ROW(kEtHidden, 0, 64, 0, 64, 0)
#define E24 ROW(kEtWork, 0, 2, 0, 4, R), ROW(kEtHidden, 0, 62, 4, 60, 0)
#define E25 ROW(kEtText, 0, 30, 0, 30, R), ROW(kEtHidden, 0, 34, 30, 34, 0)
#define E26 ROW(kEtText, 0, 30, 0, 30, 0), ROW(kEtHidden, 0, 34, 30, 34, 0)
#define E27 AFILE, ROW(kEtFail, 29, 1, 11, 1, R | D), ROW(kEtHidden, 0, 52, 12, 52, 0)
#define E28 ROW(kEtYesNo, 8, 1, 0, 1, R | D | Y), ROW(kEtHidden, 0, 63, 1, 63, 0)
#define E29                                                                               \
  REF1(D, R), ROW(kEtPassArea, 31, 14, 30, 1, R), ROW(kEtYesNo, 55, 1, 31, 1, R | D | N), \
      ROW(kEtHidden, 0, 21, 32, 32, 0)
#define E30                                                                                   \
  REF1(R | D, R), ROW(kEtPassArea, 31, 14, 30, 1, R), ROW(kEtYesNo, 55, 1, 31, 1, R | D | N), \
      ROW(kEtHidden, 0, 21, 32, 32, 0)
#define E31                                                                                                          \
  REF1(R | D, R), ROW(kEtNumber, 34, 3, 30, 4, R), ROW(kEtNumber, 43, 3, 34, 4, R), ROW(kEtNumber, 55, 3, 38, 4, R), \
      ROW(kEtHidden, 0, 27, 42, 22, 0)
// E9 with a fail code added at byte 12. That moves the field from byte 12 to byte 13, so a record
// stored under one of the two layouts can't be read under the other, although the columns they
// have in common agree.
#define E32                                                                                                      \
  AFILE, ROW(kEtHold, 19, 1, 11, 1, R | D), ROW(kEtFail, 29, 1, 12, 1, R | D), ROW(kEtField, 42, 22, 13, 23, 0), \
      ROW(kEtHidden, 0, 29, 36, 28, 0)
// The area is one byte in the record and 14 columns on the line, just enough for "DEFAULT RECORD",
// the longest built-in word in kAreas.
#define E33 REF1(R | D, R), ROW(kEtArea, 31, 14, 30, 1, R), ROW(kEtHidden, 0, 23, 31, 33, 0)
#define E34 REF1(0, 0), ROW(kEtHidden, 0, 36, 30, 34, 0)
#define E35                                                                              \
  REF1(D, 0), ROW(kEtYesNo, 49, 1, 30, 1, R | D | N), ROW(kEtFail, 57, 1, 31, 1, R | D), \
      ROW(kEtHidden, 0, 34, 32, 32, 0)
#define E36 AFILE, ROW(kEtField, 42, 22, 11, 23, 0), ROW(kEtHidden, 0, 31, 34, 30, 0)
#define E37 REF1(R | D, R), ROW(kEtHidden, 0, 36, 30, 34, 0)
// Record order and line order differ most here: the five-character number at column 0 is stored at
// byte 46, after the field. Code that walks the rows mustn't expect the columns to rise.
#define E38                                                                                         \
  ROW(kEtNumber, 9, 3, 0, 4, R), ROW(kEtNumber, 17, 3, 4, 4, R), ROW(kEtFromInto, 21, 4, 8, 4, R),  \
      ROW(kEtNumber, 26, 3, 12, 4, R), ROW(kEtOcc, 61, 3, 16, 4, 0), ROW(kEtAppl, 34, 3, 20, 3, D), \
      ROW(kEtField, 38, 22, 23, 23, 0), ROW(kEtNum5, 0, 5, 46, 5, R), ROW(kEtHidden, 0, 18, 51, 13, 0)
#define E39 ROW(kEtText, 0, 30, 0, 30, 0), REF2(0, 0), ROW(kEtHidden, 0, 6, 60, 4, 0)
// The hidden part lies after the text, never over it.
#define E40 ROW(kEtText, 0, 50, 0, 50, 0), ROW(kEtHidden, 0, 14, 50, 14, 0)
// The 14 columns of the area begin at 36, not at 31 as in E29 and E30, because the template of
// verb 96 has the word TYPE at columns 31 to 34.
#define E41                                                                              \
  REF1(R | D, R), ROW(kEtPassArea, 36, 14, 30, 1, R), ROW(kEtFail, 56, 1, 31, 1, R | D), \
      ROW(kEtHidden, 0, 35, 32, 30, 0)
#define E42                                                                                                      \
  REF1(R | D, R), ROW(kEtAppl, 34, 3, 30, 3, D), ROW(kEtFile, 38, 8, 33, 8, R), ROW(kEtText, 47, 14, 41, 14, R), \
      ROW(kEtHidden, 61, 3, 55, 9, 0)
// The hidden parts of PUTATTR and MOVEATTR lie after the field (58-63).
#define E43                                                                                              \
  AFILE_D, ROW(kEtText, 13, 14, 11, 14, R), ROW(kEtOcc, 61, 3, 28, 4, 0), ROW(kEtAppl, 34, 3, 32, 3, D), \
      ROW(kEtField, 38, 22, 35, 23, 0), ROW(kEtHidden, 0, 0, 58, 6, 0)
#define E44 AFILE_D, ROW(kEtText, 13, 14, 11, 14, R), ROW(kEtHidden, 34, 0, 28, 7, 0)
#define E45                                                                                               \
  AFILE_D, ROW(kEtOcc, 61, 3, 28, 4, 0), ROW(kEtAppl, 34, 3, 32, 3, D), ROW(kEtField, 38, 22, 35, 23, 0), \
      ROW(kEtHidden, 0, 0, 58, 6, 0)
// The second file is stored right after the first, bytes 11 to 21, but shown from column 34, where
// other layouts show their second application.
#define E46 AFILE_D, ROW(kEtAppl, 34, 3, 11, 3, D), ROW(kEtFile, 38, 8, 14, 8, R)

// The groups in verb order, after a first group that belongs to no verb.
constexpr xme_row xme_stmt[] = {
    Z,   E1, Z,   E1, Z,   E2, Z,   E3, Z,   E4, Z,   E5, Z,   E7, Z,   E8, Z,   E9, Z,   E5, Z,  // 0-9
    E5,  Z,  E5,  Z,  E10, Z,  E11, Z,  E1,  Z,  E12, Z,  E13, Z,  E14, Z,  E14, Z,  E14, Z,      // 10-19
    E16, Z,  E19, Z,  E21, Z,  E17, Z,  E17, Z,  E6,  Z,  E22, Z,  E5,  Z,  E5,  Z,  E23, Z,      // 20-29
    E7,  Z,  E24, Z,  E23, Z,  E22, Z,  E1,  Z,  E23, Z,  E20, Z,  E25, Z,  E3,  Z,  E27, Z,      // 30-39
    E2,  Z,  E5,  Z,  E25, Z,  E28, Z,  E2,  Z,  E1,  Z,  E5,  Z,  E1,  Z,  E5,  Z,  E5,  Z,      // 40-49
    E5,  Z,  E21, Z,  E3,  Z,  E2,  Z,  E26, Z,  E29, Z,  E5,  Z,  E31, Z,  E2,  Z,  E32, Z,      // 50-59
    E32, Z,  E30, Z,  E33, Z,  E34, Z,  E27, Z,  E35, Z,  E14, Z,  E27, Z,  E36, Z,  E15, Z,      // 60-69
    E37, Z,  E18, Z,  E18, Z,  E38, Z,  E13, Z,  E33, Z,  E2,  Z,  E39, Z,  E16, Z,  E1,  Z,      // 70-79
    E23, Z,  E5,  Z,  E6,  Z,  E1,  Z,  E27, Z,  E23, Z,  E40, Z,  E2,  Z,  E2,  Z,  E2,  Z,      // 80-89
    E2,  Z,  E2,  Z,  E5,  Z,  E5,  Z,  E5,  Z,  E5,  Z,  E41, Z,  E42, Z,  E43, Z,  E44, Z,      // 90-99
    E45, Z,  E46, Z,  E46, Z,  E46, Z,  E1,  Z,                                                   // 100-104
};

// All six values must be 0. A row that merely starts at offset 0 and column 0, as many do, still
// has a type and is no end mark.
constexpr bool zero_row(const xme_row &r) {
  return r.offset == 0 && r.column == 0 && r.len == 0 && r.width == 0 && r.type == 0 && r.flags == 0;
}

// Every group: at most kMaxElems rows, inside the operand area.
constexpr bool table_sound() {
  // Starts at 1 to step over the end mark of the empty first group.
  size_t i = 1, groups = 0;
  while (i < std::size(xme_stmt)) {
    size_t n = 0;
    // There is no bound check on purpose-built rows here: the function runs at compile time, where
    // a read past the end of the array is an error, so a table without its last end mark doesn't
    // build.
    for (; !zero_row(xme_stmt[i]); ++i, ++n) {
      const xme_row &r = xme_stmt[i];
      // Ends may touch 64 but not pass it: REF2's occurrence has 61 + 3 = 64 columns and passes.
      // Rows that overlap each other are not noticed, so a new layout has to be checked by hand
      // for that.
      if (r.offset + r.len > 64 || r.column + r.width > 64 || r.type == 0 || r.type > kEtHidden) return false;
    }
    // Two end marks in a row give n == 0 and are refused. Otherwise every later verb would get its
    // neighbour's layout.
    if (n == 0 || n > kMaxElems) return false;
    ++i;
    ++groups;
  }
  // se_init() steps through kVerbs groups without looking for the end of the table, so it relies
  // on this count.
  return groups == kVerbs;
}
static_assert(table_sound(), "the element table has one sound group per verb");

#undef ROW
#undef Z

// The language whose texts are in the tables now, three characters without an end mark. Zeros mean
// that none is remembered, which makes the next call with a selection load its texts.
char loaded_lang[3] = {0, 0, 0};

// A template is the fixed text between the operands of a line. Its positions are operand columns:
// in verb 59's text HOLD covers columns 14 to 17, and E32 shows the hold value at 19. A changed
// text or layout has to keep the two in step.
struct owned_tpl {
  u16 verb;
  u32 number;  // 0: the built-in text is kept
  const char *text;
  // The longest list, that of verb 5, has 18 verbs and the end mark, so the array is full. One
  // more verb there needs a larger array. The end mark must be present, since the entries behind
  // it are 0, which is a verb too.
  u16 shares[19];  // verbs that share it, ended by 0xFFFF
};
constexpr u16 X = 0xFFFF;
// The CALC and CNV BIN templates are different texts that would both read
// message 0: they keep their built-in text.
const owned_tpl kTemplates[] = {
    {7, 106090, "   =     TO      STEP", {X}},
    {8, 106100, "              HOLD                KEY IS", {60, X}},
    {59, 106110, "              HOLD      FAIL      KEY IS", {X}},
    {68, 106120, "                                  KEY IS", {X}},
    {5,
     106130,
     "                               (AT APPEARANCE #    )",
     {9, 10, 11, 25, 27, 28, 41, 46, 48, 49, 50, 56, 81, 82, 92, 93, 94, 95, X}},
    {12, 0, "   =", {X}},
    {16, 0, "                               =", {18, 66, 69, 74, 97, 98, 101, 102, X}},
    {44,
     106140,
     "                                                  END?    FAIL",
     {2, 40, 53, 58, 76, 87, 88, 89, 90, 91, X}},
    {13, 106150, "                               RESIDENT?    END?    FAIL", {X}},
    {65, 106160, "                                            END?    FAIL", {X}},
    {15, 106170, "              PHYSICAL?", {X}},
    {43, 106180, "SYSTEM?", {X}},
    {96, 106190, "                               TYPE               FAIL", {X}},
    {55, 106200, "                                                SHARE?", {X}},
    {61, 106210, "                                                  FAIL", {X}},
    {73, 106220, "      AT     FOR              OF", {X}},
    {57, 106230, "                               AT     ROWS     COLUMNS", {X}},
    {84, 106240, "                        FAIL", {39, 64, 67, X}},
    {22, 106250, "              SHARE?    FAIL", {51, X}},
};

struct word {
  u32 index;
  u32 number;
  const char *text;
};
// Listed by message number, not by index: 106040 belongs to index 3 and 106060 to index 6. Index 0
// has no word, so area_spell_tbl[0] stays null.
const word kAreas[] = {{1, 106000, "FIELD"},         {2, 106010, "FILE"},   {4, 106020, "STORE RECORD"},
                       {5, 106030, "STORE FIELD"},   {3, 106040, "RECORD"}, {7, 106050, "DEFAULT FIELD"},
                       {6, 106060, "DEFAULT RECORD"}};
const word kTemps[] = {{1, 106070, "FROM"}, {2, 106080, "INTO"}};
const word kInvocs[] = {{0, 106260, "SUBPROCESS"}, {1, 106270, "RELATED"}, {2, 106280, "DETACHED"}};

// Built-in spellings, 8 characters each, blank filled and without an end mark. They don't follow
// the language: after a change opcode_tbl[2] may read AKTIONEN while this table still says ACTION.
char verb_spell_tbl[kVerbs][8];

}  // namespace

mm_pool_rec *se_pool = nullptr;

const xme_row *xme_stmt_desc[kVerbs];
char *area_spell_tbl[8];
char *temp_spell_tbl[3];
char *invoc_spell_tbl[3];
// Null for a verb without a template, such as verb 3. Several entries may hold the same pointer,
// and the text belongs to the entry of the verb named first in its kTemplates row.
char *drl_spell_tbl[kVerbs];

// Puts one text into table[index] and frees the one it replaces. The language's message wins;
// number 0, or a message that isn't found, leaves the built-in text. With len 0 the copy ends in a
// zero byte, otherwise it is exactly len characters, blank filled, and has to be read by length.
void load_spell(char **table, u32 index, u32 number, u32 len, const char *builtin) {
  char buf[80];
  const char *text = builtin;
  if (number != 0 && la_get_str(buf, sizeof buf, number) != nullptr) text = buf;
  // The slot must own its text. Called for a verb that only shares a template, this would free the
  // owner's copy, and the owner's next load would free it again.
  if (table[index] != nullptr) mm_free(table[index]);
  table[index] = nullptr;
  if (len == 0) {
    const u32 n = static_cast<u32>(std::strlen(text));
    char *t = static_cast<char *>(MM_ALLOC(se_pool, n + 1));
    std::memcpy(t, text, n + 1);
    table[index] = t;
  } else {
    char *t = static_cast<char *>(MM_ALLOC(se_pool, len));
    ut_cpy_fill(t, text, len);
    table[index] = t;
  }
}

void load_drl_spellings() {
  // The current language: the top selection, whose MESSAGE file the texts
  // come from.
  // Before any selection the built-in texts are loaded and no language is
  // remembered, so that the first call after one loads its texts.
  static constexpr char kNone[3] = {0, 0, 0};
  const char *lang = la_top != nullptr ? la_top->lang : kNone;
  // Without a selection there is no early return, so the built-in texts are loaded again on each
  // such call.
  if (la_top != nullptr && std::memcmp(lang, loaded_lang, 3) == 0) return;
  std::memcpy(loaded_lang, lang, 3);
  // The verbs themselves are opcode_tbl's, loaded with each language
  // selection.
  for (const word &w : kAreas) load_spell(area_spell_tbl, w.index, w.number, 0, w.text);
  for (const word &w : kTemps) load_spell(temp_spell_tbl, w.index, w.number, 0, w.text);
  // The invocation words get a fixed length of 10, unlike the other words, which end in a zero
  // byte.
  for (const word &w : kInvocs) load_spell(invoc_spell_tbl, w.index, w.number, 10, w.text);
  for (const owned_tpl &t : kTemplates) load_spell(drl_spell_tbl, t.verb, t.number, 0, t.text);
  // Runs after all owners are loaded, because load_spell() has just freed the texts the sharing
  // entries still point to. No verb in a shares list may have a row of its own in kTemplates: this
  // loop would overwrite its pointer and the next load would free the shared text.
  for (const owned_tpl &t : kTemplates)
    for (const u16 *s = t.shares; *s != X; ++s) drl_spell_tbl[*s] = drl_spell_tbl[t.verb];
}

const char *se_get_verb_spell(u16 verb) { return verb < kVerbs ? verb_spell_tbl[verb] : nullptr; }

void se_init() {
  size_t i = 0;
  while (!zero_row(xme_stmt[i])) ++i;
  // Row 0 is already an end mark, so the walk above stops at once and i becomes 1, the first row
  // of verb 0.
  ++i;
  for (u16 v = 0; v < kVerbs; ++v) {
    xme_stmt_desc[v] = &xme_stmt[i];
    while (!zero_row(xme_stmt[i])) ++i;
    ++i;
  }
  for (u16 v = 0; v < kVerbs; ++v) ut_cpy_fill(verb_spell_tbl[v], velt::kVerbSpell[v], 8);
  // Created once and kept, so se_init() can be called again, as the test fixture does for each
  // test.
  if (se_pool == nullptr) se_pool = mm_create_pool(" SEPOOL    ", com->base_scope);
  // Forgets the language, so that the next line loads the texts even if the selection is the one
  // loaded before.
  std::memset(loaded_lang, 0, 3);
  load_drl_spellings();
  SET_BLANK(&se_scan, sizeof se_scan);
  // Has to follow the blanking, which would otherwise leave a blank, not 0, in the flag.
  se_scan.active = 0;
  velt::se_register();
}
