// The common area: the one process-wide block every part of the engine
// reads. Compiled modules address its fields as 65000 + offset, so the field
// order and positions are fixed and pinned below. It lives inside the engine
// region and is reached through the global pointer com.
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"

struct arb;

// One scope frame per level. The unwind is a C++ exception caught by MARK,
// so the frame keeps no saved machine context; it keeps the enclosing
// level's scopes and the reset list of its own level.
struct mark_frame {
  u32 saved_proc_scope;
  u32 saved_mark_scope;
  ut_list reset;
};
static_assert(sizeof(mark_frame) == 16);

inline constexpr u32 kMarkFrames = 256;

struct com_area {
  // 1. Packed constants -1, 0, 1, 2, 10, 8,640,000: 8 bytes and a spare each.
  u8 pd_m1[9];
  u8 pd_0[9];
  u8 pd_1[9];
  u8 pd_2[9];
  u8 pd_10[9];
  u8 pd_day[9];
  // 2. Binary constants -1, 0, 1, 2, 10: five 4-byte slots each, indexed by
  //    binary length 0 to 4 (slots 1, 2 and 4 hold the value).
  alignas(4) u8 bin[5][5][4];
  // 3. Logic characters.
  char logic_true;
  char logic_false;
  // 4. 256 blanks.
  char blanks[256];
  // 5. User id.
  char user_id[3];
  // 6. Powers of ten.
  u32 pow10[10];
  // 7. Scope fields.
  u32 base_scope;
  u32 proc_scope;
  u32 mark_scope;
  u32 level;
  u32 subproc_scope;
  u8 background;
  mark_frame frames[kMarkFrames];
  // 8. Mark status and trace flag.
  u32 mark_status;
  u8 trace;
  // 9. Installation paths: the first and third stay empty, the second is the
  //    data root (NUL-terminated; the NUL is not counted).
  len_str inst_paths[3];
  // 10. Terminal id.
  len_str trm_id;
  // 11. The user's USER record, null when there is none.
  ref32<u8> user_rec;
  // 12. Keymap id: keymap name and keymap user.
  char keymap_name[10];
  char keymap_user[3];
  // 13. Access block of the APPL file, set by the file manager.
  ref32<arb> appl_arb;
  // 14. Packed limits of a 32-bit integer.
  u8 pd_int_min[8];
  u8 pd_int_max[8];
  // 15. Special characters of the alpha conversions.
  char para_mark;  // 0xB6
  char join_char;  // '_'
  // 16. Run identity.
  char db_id[3];
  char app_id[3];
  char app_ver[2];
  // 17. Start time: day number and hundredths of a second since midnight.
  u32 start_day;
  u32 start_time;
  // 18. Labels (indexed by the kLbl constants below).
  char labels[11][30];
  // 19. Lengths without trailing blanks of the "(MORE)", WARNING and ERROR labels.
  u16 more_len;
  u16 warning_len;
  u16 error_len;
  // 20. Process-type names, by process type 0 to 12; each names its own
  //     30-character text below.
  len_str proc_types[13];
  char proc_type_text[13][30];
  // 21, 22. Default date mask and the window manager's default mask.
  char dflt_date_msk[60];
  char dflt_msk2[60];
  // 23. Language code.
  char lang[3];
  // 24. Logic input characters: yes lower and upper, no lower and upper.
  char logic_in[4];
  // 25. Relational operator words EQ GE GT LE LT NE IN.
  char rel_ops[14];
  // 26. Conjunction words.
  char and_word[3];
  char or_word[3];
  // 27. Debit and credit words.
  char debit[2];
  char credit[2];
  // 28. Currency and separators.
  char currency[3];
  u16 currency_len;
  u8 currency_place;
  u8 dec_sep;
  u8 thou_sep;
  // 29. Date component letters.
  char date_letters[16];
  // 30. Julian day letters.
  char julian[3];
  // 31. AM and PM words.
  char am[2];
  char pm[2];
  // 32. Lengths without trailing blanks of the day and month names.
  u16 day_len[8];
  u16 month_len[13];
  // 33-36. Day and month abbreviations and names (index 0: the generic word).
  char day_abbr[8][3];
  char day_name[8][10];
  char month_abbr[13][3];
  char month_name[13][10];
  // 37. Character classes, by character code (kCls constants below).
  u8 char_class[256];
  // 38. Fields of other subsystems.
  //     Three flags of the process runtime and interpreter.
  u8 zobterm;       // VELT_ZOBTERM is set: the terminal-emulator hooks run
  u8 no_dbg_traps;  // debugger traps are suppressed
  u8 pan_ctl;       // pan control byte
  //     Message flag of the interpreter.
  u8 msg_flag;
  //     Report manager: report file, its access block, report counter.
  ref32<void> rpt_file;
  ref32<arb> rpt_arb;
  u32 rpt_count;
  //     The terminal's state: the current terminal block.
  ref32<void> trm_blk;
  //     Terminal type name (TERM, else "Windows"), rows and columns.
  char trm_type[10];
  u32 trm_rows;
  u32 trm_cols;
  //     Base surface, status surface and status region.
  ref32<void> base_srf;
  ref32<void> stat_srf;
  ref32<void> stat_reg;
  //     Network terminal socket (0 for the local window) and the flag that
  //     this program serves a network terminal client.
  u16 net_socket;
  u8 net_server;
  //     Process runtime: the program's argument count and vector.
  u16 argc;
  char **argv;
  //     Window manager: the physical and logical surface of the screen map
  //     last built (cleared when that surface is destroyed).
  ref32<void> phy_srf;
  ref32<void> log_srf;
};

