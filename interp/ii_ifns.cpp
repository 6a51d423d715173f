// The internal function table: its rows (ii_ifns.def), the IFNS memory file
// ii_init fills from them and from the external-call table, and the
// wrappers that take the routines already built onto the one routine type.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "dict/dd.h"
#include "dict/dd_rest.h"
#include "dict/mu_xfer.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/ut_pass.h"
#include "interp/ii_call.h"
#include "interp/ii_cgi.h"
#include "interp/ii_err.h"
#include "interp/ii_netobj.h"
#include "interp/ii_rtctx.h"
#include "interp/ii_rtdict.h"
#include "interp/ii_rtprt.h"
#include "interp/ii_rtsub.h"
#include "interp/ii_trace.h"
#include "native/vev_flat.h"
#include "process/pl.h"
#include "runtime/pi_dyna.h"
#include "runtime/pi_trx.h"
#include "types/date.h"
#include "types/num.h"

using namespace velt;

namespace {

// Gives routines of many signatures one call shape, ii_args in and u32 out, and resolves a
// routine's name to a row number. A wrapper reads its arguments through ii_args, mostly returns 0
// without calling the routine when a required one is missing or too small, and writes results back
// the same way. ii_ifns_init stores one record per row, name to index; ii_ifns_find reads the
// index back, and the row accessors take it from there. Both share g_ifns and g_rec, so a find
// before the init returns false.
constexpr const char *kModule = "II";
constexpr u32 kNameLen = 22;
// A record holds the name in bytes 0 to 21 and the row index in bytes 24 to 27; the rest stays
// zero.
constexpr u32 kRecLen = 32;
constexpr u32 kRoutineOff = 24;

// ---- Wrappers of the routines built so far ----

// A 64-byte mask argument rewritten in place.
template <u8 (*Fn)(void *)>
u32 ifn_mask(const ii_args &a) {
  // Fn works on an aligned copy, since the argument's address may have any alignment. The copy
  // goes back whatever Fn returns; a field under 64 bytes is left untouched and gives 0.
  u32 room = 0;
  u8 *p = a.out(0, &room);
  if (p == nullptr || room < 64) return 0;
  alignas(8) u8 buf[64];
  std::memcpy(buf, p, 64);
  const u8 r = Fn(buf);
  std::memcpy(p, buf, 64);
  return r;
}
u32 ifn_cv_xlate_dat_msk(const ii_args &a) { return ifn_mask<cv_xlate_dat_msk>(a); }
u32 ifn_cv_unxlate_dat_msk(const ii_args &a) { return ifn_mask<cv_unxlate_dat_msk>(a); }
u32 ifn_cv_xlate_num_msk(const ii_args &a) { return ifn_mask<cv_xlate_num_msk>(a); }
u32 ifn_cv_unxlate_num_msk(const ii_args &a) { return ifn_mask<cv_unxlate_num_msk>(a); }

// A byte argument: a binary's value, else the field's first character.
u8 byte_of(const ii_args &a, u32 i) {
  // Only the low byte of a binary survives: 300 gives 44. A character field holding "1" gives 49,
  // not 1, so a caller that wants a flag has to accept both.
  if (i < a.count && a.rec[i].type == 5) return static_cast<u8>(a.num(i));
  const u8 *p = a.in(i);
  return p != nullptr ? p[0] : 0;
}

// A text of at most n characters, blank-padded, NUL-ended.
struct padded {
  char s[256];
  // n must be at most 255, as s[n] takes the NUL. With n = 3, "AB" becomes "AB " and "ABCD"
  // becomes "ABC"; a missing argument becomes n blanks.
  padded(const ii_args &a, u32 i, u32 n) {
    std::memset(s, ' ', sizeof s);
    const u8 *p = a.in(i);
    const u32 have = p != nullptr ? a.rec[i].len : 0;
    if (p != nullptr) std::memcpy(s, p, have < n ? have : n);
    s[n] = 0;
  }
};

u32 put_u32_arg(const ii_args &a, u32 i, u32 v) {
  u8 b[4];
  put_u32le(b, v);
  return a.write(i, b, 4);
}

u32 ifn_mm_alloc_info(const ii_args &a) {
  u32 room0 = 0, room1 = 0;
  // Both results need their four bytes before the routine runs, so the caller never gets one
  // without the other.
  if (a.out(0, &room0) == nullptr || a.out(1, &room1) == nullptr || room0 < 4 || room1 < 4) return 0;
  u32 total = 0, count = 0;
  const char flag[2] = {static_cast<char>(byte_of(a, 2)), 0};
  const u8 r = mm_alloc_info(&total, &count, flag);
  put_u32_arg(a, 0, total);
  put_u32_arg(a, 1, count);
  return r;
}

u32 ifn_dbg_find_note(const ii_args &a) { return dbg_find_note(byte_of(a, 0), byte_of(a, 1)); }

u32 ifn_brfanal(const ii_args &a) {
  char path[256];
  a.text(0, path, sizeof path);
  // Cuts the trailing blanks of a fixed-length field: "AB" and two blanks leaves "AB". An
  // all-blank field ends up empty and returns 0 below.
  for (u32 n = static_cast<u32>(std::strlen(path)); n > 0 && path[n - 1] == ' '; --n) path[n - 1] = 0;
  if (path[0] == 0) return 0;
  const u8 flag = byte_of(a, 1);
  return static_cast<u32>(brfanal(path, flag == 1 || flag == '1'));
}

u32 ifn_pl_gen_nam(const ii_args &a) {
  const u8 *stamp = a.in(0, 8);
  u32 room = 0;
  if (stamp == nullptr || a.out(1, &room) == nullptr) return 0;
  const u32 s[2] = {get_u32le(stamp), get_u32le(stamp + 4)};
  char out[8];
  const u8 r = pl_gen_nam(nullptr, s, out);
  a.write(1, out, sizeof out);
  return r;
}

u32 ifn_pl_bld(const ii_args &a) {
  if (a.pcb == nullptr) return 0;
  const padded ap(a, 0, 3), ver(a, 1, 2), name(a, 3, 30), show(a, 4, 1);
  return pl_bld(a.pcb, ap.s, ver.s, byte_of(a, 2), name.s, show.s);
}

u32 ifn_pl_scratch(const ii_args &a) {
  u32 room = 0;
  // The status field is tested before pl_scratch runs, so a call that could not hand the status
  // back scratches nothing.
  if (a.pcb == nullptr || a.out(4, &room) == nullptr || room < 4) return 0;
  const padded ap(a, 0, 3), ver(a, 1, 2), name(a, 3, 30);
  u32 status = 0;
  const u8 r = pl_scratch(a.pcb, ap.s, ver.s, byte_of(a, 2), name.s, &status);
  put_u32_arg(a, 4, status);
  return r;
}

u32 ifn_sc_stmt_list(const ii_args &a) {
  constexpr u32 kParm = 56;
  u32 room = 0;
  // The parameter block is passed on in place, not copied, so whatever sc_stmt_list changes in it
  // the caller sees.
  u8 *parm = a.out(0, &room);
  arb *out = a.file(1, 80);
  if (parm == nullptr || room < kParm || out == nullptr) return 0;
  return sc_stmt_list(a.pcb, parm, out) ? 1 : 0;
}

u32 ifn_dd_cmpl(const ii_args &a) {
  const u8 *key = a.in(0, 13);
  arb *m1 = a.file(1), *m2 = a.file(2);
  if (key == nullptr || m1 == nullptr || m2 == nullptr) return 0;
  // The key arrives as 13 bytes without an end mark; the copy adds the NUL.
  char k[14];
  std::memcpy(k, key, 13);
  k[13] = 0;
  return dd_cmpl(a.pcb, k, m1, m2);
}

u32 ifn_mu_init(const ii_args &a) { return mu_init(a.pcb); }

// The restructure and the verify of the file of a 28-byte logical path
// passed by address: the version they settle ("00" for 0SA) goes back
// into it.
u32 ifn_db_restruct(const ii_args &a) {
  const u8 *p = a.in(0, sizeof(log_path));
  arb *m1 = a.file(1), *m2 = a.file(2);
  if (p == nullptr || m1 == nullptr || m2 == nullptr) return 0;
  log_path lp;
  std::memcpy(&lp, p, sizeof lp);
  const u32 r = db_restruct(a.pcb, &lp, m1, m2);
  a.write(0, &lp, sizeof lp);
  return r;
}

u32 ifn_db_vfy(const ii_args &a) {
  const u8 *p = a.in(0, sizeof(log_path));
  if (p == nullptr) return 0;
  log_path lp;
  std::memcpy(&lp, p, sizeof lp);
  const u8 *byte_a = a.in(1), *byte_b = a.in(2);
  const u32 r = db_vfy(a.pcb, &lp, byte_a, byte_b, pcb_pdf(a.pcb, pdf::PDF5, velt::rs::kPdf5Len));
  a.write(0, &lp, sizeof lp);
  return r;
}

u32 ifn_mu_xlate(const ii_args &a) {
  const u8 *blk = a.in(0, sizeof(xlate_blk));
  arb *m1 = a.file(1), *m2 = a.file(2);
  if (blk == nullptr || m1 == nullptr || m2 == nullptr) return 0;
  xlate_blk b;
  // Unlike the logical paths above, this block is not written back: changes mu_xlate makes to it
  // stay in the copy.
  std::memcpy(&b, blk, sizeof b);
  return mu_xlate(a.pcb, &b, m1, m2);
}

// The lengths of the password routines come by address; they are read,
// and the texts may be no longer than their fields.
u32 len_arg(const ii_args &a, u32 i, u32 text) {
  // The smaller of the stated length and the text's field: 12 stated for an 8-byte field gives 8.
  // A text index past the arguments gives 0.
  const u32 n = a.num(i);
  const u32 have = text < a.count ? a.rec[text].len : 0;
  return n < have ? n : have;
}

u32 ifn_ut_set_pass(const ii_args &a) {
  const padded user(a, 4, 3);
  char new_pwd[256], old_pwd[256];
  a.text(0, new_pwd, sizeof new_pwd);
  a.text(2, old_pwd, sizeof old_pwd);
  // Each length follows its text: argument 1 measures text 0, argument 3 measures text 2.
  const u32 new_len = len_arg(a, 1, 0), old_len = len_arg(a, 3, 2);
  return static_cast<u32>(ut_set_pass(new_pwd, &new_len, old_pwd, &old_len, user.s));
}

u32 ifn_ut_get_pass(const ii_args &a) {
  u32 room = 0;
  u8 *out = a.out(0, &room);
  if (out == nullptr) return 0;
  const u32 want = a.num(1);
  const u32 out_len = want < room ? want : room;
  const padded user(a, 2, 3);
  char login[256];
  a.text(3, login, sizeof login);
  const u32 login_len = len_arg(a, 4, 3);
  char buf[256];
  // An absent user goes on as null, because the padded copy alone would look like a user of three
  // blanks.
  const u32 n = ut_get_pass(buf, &out_len, a.in(2, 3) != nullptr ? user.s : nullptr, login, &login_len);
  a.write(0, buf, out_len < sizeof buf ? out_len : sizeof buf);
  return n;
}

// ---- The external calls ----

// get_addr: the first passed field's reference into the second, passed
// by address and of at least 4 bytes.
u32 ifn_get_addr(const ii_args &a) {
  u32 room = 0;
  // The first field must itself be passed by address, since the result is a reference to it.
  const u8 *from = a.count >= 2 && a.rec[0].by_addr != 0 ? a.in(0) : nullptr;
  if (from == nullptr || a.out(1, &room) == nullptr || room < 4) return 0;
  put_u32_arg(a, 1, to_off(from));
  return 1;
}

// atol: the decimal text of the first field, clamped to 32 bits.
u32 ifn_atol(const ii_args &a) {
  char text[64];
  a.text(0, text, sizeof text);
  errno = 0;
  // Leading white space is skipped and reading stops at the first other character: "12AB" gives
  // 12, and a text without digits gives 0. The clamp turns "3000000000" into 2147483647.
  long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<u32>(static_cast<i32>(v));
}

struct row {
  const char *name;
  bool zoz;
  ii_ifn bound;
};
// A row's position is its number: it is stored in the IFNS records and indexes g_points. New
// external calls therefore go at the same place in both tables.
constexpr row kRows[] = {
#define IFN(name, zoz, bound) {#name, zoz != 0, bound},
#include "interp/ii_ifns.def"
#undef IFN
    {"get_addr", false, ifn_get_addr},
    {"atol", false, ifn_atol},
};
constexpr u16 kAllRows = static_cast<u16>(std::size(kRows));
// The 2 counts the external calls appended after the .def rows; adding one means changing it.
static_assert(kAllRows == kIfnRows + 2);

// The replaceable copy of the bound routines: ii_ifn_point hands out a reference into it, while
// ii_ifn_bound still gives the routine from kRows.
ii_ifn g_points[kAllRows] = {
#define IFN(name, zoz, bound) bound,
#include "interp/ii_ifns.def"
#undef IFN
    ifn_get_addr,
    ifn_atol,
};

// Null also means not initialised: ii_ifns_init and ii_ifns_find both test it.
arb *g_ifns = nullptr;
// The single record buffer for writes and reads; each put_rec or ii_ifns_find that gets past its
// checks overwrites it.
u8 *g_rec = nullptr;

// Called before each read or write so that no operation inherits the options or record pointer of
// the one before.
void point(arb *a, u16 options) {
  a->rec = g_rec;
  a->rec_len = kRecLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = options;
}

void put_rec(const char *name, u16 index) {
  std::memset(g_rec, 0, kRecLen);
  ut_cpy_fill(reinterpret_cast<char *>(g_rec), name, kNameLen);
  put_u32le(g_rec + kRoutineOff, index);
  point(g_ifns, 0);
  if (!fm_write(g_ifns)) checkstat(g_ifns->status, "can't write IFNS", kModule, __LINE__);
}

}  // namespace

