// Language selection, message translation, the language words of the
// common area and the soft system-error log.
//
// Invariants of the language stack:
//  1. la_top is the current language; each entry's scope is not below its
//     predecessor's.
//  2. An entry whose scope level has ended no longer owns an open MESSAGE
//     file (the file manager's scope clean-up closed it); such entries are
//     dropped before the stack is used, so the language of the enclosing
//     level comes back when a level ends.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"

la_lang *la_top = nullptr;
mm_pool_rec *la_pool = nullptr;
char opcode_tbl[kVerbs][8];

namespace velt {
namespace {

constexpr const char *kModule = "LA";

// Verbs 100 to 104 would read the statement editor's area words at
// 106000 to 106040, so they keep their built-in spellings.
constexpr u32 kVerbMsgs = 100;
constexpr u32 kVerbMsgBase = 105000;

// Last-resort currency and separators.
struct last_chance_t {
  char currency[3];
  u8 place;
  u8 dec_sep;
  u8 thou_sep;
};
constexpr last_chance_t last_chance = {{'$', ' ', ' '}, 0, '.', ','};

// Currency blocks of the APPL and SYSPARM records.
constexpr u32 kApplCurrency = 248;
constexpr u32 kSysparmCurrency = 308;

len_str la_fmt_msg{};   // the work record (a MESSAGE record image)
len_str sys_err_txt{};  // "*", the last soft system error and a NUL; no text: none
std::FILE *sys_err_log = nullptr;

// Stack entries of levels that have ended lost their files to the scope
// clean-up: drop them (invariant 2).
void drop_ended() {
  bool dropped = false;
  while (la_top != nullptr && la_top->scope > com->level) {
    la_lang *e = la_top;
    la_top = e->prev;
    mm_free(e);
    dropped = true;
  }
  // The words of the language that comes back.
  if (dropped && la_top != nullptr) load_com();
}

u8 *work_rec() {
  if (la_fmt_msg.len < kMsgRecLen) ut_chk_buf(&la_fmt_msg, 256 > kMsgRecLen ? 256 : kMsgRecLen);
  return reinterpret_cast<u8 *>(la_fmt_msg.str.get());
}

// Reads the record of a message into the work record: 1 found, 0 not
// (status in the access block).
u8 read_msg(arb *a, u32 number) {
  u8 *rec = work_rec();
  std::memset(rec, ' ', kMsgRecLen);
  put_u32le(rec, number);
  a->rec = rec;
  a->max_len = kMsgRecLen;
  a->rec_len = kMsgRecLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual;
  std::memcpy(a->lang1, "ENG", 3);
  std::memcpy(a->lang2, com->lang, 3);
  return fm_read(a);
}

// The text of the record just read, less trailing blanks.
u32 rec_text_len(const arb *a) {
  const u32 n = a->rec_len > 8 ? a->rec_len - 8u : 0u;
  return ut_buflen(a->rec.get() + 8, n < kMsgTextMax ? n : kMsgTextMax);
}

// The bare text of a message into a field of width w, blank-padded; false
// (field unchanged) when the message does not exist.
bool load_word(u32 number, void *field, u32 w) {
  if (la_top == nullptr || la_top->msg_arb == nullptr || !read_msg(la_top->msg_arb, number)) return false;
  const u32 n = rec_text_len(la_top->msg_arb);
  SET_BLANK(field, w);
  std::memcpy(field, la_top->msg_arb->rec.get() + 8, n < w ? n : w);
  return true;
}

void upper(char *p, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<char>(p[i] - 'a' + 'A');
}

template <size_t N, size_t W>
void word_lens(const char (&names)[N][W], u16 *lens) {
  for (size_t i = 0; i < N; ++i) lens[i] = static_cast<u16>(ut_buflen(names[i], W));
}

}  // namespace
}  // namespace velt

len_str &velt::la_fmt_work() { return la_fmt_msg; }

using namespace velt;

