// The audit trail: the run's stamp, the stamps of added and changed
// statements, a line's audit text and the menu that switches its display.
#include "editor/se_audit.h"

#include <algorithm>
#include <cstring>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ss.h"
#include "core/ut.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "runtime/pi_pcb.h"
#include "wm/tm.h"

namespace {

constexpr const char *kModule = "se4";

// The menu window and its contents.
constexpr i32 kMenuRow = 10, kMenuCol = 28, kMenuRows = 5, kMenuCols = 24;
constexpr const char kMenuTitle[] = "VIEW AUDIT INFO";
constexpr const char kMenuAdd[] = "1) Show Add Info   ";
constexpr const char kMenuChg[] = "2) Show Change Info";
constexpr u16 kMenuItemLen = 19;
// The two texts lie end to end in one buffer and are found at multiples of kMenuItemLen, so both
// must be exactly 19 characters. The blanks after "Info" pad the first one to that length.
static_assert(sizeof kMenuAdd - 1 == kMenuItemLen && sizeof kMenuChg - 1 == kMenuItemLen);

constexpr u32 kMenuChrAttr = 0xC0;

// The date components the stamps print: century to minute.
constexpr u8 kHi = 8, kLo = 3;
constexpr u8 kTypeAlpha = 1;

constexpr const char kAdded[] = "Added ";
constexpr const char kChanged[] = "Changed ";
constexpr const char kBy[] = " by ";
constexpr const char kPrior[] = "Added prior to version 2.0";
constexpr const char kTooLong[] = "Date format is too long";

// Written as the change stamp of a newly added statement. Its first four bytes read as -1 through
// day_of, which audit_get_str takes as "no stamp".
constexpr u8 kNever[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The first four bytes of a stamp, little-endian and signed, so FF FF FF FF gives -1.
i32 day_of(const u8 *stamp) { return static_cast<i32>(velt::get_u32le(stamp)); }

// The calling process's user id, blanks when there is none.
void user_of(PCB *pcb, u8 *out) {
  const u8 *uid = velt::pi_slot(pcb, velt::kSlotUserId, velt::pdf::kPdfUserIdLen);
  if (uid != nullptr)
    std::memcpy(out, uid, 3);
  else
    SET_BLANK(out, 3);
}

// The checks the two updates share: true when the statement can be
// stamped (a run without a calling process stamps a blank user).
bool can_update(se_audit *ctx, u8 *stmt) {
  if (ctx == nullptr || stmt == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit update failed, edit block is undefined");
    return false;
  }
  if (ctx->pcb == nullptr) velt::sys_err(kModule, __LINE__, "Audit update failed, pcb is undefined");
  return true;
}

// The text into the whole buffer, blank-padded.
void fill(char *buf, u16 len, const char *text) {
  // A text longer than len is cut and a shorter one leaves blanks behind it; no terminator is
  // written.
  SET_BLANK(buf, len);
  std::memcpy(buf, text, std::min<size_t>(len, std::strlen(text)));
}

// A memory file of the menu: records of len bytes keyed by region, row and
// column, under a unique temporary name of the editor's.
arb *menu_file(u16 len, const char *code) {
  FDB fdb{};
  KDB kdb{};
  SDB sdb[3]{};
  // Segments 1, 2 and 3 start at offsets 0, 4 and 8 with 4 bytes each, so the key is the first 12
  // bytes of a chr or itm record.
  for (u16 i = 0; i < 3; ++i)
    init_sdb_func(&sdb[i], static_cast<u16>(i + 1), static_cast<u16>(4 * i), 4, kStBinary, kAscending);
  INIT_KDB(&kdb, 0, kAscending, 0, sdb, 3);
  INIT_FDB(&fdb, kClassMemory, len, 0, &kdb, 1);
  INIT_UNIQUE_PATH(&fdb, "SE", code, kPathData);
  if (!FM_CREATE(&fdb, com->base_scope, 2, kFoCreateOpen, 0x0F, 0x0F)) return nullptr;
  // The FDB is local and only the open file's arb leaves the function. The caller keeps it until
  // audit_menu_clr closes it.
  return fdb.fi_arb.get();
}

// Points the file at the caller's record before writing. The menu passes the same buffer the file
// already holds, so audit_menu_clr still finds the right one to free.
bool put(arb *a, u8 *rec, u16 len) {
  a->rec = rec;
  a->rec_len = len;
  a->options = 0;
  return fm_write(a) != 0;
}

// The two item texts, in the engine region for the life of the program:
// the menu's items show them at every show.
char *item_texts() {
  // The initializer runs once, on the first call. Text n starts at n * 19, and neither copy
  // carries a terminator.
  static char *texts = [] {
    auto *t = static_cast<char *>(velt::region_static_alloc(2 * kMenuItemLen));
    std::memcpy(t, kMenuAdd, kMenuItemLen);
    std::memcpy(t + kMenuItemLen, kMenuChg, kMenuItemLen);
    return t;
  }();
  return texts;
}

}  // namespace

// Must run before any statement is stamped or shown, since the other functions use the stamp and
// date block set here. It returns 1 when the mask is compiled. On a mask failure it returns 0, but
// the stamp is already set, so the update functions still have a value to write.
u8 audit_init(se_audit *ctx) {
  if (ctx == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit init failed, edit block is undefined");
    return 0;
  }
  if (ctx->pcb == nullptr) velt::sys_err(kModule, __LINE__, "Audit init failed, pcb is undefined");
  // The time is taken once, so statements added or changed in the run carry the same stamp.
  // audit_update_chg relies on this to recognise the run's own additions.
  os_velt_time(ctx->audit_stamp);
  date_blk &d = ctx->audit_date;
  d = date_blk{};
  GREG_BIN_TO_STD(&d, ctx->audit_stamp);
  d.hi = kHi;
  d.lo = kLo;
  d.type = kTypeAlpha;
  d.ampm = 1;
  d.input_item = 0;
  d.external = 0;
  d.msk_len = sizeof ctx->audit_mask;
  // The date block points into this same se_audit. A bytewise copy of the structure elsewhere
  // would still refer to the mask of the original.
  d.msk = ctx->audit_mask;
  SET_BLANK(ctx->audit_mask, sizeof ctx->audit_mask);
  // The request names the application and version whose mask prints the
  // stamps; a run without one has no mask to compile.
  if (se_context != nullptr) ut_get_date_msk(se_context->app, se_context->ver, ctx->audit_mask);
  if (se_context == nullptr || cv_cmpl_date_msk(&d) == 0) {
    // No stamp prints under a mask that is not compiled: the lines show no
    // audit text rather than the mask's own characters.
    d.msk = nullptr;
    velt::sys_err(kModule, __LINE__, "Audit init failed date mask compile");
    return 0;
  }
  return 1;
}

// Stamps a new statement with the run's time and user, and resets its change fields so that no
// change made before it was added shows up.
void audit_update_add(se_audit *ctx, u8 *stmt) {
  if (!can_update(ctx, stmt)) return;
  std::memcpy(stmt + dstmt::kAddStamp, ctx->audit_stamp, 8);
  user_of(ctx->pcb, stmt + dstmt::kAddUser);
  std::memcpy(stmt + dstmt::kChgStamp, kNever, 8);
  SET_BLANK(stmt + dstmt::kChgUser, 3);
}

void audit_update_chg(se_audit *ctx, u8 *stmt) {
  if (!can_update(ctx, stmt)) return;
  // A statement added in this run carries the run's stamp as its add stamp. Editing it again is
  // still part of adding it, so its change fields stay as they are.
  if (std::memcmp(stmt + dstmt::kAddStamp, ctx->audit_stamp, 8) == 0) return;
  std::memcpy(stmt + dstmt::kChgStamp, ctx->audit_stamp, 8);
  user_of(ctx->pcb, stmt + dstmt::kChgUser);
}

// Writes the audit text of one statement into buf and returns its length without the blank
// padding. A result of 0 means nothing to show: no display mode is on, the statement has no change
// stamp, or a check or conversion failed.
u16 audit_get_str(se_audit *ctx, const u8 *stmt, char *buf, u16 len) {
  if (ctx == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit get string failed, edit block is undefined");
    return 0;
  }
  if (stmt == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit get string failed, stmt is undefined");
    return 0;
  }
  if (buf == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit get string failed, string is undefined");
    return 0;
  }
  SET_BLANK(buf, len);
  // Without a compiled mask the mode counts as 0, so a failed audit_init ends in an empty text,
  // not in a date conversion without a mask.
  const u16 mode = ctx->mode != nullptr && ctx->audit_date.msk != nullptr ? *ctx->mode : 0;
  const char *prefix;
  const u8 *stamp, *user;
  if (mode == kSeShowAdd) {
    // An add stamp of -1 holds no date to print, so a fixed text stands in for both date and user.
    if (day_of(stmt + dstmt::kAddStamp) == -1) {
      fill(buf, len, kPrior);
      return static_cast<u16>(ut_buflen(buf, len));
    }
    prefix = kAdded;
    stamp = stmt + dstmt::kAddStamp;
    user = stmt + dstmt::kAddUser;
  } else if (mode == kSeShowChg) {
    // Unlike a missing add stamp, a missing change stamp is the normal state of an unchanged
    // statement, so the line stays blank.
    if (day_of(stmt + dstmt::kChgStamp) == -1) return 0;
    prefix = kChanged;
    stamp = stmt + dstmt::kChgStamp;
    user = stmt + dstmt::kChgUser;
  } else {
    return 0;
  }
  const u16 at = static_cast<u16>(std::min<size_t>(len, std::strlen(prefix)));
  std::memcpy(buf, prefix, at);
  // The stamp printed under the run's mask, as a field's display text.
  date_blk d = ctx->audit_date;
  // The stamp is converted in a separate block and just its ud is copied over, so d keeps the
  // mask, component range and type that audit_init set.
  date_blk when{};
  if (!GREG_BIN_TO_STD(&when, stamp)) {
    velt::sys_err(kModule, __LINE__, "Audit get string failed date conversion");
    SET_BLANK(buf, len);
    return 0;
  }
  std::memcpy(d.ud, when.ud, sizeof d.ud);
  d.input_item = 0;
  d.external = 1;
  // The date goes directly behind the prefix and may use the rest of the buffer. With "Changed "
  // at is 8, so a buffer of 40 leaves 32 characters.
  d.data = reinterpret_cast<u8 *>(buf + at);
  d.len = static_cast<u16>(len - at);
  if (!cv_ston_date(&d)) {
    velt::sys_err(kModule, __LINE__, "Audit get string failed date conversion");
    SET_BLANK(buf, len);
    return 0;
  }
  // ut_buflen measures from the start of the date, so at is added to get a position in the whole
  // buffer.
  const u16 end = static_cast<u16>(at + ut_buflen(buf + at, static_cast<u32>(len - at)));
  constexpr u16 kByLen = sizeof kBy - 1;
  // " by " and the user take 7 characters, and at least one more must stay free. With len 40 and
  // end 22, 18 are left and the user lands at 26 to 28; with len 29 just 7 are left and the
  // message replaces the whole text, prefix included.
  if (len - end > kByLen + 3) {
    std::memcpy(buf + end, kBy, kByLen);
    std::memcpy(buf + end + kByLen, user, 3);
  } else {
    fill(buf, len, kTooLong);
  }
  return static_cast<u16>(ut_buflen(buf, len));
}

// Builds the menu once and leaves it detached, ready for audit_menu_show to reattach. A failure is
// reported and returns early with whatever was made so far still held in ctx, so audit_menu_clr
// has to run in that case too.
void audit_menu_init(se_audit *ctx) {
  if (ctx == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit menu init failed, edit block is undefined");
    return;
  }
  wnd &w = ctx->audit_wnd;
  INIT_WND(&w, kMenuRow, kMenuCol, kMenuRows, kMenuCols, 1);
  reg *r = WM__ATTACH(&w, ctx->surface, com->base_scope);
  if (r == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit menu init failed window attach");
    return;
  }
  ctx->audit_chr_fdb = menu_file(sizeof(chr), "AC");
  if (ctx->audit_chr_fdb == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit menu init failed creation of chr file");
    return;
  }
  ctx->audit_itm_fdb = menu_file(sizeof(itm), "AI");
  if (ctx->audit_itm_fdb == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit menu init failed creation of item file");
    return;
  }
  // The record buffers belong to the files from here on: audit_menu_clr
  // frees them.
  auto *c = static_cast<chr *>(MM_ALLOC(se_pool, sizeof(chr)));
  ctx->audit_chr_fdb->rec = reinterpret_cast<u8 *>(c);
  auto *i = static_cast<itm *>(MM_ALLOC(se_pool, sizeof(itm)));
  ctx->audit_itm_fdb->rec = reinterpret_cast<u8 *>(i);
  constexpr u32 kImage = (kMenuRows + 1) * kMenuCols;
  auto *text = static_cast<char *>(MM_ALLOC(se_pool, kImage));
  if (c == nullptr || i == nullptr || text == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit menu init failed, out of memory");
    // Just the scratch image is freed here; c and i are already hung on their files and go with
    // them.
    if (text != nullptr) mm_free(text);
    return;
  }
  SET_BLANK(text, kImage);
  constexpr u32 kTitleLen = sizeof kMenuTitle - 1;
  // The title is 15 characters in a 24-column window, so it starts at (24 - 15) / 2 = 4 in the
  // first row of the image.
  std::memcpy(text + (kMenuCols - kTitleLen) / 2, kMenuTitle, kTitleLen);
  bool ok = true;
  // One characteristic covers the title row over the full width of the window.
  CHR_PREP(c);
  c->region = 1;
  c->row = 1;
  c->col = 1;
  c->rows = 1;
  c->cols = kMenuCols;
  c->attr = kMenuChrAttr;
  if (!put(ctx->audit_chr_fdb, reinterpret_cast<u8 *>(c), sizeof(chr))) {
    velt::sys_err(kModule, __LINE__, "Audit menu init failed write of chr file");
    ok = false;
  }
  char *texts = item_texts();
  // The items go to rows 3 and 4, and the first failed write ends the loop and skips the drawing
  // below.
  for (i32 n = 0; ok && n < 2; ++n) {
    ALP_PREP(i);
    i->region = 1;
    i->row = 3 + n;
    SET_ITM(i, kMenuItemLen, 2, texts + n * kMenuItemLen);
    if (!put(ctx->audit_itm_fdb, reinterpret_cast<u8 *>(i), sizeof(itm))) {
      velt::sys_err(kModule, __LINE__, "Audit menu init failed write of item file");
      ok = false;
    }
  }
  if (ok && !wm_write_reg(r, text, ctx->audit_itm_fdb, ctx->audit_chr_fdb)) {
    velt::sys_err(kModule, __LINE__, "Audit menu init failed write of window region");
    ok = false;
  }
  if (ok && !wm_detach(r, 0)) velt::sys_err(kModule, __LINE__, "Audit menu init failed window detach");
  mm_free(text);
}

// Shows the menu, waits for a choice and stores it in the run's mode. The result is that of the
// final detach, so it tells whether the window came off the surface and not whether something was
// chosen.
u8 audit_menu_show(se_audit *ctx) {
  if (ctx == nullptr || ctx->show == nullptr || ctx->mode == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit menu show failed, edit block is undefined");
    return 0;
  }
  reg *r = ctx->audit_wnd.handle.get();
  show_blk *sb = ctx->show;
  // The show block belongs to the caller, so its cursor mode and position are saved here and put
  // back on the failure paths as well.
  const u8 curs_mode = sb->curs_mode;
  const ut_point curs = sb->phy_pos;
  sb->curs_mode = kSrfPhysical;
  // The cursor is parked on the bottom right cell of the window: row 10 + 5 - 1 = 14, column 28 +
  // 24 - 1 = 51.
  sb->phy_pos = ut_point{kMenuRow + kMenuRows - 1, kMenuCol + kMenuCols - 1};
  u8 detached = 0;
  // Matches the region number 1 that the menu's item and characteristic records were written with.
  if (r != nullptr) r->reg_no = 1;
  if (r == nullptr || !wm_upd_reg(r, ctx->audit_itm_fdb, ctx->audit_chr_fdb)) {
    velt::sys_err(kModule, __LINE__, "Audit menu show failed update of region");
  } else if (!wm_reattach(r, ctx->surface, ut_point{kMenuRow, kMenuCol})) {
    velt::sys_err(kModule, __LINE__, "Audit menu show failed while reattaching window");
  } else {
    if (!wm_show(sb, nullptr)) velt::sys_err(kModule, __LINE__, "Audit menu show failed, unable to show window");
    // The key counts just when the show ended with one. Key 1 selects the add display, key 2 the
    // change display, and anything else sets the mode to 0, which turns the audit text off.
    const bool key = sb->result & kResKey;
    *ctx->mode = key && sb->key == 1 ? kSeShowAdd : key && sb->key == 2 ? kSeShowChg : 0;
    detached = wm_detach(r, 0);
    if (!detached) velt::sys_err(kModule, __LINE__, "Audit menu show failed while detaching window");
  }
  sb->curs_mode = curs_mode;
  sb->phy_pos = curs;
  // Runs after the menu is detached and the cursor restored, and also when the menu could not be
  // shown.
  if (ctx->redraw != nullptr) ctx->redraw(ctx->redraw_arg);
  return detached;
}

// Undoes audit_menu_init, complete or not: pieces that were not made are skipped, and pointers are
// cleared so that a second call finds nothing to release.
void audit_menu_clr(se_audit *ctx) {
  if (ctx == nullptr) {
    velt::sys_err(kModule, __LINE__, "Audit menu clear failed, edit block is undefined");
    return;
  }
  if (reg *r = ctx->audit_wnd.handle.get()) {
    wm_detach(r, 1);
    ctx->audit_wnd.handle = nullptr;
  }
  // The buffers are reachable only through the rec of their files, so they are freed before the
  // loop below closes the files.
  for (arb **a : {&ctx->audit_chr_fdb, &ctx->audit_itm_fdb}) {
    if (*a == nullptr) continue;
    if (u8 *rec = (*a)->rec.get()) mm_free(rec);
    (*a)->rec = nullptr;
  }
  for (arb **a : {&ctx->audit_chr_fdb, &ctx->audit_itm_fdb}) {
    if (*a == nullptr) continue;
    FM_CLOSE(*a, kAoCloseDel);
    *a = nullptr;
  }
}