namespace velt {

u16 ii_ifn_rows() { return kAllRows; }
const char *ii_ifn_name(u16 r) { return r < kAllRows ? kRows[r].name : ""; }
bool ii_ifn_zoz(u16 r) { return r < kAllRows && kRows[r].zoz; }
ii_ifn &ii_ifn_point(u16 r) {
  // Out-of-range rows share this slot, set to null again on each such call, so a routine stored
  // through an earlier reference is not returned later.
  static ii_ifn none = nullptr;
  if (r >= kAllRows) return none = nullptr;
  return g_points[r];
}
ii_ifn ii_ifn_bound(u16 r) { return r < kAllRows ? kRows[r].bound : nullptr; }

void ii_ifns_init() {
  if (g_ifns != nullptr) return;
  cat_file f(INIT_IFNS_FDB);
  if (!f.create(com->base_scope, kAllRows, kFoCreateOpen, 0x0F, 0x0F)) {
    checkstat(f.status(), "can't create IFNS", kModule, __LINE__);
    return;
  }
  // Taken out of f because the file has to stay usable after f is destroyed at the end of this
  // function.
  g_ifns = f.release();
  // Must precede the loop, as put_rec builds every record in this buffer.
  g_rec = static_cast<u8 *>(MM_ALLOC(ii_pool != nullptr ? ii_pool : mm_generic_pool(), kRecLen));
  for (u16 i = 0; i < kAllRows; ++i) put_rec(kRows[i].name, i);
}

// Clears only the pointer, without closing the file here. Finds then fail until ii_ifns_init
// creates and fills the file again.
void ii_ifns_forget() { g_ifns = nullptr; }

bool ii_ifns_find(const char name[22], u16 *r) {
  if (g_ifns == nullptr) return false;
  std::memset(g_rec, 0, kRecLen);
  // Copies all 22 bytes, so the caller passes a full-width name, filled out as put_rec stores it;
  // a shorter C string would be read past its end.
  std::memcpy(g_rec, name, kNameLen);
  point(g_ifns, kAoEqual);
  if (!fm_read(g_ifns)) return false;
  const u32 index = get_u32le(g_rec + kRoutineOff);
  // An index outside the tables counts as not found, and *r is left unchanged on every false
  // return.
  if (index >= kAllRows) return false;
  *r = static_cast<u16>(index);
  return true;
}

}  // namespace velt
