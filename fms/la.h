// Messages and languages, the token cache and the keyboard option names.
//
// Every text the engine shows is a numbered message of the MESSAGE file of
// the selected language (application 0LA, version = the language id). The
// message layer keeps a stack of language selections by scope level,
// translates a number into its text with the WARNING or ERROR word in front,
// substitutes ~1 to ~9, keeps per-process message lists (memory files),
// loads the language words of the common area and records soft system
// errors. The token cache keeps every token list the run needed in two
// memory files, "CV"/"TG" (groups) and "CV"/"TI" (values).
//
// These routines read files through the file manager, which is built on the
// core and the conversions; so they live here, above fms/, and give their
// services to core/ and types/ through the registration points that
// la_register() fills.
//
// MESSAGE record (variable length, at most 508 bytes; key: number):
//   offset 0  i32  message number
//   offset 4  i32  class: 1 warning, 2 and 3 error, other values no prefix
//   offset 8       text, at most 500 characters; its length is the record's
//                  length less 8
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "types/cnv.h"

inline constexpr u16 kMsgRecLen = 508;
inline constexpr u16 kMsgTextMax = 500;

// Messages this layer uses itself.
inline constexpr u32 kMsgPrompt = 300090;      // the message window's prompt line
inline constexpr u32 kMsgLastSysErr = 200650;  // the last soft system error

// One language selection; the top entry is the current language.
struct la_lang {
  char lang[3];
  arb *msg_arb;  // the open MESSAGE file
  u32 scope;
  la_lang *prev;
};

extern la_lang *la_top;
extern mm_pool_rec *la_pool;
// The translated spellings of the statement verbs, exactly 8 characters
// each, blank-padded, no terminator.
inline constexpr u32 kVerbs = 105;
extern char opcode_tbl[kVerbs][8];

namespace velt {
// The built-in spellings of the statement verbs, by verb number: the one
// list the statement compiler, the editor and the transfer read.
// Messages 105000 + 10 x N replace the first 100 of them in opcode_tbl.
inline constexpr const char *kVerbSpell[kVerbs] = {
    "*",        "**",       "ACTION",   "AND",      "APPEND",   "AT FIELD", "BEG AT",   "BEG LOOP", "BEG READ",
    "BLANK",    "BLINK",    "BRIGHT",   "CALC",     "CALL",     "CANCEL",   "CLOSE",    "CNV BIN",  "CNV FLT",
    "CNV TEXT", "CNV ZONE", "COMPUTE",  "COPY",     "CREATE",   "DATE ADD", "DATE BTW", "DEFINE",   "DELETE",
    "DIM",      "DISPLAY",  "END",      "END AT",   "END LOOP", "END PROC", "END READ", "ERROR",    "EXIT",
    "GOSUB",    "GOTO",     "IF",       "IF EXIST", "INPUT",    "INVERSE",  "LABEL",    "LOGOUT",   "MENU",
    "MESSAGE",  "NO INPUT", "NO TRACE", "NO ULINE", "NORMAL",   "OK INPUT", "OPEN",     "OR",       "OUTPUT",
    "OVERFLOW", "PASS",     "POSITION", "PRINT",    "QUERY",    "READ",     "READNEXT", "RECEIVE",  "RESTORE",
    "RETURN",   "REWRITE",  "RUN",      "SCAN",     "SCRATCH",  "SELECT",   "SET",      "SET DATE", "SET DAY",
    "SET MNTH", "SET TEMP", "SET TOT",  "STORE",    "SUBR",     "TIMEOUT",  "TOTAL",    "VERSION",  "TRAP",
    "ULINE",    "UNDEFINE", "WARNING",  "WRITE",    "FREE ALL", "DEBUG",    "UPDATE",   "JOB",      "INQUIRY",
    "STATUS",   "DISP",     "FONT",     "COLOR",    "PICTURE",  "BROWSE",   "VERIFY",   "GETATTR",  "PUTATTR",
    "DELATTR",  "MOVEATTR", "GETATTRS", "PUTATTRS", "DELATTRS", "REFRESH"};
}  // namespace velt

void la_init();
bool la_slct(char *lang, u32 scope);
void INIT_DMSG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *lang);
u32 la_xlate(u32 number, len_str *out, i32 *cls);
char *la_get_str(char *buf, u32 size, u32 number);
// la_center(count, out, number, [class out], parameters ...): count counts
// every argument after itself.
void la_center(u32 count, len_str *out, u32 number, ...);
arb *la_create_fi(u16 max_len, u32 scope);
// True when the message list holds no message, known without reading it;
// false for a list that must be read to tell.
bool la_list_empty(const arb *list);
// la_add_msg(count, list, number, sequence, parameters ...) with
// parameters of type len_str *.
void la_add_msg(u32 count, arb *list, u32 number, u32 sequence, ...);
void la_show_msg(arb *list, u16 *key_out);
void la_sys_err(const char *text, u32 number);
void la_get_dec_sep_cur();
void load_com();
void str_upper(len_str *s);

