// Operating-system start-up: the common area's constants, texts and masks,
// the host services, the start time, the installation paths, the terminal
// id and the file manager, in that order.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "core/ss_secret.h"

char **os_argv = nullptr;
i32 os_fake_time_off[2] = {0, 0};
i32 os_frozen_time[2] = {0, 0};

namespace {

// Why this account may not use the installation: it is not the superuser
// and not in the group of the data root, which every account sharing the
// root is in; null when it may (or the root cannot be read: the start
// reports that itself).
const char *group_refusal() {
  static char text[PATH_MAX + 256];
  const long gid = velt::install_group();
  if (gid < 0 || geteuid() == 0 || velt::account_in_group(gid)) return nullptr;
  const struct group *g = getgrgid(static_cast<gid_t>(gid));
  const passwd *pw = getpwuid(geteuid());
  const std::string gname = g != nullptr ? g->gr_name : std::to_string(gid);
  const std::string uname = pw != nullptr ? pw->pw_name : std::to_string(geteuid());
  std::snprintf(text, sizeof text,
                "the account %s is not in the group %s of the installation in %s; an account of that group "
                "(or the superuser) runs it",
                uname.c_str(), gname.c_str(), velt::data_root());
  return text;
}

// 8-byte packed decimal: 15 digits and the sign nibble in the low half of
// the last byte.
void pack(u8 *out, i64 value, u8 pos, u8 neg) {
  u64 v = value < 0 ? static_cast<u64>(-(value + 1)) + 1 : static_cast<u64>(value);
  std::memset(out, 0, 8);
  out[7] = value < 0 ? neg : pos;
  for (int digit = 0; v != 0; ++digit, v /= 10) {
    int nibble = digit + 1;  // nibble 0 is the sign
    u8 d = static_cast<u8>(v % 10);
    out[7 - nibble / 2] |= static_cast<u8>(nibble % 2 ? d << 4 : d);
  }
}

// The sign nibbles: VELT_PD_SIGNS gives two different letters A to F
// (positive, then negative); anything else keeps C and D.
void sign_nibbles(u8 *pos, u8 *neg) {
  *pos = 0xC;
  *neg = 0xD;
  const char *s = std::getenv("VELT_PD_SIGNS");
  if (s == nullptr) return;
  auto nibble = [](char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  int p = s[0] != '\0' ? nibble(s[0]) : -1;
  int n = p >= 0 && s[1] != '\0' ? nibble(s[1]) : -1;
  if (p < 0 || n < 0 || p == n || s[2] != '\0') {
    std::printf(
        "Non-Fatal Initialization Error - VELT_PD_SIGNS must be two different letters A to F; C and D are used\n");
    return;
  }
  *pos = static_cast<u8>(p);
  *neg = static_cast<u8>(n);
}

void fill(char *field, const char *text, u32 width) { ut_cpy_fill(field, text, width); }

template <size_t N, size_t W>
void fill_all(char (&fields)[N][W], const char *const (&texts)[N], u16 *lens) {
  for (size_t i = 0; i < N; ++i) {
    fill(fields[i], texts[i], W);
    if (lens != nullptr) lens[i] = static_cast<u16>(ut_buflen(fields[i], W));
  }
}

const char *const kLabels[11] = {"USER:",         "APPLICATION:",    "DATABASE:", "MENU ENTRY", "DATA ENTRY",
                                 "AUTO-READNEXT", "EXACT KEY REQ'D", "MODE:",     "(MORE)",     "WARNING",
                                 "ERROR"};
const char *const kDayAbbr[8] = {"DAY", "MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
const char *const kDayName[8] = {"WEEKDAY",  "MONDAY", "TUESDAY",  "WEDNESDAY",
                                 "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY"};
const char *const kMonthAbbr[13] = {"MMM", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char *const kMonthName[13] = {"MONTH", "JANUARY", "FEBRUARY",  "MARCH",   "APRIL",    "MAY",     "JUNE",
                                    "JULY",  "AUGUST",  "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

}  // namespace

const char *velt::data_root() {
  if (com == nullptr || com->inst_paths[1].len == 0) return nullptr;
  return com->inst_paths[1].str.get();
}

const char *velt::data_root_problem(bool writing) {
  static char text[PATH_MAX + 96];
  const char *root = data_root();
  struct stat st {};
  if (root == nullptr) return "the data root is not known";
  if (stat(root, &st) != 0)
    std::snprintf(text, sizeof text, "the data root %s does not exist (VELTPATH)", root);
  else if (!S_ISDIR(st.st_mode))
    std::snprintf(text, sizeof text, "the data root %s is not a directory (VELTPATH)", root);
  else if (writing && access(root, W_OK) != 0)
    std::snprintf(text, sizeof text, "the data root %s cannot be written by this account (%s)", root,
                  std::strerror(errno));
  else
    return nullptr;
  return text;
}

void velt::os_fill_com() {
  com_alloc();
  std::memset(com, 0, sizeof *com);

  // Packed constants, built with the sign nibbles.
  u8 pos, neg;
  sign_nibbles(&pos, &neg);
  pack(com->pd_m1, -1, pos, neg);
  pack(com->pd_0, 0, pos, neg);
  pack(com->pd_1, 1, pos, neg);
  pack(com->pd_2, 2, pos, neg);
  pack(com->pd_10, 10, pos, neg);
  pack(com->pd_day, 8640000, pos, neg);

  // Binary constants: slots 1, 2 and 4 of each group hold the value.
  const i32 values[5] = {-1, 0, 1, 2, 10};
  for (int g = 0; g < 5; ++g) {
    com->bin[g][1][0] = static_cast<u8>(values[g]);
    put_u16le(com->bin[g][2], static_cast<u16>(values[g]));
    put_u32le(com->bin[g][4], static_cast<u32>(values[g]));
  }
  com->logic_true = '1';
  com->logic_false = '0';
  SET_BLANK(com->blanks, sizeof com->blanks);

  u32 p = 1;
  for (u32 &v : com->pow10) {
    v = p;
    p *= 10;
  }
  com->base_scope = com->proc_scope = com->mark_scope = com->level = 1;
  com->trace = 0;

  SET_BLANK(com->user_id, 3);
  SET_BLANK(com->db_id, 3);
  SET_BLANK(com->app_id, 3);
  SET_BLANK(com->app_ver, 2);
  SET_BLANK(com->lang, 3);

  pack(com->pd_int_min, -2147483648LL, pos, neg);
  pack(com->pd_int_max, 2147483647LL, pos, neg);
  com->para_mark = static_cast<char>(0xB6);
  com->join_char = '_';

  fill_all(com->labels, kLabels, nullptr);
  fill(com->dflt_date_msk, "0807-06-05 04:03:02.01", 60);
  fill(com->dflt_msk2, "~MC 55~SL, 44:03 ~AL", 60);

  // The built-in language words.
  std::memcpy(com->logic_in, "yYnN", 4);
  std::memcpy(com->rel_ops, "EQGEGTLELTNEIN", 14);
  std::memcpy(com->and_word, "AND", 3);
  std::memcpy(com->or_word, "OR ", 3);
  std::memcpy(com->debit, "DR", 2);
  std::memcpy(com->credit, "CR", 2);
  std::memcpy(com->date_letters, "CCYYMMDDhhmmssth", 16);
  std::memcpy(com->julian, "DDD", 3);
  std::memcpy(com->am, "AM", 2);
  std::memcpy(com->pm, "PM", 2);
  fill_all(com->day_abbr, kDayAbbr, nullptr);
  fill_all(com->day_name, kDayName, com->day_len);
  fill_all(com->month_abbr, kMonthAbbr, nullptr);
  fill_all(com->month_name, kMonthName, com->month_len);
  com->more_len = static_cast<u16>(ut_buflen(com->labels[kLblMore], 30));
  com->warning_len = static_cast<u16>(ut_buflen(com->labels[kLblWarning], 30));
  com->error_len = static_cast<u16>(ut_buflen(com->labels[kLblError], 30));

  // Process-type names: each len_str names its own text; load_com fills them.
  for (int t = 0; t < 13; ++t) {
    SET_BLANK(com->proc_type_text[t], 30);
    com->proc_types[t].len = 30;
    com->proc_types[t].str = com->proc_type_text[t];
  }

  // Character classes.
  for (int c = 0x21; c <= 0x7E; ++c) com->char_class[c] = kClsPrint;
  for (int c = 0xA1; c <= 0xFE; ++c) com->char_class[c] = kClsPrint;
  for (int c = '0'; c <= '9'; ++c) com->char_class[c] = kClsDigit;
  com->char_class[static_cast<u8>(' ')] = kClsBlank;
  com->char_class[static_cast<u8>(com->join_char)] = kClsJoin;
  com->char_class[static_cast<u8>(com->para_mark)] = kClsPara;
}

void velt::os_read_fake_time(const i32 now[2]) {
  os_fake_time_off[0] = os_fake_time_off[1] = 0;
  const char *text = std::getenv("VELT_FAKE_TIME");
  if (text == nullptr) return;
  i32 stamp[2];
  if (fake_time_point == nullptr || !fake_time_point(text, stamp)) {
    std::printf(
        "Non-Fatal Initialization Error - VELT_FAKE_TIME (%s) is not a date of 16 digits CCYYMMDDhhmmssth; "
        "the clock is not shifted\n",
        text);
    return;
  }
  os_fake_time_off[0] = stamp[0] - now[0];
  os_fake_time_off[1] = stamp[1] - now[1];
}

bool os_init(int argc, char **argv) {
  (void)argc;
  os_argv = argv;
  velt::os_fill_com();
  velt::install_fault_handlers();

  if (!ss_init()) return false;

  // The start time carries the fake-time offset, so the run starts at the
  // moment VELT_FAKE_TIME gives.
  i32 now[2];
  ss_time(now);
  velt::os_read_fake_time(now);
  com->start_day = static_cast<u32>(now[0] + os_fake_time_off[0]);
  com->start_time = static_cast<u32>(now[1] + os_fake_time_off[1]);

  if (!ss_zoz_path(argv != nullptr ? argv[0] : nullptr, &com->inst_paths[0], &com->inst_paths[1],
                   &com->inst_paths[2])) {
    std::printf("Fatal Initialization Error - Unable to retrieve installation information\n");
    return false;
  }
  // Every account of the installation's group reads and writes what any
  // of them makes; the files kept to their owner are made with modes of
  // their own.
  umask(007);
  if (const char *why = group_refusal()) {
    std::printf("Fatal Initialization Error - %s\n", why);
    return false;
  }

  // The terminal id is the terminal number as text.
  static char *trm_text = static_cast<char *>(velt::region_static_alloc(4));
  u8 trm = ss_trm_id();
  if (trm == 0) {
    std::printf("Non-Fatal Initialization Error - Unable to retrieve terminal identifier\n");
  } else {
    com->trm_id.len = static_cast<u16>(std::snprintf(trm_text, 4, "%u", trm));
    com->trm_id.str = trm_text;
  }

  if (velt::fm_init_point != nullptr) {
    if (!velt::fm_init_point()) {
      std::printf("Fatal Initialization Error - Unable to initialize the Generic File Handler\n");
      return false;
    }
  } else {
    mm_init();
  }
  return true;
}
