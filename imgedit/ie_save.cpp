// Saving the image into the design files, and leaving the editor.
#include <cstring>
#include <functional>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "imgedit/ie_int.h"
#include "wm/tm.h"
#include "wm/wm.h"

namespace velt {
namespace {

using recs = std::vector<std::vector<u8>>;

i32 get_i32(const u8 *p) { return static_cast<i32>(get_u32le(p)); }
void put_i32(u8 *p, i32 v) { put_u32le(p, static_cast<u32>(v)); }

bool all_blank(const u8 *p, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// One kind of design record of the image: its file, the key prefix that
// selects the image's records, the record size, what the file held before
// the save and what the save writes.
struct kind {
  arb *file;
  u8 prefix[ie_key::kRow];
  u16 len;  // prefix length
  u16 max;  // record size
  bool var;
  recs before, after;
};

bool write_all(kind &k, const recs &list, u32 *status) {
  auto *buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), k.max));
  bool ok = true;
  for (const std::vector<u8> &r : list) {
    SET_BLANK(buf, k.max);
    std::memcpy(buf, r.data(), r.size() < k.max ? r.size() : k.max);
    if (!ief::put(k.file, buf, k.var ? 0 : k.max)) {
      *status = k.file->status;
      ok = false;
      break;
    }
  }
  mm_free(buf);
  return ok;
}

// The kind's records of the image replaced by the list.
bool replace(kind &k, const recs &list, u32 *status) {
  return ief::del_all(k.file, k.prefix, k.len, k.max, status) && write_all(k, list, status);
}

}  // namespace

void upd_row(ie_state *ie, const u8 *image) {
  u32 st = 0;
  if (!ief::del_all(ie->row_work, nullptr, 0, ie_row::kLen, &st)) ief::fatal(st, "Bad row del all ", __LINE__);
  const u32 n = static_cast<u32>(ie->cols < static_cast<i32>(ie_row::kTextLen) ? ie->cols : ie_row::kTextLen);
  u8 rec[ie_row::kLen];
  for (i32 r = 1; r <= ie->rows; ++r) {
    SET_BLANK(rec, sizeof rec);
    std::memcpy(rec, image, ie_img::kKeyLen);
    put_i32(rec + ie_key::kRow, r);
    if (const char *b = ief::row_buf(ie, r)) std::memcpy(rec + ie_row::kText, b, n);
    if (!ief::put(ie->row_work, rec, ie_row::kLen)) ief::fatal(ie->row_work->status, "Bad row write ", __LINE__);
  }
}