void INIT_DMSG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *lang) {
  init_sdb_func(sdb, 1, 0, 4, kStBinary, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  INIT_FDB(fdb, kClassDisk, kMsgRecLen, 1, kdb, 1);
  INIT_LA_PATH(fdb, "00", "MESSAGE", kPathData);
  std::memcpy(fdb->path.ver, lang, 2);
}

void la_init() {
  if (sys_err_log == nullptr) {
    if (const char *name = std::getenv("VELT_SYS_ERR_LOG"); name != nullptr && *name != 0)
      sys_err_log = ss_open_log(name, true);
  }
  if (la_pool == nullptr) la_pool = mm_create_pool(" ERPOOL    ", com->base_scope);
  if (la_fmt_msg.str.get() == nullptr) work_rec();
}

bool la_slct(char *lang, u32 scope) {
  drop_ended();
  if (la_top != nullptr && la_top->scope > scope) sys_err(kModule, __LINE__, "la_slct() - invalid scope");
  const bool mu = lang[0] == 'M' && lang[1] == 'U';
  if (mu) std::memcpy(lang, "00", 2);
  if (la_top != nullptr && la_top->scope == scope) {
    if (std::memcmp(la_top->lang, lang, 3) == 0) return true;
    la_lang *prev = la_top->prev;
    if (prev != nullptr && std::memcmp(prev->lang, lang, 3) == 0) {
      if (la_top->msg_arb != nullptr && !FM_CLOSE(la_top->msg_arb, 0))
        sys_err(kModule, __LINE__, "la_slct() - close failed");
      mm_free(la_top);
      la_top = prev;
      load_com();
      return true;
    }
  }
  if (mu) return false;
  la_init();
  FDB fdb;
  KDB kdb;
  SDB sdb;
  INIT_DMSG_FDB(&fdb, &kdb, &sdb, lang);
  if (!FM_OPEN(&fdb, scope, 0, 1, 0x0F)) return false;
  la_lang *e;
  if (la_top != nullptr && la_top->scope == scope) {
    e = la_top;
    if (e->msg_arb != nullptr) FM_CLOSE(e->msg_arb, 0);
  } else {
    e = static_cast<la_lang *>(MM_ALLOC(la_pool, sizeof(la_lang)));
    e->scope = scope;
    e->prev = la_top;
    la_top = e;
  }
  std::memcpy(e->lang, lang, 3);
  e->msg_arb = fdb.fi_arb.get();
  std::memcpy(e->msg_arb->lang1, "ENG", 3);
  std::memcpy(e->msg_arb->lang2, com->lang, 3);
  load_com();
  return true;
}

u32 la_xlate(u32 number, len_str *out, i32 *cls) {
  if (out != nullptr && out->str.get() == nullptr) {
    sys_err(kModule, __LINE__, "la_xlate() - no msg_txt buffer");
    return 0;
  }
  drop_ended();
  if (la_top == nullptr) {
    sys_err(kModule, __LINE__, "Message text not accessed - error '%u'", number);
    return 0;
  }
  arb *a = la_top->msg_arb;
  if (a == nullptr) {
    sys_err(kModule, __LINE__, "la_xlate() - invalid com_dmsg_arb");
    return 0;
  }
  char missing[96];
  const char *text;
  u32 len;
  i32 c;
  if (number == kMsgLastSysErr && sys_err_txt.str.get() != nullptr && sys_err_txt.str.get()[0] == '*') {
    text = sys_err_txt.str.get();
    len = static_cast<u32>(std::strlen(text));
    c = 3;
  } else if (read_msg(a, number)) {
    text = reinterpret_cast<const char *>(a->rec.get() + 8);
    len = rec_text_len(a);
    c = static_cast<i32>(get_u32le(a->rec.get() + 4));
  } else {
    len = static_cast<u32>(std::snprintf(missing, sizeof missing, "Unable to translate message: %u (%u,%u)", number,
                                         a->status, a->sub_status));
    text = missing;
    c = 3;
  }
  if (cls != nullptr) *cls = c;
  const char *word = nullptr;
  u32 word_len = 0;
  if (c == 1) {
    word = com->labels[kLblWarning];
    word_len = com->warning_len;
  } else if (c == 2 || c == 3) {
    word = com->labels[kLblError];
    word_len = com->error_len;
  }
  const u32 full = len + (word != nullptr ? word_len + 3 : 0);
  if (out == nullptr) return full;
  char *o = out->str.get();
  const u32 room = out->len;
  u32 at = 0;
  auto put = [&](const char *p, u32 n) {
    const u32 k = n < room - at ? n : room - at;
    std::memcpy(o + at, p, k);
    at += k;
  };
  if (word != nullptr) {
    put(word, word_len);
    put(" - ", 3);
  }
  put(text, len);
  std::memset(o + at, ' ', room - at);
  return full < room ? full : room;
}

char *la_get_str(char *buf, u32 size, u32 number) {
  if (size == 0) return nullptr;
  std::memset(buf, 0, size);
  drop_ended();
  if (la_top == nullptr || la_top->msg_arb == nullptr || !read_msg(la_top->msg_arb, number)) return nullptr;
  u32 n = rec_text_len(la_top->msg_arb);
  if (n > size - 1) n = size - 1;
  std::memcpy(buf, la_top->msg_arb->rec.get() + 8, n);
  return buf;
}

void la_sys_err(const char *text, u32 number) {
  char own[48];
  if (text == nullptr) {
    std::snprintf(own, sizeof own, "System Error %u Reported", number);
    text = own;
  }
  if (la_pool == nullptr) la_init();
  const u32 n = static_cast<u32>(std::strlen(text));
  // The text grows as longer ones come and never shrinks (its len is the
  // capacity); ut_chk_buf keeps 16-bit capacities, so a longer text is cut.
  const u32 need = n + 2 < 0xFFFF ? n + 2 : 0xFFFF;
  if (sys_err_txt.len < need) ut_chk_buf(&sys_err_txt, need);
  char *t = sys_err_txt.str.get();
  t[0] = '*';
  std::memcpy(t + 1, text, need - 2);
  t[need - 1] = 0;
  if (sys_err_log != nullptr) {
    std::fwrite(text, 1, n, sys_err_log);
    std::fflush(sys_err_log);
  }
}

void la_get_dec_sep_cur() {
  const u8 *srcs[3] = {};
  if (pi_get_dap_point != nullptr) {
    const u8 *a = pi_get_dap_point(com->app_id, com->app_ver);
    if (a != nullptr) srcs[0] = a + kApplCurrency;
  }
  if (pi_get_dsysparm_point != nullptr) {
    const u8 *s = pi_get_dsysparm_point();
    if (s != nullptr) srcs[1] = s + kSysparmCurrency;
  }
  srcs[2] = reinterpret_cast<const u8 *>(&last_chance);
  bool cur = false, place = false, dec = false, thou = false;
  for (const u8 *s : srcs) {
    if (s == nullptr) continue;
    if (!cur && !ut_is_all(s, ' ', 3) && !ut_is_all(s, 0, 3)) {
      std::memcpy(com->currency, s, 3);
      cur = true;
    }
    if (!place && s[3] != 0 && s[3] != ' ') {
      com->currency_place = static_cast<u8>(s[3] - (s[3] >= '0' && s[3] <= '9' ? '0' : 0));
      place = true;
    }
    if (!dec && s[4] != ' ' && s[4] != 0) {
      com->dec_sep = s[4];
      dec = true;
    }
    if (!thou && s[5] != ' ' && s[5] != 0) {
      com->thou_sep = s[5];
      thou = true;
    }
  }
  if (!place) com->currency_place = 0;
  com->currency_len = static_cast<u16>(ut_buflen(com->currency, 3));
}

void load_com() {
  static constexpr struct {
    u32 number;
    int label;
  } kLabelMsgs[] = {{790, kLblUser},      {780, kLblApplication},  {770, kLblDatabase}, {920, kLblMenuEntry},
                    {910, kLblDataEntry}, {800, kLblAutoReadnext}, {810, kLblExactKey}, {820, kLblMode},
                    {900, kLblMore},      {880, kLblWarning},      {890, kLblError}};
  for (const auto &l : kLabelMsgs) load_word(l.number, com->labels[l.label], 30);
  load_word(670, com->logic_in, 4);
  load_word(680, com->rel_ops, 14);
  load_word(580, com->and_word, 3);
  load_word(590, com->or_word, 3);
  load_word(640, com->credit, 2);
  load_word(630, com->debit, 2);
  load_word(690, com->date_letters, 16);
  load_word(700, com->julian, 3);
  // One message holds both words, AM then PM.
  char am_pm[4];
  std::memcpy(am_pm, com->am, 2);
  std::memcpy(am_pm + 2, com->pm, 2);
  load_word(710, am_pm, 4);
  upper(am_pm, 4);
  std::memcpy(com->am, am_pm, 2);
  std::memcpy(com->pm, am_pm + 2, 2);
  load_word(720, com->day_abbr, sizeof com->day_abbr);
  upper(com->day_abbr[0], sizeof com->day_abbr);
  load_word(730, com->day_name, sizeof com->day_name);
  upper(com->day_name[0], sizeof com->day_name);
  word_lens(com->day_name, com->day_len);
  load_word(740, com->month_abbr, sizeof com->month_abbr);
  upper(com->month_abbr[0], sizeof com->month_abbr);
  load_word(750, com->month_name, sizeof com->month_name);
  upper(com->month_name[0], sizeof com->month_name);
  word_lens(com->month_name, com->month_len);
  la_get_dec_sep_cur();

  static constexpr u32 kProcTypeMsgs[] = {930, 940, 950, 960, 970, 980, 1310, 1320, 1330, 1340, 0, 1350};
  for (u32 t = 0; t < 13; ++t) {
    com->proc_types[t].len = 30;
    com->proc_types[t].str = com->proc_type_text[t];
  }
  for (u32 i = 0; i < std::size(kProcTypeMsgs); ++i)
    if (kProcTypeMsgs[i] != 0) load_word(kProcTypeMsgs[i], com->proc_type_text[i + 1], 30);

  // Each spelling is exactly 8 characters: a longer text is cut.
  for (u32 v = 0; v < kVerbs; ++v) {
    if (v < kVerbMsgs && load_word(kVerbMsgBase + 10 * v, opcode_tbl[v], 8)) continue;
    ut_cpy_fill(opcode_tbl[v], kVerbSpell[v], 8);
  }
}

void str_upper(len_str *s) {
  if (s != nullptr && s->str.get() != nullptr) upper(s->str.get(), s->len);
}

void la_center(u32 count, len_str *out, u32 number, ...) {
  if (out == nullptr || out->str.get() == nullptr) {
    sys_err(kModule, __LINE__, "la_center() - no output");
    return;
  }
  va_list ap;
  va_start(ap, number);
  i32 *cls = nullptr;
  const len_str *parms[9] = {};
  u32 np = 0;
  if (count >= 3) {
    cls = va_arg(ap, i32 *);
    np = count - 3;
    if (np > 9) {
      sys_err(kModule, __LINE__, "LA_FMT() - too many parameters");
      np = 9;
    }
    for (u32 i = 0; i < np; ++i) parms[i] = va_arg(ap, const len_str *);
  }
  va_end(ap);
  const u32 full = la_xlate(number, nullptr, nullptr);
  if (full == 0) return;
  u32 room = full;
  for (u32 i = 0; i < np; ++i)
    if (parms[i] != nullptr) room += parms[i]->len;
  auto *text = static_cast<char *>(MM_ALLOC(la_pool, full));
  len_str t{static_cast<u16>(full), 0, text};
  la_xlate(number, &t, cls);
  auto *done = static_cast<char *>(MM_ALLOC(la_pool, room));
  const u32 n = sub_parm(done, room, text, full, parms, np);
  // The centred text never runs past the field.
  const u32 w = ut_buflen(done, n);
  ut_center(out->str.get(), out->len, done, w < out->len ? w : out->len);
  mm_free(done);
  mm_free(text);
}

// ---- Registration ----

namespace {

// The conversions' point: without a language the caller keeps its own text.
u32 cv_xlate_point(u32 number, len_str *out, u16 *cls) {
  drop_ended();
  if (la_top == nullptr || la_top->msg_arb == nullptr) return 0;
  i32 c = 0;
  const u32 n = la_xlate(number, out, &c);
  if (cls != nullptr) *cls = static_cast<u16>(c);
  return n;
}

// checkstat's point: without a language, the number and its meaning.
u32 fm_xlate_point(u32 number, len_str *out, u16 *cls) {
  if (const u32 n = cv_xlate_point(number, out, cls); n != 0 || out == nullptr) return n;
  const char *meaning = fms_status_text(number);
  const int w = meaning != nullptr ? std::snprintf(out->str.get(), out->len, "%u %s", number, meaning)
                                   : std::snprintf(out->str.get(), out->len, "%u", number);
  return w < 0 ? 0u : static_cast<u32>(w) < out->len ? static_cast<u32>(w) : out->len;
}

}  // namespace

void velt::la_register() {
  la_xlate_point = fm_xlate_point;
  cv_la_xlate_point = cv_xlate_point;
  la_sys_err_point = la_sys_err;
  cv_load_token_point = cv_load_token;
  cv_get_token_point = cv_get_token;
}
