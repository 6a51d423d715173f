// The token literal of a comparison or SET on a token field, and the
// dictionary files of callers without the editor.
#include <cstring>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "interp/ii.h"
#include "types/delem.h"

namespace {

// Swaps a statement's token literal between its stored number and its text, editing the statement
// in place. The element record decides whether the literal is a token at all and gives the name
// and widths used for the token lookup. The dictionary files come either from shared globals,
// opened by se_text_begin and closed by se_text_end, or from a private pair opened for one
// conversion. Callers that pass editor_files need those globals set up first.
constexpr const char *kModule = "SE";
constexpr u16 kTokenLen = velt::cat_rec_len("TOKEN");
constexpr u32 kLitOff = 37;  // the literal: the second field's place
constexpr u32 kLitLen = 22;

// Only files flagged as owned are closed on scope exit, so every early return in cnv_token is
// covered while the shared editor files stay open for the next statement.
struct tok_files {
  arb *elem = nullptr;
  arb *token = nullptr;
  bool own_elem = false;
  bool own_token = false;
  ~tok_files() {
    if (own_token && token != nullptr) FM_CLOSE(token, 0);
    if (own_elem && elem != nullptr) FM_CLOSE(elem, 0);
  }
};

// Returns null on failure and only then writes status; on success the caller must close the file.
// System applications are looked up under version "00" whatever ver says.
arb *open_token(const char *app, const char *ver, u32 *status) {
  const char a[4] = {app[0], app[1], app[2], 0};
  const char v[3] = {ii_sys_app(app) ? '0' : ver[0], ii_sys_app(app) ? '0' : ver[1], 0};
  velt::cat_file f(INIT_DTOKEN_FDB, a, v);
  if (f.open(com->base_scope, kFoSysdirOpt, 1, 0x0F) != 1) {
    if (status != nullptr) *status = f.status();
    return nullptr;
  }
  return f.release();
}

}  // namespace

// An exact-match read: rec carries the key fields in and receives the record, so it must be filled
// before the call.
bool se_read_key(arb *a, u8 key, void *rec, u16 len) {
  a->rec = static_cast<u8 *>(rec);
  a->max_len = len;
  a->key_num = key;
  a->key_end = nullptr;
  a->options = kAoEqual;
  return fm_read(a) != 0;
}

