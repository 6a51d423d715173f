// RT_CREATE, RT_SCRATCH, RT_GET_PATH, RT_GET_ITM_SIZE and RT_GET_STATS.
#include "interp/ii_rtdict.h"

#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/mu.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "types/cnv.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr char kModule[] = "RT";
constexpr u32 kSizeHint = 16;
constexpr u32 kPathField = 256;
constexpr u16 kStructRec = 1016;
constexpr i32 kAsNeeded = 32767;

bool is(const char *a, const char *b, u32 n) { return std::memcmp(a, b, n) == 0; }

// Step one of every file routine: the MESSAGE1 record of the file (a
// record already there is kept), then the file's native description. False
// when the description cannot be built (or the transfer pool was never
// made by MU_INIT).
struct described {
  FDB fdb{};
  bool ok = false;

  described(const log_path *lp, arb *msg1, arb *msg2) {
    dd_msg1 m{};
    // A file of application 0AD is described under the source application and version of its path.
    const bool design = is(lp->app, "0AD", 3);
    std::memcpy(m.app, design ? lp->src_app : lp->app, 3);
    std::memcpy(m.ver, design ? lp->src_ver : lp->ver, 2);
    std::memcpy(m.name, lp->file, 8);
    std::memcpy(m.unset, lp->db, 3);
    // The record area is lent to a record on this stack frame and must be put back before anything
    // else reads through msg1.
    u8 *was = msg1->rec.get();
    msg1->rec = reinterpret_cast<u8 *>(&m);
    msg1->rec_len = sizeof m;
    msg1->options = 0;
    const bool wrote = fm_write(msg1) != 0;
    msg1->rec = was;
    // A duplicate key is the normal case on a second call for the same file; other failures are
    // recorded and the description is still tried.
    if (!wrote && msg1->status != kFsDupKey) checkstat(msg1->status, "Bad message write ", kModule, __LINE__);
    if (mu_pool == nullptr) return;
    ok = mu_bld_native_fdb(&fdb, lp, 1, msg1, msg2);
  }
};

// The SYSDIR lookup of the file: its size hint, or false after recording
// the read's status (SYSDIR closed either way).
bool sysdir_hint(const log_path *lp, arb *msg1, arb *msg2, u32 *hint) {
  cat_file sd(INIT_DSYSDIR_FDB);
  if (!sd.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
    checkstat(sd.status(), "Bad SYSDIR Open ", kModule, __LINE__);
    return false;
  }
  // One buffer serves as key and result. The key is database (3), application (3), version (2) and
  // file (8), 16 bytes in all, with the size hint right behind. The version is blank except for
  // 0LA.
  u8 *rec = static_cast<u8 *>(fm_zalloc(kSysdirLen));
  const bool design = is(lp->app, "0AD", 3);
  std::memcpy(rec, lp->db, 3);
  std::memcpy(rec + 3, design ? lp->src_app : lp->app, 3);
  if (is(lp->app, "0LA", 3))
    std::memcpy(rec + 6, lp->ver, 2);
  else
    SET_BLANK(rec + 6, 2);
  std::memcpy(rec + 8, lp->file, 8);
  arb *a = sd.file();
  a->rec = rec;
  a->max_len = kSysdirLen;
  a->rec_len = kSysdirLen;
  PROTO_FULL(a, 0, rec);
  a->options = kAoEqual;
  const bool found = fm_read(a) != 0;
  // Status and hint are taken out before the buffer is freed and SYSDIR closed, since both are
  // used afterwards.
  const u32 status = a->status;
  *hint = get_u32le(rec + kSizeHint);
  mm_free(rec);
  if (!sd.close()) checkstat(sd.status(), "Bad close ", kModule, __LINE__);
  if (!found) db_err(status, lp, msg1, msg2);
  return found;
}

bool scratch(FDB *fdb, const log_path *lp, arb *msg1, arb *msg2) {
  // Works on a copy, so the caller's description stays fit for a create that follows.
  FDB d = *fdb;
  if (FM_SCRATCH(&d, kFoScratch)) return true;
  db_err(d.status, lp, msg1, msg2);
  return false;
}

}  // namespace

