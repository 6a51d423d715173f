// IE_INIT: the editor's state and its handle, the image loaded into the
// work files, the cursor positions, the pop-up windows and the image
// window.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "imgedit/ie_int.h"
#include "interp/ii_call.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "runtime/pi_rd.h"
#include "term/tm_keydef.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"

namespace velt {
namespace {

using ief::fatal;

// The live editors: one slot per level, a generation per slot that every
// new editor of the slot raises.
struct live {
  // Null while the slot is free. The handle lookup and the release both test it.
  ie_state *st;
  // Stays when the slot is emptied, so a handle kept from an ended editor does not match the next
  // editor of the same slot.
  u32 gen;
};
live g_live[kIeLevels];

// The handle holds the slot plus one in its low byte and a 24-bit generation above it. The first
// editor of slot 0 gets 0x00000101, the next one there 0x00000201. After 0xFFFFFF the generation
// goes on with 1, and since the low byte is at least 1 a handle is never 0, the value that stands
// for no editor.
u32 make_handle(u8 slot) {
  live &l = g_live[slot];
  l.gen = (l.gen + 1) & 0x00FFFFFF;
  if (l.gen == 0) l.gen = 1;
  return (l.gen << 8) | (slot + 1u);
}

// The cast keeps the bit pattern, so a negative value comes back unchanged through get_i32.
void put_i32(u8 *p, i32 v) { put_u32le(p, static_cast<u32>(v)); }
i32 get_i32(const u8 *p) { return static_cast<i32>(get_u32le(p)); }

// A text item of a pop-up window: the literal copied into the editor's
// pool.
void text_item(arb *pitm, u32 window, i32 row, i32 col, const char *text) {
  // The length leaves out the terminating zero, and so does the copy: the item's text is known by
  // its length alone.
  const u16 n = static_cast<u16>(std::strlen(text));
  auto *data = static_cast<char *>(MM_ALLOC(ie_pool, n));
  std::memcpy(data, text, n);
  // The buffer has the full length of the file's record and starts as zeros. The item structure
  // lies over its beginning, so what is not set below is written as zero.
  u8 rec[citm_rec::kLen] = {};
  auto *i = reinterpret_cast<itm *>(rec);
  ALP_PREP(i);
  i->row = row;
  SET_ITM(i, n, col, data);
  // The window number leads the key of the item file. get_citms attaches one window's items by it.
  i->region = window;
  if (!ief::put(pitm, rec, citm_rec::kLen)) fatal(pitm->status, "Bad itm write ", __LINE__);
}

// Puts an item on the byte at value itself, not on a copy, so the byte has to outlive the window.
// Column 8 is the first one after the labels " Row = " and " Col = ", which are 7 characters long
// and start in column 1.
void number_item(arb *pitm, u32 window, i32 row, u8 *value) {
  u8 rec[citm_rec::kLen] = {};
  auto *i = reinterpret_cast<itm *>(rec);
  BIN8_PREP(i);
  i->row = row;
  i->col = 8;
  i->cnv.int_addr = value;
  i->region = window;
  if (!ief::put(pitm, rec, citm_rec::kLen)) fatal(pitm->status, "Bad itm write ", __LINE__);
}

// The width and the texts of one pop-up. The windows are 4 rows high: the title stands in row 1,
// the two texts in rows 3 and 4, and row 2 stays empty.
struct popup_def {
  i32 cols;
  const char *title, *row3, *row4;
};
// The order is part of the interface: pop-up number w, counted from 1, is entry w - 1 here and in
// the state's popup array, and w is also the region of its items and characteristics.
constexpr popup_def kPopups[kIePopups] = {
    {11, "  Row/Col  ", " Row = ", " Col = "},
    {37, "Move Item", "Position cursor to desired location", "and press RETURN"},
    {37, "Move Lines", "Position cursor to last row to move", "and press RETURN"},
    {33, "Move Lines", "Position cursor to desired row", "and press RETURN"},
    {48, "Define Characteristics", "Position cursor to end of characteristic range", "and press RETURN"},
    {48, "Define Translation Exception", "Position cursor to end of exception", "and press RETURN"},
    {48, "Define Box/Line", "Position cursor to end of box/line", "and press RETURN"},
};

// Answers a 1-based column. The 10 characters of "Move Lines" in a width of 33 give (33 - 10) / 2
// = 11. A text as wide as the window or wider would give 0 or less and starts in column 1 instead.
i32 centred(i32 width, const char *text) {
  const i32 c = (width - static_cast<i32>(std::strlen(text))) / 2;
  return c < 1 ? 1 : c;
}

// 9. The pop-up windows, each with its items and title.
void build_popups(ie_state *ie, u32 scope) {
  // One item file and one characteristic file serve the whole set of pop-ups. The region field
  // keeps their records apart.
  ie->pitm = ief::mem_file(em_citm_fdb, "IE_PITM", scope, ie->level);
  ie->pchr = ief::mem_file(em_cchr_fdb, "IE_PCHR", scope, ie->level);
  if (ie->pitm == nullptr || ie->pchr == nullptr) fatal(ief::mem_status, "Bad memory file create ", __LINE__);
  for (u32 w = 1; w <= kIePopups; ++w) {
    const popup_def &d = kPopups[w - 1];
    wnd desc{};
    INIT_WND(&desc, 1, 1, 4, d.cols, 1);
    reg *r = WM__ATTACH(&desc, nullptr, scope);
    if (r == nullptr) {
      sys_err(ief::kModule, __LINE__, "Bad wm_attach ");
      return;
    }
    ie->popup[w - 1] = r;
    chr c{};
    CHR_PREP(&c);
    // One characteristic over the full width of row 1 sets the title off from the texts below it.
    c.region = w;
    c.row = 1;
    c.col = 1;
    c.cols = d.cols;
    c.attr = 0xC0;
    if (!ief::put(ie->pchr, reinterpret_cast<u8 *>(&c), sizeof c)) fatal(ie->pchr->status, "Bad chr write ", __LINE__);
    // The first pop-up shows live numbers: the two bytes of ie_rowcol, the row in the first and
    // the column in the second. The others hold fixed texts, which are centred.
    if (w == 1) {
      text_item(ie->pitm, w, 1, 1, d.title);
      text_item(ie->pitm, w, 3, 1, d.row3);
      number_item(ie->pitm, w, 3, ie_rowcol());
      text_item(ie->pitm, w, 4, 1, d.row4);
      number_item(ie->pitm, w, 4, ie_rowcol() + 1);
    } else {
      text_item(ie->pitm, w, 1, centred(d.cols, d.title), d.title);
      text_item(ie->pitm, w, 3, centred(d.cols, d.row3), d.row3);
      text_item(ie->pitm, w, 4, centred(d.cols, d.row4), d.row4);
    }
    // Both are views of the shared files limited to this window's records. They are detached after
    // the write whether it worked or not, which is why the result is kept in ok before it is
    // tested.
    arb *items = get_citms(ie, w);
    arb *chrs = get_cchrs(ie, w);
    const bool ok = wm_write_reg(r, nullptr, items, chrs) != 0;
    fm_detach(items);
    fm_detach(chrs);
    if (!ok) sys_err(ief::kModule, __LINE__, "Bad wm_attach ");
  }
}

// The text of message number with ~1 to ~9 replaced by the parameters.
std::string message(u32 number, const std::vector<std::string> &params) {
  char buf[512];
  len_str s{static_cast<u16>(sizeof buf), 0, buf};
  const u32 n = ut_buflen(buf, la_xlate(number, &s, nullptr));
  const std::string text(buf, n);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // p is the parameter's index, or params.size() where no marker starts. "~2" gives index 1.
    // "~0" gives -1, which becomes a huge size_t and fails the range test below, so a marker
    // without a parameter is copied as it stands. Inserted text is not searched for markers again,
    // because the scan runs over text and not over out.
    const size_t p = i + 1 < text.size() && text[i] == '~' ? static_cast<size_t>(text[i + 1] - '1') : params.size();
    if (p < params.size()) {
      out += params[p];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The shortest of the keys the keymap in use binds to a command of the
// editor, or the command's name when it binds none.
std::string keys_of(u16 code) {
  // The key names come as one string joined by " or ". From "PF3 or F3" the loop would keep "F3";
  // of two names equally short the earlier one stays.
  const std::string all = kd_keys_of(data_entry_keys(), code);
  std::string keys;
  for (size_t at = 0; at <= all.size() && !all.empty();) {
    size_t end = all.find(" or ", at);
    if (end == std::string::npos) end = all.size();
    const std::string one = all.substr(at, end - at);
    if (keys.empty() || one.size() < keys.size()) keys = one;
    // Steps over the four characters of " or ". After the last name this puts at beyond the end of
    // the string, which ends the loop.
    at = end + 4;
  }
  if (!keys.empty()) return keys;
  // Codes below 256 are option numbers, so an unbound 13 reads "OPTION 13". Higher codes are
  // looked up by name in the window manager's table.
  if (code < 256) return "OPTION " + std::to_string(code);
  for (const wm_key_name &k : wm_key_names)
    if (k.code == code) return k.name;
  return "?";
}

// Drops trailing blanks and keeps leading ones. For a field of blanks the search gives npos, npos
// + 1 is 0, and the result is the empty string.
std::string trimmed(const u8 *p, size_t n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  return s.erase(s.find_last_not_of(' ') + 1);
}

// The background's last two rows: what the editor edits (the image's
// number, frame and owner, and its title) and the keys of its commands.
std::string background_text(const u8 *image, i32 rows, i32 cols) {
  // The window's text is one string, row after row without separators, so row r starts at (r - 1)
  // * cols. Its length has to stay rows * cols.
  std::string text(static_cast<size_t>(rows * cols), ' ');
  const std::string name =
      message(kIeMsgName, {std::to_string(image[36]), std::to_string(get_u32le(image + 32)), std::to_string(image[31]),
                           trimmed(image + 1, 30), trimmed(image + 37, 30)});
  const std::string keys = message(kIeMsgKeys, {keys_of(kKeyAddMode), keys_of(kKeyChangeMode), keys_of(13), keys_of(14),
                                                keys_of(kKeyEnd), keys_of(kKeyCancel)});
  // Overwrites the start of a row. A line longer than the window is cut at cols, and as many
  // characters are replaced as are inserted, so the rows below do not shift. A row below 1, which
  // a one-row window gives for the name line, is skipped.
  const auto put = [&](i32 row, const std::string &line) {
    if (row < 1) return;
    text.replace(static_cast<size_t>((row - 1) * cols), std::min(line.size(), static_cast<size_t>(cols)), line, 0,
                 static_cast<size_t>(cols));
  };
  put(rows - 1, name);
  put(rows, keys);
  return text;
}

// 4 and 5. The image's ROW (of the language) and ITEM records into the
// work files.
void copy_rows(ie_state *ie, const u8 *image) {
  // The prefix is the image key followed by the language, up to where the row number begins, so
  // rows of other languages are not read.
  u8 key[ie_key::kRow];
  std::memcpy(key, image, ie_img::kKeyLen);
  std::memcpy(key + ie_key::kLang, ie->blk->lang, 3);
  u8 *buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_row::kLen));
  const u32 st = ief::each(ie->row_dsgn, key, ie_key::kRow, ie_row::kLen, [&](u8 *rec, u16 n) {
    // Blanks first, so that a record shorter than the work file's length ends in blanks and not in
    // what the previous row left in the buffer.
    SET_BLANK(buf, ie_row::kLen);
    std::memcpy(buf, rec, n < ie_row::kLen ? n : ie_row::kLen);
    // The work file holds one language and keeps its rows under a blank language. The editor looks
    // up rows by image key, three blanks and row number.
    SET_BLANK(buf + ie_key::kLang, 3);
    // A short text comes back padded with zeros to the file's shortest
    // record: they are blanks of the row.
    for (u32 x = ie_row::kText; x < ie_row::kLen; ++x)
      if (buf[x] == 0) buf[x] = ' ';
    if (!ief::put(ie->row_work, buf, ie_row::kLen)) fatal(ie->row_work->status, "Bad memory row file write ", __LINE__);
    return true;
  });
  mm_free(buf);
  // The callback does not stop the reading, so the end-of-file status is the normal end and
  // another status means that rows are lacking.
  if (st != kFsEof) fatal(st, "Bad row file read ", __LINE__);
}

// Items are taken by the image key alone, without a choice of language. The work record is cleared
// to zeros before each copy, so the bytes that the design record does not fill are zero.
void copy_items(ie_state *ie, const u8 *image) {
  u8 *buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_itm::kLen));
  const u32 st = ief::each(ie->itm_dsgn, image, ie_img::kKeyLen, ie_itm::kItemLen, [&](u8 *rec, u16 n) {
    std::memset(buf, 0, ie_itm::kLen);
    std::memcpy(buf, rec, n < ie_itm::kItemLen ? n : ie_itm::kItemLen);
    if (!ief::put(ie->itm_work, buf, ie_itm::kLen)) fatal(ie->itm_work->status, "Bad memory itm file write ", __LINE__);
    return true;
  });
  mm_free(buf);
  if (st != kFsEof) fatal(st, "Bad itm file read ", __LINE__);
}

