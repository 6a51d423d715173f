// The requests of a graphical terminal client, served by the network
// terminal server while the running editor waits for a key: which editor
// runs, the item at a cell, the lists of applications, files and fields
// it offers fields from, and the image edits (move, cut, paste, resize)
// made on the running image editor's work files. The editor shows what
// changed at its next repaint.
//
// A request reaches only the running editor: the block's handle must be
// the IE block of the running IE_EDIT (last_ie) or the statement editor's
// running request (se_context). One list is open at a time; a list its
// caller left before the end is closed when request 1 starts another,
// when an image editor ends and when the statement editor it was opened on
// ends.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "imgedit/ie_int.h"
#include "process/pc_int.h"
#include "term/tmnet_srv.h"
#include "wm/wm.h"

namespace velt {
namespace {

i32 get_i32(const u8 *p) { return static_cast<i32>(get_u32le(p)); }
void put_i32(u8 *p, i32 v) { put_u32le(p, static_cast<u32>(v)); }

constexpr i32 kKindImage = 1, kKindStatement = 2;
constexpr i32 kErrPlace = 1, kErrNoEdit = 2, kErrNoItem = 3;

// The records the lists read: APPL, FILE and ELEMENT.
namespace appl {
constexpr u32 kId = 4, kVer = 7, kDesc = 14;
}
namespace dfile {
constexpr u32 kName = 0, kType = 12, kDesc = 23;
}
namespace delem {
constexpr u32 kName = 5, kKind = 27, kDesc = 95, kStorage = 302;
constexpr u8 kFileKey = 2;  // file name, then the field's place in it
}  // namespace delem

// The open list: its file, the access path read (the file's own, or one
// restricted to a key prefix, which it keeps by reference) and the record
// buffer, all in the engine region; the editor it was opened on.
struct gui_list {
  arb *file = nullptr, *path = nullptr;
  u8 *prefix = nullptr, *buf = nullptr;
  const void *editor = nullptr;
};
gui_list g_list;

void close_list() {
  if (g_list.path != nullptr && g_list.path != g_list.file) fm_detach(g_list.path);
  if (g_list.file != nullptr) FM_CLOSE(g_list.file, 0);
  if (g_list.prefix != nullptr) mm_free(g_list.prefix);
  if (g_list.buf != nullptr) mm_free(g_list.buf);
  g_list = gui_list{};
}

// The running image editor when the block names it, else null.
ie_state *running_ie(const ie_gui_req *q) {
  if (q->kind != kKindImage || last_ie == nullptr || q->handle.get() != last_ie) return nullptr;
  ie_state *ie = ie_state_of(last_ie);
  return ie != nullptr && ie->image != nullptr ? ie : nullptr;
}

// The running editor's version (two characters) when the block names it.
const char *list_version(const ie_gui_req *q) {
  if (q->kind == kKindImage) {
    const ie_state *ie = running_ie(q);
    return ie != nullptr ? ie->blk->ver : nullptr;
  }
  if (q->kind == kKindStatement && se_context != nullptr && q->handle.get() == se_context)
    return se_get_ver(se_context);
  return nullptr;
}

// An application id a client names: three letters or digits (it becomes
// part of a design file's path).
bool app_id(const char *id) {
  for (int i = 0; i < 3; ++i) {
    const char c = id[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// n characters of a record into to (n + 1 bytes): trailing blanks cut,
// NUL-ended.
void cut(char *to, const u8 *from, u32 n) {
  std::memcpy(to, from, n);
  while (n > 0 && (to[n - 1] == ' ' || to[n - 1] == '\0')) --n;
  to[n] = '\0';
}

// The description of a record, or the name when it is blank.
void describe(ie_gui_req *q, const u8 *desc, const char *name) {
  cut(q->desc, desc, 30);
  if (q->desc[0] == '\0') std::memcpy(q->desc, name, strnlen(name, sizeof q->desc - 1) + 1);
}

// The list's next record (len bytes), the list opened at its first call:
// null at its end, which closes it, or when the block's cursor is not the
// open list.
const u8 *next_rec(ie_gui_req *q, const char *ver, u16 len) {
  if (!q->cursor) {
    close_list();
    FDB fdb{};
    KDB kdb[8]{};
    SDB sdb[24]{};
    const char v[3] = {ver[0], ver[1], '\0'};
    const char ap[4] = {q->app[0], q->app[1], q->app[2], '\0'};
    if (q->code == 3)
      INIT_DAP_FDB(&fdb, kdb, sdb);
    else if (!app_id(ap))
      return nullptr;
    else if (q->code == 4)
      INIT_DFI_FDB(&fdb, kdb, sdb, ap, v);
    else
      INIT_DELEM_FDB(&fdb, kdb, sdb, ap, v);
    // APPL, a file of the system administration, has no dictionary.
    const u32 options = q->code == 3 ? kFoSysdirOpt | kFoNoDict : kFoSysdirOpt;
    if (!FM_OPEN(&fdb, com->base_scope, options, 0x0F, 0x0F) || fdb.fi_arb.get() == nullptr) return nullptr;
    g_list.file = g_list.path = fdb.fi_arb.get();
    g_list.editor = q->handle.get();
    u8 key_num = 0;
    if (q->code == 5) {
      g_list.prefix = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 8));
      ut_cpy_fill(g_list.prefix, q->name, 8);
      key_num = delem::kFileKey;
      g_list.path = pc_attach_prefix(g_list.file, key_num, g_list.prefix, 8, com->base_scope);
      if (g_list.path == nullptr) {
        close_list();
        return nullptr;
      }
    }
    g_list.buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len));
    arb *p = g_list.path;
    p->rec = g_list.buf;
    p->max_len = len;
    p->key_num = key_num;
    p->key_end = nullptr;
    p->options = kAoFirst;
    if (!fm_start(p)) {
      close_list();
      return nullptr;
    }
    q->cursor = p;
  } else if (q->cursor.get() != g_list.path || g_list.path == nullptr) {
    q->cursor = nullptr;
    return nullptr;
  }
  arb *p = g_list.path;
  SET_BLANK(g_list.buf, len);
  p->rec = g_list.buf;
  p->max_len = len;
  p->options = 0;
  if (!fm_rdnxt(p)) {
    close_list();
    q->cursor = nullptr;
    return nullptr;
  }
  return g_list.buf;
}

bool get_nxt_ap(ie_gui_req *q, const char *ver) {
  for (;;) {
    const u8 *r = next_rec(q, ver, kApplLen);
    if (r == nullptr) return false;
    if (std::memcmp(r + appl::kVer, ver, 2) != 0 && std::memcmp(r + appl::kId, "0LA", 3) != 0) continue;
    cut(q->app, r + appl::kId, 3);
    describe(q, r + appl::kDesc, q->app);
    return true;
  }
}

bool get_nxt_fi(ie_gui_req *q, const char *ver) {
  const u8 *r = next_rec(q, ver, cat_rec_len("FILE"));
  if (r == nullptr) return false;
  cut(q->name, r + dfile::kName, 8);
  describe(q, r + dfile::kDesc, q->name);
  q->type = r[dfile::kType];
  return true;
}

bool get_nxt_fld(ie_gui_req *q, const char *ver) {
  const u8 *r = next_rec(q, ver, cat_rec_len("ELEMENT"));
  if (r == nullptr) return false;
  cut(q->name, r + delem::kName, 22);
  describe(q, r + delem::kDesc, q->name);
  const u8 kind = r[delem::kKind];
  switch (kind >= 2 && kind <= 5 ? 0 : r[delem::kStorage]) {
    case 0:
      q->type = static_cast<u8>(kind + 3);
      break;
    case 1:
    case 2:
    case 13:
      q->type = 9;
      break;
    case 5:
    case 8:
    case 12:
      q->type = 10;
      break;
    case 3:
    case 4:
    case 6:
    case 7:
    case 9:
    case 10:
      q->type = 11;
      break;
    case 11:
      q->type = 12;
      break;
    default:  // the type code stays as the previous entry left it
      break;
  }
  return true;
}

// The ITEM work record of the image's row r whose span (its column to
// its column plus its display columns) holds c.
bool item_at(ie_state *ie, i32 r, i32 c, u8 *out) {
  for (const std::vector<u8> &rec : ief::row_recs(ie->itm_work, ie->image, r, ie_itm::kLen, "Bad item read ")) {
    if (rec.size() < ie_itm::kLen) continue;
    const i32 k = get_i32(rec.data() + ie_key::kCol);
    if (c < k || static_cast<i64>(c) > static_cast<i64>(k) + get_i32(rec.data() + ie_itm::kDsplCols)) continue;
    std::memcpy(out, rec.data(), ie_itm::kLen);
    return true;
  }
  return false;
}

void repaint(ie_state *ie) {
  populate_chr(ie, ie->image, true);
  wm_upd_reg(ie->img_wnd, ie->litm, ie->lchr);
}

// The ITEM work record of the key rec holds replaced by rec.
void rewrite_item(ie_state *ie, const u8 *rec) {
  auto *held = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_itm::kLen));
  std::memcpy(held, rec, ie_itm::kLen);
  arb *a = ie->itm_work;
  if (!ief::get(a, 0, held, ie_itm::kLen, kAoHold)) ief::fatal(a->status, "Bad itm file read ", __LINE__);
  std::memcpy(held, rec, ie_itm::kLen);
  a->rec = held;
  a->rec_len = ie_itm::kLen;
  a->options = 0;
  if (!fm_rewrite(a)) ief::fatal(a->status, "Bad itm write ", __LINE__);
  mm_free(held);
}