// Describes the file, requires its SYSDIR record, then tries to open it to learn which case
// applies. The opens and creates work on copies of f.fdb, which keeps the plain description. An
// absent file falls through to the create at the end.
u8 rt_create(PCB *, const log_path *lp, arb *msg1, arb *msg2, const char *replace) {
  described f(lp, msg1, msg2);
  u32 hint = 0;
  if (!f.ok || !sysdir_hint(lp, msg1, msg2, &hint)) return 0;
  FDB open = f.fdb;
  if (FM_OPEN(&open, com->proc_scope, 0, 1, 0x0F)) {
    // It exists: never made again, and never answered as made.
    if (!FM_CLOSE(open.fi_arb.get(), kAoKeepId)) checkstat(open.status, "Reorg File Close Failed", kModule, __LINE__);
    // The create is tried for the status it fails with; should it answer true, kRtFileExists is
    // recorded, and the result is 0 either way.
    FDB c = f.fdb;
    db_err(FM_CREATE(&c, com->proc_scope, hint, 0, 0, 0) ? kRtFileExists : c.status, lp, msg1, msg2);
    return 0;
  }
  if (replace != nullptr && replace[0] == '1' && open.status == kFsStamp) {
    // The structure no longer matches: the old structure file and the old
    // records go, so that none stand under the new structure.
    FDB s{};
    // Describes the structure file: the data file's path with another kind and the dictionary's
    // structure date. It is deleted first, and if that fails the records are left alone.
    INIT_FDB(&s, kClassDisk, kStructRec, 0, nullptr, 0);
    s.path = f.fdb.path;
    s.path.kind = kPathStruct;
    std::memcpy(s.struct_date, f.fdb.struct_date, sizeof s.struct_date);
    if (!FM_SCRATCH(&s, kFoScratch)) {
      db_err(open.status, lp, msg1, msg2);
      return 0;
    }
    if (!scratch(&f.fdb, lp, msg1, msg2)) return 0;
  }
  FDB c = f.fdb;
  if (!FM_CREATE(&c, com->proc_scope, hint, 0, 0, 0)) {
    db_err(c.status, lp, msg1, msg2);
    return 0;
  }
  return 1;
}

namespace {

// The path, MESSAGE1 and MESSAGE2 arguments; false when one is missing.
struct file_args {
  log_path lp{};
  arb *msg1 = nullptr, *msg2 = nullptr;
  bool ok = false;
  explicit file_args(const ii_args &a) {
    const u8 *p = a.in(0, sizeof lp);
    msg1 = a.file(1, sizeof(dd_msg1));
    msg2 = a.file(2);
    if (p == nullptr || msg1 == nullptr || msg2 == nullptr) return;
    std::memcpy(&lp, p, sizeof lp);
    ok = true;
  }
};

// Needs d of 1 or more; 100 by 30 gives 129 / 30 = 4.
i32 div_up(i32 n, i32 d) { return (n + d - 1) / d; }

}  // namespace

u32 ifn_rt_create(const ii_args &a) {
  const file_args f(a);
  const u8 *replace = a.in(3);
  if (!f.ok) return 0;
  const char flag[1] = {replace != nullptr ? static_cast<char>(replace[0]) : '0'};
  return rt_create(a.pcb, &f.lp, f.msg1, f.msg2, flag);
}

u32 ifn_rt_scratch(const ii_args &a) {
  const file_args f(a);
  if (!f.ok) return 0;
  described d(&f.lp, f.msg1, f.msg2);
  // The hint itself is not used; the lookup is the condition that the file has a SYSDIR record.
  u32 hint = 0;
  if (!d.ok || !sysdir_hint(&f.lp, f.msg1, f.msg2, &hint)) return 0;
  return scratch(&d.fdb, &f.lp, f.msg1, f.msg2) ? 1 : 0;
}