// The characteristic work file is the editor's own and not the caller's as with rows and items, so
// it has to be created before this runs.
void copy_chrs(ie_state *ie, const u8 *image) {
  const u32 st = ief::each(ie->chr_dsgn, image, ie_img::kKeyLen, ie_chr::kLen, [&](u8 *rec, u16) {
    if (!ief::put(ie->chr_work, rec, ie_chr::kLen)) fatal(ie->chr_work->status, "Bad memory chr file write ", __LINE__);
    return true;
  });
  if (st != kFsEof) fatal(st, "Bad chr file read ", __LINE__);
}

// 7. The cursor positions of the IMAGE record into CURS_POS records. A
// nested editor (a preview) shares the IMAGE record of the editor it runs
// in, and loads the saved image, which may lack the items of that
// editor's positions: it leaves the record's positions as they are.
void load_cursors(ie_state *ie, u8 *image) {
  const bool nested = ie->level > 1;
  u8 key[ie_itm::kLen];
  for (u32 i = 0; i < ie_img::kCursCnt; ++i) {
    // A position takes 8 bytes, the row and then the column as 4-byte numbers. Position 2 thus
    // starts 16 bytes into the table.
    u8 *pos = image + ie_img::kCurs + 8 * i;
    const i32 row = get_i32(pos), col = get_i32(pos + 4);
    if (row == ie_img::kUnset || row == 0) continue;
    // The buffer has the length of a whole item record because the read below replaces the key in
    // it with the record found. The field's application, name and occurrence are then taken from
    // the same buffer.
    std::memset(key, 0, sizeof key);
    std::memcpy(key, image, ie_img::kKeyLen);
    SET_BLANK(key + ie_key::kLang, 3);
    put_i32(key + ie_key::kRow, row);
    put_i32(key + ie_key::kCol, col);
    if (!ief::get(ie->itm_work, 0, key, ie_itm::kLen)) {
      if (!nested) {
        // No item stands at this place any more. The position is cleared in the caller's IMAGE
        // record itself.
        put_i32(pos, ie_img::kUnset);
        put_i32(pos + 4, ie_img::kUnset);
      }
      continue;
    }
    // The ordinal: the items of the field occurrence (application, name,
    // occurrence: key 1's first 27 bytes) in key-1 order up to this one.
    u16 ord = 0;
    // With the occurrence placed at (2,5), (4,10) and (7,1), the position (4,10) stops the reading
    // at the second record and gets ordinal 2.
    bool found = false;
    const u32 st = ief::each(
        ie->itm_work, key + ie_itm::kAp, 27, ie_itm::kLen,
        [&](u8 *r, u16) {
          ++ord;
          if (get_i32(r + ie_key::kRow) == row && get_i32(r + ie_key::kCol) == col) {
            found = true;
            return false;
          }
          return true;
        },
        1);
    // The item was just read by key 0, so it has to turn up under key 1 as well. If it does not,
    // the status of the reading is reported.
    if (!found) {
      fatal(st, "Bad start ", __LINE__);
      continue;
    }
    // The blank fill also sets the blank byte inside the key. Without it the lookup below could
    // miss a record written earlier for the same item.
    u8 cp[ie_curs::kLen];
    SET_BLANK(cp, sizeof cp);
    std::memcpy(cp + ie_curs::kAp, key + ie_itm::kAp, 3);
    std::memcpy(cp + ie_curs::kName, key + ie_itm::kName, 22);
    std::memcpy(cp + ie_curs::kOcc, key + ie_itm::kOcc, 2);
    put_u16le(cp + ie_curs::kOrd, ord);
    // Several cursor positions can lie on one item and share one record. An existing record is
    // read with its flags, deleted and written again with one flag more. Positions 0 and 2 on the
    // same item give the flags "1 1".
    if (ief::get(ie->curs, 0, cp, ie_curs::kLen, kAoHold)) {
      ie->curs->options = 0;
      if (!fm_del(ie->curs)) fatal(ie->curs->status, "Bad curs del ", __LINE__);
    } else {
      // A first position on this item: the failed read left no flags to keep, so the whole row of
      // flags starts blank.
      SET_BLANK(cp + ie_curs::kFlags, ie_img::kCursCnt);
    }
    cp[ie_curs::kFlags + i] = '1';
    if (!ief::put(ie->curs, cp, ie_curs::kLen)) fatal(ie->curs->status, "Bad curs write ", __LINE__);
  }
}