// ---- Token cache ----

// Token group record of "CV"/"TG", 48 bytes.
struct cv_group_rec {
  char app[3];
  char ver[2];
  u8 kind;  // 0 a domain's tokens, else a data element's
  char name[22];
  u16 grp;
  u8 rsv_30[2];
  u32 stamp1[2];
  u32 stamp2[2];
};
static_assert(sizeof(cv_group_rec) == 48 && offsetof(cv_group_rec, grp) == 28 && offsetof(cv_group_rec, stamp1) == 32);

// TOKEN design record, 60 bytes (key 0: kind, name, the byte at 23, number).
inline constexpr u16 kTokenRecLen = velt::cat_rec_len("TOKEN");

void cv_init();
u16 cv_load_token(const char *app, const char *ver, u8 kind, const char *name);
const cv_token_rec *cv_get_token(u16 grp, const char *text, u32 len_or_number, u8 exact);
u32 cv_get_token_list(u16 grp, u32 first, u32 max, cv_token_rec *out);
u8 cv_get_token_info(u16 grp, char name1[8], char name2[8], char app[3], char ver[2]);
void cv_close_token();
// Forgets the cache's files without closing them: the file manager's
// start-up calls it, the handles of an earlier start being stale.
void cv_forget_files();

// ---- Utilities that read the language application's files ----

// With a name: the option's key code (0x116, CANCEL, when unknown) in *id;
// answers null. Without (name null): the option name of *id, NUL-padded to
// 30 in a static text (empty when the id has no token).
const char *ut_get_opt(const char *name, u32 len, u32 *id);
void ut_get_date_msk(const char *app, const char *ver, char *target);

namespace velt {

// Copies the text into an output area of out_len bytes, replacing ~1 to ~9
// by the parameters less their trailing blanks (a parameter of blanks gives
// one blank, an empty one nothing); a '~' without a given parameter stays.
// Copying stops when the area is full; the rest is blank-filled. Returns
// the length written.
u32 sub_parm(char *out, u32 out_len, const char *in, u32 in_len, const len_str *const *parms, u32 np);
// The longest record a message list keeps: its file's record length. The
// access block's own maximum is no measure of it, since a fast read leaves
// there the length of the record it delivered.
u32 la_list_rec_len(const arb *list);
// The message layer's work record.
len_str &la_fmt_work();

// Fills the points through which the file manager, the conversions and the
// core reach the messages and the token cache.
void la_register();

// The text of one message line of the window when no window manager is
// there: standard error. Set by the window manager's show loop; it gets the
// rows of the list (each cols characters) and returns the key that ended
// the show.
inline u16 (*la_show_point)(const char *rows, u32 count, u32 cols, const char *prompt, u32 prompt_len) = nullptr;

// The loader's generated 8-character name of a stamp (kind 0); unset, the
// name is the two stamp words in hex, cut to 8 characters.
inline void (*pl_gen_nam_point)(char out[8], const u32 stamp[2], u8 kind) = nullptr;

// Builds the MESSAGE file of language "00" and the TOKEN design file of
// 0LA from their sources, in the data root the file manager runs on. Each
// takes the structure date of its FILE design record of the compiled
// dictionaries (MESSAGE 0LA's, TOKEN 0AD's). dict_root: the
// operating-system path of a data root with the compiled dictionaries and
// their exports (see la_dict_export), whose FILE records of 0AD's FILE,
// TOKEN, DOMAIN, ELEMENT and INITIAL files and of 0LA's MESSAGE are taken
// into this root; null when this root holds them or its dictionaries are
// compiled next (the files are then built undated, and open once the
// compile has given their FILE records). False with a line in *err.
bool la_build_data(const char *msg_src, const char *token_src, const char *dict_root, char *err, u32 err_len);

// The exports of those FILE records of the compiled dictionaries, at the
// top of their data root: the records one after another, as stored, so
// that roots on any driver can take them; 0AD's five in one file, 0LA's
// MESSAGE in the other.
inline constexpr const char *kLaDictExport = "0AD.FILE";
inline constexpr const char *kLaMsgExport = "0LA.FILE";
// Writes the exports from the dictionaries of the data root the file
// manager runs on. False with a line in *err.
bool la_dict_export(char *err, u32 err_len);

}  // namespace velt