u32 ifn_rt_get_path(const ii_args &a) {
  const file_args f(a);
  u32 room = 0;
  u8 *out = a.out(3, &room);
  if (!f.ok || out == nullptr) return 0;
  described d(&f.lp, f.msg1, f.msg2);
  if (!d.ok) return 0;
  FDB open = d.fdb;
  if (!FM_OPEN(&open, com->proc_scope, 0, 1, 0x0F)) {
    db_err(open.status, &f.lp, f.msg1, f.msg2);
    return 0;
  }
  arb *fa = open.fi_arb.get();
  len_str name{};
  const bool named = fm_nam(fa, &name) != 0 && name.str;
  if (named) {
    const u32 n = room < kPathField ? room : kPathField;
    // Blanks first, then the name cut to fit: with room 300 and a name of 40, 216 blanks follow it
    // and the last 44 bytes stay as they were.
    std::memset(out, ' ', n);
    std::memcpy(out, name.str.get(), name.len < n ? name.len : n);
  } else {
    db_err(fa->status, &f.lp, f.msg1, f.msg2);
  }
  FM_CLOSE(fa, kAoKeepId);
  return named ? 1 : 0;
}

u32 ifn_rt_get_itm_size(const ii_args &a) {
  const u8 *elem = a.in(0, sizeof(DELEM));
  const u8 *itm = a.in(1, item::kLen);
  u32 room = 0;
  u8 *size = a.out(2, &room);
  // The 18 bytes are maximum rows and columns in, rows and columns out (four bytes each), and the
  // version.
  if (elem == nullptr || itm == nullptr || size == nullptr || room < 18) return 0;
  DELEM d;
  std::memcpy(&d, elem, sizeof d);
  const i32 max_rows = static_cast<i32>(get_u32le(size)), max_cols = static_cast<i32>(get_u32le(size + 4));
  char app[3], ver[2];
  std::memcpy(app, itm + item::kApp, 3);
  std::memcpy(ver, size + 16, 2);
  sitm s{};
  cv_bld_sitm(&s, &d, itm, app, ver);
  const bool alpha = d.elem_type == 1 || d.elem_type == 2 || d.elem_type == 13;
  i32 len = s.token_kind != -1 ? s.token_width : s.len;
  if (!alpha) {
    cnv_blk b;
    // Types other than the alpha ones take one row of their display length; if the conversion
    // cannot be set up, the length from above stands.
    const cv_area area{max_rows, max_cols};
    if (cv_cmpl(&b, &s, &area)) len = static_cast<i32>(b.dspl_len);
  }
  if (len < 1) len = 1;
  i32 rows = 1, cols = len;
  if (alpha) {
    const i32 ir = static_cast<i32>(get_u32le(itm + item::kRows)), ic = static_cast<i32>(get_u32le(itm + item::kCols));
    const i32 pos = static_cast<i32>(get_u32le(itm + item::kCol));
    // Rows or columns to hold the text, rounded up; a divisor below 1
    // gives one row of the whole text.
    auto fit = [&](i32 by, bool by_cols) {
      if (by < 1) return;
      if (by_cols) {
        cols = by;
        rows = div_up(len, by);
      } else {
        rows = by;
        cols = div_up(len, by);
      }
    };
    if (ir != kAsNeeded && ic != kAsNeeded) {
      rows = ir;
      cols = ic;
    } else if (ir == kAsNeeded && ic != kAsNeeded) {
      fit(ic, true);
    } else if (ir != kAsNeeded) {
      fit(ir, false);
    } else if (pos + len - 1 > max_cols) {
      // 40 characters at column 61 of 80 end at 100, so they get 80 - 61 = 19 columns and 3 rows;
      // at column 10 they end at 49 and stay on one row.
      fit(max_cols - pos, true);
    }
  }
  // A value out of range becomes 1 and is not cut to the maximum: 100 characters in 2 columns need
  // 50 rows, and with 24 allowed the answer is 1 by 2.
  if (rows < 1 || rows > max_rows) rows = 1;
  if (cols < 1 || cols > max_cols) cols = 1;
  put_u32le(size + 8, static_cast<u32>(rows));
  put_u32le(size + 12, static_cast<u32>(cols));
  return 1;
}

u32 ifn_rt_get_stats(const ii_args &) { return 0; }