bool gui_resize(ie_state *ie, ie_gui_req *q) {
  u8 rec[ie_itm::kLen];
  if (!item_at(ie, q->row, q->col, rec)) return false;
  // A size that leaves the image would take the image's characteristics
  // with it at the next show.
  if (!check_bounds(ie->rows, ie->cols, get_i32(rec + ie_key::kRow), get_i32(rec + ie_key::kCol), q->row2, q->col2)) {
    q->error = kErrPlace;
    return false;
  }
  put_i32(rec + ie_itm::kDsplRows, q->row2);
  put_i32(rec + ie_itm::kDsplCols, q->col2);
  rewrite_item(ie, rec);
  repaint(ie);
  return true;
}

bool gui_move(ie_state *ie, ie_gui_req *q) {
  u8 held[ie_itm::kLen];
  if (!del_itm(ie, held, q->row, q->col)) {
    q->error = kErrNoItem;
    return false;
  }
  // A refused move puts the item back as it was.
  auto refuse = [&] {
    if (!ief::put(ie->itm_work, held, ie_itm::kLen)) ief::fatal(ie->itm_work->status, "Bad itm write ", __LINE__);
    repaint(ie);
    q->error = kErrPlace;
    return false;
  };
  const i32 r = q->row2, c = q->col2;
  if (r < 1 || r > ie->rows || c < 1 || c > ie->cols) return refuse();
  u8 other[ie_itm::kLen];
  if (item_at(ie, r, c, other)) return refuse();
  if (const char *b = ief::row_buf(ie, r)) {
    const i64 last = std::min<i64>(static_cast<i64>(c) + get_i32(held + ie_itm::kDsplCols) - 1, ie->cols);
    for (i64 x = c; x <= last; ++x)
      if (b[x - 1] != ' ') return refuse();
  }
  // Its size computed again where it lands; one that would not fit the
  // image there stays where it was.
  u8 moved[ie_itm::kLen];
  std::memcpy(moved, held, sizeof moved);
  put_i32(moved + ie_key::kRow, r);
  put_i32(moved + ie_key::kCol, c);
  put_i32(moved + ie_itm::kDsplRows, 0);
  put_i32(moved + ie_itm::kDsplCols, 0);
  get_itm_dspl_size(ie, moved, ie->image);
  if (!check_bounds(ie->rows, ie->cols, r, c, get_i32(moved + ie_itm::kDsplRows), get_i32(moved + ie_itm::kDsplCols)))
    return refuse();
  put_i32(moved + ie_itm::kDsplRows, 0);
  put_i32(moved + ie_itm::kDsplCols, 0);
  add_itm(ie, ie->image, moved);
  return true;
}

}  // namespace