// Opens one design file of the application and version in the block. Those fields have no
// terminating zero there, so they are copied into terminated strings first. A null result makes
// ie_init return 0, and its guard then gives back what was already set up.
arb *open_design(void (*init)(FDB *, KDB *, SDB *, const char *, const char *), const ie_blk *blk, u32 scope,
                 const char *text) {
  FDB fdb{};
  KDB kdb[8]{};
  SDB sdb[24]{};
  char ap[4] = {blk->ap[0], blk->ap[1], blk->ap[2], 0};
  char ver[3] = {blk->ver[0], blk->ver[1], 0};
  init(&fdb, kdb, sdb, ap, ver);
  if (!FM_OPEN(&fdb, scope, 0, 0x0F, 0x0F) || fdb.fi_arb.get() == nullptr) {
    fatal(fdb.status, text, __LINE__);
    return nullptr;
  }
  return fdb.fi_arb.get();
}

bool blank3(const char *p) { return p[0] == ' ' && p[1] == ' ' && p[2] == ' '; }

// The message goes to the first message list of the process. Without a process block or a list the
// caller learns of the refusal only by the 0 that ie_init returns.
void refuse(PCB *pcb, u32 number) {
  if (pcb != nullptr && pcb->msg_lists[0].get() != nullptr) la_add_msg(3, pcb->msg_lists[0].get(), number, 0);
}