bool scr_save(ie_state *ie, u8 *image) {
  upd_row(ie, image);
  const u32 text = static_cast<u32>(ie->cols < static_cast<i32>(ie_row::kTextLen) ? ie->cols : ie_row::kTextLen);
  kind rows{ie->row_dsgn, {}, ie_key::kRow, ie_row::kLen, true, {}, {}};
  kind items{ie->itm_dsgn, {}, ie_img::kKeyLen, ie_itm::kItemLen, false, {}, {}};
  kind chrs{ie->chr_dsgn, {}, ie_img::kKeyLen, ie_chr::kLen, false, {}, {}};
  for (kind *k : {&rows, &items, &chrs}) std::memcpy(k->prefix, image, ie_img::kKeyLen);
  std::memcpy(rows.prefix + ie_key::kLang, ie->blk->lang, 3);
  u32 st = 0;
  // What the design files hold now, kept until the whole save has taken.
  for (kind *k : {&rows, &items, &chrs}) {
    k->before = ief::all(k->file, k->prefix, k->len, k->max, &st);
    if (st != kFsEof) ief::fatal(st, "Bad row attach ", __LINE__);
  }
  // The rows that are not blank, in the language edited.
  for (std::vector<u8> &r : ief::all(ie->row_work, nullptr, 0, ie_row::kLen, &st)) {
    if (r.size() < ie_row::kText + text || all_blank(r.data() + ie_row::kText, text)) continue;
    std::memcpy(r.data() + ie_key::kLang, ie->blk->lang, 3);
    rows.after.push_back(std::move(r));
  }
  if (st != kFsEof) ief::fatal(st, "Bad row start ", __LINE__);
  // The cursor positions, from the CURS_POS records and the items now.
  u8 curs[8 * ie_img::kCursCnt];
  for (u32 i = 0; i < ie_img::kCursCnt; ++i) {
    put_i32(curs + 8 * i, ie_img::kUnset);
    put_i32(curs + 8 * i + 4, ie_img::kUnset);
  }
  for (const std::vector<u8> &cp : ief::all(ie->curs, nullptr, 0, ie_curs::kLen, &st)) {
    u8 key[27];
    std::memcpy(key, cp.data() + ie_curs::kAp, 3);
    std::memcpy(key + 3, cp.data() + ie_curs::kName, 22);
    std::memcpy(key + 25, cp.data() + ie_curs::kOcc, 2);
    const u16 ord = get_u16le(cp.data() + ie_curs::kOrd);
    u16 n = 0;
    i32 row = 0, col = 0;
    const u32 end = ief::each(
        ie->itm_work, key, sizeof key, ie_itm::kLen,
        [&](u8 *w, u16) {
          ++n;
          row = get_i32(w + ie_key::kRow);
          col = get_i32(w + ie_key::kCol);
          return n < ord;
        },
        1);
    if (end != 0 && end != kFsEof) ief::fatal(end, "Bad start ", __LINE__);
    if (ord == 0 || n < ord) continue;
    for (u32 i = 0; i < ie_img::kCursCnt; ++i) {
      if (cp[ie_curs::kFlags + i] != '1') continue;
      put_i32(curs + 8 * i, row);
      put_i32(curs + 8 * i + 4, col);
    }
  }
  for (std::vector<u8> &w : ief::all(ie->itm_work, nullptr, 0, ie_itm::kLen, &st)) {
    w.resize(ie_itm::kItemLen);
    items.after.push_back(std::move(w));
  }
  chrs.after = ief::all(ie->chr_work, nullptr, 0, ie_chr::kLen, &st);
  // Each kind replaced in turn; a failure puts back what every kind held.
  kind *done[3] = {};
  u32 failed = 0;
  u32 n = 0;
  for (kind *k : {&rows, &items, &chrs}) {
    done[n++] = k;
    if (!replace(*k, k->after, &failed)) break;
    failed = 0;
  }
  if (failed != 0) {
    for (u32 i = 0; i < n; ++i) {
      u32 back = 0;
      if (!replace(*done[i], done[i]->before, &back)) ief::fatal(back, "Bad row write ", __LINE__);
    }
    if (ie->msgs != nullptr) la_add_msg(3, ie->msgs, kIeMsgNotSaved, 0);
    ie->blk->msg = kIeMsgNotSaved;
    return false;
  }
  std::memcpy(image + ie_img::kCurs, curs, sizeof curs);
  ie->exit_flag = 1;
  return true;
}

void ief::release(ie_state *ie) {
  ie_gui_end();
  // The message list too: a design process runs an editor for each image
  // it edits, and its scope would keep every list until it ends.
  for (arb *&a : {std::ref(ie->litm), std::ref(ie->lchr), std::ref(ie->pitm), std::ref(ie->pchr),
                  std::ref(ie->chr_work), std::ref(ie->echr), std::ref(ie->curs), std::ref(ie->msgs)}) {
    if (a != nullptr) FM_CLOSE(a, kAoCloseDel);
    a = nullptr;
  }
  for (arb *&a : {std::ref(ie->itm_dsgn), std::ref(ie->row_dsgn), std::ref(ie->chr_dsgn), std::ref(ie->elem)}) {
    if (a != nullptr) FM_CLOSE(a, 0);
    a = nullptr;
  }
  if (ie->popup_rm != nullptr) wm_detach(ie->popup_rm, 0);
  ie->popup_rm = nullptr;
  for (reg *&p : ie->popup)
    if (p != nullptr) wm_detach(p, 1), p = nullptr;
  if (ie->img_wnd != nullptr && !wm_detach(ie->img_wnd, 1)) sys_err(ief::kModule, __LINE__, "Bad wm_dettach ");
  if (ie->bg_wnd != nullptr && !wm_detach(ie->bg_wnd, 1)) sys_err(ief::kModule, __LINE__, "Bad wm_detach ");
  ie->img_wnd = ie->bg_wnd = nullptr;
}

void ie_leave(ie_state *ie, u8 *image, u8 command) {
  (void)image;
  // 1. The screen drawn once more, without waiting for a key.
  show_blk sb{};
  ief::show_init(ie, &sb, kShowRedraw, 1, 1);
  wm_show(&sb, ie->msgs);
  // 2.
  if (command == kIeOption11 || command == kIeCancelled) ie->exit_flag = 0;
  ie->blk->cmd = command == kIeOption11 ? kIeOption11 : (ie->exit_flag ? kIeSaved : kIeCancelled);
  // 3.
  ief::release(ie);
  // 4.
  for (i32 r = 1; r <= kIeMaxRows; ++r) {
    char *&b = ief::row_buf(ie, r);
    if (b != nullptr) mm_free(b);
    b = nullptr;
  }
  const u8 level = ie->level;
  ief::ie_forget(ie);
  mm_free(ie);
  if (recurs_lvl == level) --recurs_lvl;
}

}  // namespace velt
