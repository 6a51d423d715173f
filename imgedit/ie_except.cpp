// Translation exceptions of an image's row texts: the records of one row
// deleted or moved with the text, the exception view's characteristics and
// OPTION 95, which marks the stretch of a new exception.
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "imgedit/ie_int.h"
#include "wm/wm.h"

namespace velt {
namespace {

using ief::fatal;

i32 get_i32(const u8 *p) { return static_cast<i32>(get_u32le(p)); }

// The key prefix of one image row's exceptions, in every language.
void row_prefix(const u8 *image, i32 row, u8 *rec) { prep_dxcept(rec, image, &row, nullptr, nullptr); }

// The record whose key rec holds, read with hold and deleted: false when
// it is not there any more.
bool take(arb *a, const u8 *rec) {
  auto *held = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_xc::kLen));
  std::memcpy(held, rec, ie_xc::kLen);
  bool ok = ief::get(a, 0, held, ie_xc::kLen, kAoHold);
  if (ok) {
    a->rec = held;
    a->options = 0;
    ok = fm_del(a) != 0;
  }
  mm_free(held);
  return ok;
}

}  // namespace

void INIT_IE_XCEPT_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(&sdb[0], 1, ie_xc::kKind, 8, kStAlpha, kAscending);
  init_sdb_func(&sdb[1], 2, ie_xc::kField, 22, kStAlpha, kAscending);
  init_sdb_func(&sdb[2], 3, 30, 2, kStAlpha, kAscending);
  init_sdb_func(&sdb[3], 4, ie_xc::kOwner, 80, kStAlpha, kAscending);
  init_sdb_func(&sdb[4], 5, ie_xc::kLang, 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[5], 6, ie_xc::kOne, 1, kStAlpha, kAscending);
  init_sdb_func(&sdb[6], 7, ie_xc::kCol, 2, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 7);
  INIT_FDB(fdb, kClassMemory, ie_xc::kLen, 0, kdb, 1);
}

void prep_dxcept(u8 *rec, const u8 *image, const i32 *row, const i32 *col, const char *lang) {
  SET_BLANK(rec + 30, 2);
  SET_BLANK(rec + ie_xc::kOwner, 80);
  SET_BLANK(rec + ie_xc::kOne, 1);
  SET_BLANK(rec + 118, 2);
  ut_cpy_fill(reinterpret_cast<char *>(rec + ie_xc::kKind), "ROW", 8);
  ut_cpy_fill(reinterpret_cast<char *>(rec + ie_xc::kField), "ROW TXT", 22);
  if (image != nullptr) std::memcpy(rec + ie_xc::kOwner, image, ie_img::kKeyLen);
  if (lang != nullptr)
    std::memcpy(rec + ie_xc::kLang, lang, 3);
  else
    SET_BLANK(rec + ie_xc::kLang, 3);
  if (row != nullptr) put_u32le(rec + ie_xc::kRow, static_cast<u32>(*row));
  if (col != nullptr) put_u16le(rec + ie_xc::kCol, static_cast<u16>(*col));
}

arb *create_tmp_xcept(ie_state *ie) { return ief::mem_file(INIT_IE_XCEPT_FDB, "EXCEPT", com->proc_scope, ie->level); }

void delete_except_row(ie_state *ie, const u8 *image, i32 row) {
  if (ie->except == nullptr) return;
  u8 key[ie_xc::kCol + 4];
  row_prefix(image, row, key);
  u32 st = 0;
  if (!ief::del_all(ie->except, key, ie_xc::kRowKey, ie_xc::kLen, &st)) fatal(st, "Bad except del all ", __LINE__);
}

void move_except_row(ie_state *ie, const u8 *image, i32 row, i32 col, i32 delta, i32 target) {
  if (ie->except == nullptr) return;
  u8 key[ie_xc::kCol + 4];
  row_prefix(image, row, key);
  u32 st = 0;
  // Each record once: the row's records as they are before the call.
  for (std::vector<u8> &r : ief::all(ie->except, key, ie_xc::kRowKey, ie_xc::kLen, &st)) {
    if (r.size() < ie_xc::kLen) continue;
    u8 *x = r.data();
    const i32 start = get_u16le(x + ie_xc::kCol);
    if (col != ie_xc::kNoCol && start != col) continue;
    if (!take(ie->except, x)) continue;
    i32 at = start, len = get_u16le(x + ie_xc::kCount);
    if (col == ie_xc::kNoCol)
      put_u32le(x + ie_xc::kRow, static_cast<u32>(get_i32(x + ie_xc::kRow) + delta));
    else if (col == target)
      len += delta;
    else
      at += delta;
    // What would leave the row is cut at its edges; nothing is left of a
    // stretch without characters.
    if (col != ie_xc::kNoCol) {
      if (at < 1) {
        len -= 1 - at;
        at = 1;
      }
      if (at + len - 1 > ie->cols) len = ie->cols - at + 1;
      if (len <= 0) continue;
    }
    put_u16le(x + ie_xc::kCol, static_cast<u16>(at));
    put_u16le(x + ie_xc::kCount, static_cast<u16>(len));
    ief::put(ie->except, x, ie_xc::kLen);
  }
}

void populate_echr(ie_state *ie, const u8 *image) {
  u32 st = 0;
  ief::del_all(ie->echr, nullptr, 0, ie_chr::kLen, &st);
  if (ie->except == nullptr) return;
  ief::each(ie->except, nullptr, 0, ie_xc::kLen, [&](u8 *x, u16) {
    if (std::memcmp(x + ie_xc::kKind, "ROW     ", 8) != 0 || std::memcmp(x + ie_xc::kField, "ROW TXT", 7) != 0)
      return true;
    u8 c[ie_chr::kLen];
    SET_BLANK(c, sizeof c);
    std::memcpy(c, image, ie_img::kKeyLen);
    put_u32le(c + ie_key::kRow, static_cast<u32>(get_i32(x + ie_xc::kRow)));
    put_u32le(c + ie_key::kCol, get_u16le(x + ie_xc::kCol));
    put_u32le(c + ie_chr::kRows, 1);
    put_u32le(c + ie_chr::kCols, get_u16le(x + ie_xc::kCount));
    c[ie_chr::kFlag56] = '0';
    c[ie_chr::kFlag57] = '1';
    c[ie_chr::kFlag58] = '1';
    c[ie_chr::kFlag59] = '0';
    c[ie_chr::kColour] = 0;
    c[ie_chr::kBox] = '0';
    // Another language's exception at the same cell: already there.
    ief::put(ie->echr, c, ie_chr::kLen);
    return true;
  });
}

bool scr_def_except(ie_state *ie, show_blk &sb, u8 *image, u8 *cbuf) {
  ie->exit_flag = 1;
  ie_rect rc{};
  if (!mark_rect(ie, sb, 6, &rc, false)) return true;
  std::memcpy(cbuf, image, ie_img::kKeyLen);
  SET_BLANK(cbuf + ie_key::kLang, 3);
  put_u32le(cbuf + ie_key::kRow, static_cast<u32>(rc.row));
  put_u32le(cbuf + ie_key::kCol, static_cast<u32>(rc.col));
  put_u32le(cbuf + ie_chr::kRows, static_cast<u32>(rc.rows));
  put_u32le(cbuf + ie_chr::kCols, static_cast<u32>(rc.cols));
  ie->blk->cmd = 9;
  return true;
}

}  // namespace velt