// Checks the interpreter's arguments before ie_init gets raw pointers. A missing or too short
// argument ends the call with 0 and no message. The exception file may be null; the two work files
// may not.
u32 ifn_ie_init(const ii_args &a) {
  // (PCB apart; IMAGE record, ITEM work file, three ignored, IE block, ROW
  // work file, EXCEPT work file).
  u32 room = 0;
  u8 *image = a.out(0, &room);
  // The record has to reach to the end of the cursor table, because load_cursors reads that table
  // and can write into it.
  if (image == nullptr || room < ie_img::kCurs + 8 * ie_img::kCursCnt) return 0;
  u8 *blk = a.out(5, &room);
  if (blk == nullptr || room < sizeof(ie_blk)) return 0;
  arb *itm_work = a.file(1, ie_itm::kLen);
  arb *row_work = a.file(6, ie_row::kLen);
  arb *except = a.file(7);
  if (itm_work == nullptr || row_work == nullptr) return 0;
  return ie_init(a.pcb, image, itm_work, reinterpret_cast<ie_blk *>(blk), row_work, except);
}

// The design process finds its access blocks' record buffers as it left
// them.
struct kept_bufs {
  arb *files[3];
  ref32<u8> recs[3];
  // Takes the record pointers at the start; the destructor puts them back on each way out of
  // ie_init. A null file is passed over in both loops.
  kept_bufs(arb *a, arb *b, arb *c) : files{a, b, c} {
    for (int i = 0; i < 3; ++i)
      if (files[i] != nullptr) recs[i] = files[i]->rec;
  }
  ~kept_bufs() {
    for (int i = 0; i < 3; ++i)
      if (files[i] != nullptr) files[i]->rec = recs[i];
  }
};

}  // namespace