bool ie_get_info(ie_gui_req *q) {
  switch (q->code) {
    case 1:
      // A new list: one a caller left before its end is closed.
      close_list();
      q->cursor = nullptr;
      if (last_ie != nullptr && ie_state_of(last_ie) != nullptr) {
        q->kind = kKindImage;
        q->handle = last_ie;
        return true;
      }
      if (se_context != nullptr) {
        q->kind = kKindStatement;
        q->handle = se_context;
        return true;
      }
      q->kind = 0;
      q->handle = nullptr;
      return false;
    case 2: {
      ie_state *ie = running_ie(q);
      u8 rec[ie_itm::kLen];
      if (ie == nullptr || !item_at(ie, q->row, q->col, rec)) return false;
      q->row = get_i32(rec + ie_key::kRow);
      q->col = get_i32(rec + ie_key::kCol);
      q->row2 = get_i32(rec + ie_itm::kDsplRows);
      q->col2 = get_i32(rec + ie_itm::kDsplCols);
      return true;
    }
    case 3:
    case 4:
    case 5: {
      const char *ver = list_version(q);
      if (ver == nullptr) return false;
      return q->code == 3 ? get_nxt_ap(q, ver) : q->code == 4 ? get_nxt_fi(q, ver) : get_nxt_fld(q, ver);
    }
    default:
      return false;
  }
}

bool ie_gui_edit(ie_gui_req *q) {
  if (q->code < 6 || q->code > 10) return false;
  ie_state *ie = running_ie(q);
  if (ie == nullptr) return false;
  if (q->code == 8) return true;
  if (ie->blk->edit != '1') {
    q->error = kErrNoEdit;
    return false;
  }
  switch (q->code) {
    case 6:
      return gui_move(ie, q);
    case 7:
      if (del_itm(ie, ie->item_buf, q->row2, q->col2)) return true;
      q->error = kErrNoItem;
      return false;
    case 9:
      // The design process defines the item when the client's paste key
      // arrives (command 7).
      if (!app_id(q->drop_app)) return false;
      std::memcpy(ie->item_buf + ie_itm::kAp, q->drop_app, 3);
      std::memcpy(ie->item_buf + ie_itm::kName, q->drop_field, 22);
      put_u16le(ie->item_buf + ie_itm::kOcc, 0);
      return true;
    default:
      return gui_resize(ie, q);
  }
}

void ie_gui_end() { close_list(); }

void ie_gui_register() {
  se_end_point = [](const se_request *req) {
    if (g_list.editor == req) close_list();
  };
  ie_get_info_point = ie_get_info;
  ie_gui_edit_point = ie_gui_edit;
}

}  // namespace velt