// Labels of field 18.
inline constexpr int kLblUser = 0;
inline constexpr int kLblApplication = 1;
inline constexpr int kLblDatabase = 2;
inline constexpr int kLblMenuEntry = 3;
inline constexpr int kLblDataEntry = 4;
inline constexpr int kLblAutoReadnext = 5;
inline constexpr int kLblExactKey = 6;
inline constexpr int kLblMode = 7;
inline constexpr int kLblMore = 8;
inline constexpr int kLblWarning = 9;
inline constexpr int kLblError = 10;

// Character classes of field 37.
inline constexpr u8 kClsOther = 0;
inline constexpr u8 kClsBlank = 1;
inline constexpr u8 kClsPrint = 2;
inline constexpr u8 kClsDigit = 3;
inline constexpr u8 kClsJoin = 4;
inline constexpr u8 kClsPara = 5;

// Offsets that compiled modules rely on.
static_assert(offsetof(com_area, pd_m1) == 0);
static_assert(offsetof(com_area, pd_0) == 9);
static_assert(offsetof(com_area, pd_1) == 18);
static_assert(offsetof(com_area, pd_day) == 45);
static_assert(offsetof(com_area, bin) == 56);
static_assert(offsetof(com_area, logic_true) == 156);
static_assert(offsetof(com_area, logic_false) == 157);
static_assert(offsetof(com_area, blanks) == 158);
static_assert(offsetof(com_area, user_id) == 414);
static_assert(offsetof(com_area, pow10) == 420);
static_assert(offsetof(com_area, base_scope) == 460);
static_assert(offsetof(com_area, level) == 472);
static_assert(offsetof(com_area, background) == 480);
static_assert(offsetof(com_area, frames) == 484);
static_assert(offsetof(com_area, mark_status) == 4580);
static_assert(offsetof(com_area, trace) == 4584);
static_assert(offsetof(com_area, inst_paths) == 4588);
static_assert(offsetof(com_area, trm_id) == 4612);
static_assert(offsetof(com_area, user_rec) == 4620);
static_assert(offsetof(com_area, keymap_name) == 4624);
static_assert(offsetof(com_area, keymap_user) == 4634);
static_assert(offsetof(com_area, appl_arb) == 4640);
static_assert(offsetof(com_area, pd_int_min) == 4644);
static_assert(offsetof(com_area, pd_int_max) == 4652);
static_assert(offsetof(com_area, para_mark) == 4660);
static_assert(offsetof(com_area, join_char) == 4661);
static_assert(offsetof(com_area, db_id) == 4662);
static_assert(offsetof(com_area, app_id) == 4665);
static_assert(offsetof(com_area, app_ver) == 4668);
static_assert(offsetof(com_area, start_day) == 4672);
static_assert(offsetof(com_area, start_time) == 4676);
static_assert(offsetof(com_area, labels) == 4680);
static_assert(offsetof(com_area, more_len) == 5010);
static_assert(offsetof(com_area, warning_len) == 5012);
static_assert(offsetof(com_area, error_len) == 5014);
static_assert(offsetof(com_area, proc_types) == 5016);
static_assert(offsetof(com_area, proc_type_text) == 5120);
static_assert(offsetof(com_area, dflt_date_msk) == 5510);
static_assert(offsetof(com_area, dflt_msk2) == 5570);
static_assert(offsetof(com_area, lang) == 5630);
static_assert(offsetof(com_area, logic_in) == 5633);
static_assert(offsetof(com_area, rel_ops) == 5637);
static_assert(offsetof(com_area, and_word) == 5651);
static_assert(offsetof(com_area, or_word) == 5654);
static_assert(offsetof(com_area, debit) == 5657);
static_assert(offsetof(com_area, credit) == 5659);
static_assert(offsetof(com_area, currency) == 5661);
static_assert(offsetof(com_area, currency_len) == 5664);
static_assert(offsetof(com_area, currency_place) == 5666);
static_assert(offsetof(com_area, dec_sep) == 5667);
static_assert(offsetof(com_area, thou_sep) == 5668);
static_assert(offsetof(com_area, date_letters) == 5669);
static_assert(offsetof(com_area, julian) == 5685);
static_assert(offsetof(com_area, am) == 5688);
static_assert(offsetof(com_area, pm) == 5690);
static_assert(offsetof(com_area, day_len) == 5692);
static_assert(offsetof(com_area, month_len) == 5708);
static_assert(offsetof(com_area, day_abbr) == 5734);
static_assert(offsetof(com_area, day_name) == 5758);
static_assert(offsetof(com_area, month_abbr) == 5838);
static_assert(offsetof(com_area, month_name) == 5877);
static_assert(offsetof(com_area, char_class) == 6007);
static_assert(offsetof(com_area, zobterm) == 6263);
static_assert(offsetof(com_area, no_dbg_traps) == 6264);
static_assert(offsetof(com_area, pan_ctl) == 6265);
static_assert(offsetof(com_area, msg_flag) == 6266);
static_assert(offsetof(com_area, rpt_file) == 6268);
static_assert(offsetof(com_area, rpt_arb) == 6272);
static_assert(offsetof(com_area, rpt_count) == 6276);
static_assert(offsetof(com_area, trm_blk) == 6280);
static_assert(offsetof(com_area, trm_type) == 6284);
static_assert(offsetof(com_area, trm_rows) == 6296);
static_assert(offsetof(com_area, trm_cols) == 6300);
static_assert(offsetof(com_area, base_srf) == 6304);
static_assert(offsetof(com_area, stat_srf) == 6308);
static_assert(offsetof(com_area, stat_reg) == 6312);
static_assert(offsetof(com_area, net_socket) == 6316);
static_assert(offsetof(com_area, net_server) == 6318);
static_assert(offsetof(com_area, argc) == 6320);
static_assert(offsetof(com_area, argv) == 6328);
static_assert(offsetof(com_area, phy_srf) == 6336 && offsetof(com_area, log_srf) == 6340);

extern com_area *com;

namespace velt {
// Places the common area in the region's static area (once) and clears it.
com_area *com_alloc();
}  // namespace velt