// Two bytes, the row and then the column, allocated at the first call and shared by the editors of
// the process. The number items of the first pop-up point straight at them.
u8 *ie_rowcol() {
  static u8 *p = static_cast<u8 *>(region_static_alloc(2));
  return p;
}

// Turns the handle in the caller's block back into the state, or null when it names no live
// editor. A handle of 0 is refused by its low byte. One from an earlier editor of the slot passes
// the range test but differs from the stored handle in its generation.
ie_state *ie_state_of(const ie_blk *blk) {
  if (blk == nullptr) return nullptr;
  u32 h;
  std::memcpy(&h, reinterpret_cast<const u8 *>(blk) + offsetof(ie_blk, state), 4);
  const u32 slot = (h & 0xFF) - 1;
  if ((h & 0xFF) == 0 || slot >= kIeLevels) return nullptr;
  ie_state *st = g_live[slot].st;
  if (st == nullptr || st->handle != h) return nullptr;
  return st;
}

// Empties the slot only if it still belongs to this editor, and leaves the generation as it is.
void ief::ie_forget(ie_state *ie) {
  const u32 slot = (ie->handle & 0xFF) - 1;
  if (slot < kIeLevels && g_live[slot].st == ie) g_live[slot].st = nullptr;
  // The editor it ran in is the running one again.
  last_ie = slot > 0 && slot < kIeLevels && g_live[slot - 1].st != nullptr ? g_live[slot - 1].st->blk : nullptr;
}