void cnv_token(u8 *stmt, const char *ver, u8 direction, bool editor_files) {
  u8 *ops = stmt + dstmt::kOps;
  // Nonblank bytes here mean the second operand is not a literal, so nothing is converted.
  if (!ut_is_all(ops + 34, ' ', 3)) return;
  const char *app = reinterpret_cast<const char *>(ops + 4);
  tok_files f;
  if (editor_files && std::memcmp(app, se_app, 3) == 0) {
    f.elem = cur_delem_arb;
    f.token = cur_dtoken_arb;
  } else if (editor_files && std::memcmp(app, "0LA", 3) == 0) {
    f.elem = lang_delem_arb;
    f.token = lang_dtoken_arb;
  } else {
    f.elem = ii_open_delem_fi(app, ver);
    f.own_elem = f.elem != nullptr;
    if (f.elem != nullptr) {
      f.token = open_token(app, ver, nullptr);
      f.own_token = f.token != nullptr;
    }
  }
  if (f.elem == nullptr) return;
  DELEM e;
  std::memset(&e, ' ', sizeof e);
  std::memcpy(e.elem_name, ops + 7, 22);
  if (!se_read_key(f.elem, 0, reinterpret_cast<u8 *>(&e), sizeof e)) {
    if (f.elem->status != kFsNotFound) checkstat(f.elem->status, "Bad elem read ", kModule, __LINE__);
    return;
  }
  if (e.elem_type != 5 || e.token_len == 0) return;
  u8 *lit = ops + kLitOff;
  u8 rec[kTokenLen];
  SET_BLANK(rec, kTokenLen);
  rec[0] = 0;
  std::memcpy(rec + 1, e.base_name, 22);
  // The literal has 22 bytes, so a token length of 30 shows only its first 22 characters.
  const u32 shown = e.token_len < kLitLen ? e.token_len : kLitLen;
  if (direction == 1) {
    u32 at = lit[0] == ' ' ? 1 : 0;
    // A minus sign becomes a blank literal, the counterpart of the "-1" written for blank text
    // below.
    if (lit[at] == '-') {
      SET_BLANK(lit, kLitLen);
      return;
    }
    u32 number = 0;
    while (at < kLitLen && lit[at] >= '0' && lit[at] <= '9') number = number * 10 + (lit[at++] - '0');
    // The digits are already parsed; blanking now keeps leftovers from trailing a shorter token
    // text.
    SET_BLANK(lit, kLitLen);
    velt::put_u32le(rec + 24, number);
    if (f.token != nullptr && se_read_key(f.token, 0, rec, kTokenLen)) {
      std::memcpy(lit, rec + 28, shown);
    } else {
      if (f.token != nullptr && f.token->status != kFsNotFound)
        checkstat(f.token->status, "Bad token read ", kModule, __LINE__);
      // An unknown number, or no token file, shows as question marks across the visible width.
      std::memset(lit, '?', shown);
    }
    return;
  }
  if (ut_is_all(lit, ' ', kLitLen)) {
    std::memcpy(lit, "-1", 2);
    return;
  }
  std::memcpy(rec + 28, lit, kLitLen);
  if (f.token == nullptr || !se_read_key(f.token, 1, rec, kTokenLen)) {
    // A text that names no token stays as it is: the compiler reports it.
    if (f.token != nullptr && f.token->status != kFsNotFound)
      checkstat(f.token->status, "Bad token read ", kModule, __LINE__);
    return;
  }
  i32 number = static_cast<i32>(velt::get_u32le(rec + 24));
  SET_BLANK(lit, kLitLen);
  // Writes hi_digits + 1 characters, zero filled: with hi_digits 4, 12 gives "00012" and -12 gives
  // "-0012".
  u32 n = e.hi_digits;
  if (n + 1 > kLitLen) n = kLitLen - 1;
  const bool neg = number < 0;
  // Widened before negating, since the lowest 32-bit value has no positive 32-bit counterpart.
  u32 mag = static_cast<u32>(neg ? -static_cast<i64>(number) : number);
  const u32 first = neg ? 1 : 0;
  for (u32 i = n + 1; i-- > first;) {
    lit[i] = static_cast<u8>('0' + mag % 10);
    mag /= 10;
  }
  if (neg) lit[0] = '-';
}

u8 velt::se_text_begin(const char *app, const char *ver) {
  std::memcpy(se_app, app, 3);
  std::memcpy(se_ver, ver, 2);
  cur_delem_arb = ii_open_delem_fi(app, ver);
  if (cur_delem_arb == nullptr) return 6;
  lang_delem_arb = ii_open_delem_fi("0LA", "00");
  if (lang_delem_arb == nullptr) {
    se_text_end();
    return 7;
  }
  u32 st = 0;
  cur_dtoken_arb = open_token(app, ver, &st);
  // A missing token file is acceptable and leaves the pointer null, which cnv_token handles; other
  // failures undo the opens so far.
  if (cur_dtoken_arb == nullptr && st != kFsNoFile) {
    se_text_end();
    return 8;
  }
  st = 0;
  lang_dtoken_arb = open_token("0LA", "00", &st);
  if (lang_dtoken_arb == nullptr && st != kFsNoFile) {
    se_text_end();
    return 9;
  }
  return 0;
}

void velt::se_text_end() {
  // Closes in reverse order of opening; null entries are skipped, so a partly completed begin can
  // be undone here.
  for (arb **a : {&lang_dtoken_arb, &cur_dtoken_arb, &lang_delem_arb, &cur_delem_arb}) {
    if (*a != nullptr) FM_CLOSE(*a, 0);
    *a = nullptr;
  }
}