// An editor whose loading stopped (a design file that does not open, or
// an unwind from a fatal step) is no editor: its files, windows, slot,
// level and row buffers are given back.
struct init_guard {
  ie_state *ie;
  // Set as the last step of a successful loading. Until then each return gives everything back.
  bool done = false;
  ~init_guard() {
    if (done) return;
    // An unwind releases the files and windows with the scope.
    if (std::uncaught_exceptions() == 0) ief::release(ie);
    // Walks the full height and not just the image's rows. ie_init sets the pointers of the level
    // to null beforehand, so a null means that no buffer was allocated.
    for (i32 r = 1; r <= kIeMaxRows; ++r) {
      char *&b = ief::row_buf(ie, r);
      if (b != nullptr) mm_free(b);
      b = nullptr;
    }
    // Has to come before the state is freed, since it reads the handle and compares the state's
    // address.
    ief::ie_forget(ie);
    // The level is lowered only while this editor is the innermost one.
    if (recurs_lvl == ie->level) --recurs_lvl;
    ie->blk->state = 0;
    mm_free(ie);
  }
};

// Returns 1 with the command kIeInitDone in the block, or 0 when the editor is refused or a design
// file does not open. The two refusals come before anything is created, so they leave the block
// and the levels untouched.
u32 ie_init(PCB *pcb, u8 *image, arb *itm_work, ie_blk *blk, arb *row_work, arb *except) {
  const i32 rows = ief::img_rows(image), cols = ief::img_cols(image);
  // Row buffers exist for nine levels of 50 rows of at most 250 columns.
  if (recurs_lvl >= kIeLevels) {
    refuse(pcb, kIeMsgLevels);
    return 0;
  }
  if (rows < 1 || rows > kIeMaxRows || cols < 1 || cols > kIeMaxCols) {
    refuse(pcb, kIeMsgSize);
    return 0;
  }
  // Declared before the guard and so destroyed after it: the buffers are put back once the guard
  // has released the files.
  const kept_bufs kept(itm_work, row_work, except);
  // 1.
  const u32 scope = com->proc_scope;
  ie_pool = mm_create_pool(" IEPOOL    ", scope);
  auto *ie = static_cast<ie_state *>(MM_ALLOC(ie_pool, sizeof(ie_state)));
  // Zeroed so that files and windows not yet opened are null if the loading stops halfway.
  std::memset(static_cast<void *>(ie), 0, sizeof *ie);
  ++recurs_lvl;
  ie->level = recurs_lvl;
  ie->blk = blk;
  ie->rows = rows;
  ie->cols = cols;
  // Levels count from 1 and slots from 0, so the editor of level 1 lives in slot 0.
  ie->handle = make_handle(static_cast<u8>(ie->level - 1));
  g_live[ie->level - 1].st = ie;
  blk->state = ie->handle;
  // Created once the level, the slot and the handle are set, because its destructor undoes all
  // three.
  init_guard guard{ie};
  if (pcb != nullptr) {
    ie->srf1 = static_cast<srf *>(pcb->inv.surface1.get());
    ie->srf2 = static_cast<srf *>(pcb->inv.surface2.get());
  }
  ie->itm_work = itm_work;
  ie->row_work = row_work;
  ie->except = except;
  ie->image = image;
  // The row pointers belong to the level and outlast an editor. They are cleared before the first
  // step that can fail, so the guard does not free a stale one.
  for (i32 r = 1; r <= kIeMaxRows; ++r) ief::row_buf(ie, r) = nullptr;
  // 2.
  ie->litm = ief::mem_file(em_citm_fdb, "IE_LITM", scope, ie->level);
  ie->lchr = ief::mem_file(em_cchr_fdb, "IE_LCHR", scope, ie->level);
  if (ie->litm == nullptr || ie->lchr == nullptr) fatal(ief::mem_status, "Bad memory file create ", __LINE__);
  // 3.
  ie->row_dsgn = open_design(INIT_DROW_FDB, blk, scope, "Bad disk row file open ");
  if (ie->row_dsgn == nullptr) return 0;
  // The language is set before copy_rows reads the file. The base language comes from the
  // application's parameters and stays blank when there are none.
  if (!blank3(blk->lang)) {
    char base[3] = {' ', ' ', ' '};
    if (const u8 *parm = pi_get_dparm(std::string(blk->ap, 3).c_str(), std::string(blk->ver, 2).c_str()))
      std::memcpy(base, parm + 35, 3);
    fm_set_lang(ie->row_dsgn, base, blk->lang);
  }
  // 4 to 6.
  copy_rows(ie, image);
  ie->itm_dsgn = open_design(INIT_DITM_FDB, blk, scope, "Bad disk itm file open ");
  if (ie->itm_dsgn == nullptr) return 0;
  copy_items(ie, image);
  ie->chr_dsgn = open_design(INIT_DCHR_FDB, blk, scope, "Bad disk chr file open ");
  if (ie->chr_dsgn == nullptr) return 0;
  ie->chr_work = ief::mem_file(ief::INIT_IE_CHR_FDB, "IE_CHR", scope, ie->level);
  ie->echr = ief::mem_file(ief::INIT_IE_CHR_FDB, "IE_ECHR", scope, ie->level);
  if (ie->chr_work == nullptr || ie->echr == nullptr) fatal(ief::mem_status, "Bad memory file create ", __LINE__);
  copy_chrs(ie, image);
  // 7.
  ie->curs = ief::mem_file(INIT_CURS_POS_FDB, "IE_CURS", scope, ie->level);
  if (ie->curs == nullptr) fatal(ief::mem_status, "Bad memory file create ", __LINE__);
  // Needs the items in the work file already, since a position without an item there is dropped.
  load_cursors(ie, image);
  // 8.
  ie->msgs = la_create_fi(256, scope);
  if (ie->msgs == nullptr) sys_err(ief::kModule, __LINE__, "No msg file ");
  ie->elem = open_design(INIT_DELEM_FDB, blk, scope, "Bad element open ");
  if (ie->elem == nullptr) return 0;
  // 9.
  build_popups(ie, scope);
  // 10.
  populate_itm(ie, image);
  // An image whose characteristics or items do not fit it is shown
  // without them, and only shown.
  if (!populate_chr(ie, image, blk->edit == '1')) {
    blk->edit = '0';
    populate_bare(ie);
  }
  // 11.
  wnd bg{};
  // Three rows shorter than the screen: on 24 rows the background has 21, with the name in row 20
  // and the keys in row 21.
  INIT_WND(&bg, 1, 1, wm_rows() - 3, wm_cols(), 0);
  ie->bg_wnd = WM__ATTACH(&bg, nullptr, scope);
  const std::string bg_text = background_text(image, wm_rows() - 3, wm_cols());
  if (ie->bg_wnd == nullptr || !wm_write_reg(ie->bg_wnd, bg_text.data(), nullptr, nullptr))
    sys_err(ief::kModule, __LINE__, "Bad wm_attach ");
  wnd iw{};
  INIT_WND(&iw, 1, 1, rows, cols, 1);
  // Comes after the populate steps, because the window is written from the screen items and
  // characteristics in litm and lchr.
  ie->img_wnd = WM__ATTACH(&iw, nullptr, scope);
  if (ie->img_wnd == nullptr || !wm_write_reg(ie->img_wnd, nullptr, ie->litm, ie->lchr))
    sys_err(ief::kModule, __LINE__, "Bad wm_attach ");
  // 12.
  blk->row = 1;
  blk->col = 1;
  ie->exit_flag = 0;
  blk->cmd = kIeInitDone;
  last_ie = blk;
  guard.done = true;
  return 1;
}

// A view of the items of one window: its number is the first 4 bytes of key 0. The caller detaches
// the view, as build_popups does.
arb *get_citms(ie_state *ie, u32 window) {
  u8 key[4];
  put_u32le(key, window);
  return pc_attach_prefix(ie->pitm, 0, key, 4, com->proc_scope);
}

arb *get_cchrs(ie_state *ie, u32 window) {
  u8 key[4];
  put_u32le(key, window);
  return pc_attach_prefix(ie->pchr, 0, key, 4, com->proc_scope);
}

// Fills 8 segments and 2 keys, so the caller's arrays need at least that room. Key 1 starts with 3
// + 22 + 2 = 27 bytes that name a field occurrence. load_cursors reads by this prefix and counts
// ordinals in the row and column order that follows it.
void INIT_IE_ITM_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  // Key 0: the ITEM key; key 1: field application, name, occurrence, then
  // row and column.
  init_sdb_func(&sdb[0], 1, 0, 40, kStAlpha, kAscending);
  init_sdb_func(&sdb[1], 2, ie_key::kRow, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[2], 3, ie_key::kCol, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[3], 4, ie_itm::kAp, 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[4], 5, ie_itm::kName, 22, kStAlpha, kAscending);
  init_sdb_func(&sdb[5], 6, ie_itm::kOcc, 2, kStBinary, kAscending);
  init_sdb_func(&sdb[6], 7, ie_key::kRow, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[7], 8, ie_key::kCol, 4, kStBinary, kAscending);
  INIT_KDB(&kdb[0], 0, kAscending, 0, &sdb[0], 3);
  INIT_KDB(&kdb[1], 1, kAscending, 0, &sdb[3], 5);
  INIT_FDB(fdb, kClassMemory, ie_itm::kLen, 0, kdb, 2);
}

// The first 40 bytes are the image key and the language, the row number follows. A reading by
// image and blank language therefore gives the rows from top to bottom.
void INIT_IE_ROW_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(&sdb[0], 1, 0, 40, kStAlpha, kAscending);
  init_sdb_func(&sdb[1], 2, ie_key::kRow, 4, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 2);
  INIT_FDB(fdb, kClassMemory, ie_row::kLen, 0, kdb, 1);
}

// The flags stay outside the key, so a record is found by field, occurrence and ordinal whatever
// positions it marks. The blank byte is a key segment of its own and has to be a blank in lookups
// too.
void INIT_CURS_POS_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(&sdb[0], 1, ie_curs::kAp, 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[1], 2, ie_curs::kName, 22, kStAlpha, kAscending);
  init_sdb_func(&sdb[2], 3, ie_curs::kBlank, 1, kStAlpha, kAscending);
  init_sdb_func(&sdb[3], 4, ie_curs::kOcc, 2, kStBinary, kAscending);
  init_sdb_func(&sdb[4], 5, ie_curs::kOrd, 2, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 5);
  INIT_FDB(fdb, kClassMemory, ie_curs::kLen, 0, kdb, 1);
}

// Puts the loading function into the interpreter's table and lets the editing, moving and window
// parts register theirs.
void ie_register() {
  ii_ifn_point(IFN_IE_INIT) = ifn_ie_init;
  ie_edit_register();
  ie_move_register();
  ie_gui_register();
}

}  // namespace velt
