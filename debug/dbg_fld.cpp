// The field lines of the stop screen: which operands of a statement name
// fields, where each field's occurrence lies in the stopped process, and
// the conversion between its storage and the line's value text.
//
// An occurrence comes from the statement, from an index field's value or
// from what the user typed: it is taken only when it lies between 1 and
// the field's count and all its bytes lie inside the field's area; any
// other shows "?" and nothing is converted or written.
#include <algorithm>
#include <cstring>
#include <string>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "debug/dbg.h"
#include "debug/dbg_int.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "runtime/pi_addr.h"
#include "types/cnv.h"
#include "types/delem.h"
#include "types/pd.h"

namespace velt {
namespace {

// Turns a statement's operand references into the two field lines and moves values between process
// storage and those lines. set_data_val picks operands by verb code, fill_line copies each
// reference into the debug block, and cnv_fld_val then converts the value. The stop screen calls
// cnv_fld_val directly to store typed text. That function reads the line buffers, not the
// statement, so the lines must be filled first. The block also holds the open element file, the
// item record buffer and the field window's current region number, all of which these calls
// change.
constexpr const char *kModule = "DBG";
constexpr u32 kValueLen = 80;
constexpr u32 kMsgDateMask = 760;
constexpr u8 kClassGroup = 2;
constexpr u8 kUsagePlain = 1;
constexpr i32 kValueCol = 33;

// The field lines a verb's operands give.
enum class lines { both, first, second, loop_index, blank, none };

// Verbs under blank clear the lines and still count as handled, whereas a verb not listed gives
// none, which makes set_data_val return false and the CHANGE key beep.
lines lines_of(u16 verb) {
  switch (verb) {
    case 3:
    case 4:
    case 16:
    case 18:
    case 20:
    case 23:
    case 24:
    case 38:
    case 52:
    case 66:
    case 69:
    case 71:
    case 72:
    case 74:
    case 78:
      return lines::both;
    case 5:
    case 9:
    case 10:
    case 11:
    case 27:
    case 28:
    case 41:
    case 46:
    case 48:
    case 49:
    case 50:
    case 56:
    case 57:
    case 70:
    case 81:
      return lines::first;
    case 77:
      return lines::second;
    case 31:
      return lines::loop_index;
    case 8:
    case 59:
    case 60:
    case 73:
      return lines::blank;
    default:
      return lines::none;
  }
}

bool blank(const void *p, size_t n) {
  const auto *c = static_cast<const char *>(p);
  return std::all_of(c, c + n, [](char x) { return x == ' '; });
}

// Reads the ELEMENT record of the named field into e.
bool read_elem(arb *el, const char *name, DELEM *e) {
  // A null file is an ordinary failure here, so callers can pass the 0LA file unchecked. The
  // record serves as both key and result buffer, and name must supply the full blank-padded width
  // of elem_name because it is copied without looking for a terminator.
  if (el == nullptr) return false;
  std::memset(static_cast<void *>(e), ' ', sizeof *e);
  std::memcpy(e->elem_name, name, sizeof e->elem_name);
  return pc_read_key(el, 0, reinterpret_cast<u8 *>(e), sizeof *e);
}

// The ELEMENT file of the application: 0LA's, or the current one,
// replaced when the application or version differs; null when it cannot
// be opened.
arb *elem_file(PCB *pcb, dbg_blk *d, const char *ap) {
  // The block goes on owning the file returned; callers must not close it. Both ap and the version
  // are fixed-width without a terminator, hence the memcmp calls and the terminated copies made
  // for the open.
  if (std::memcmp(ap, "0LA", 3) == 0) return d->elem_la;
  const char *ver = pcb->inv.ver;
  if (d->elem_cur != nullptr && std::memcmp(d->elem_ap, ap, 3) == 0 && std::memcmp(d->elem_ver, ver, 2) == 0)
    return d->elem_cur;
  if (d->elem_cur != nullptr && !FM_CLOSE(d->elem_cur, 0))
    checkstat(d->elem_cur->status, "cnv_fld_val() - Can't close element file", kModule, __LINE__);
  const char a[4] = {ap[0], ap[1], ap[2], 0};
  const char v[3] = {ver[0], ver[1], 0};
  d->elem_cur = ii_open_delem_fi(a, v);
  std::memcpy(d->elem_ap, ap, 3);
  std::memcpy(d->elem_ver, ver, 2);
  // After a failed open elem_cur is null, so the next call tries to open again instead of taking
  // the cached file.
  if (d->elem_cur == nullptr) std::memset(d->elem_ap, ' ', 3);
  return d->elem_cur;
}

// The occurrence the line's column gives; false when an index field named
// there is missing or holds a value that is no occurrence.
bool occurrence(PCB *pcb, dbg_blk *d, const char *col, i64 *occ) {
  // A capital letter in the first position means the column holds a two-letter index field name,
  // looked up in the 0LA elements and read from the stopped process.
  if (col[0] >= 'A' && col[0] <= 'Z') {
    char name[22];
    std::memset(name, ' ', sizeof name);
    name[0] = col[0];
    name[1] = col[1];
    DELEM e;
    if (!read_elem(d->elem_la, name, &e)) return false;
    const u32 len = col[1] == 'I' ? 2 : 8;
    const u8 *p = pi_find_addr(pcb, "0LA", e.elem_no, kLocArea, e.elem_off);
    // The first and last byte are resolved separately and must lie len - 1 apart. For an 8-byte
    // field, offset + 7 has to map to p + 7, otherwise the value is not wholly inside the area.
    if (p == nullptr ||
        pi_find_addr(pcb, "0LA", e.elem_no, kLocArea, e.elem_off + static_cast<i32>(len) - 1) != p + len - 1)
      return false;
    if (col[1] == 'I') {
      *occ = static_cast<i16>(get_u16le(p));
    } else {
      bool ok = true;
      *occ = pd_cvb(p, 8, &ok);
      if (!ok) return false;
    }
    return true;
  }
  // "012" gives 0 * 100 + 1 * 10 + 2 = 12. "000" gives 0, which passes here and is refused by the
  // range test in cnv_fld_val.
  if (std::all_of(col, col + 3, [](char c) { return c >= '0' && c <= '9'; })) {
    *occ = (col[0] - '0') * 100 + (col[1] - '0') * 10 + (col[2] - '0');
    return true;
  }
  *occ = 1;
  // Blank columns, and partly filled ones such as " 12", stand for the first occurrence.
  return true;
}

// The display mask of a date element: message 760 with the components
// above its highest or below its lowest made "--".
void date_mask(const DELEM &e, u8 *item) {
  char buf[kMaskLen + 1];
  len_str s{static_cast<u16>(sizeof buf), 0, buf};
  std::memset(buf, ' ', sizeof buf);
  const u32 n = std::min<u32>(ut_buflen(buf, la_xlate(kMsgDateMask, &s, nullptr)), kMaskLen);
  // Each pair of mask characters is one component, numbered from 8 at the left down to 1. With
  // hi_digits 6 and lo_digits 3, positions 0 to 3 (components 8 and 7) and 12 to 15 (components 2
  // and 1) become "--", and the rest stays.
  for (u32 i = 0; i + 1 < n && i < 16; i += 2) {
    const u32 comp = 8 - i / 2;
    if (comp > e.hi_digits || comp < e.lo_digits) buf[i] = buf[i + 1] = '-';
  }
  std::memset(item + item::kMsk, ' ', kMaskLen);
  std::memcpy(item + item::kMsk, buf, n);
}

// The compiled reference of the field: its constant for a field of kind
// "1", else its file's initial image at the field's offset.
void compiled_ref(em *m, const DELEM &e, const char *ap, cnv_blk *b) {
  // Either branch leaves b's constant address as it was when no matching record is found or the
  // relocation fails, so the caller needs no result.
  if (e.wrk_flag == '1') {
    arb *cflds = m->sub[kEmCfld].get();
    u8 proto[cfld_rec::kLen];
    std::memset(proto, ' ', sizeof proto);
    std::memcpy(proto + cfld_rec::kAp, ap, 3);
    std::memcpy(proto + cfld_rec::kName, e.elem_name, 22);
    const u8 *f = cflds != nullptr ? pc_read_at(cflds, 0, proto) : nullptr;
    if (f == nullptr) return;
    u8 op[4];
    // The 16-bit constant number is widened to four bytes because CNST_RLOC replaces it in place
    // with an offset, which is then turned into an address. Number 0 means no constant and is not
    // relocated.
    put_u32le(op, get_u16le(f + cfld_rec::kInit));
    if (get_u16le(f + cfld_rec::kInit) != 0 && CNST_RLOC(m, op)) b->cnst_addr = from_off(get_u32le(op));
    return;
  }
  arb *cfis = m->sub[kEmCfi].get();
  if (cfis == nullptr) return;
  lent_buf lent(cfis);
  cfis->key_num = 0;
  cfis->key_end = nullptr;
  cfis->options = kAoFirst;
  if (!fm_start(cfis)) return;
  // The file is read in sequence until application and record number both match; the first match
  // ends the search even if its relocation fails.
  for (const u8 *r = fm_rdnxt_fast(cfis, 0); r != nullptr; r = fm_rdnxt_fast(cfis, 0)) {
    if (std::memcmp(r + cfi_rec::kAp, ap, 3) != 0 || get_u32le(r + cfi_rec::kRecAno) != e.elem_no) continue;
    u8 op[4];
    // The operand packs two 16-bit values: number 3 with offset 20 becomes the bytes 03 00 14 00.
    // pl_cache_rloc overwrites them with the resolved offset.
    put_u16le(op, get_u16le(r + cfi_rec::kNum));
    put_u16le(op + 2, e.elem_off);
    if (pl_cache_rloc(m, op, 1)) b->cnst_addr = from_off(get_u32le(op));
    return;
  }
}

// One operand into field line n: false when it names no field.
bool fill_line(ii_call *c, dbg_blk *d, int n, const u8 *op, u8 *flags) {
  // The line must already be blank, as set_data_val leaves it: an operand without a field returns
  // before writing, and the occurrence column may be filled only in part.
  dbg_fld_line &f = d->fl[n];
  if (blank(op + fref::kAp, 3) || blank(op + fref::kName, 22)) return false;
  std::memcpy(f.ap, op + fref::kAp, 3);
  std::memcpy(f.name, op + fref::kName, 22);
  const u16 kind = get_u16le(op + fref::kOccKind);
  // Kind 0 is a number written as three digits, 12 becoming "012". Kind 1 is a two-character index
  // name with the third position left blank. Other kinds leave the column blank, which occurrence
  // reads as 1.
  if (kind == 0) {
    const u32 v = get_u16le(op + fref::kOcc) % 1000;
    f.occ[0] = static_cast<char>('0' + v / 100);
    f.occ[1] = static_cast<char>('0' + v / 10 % 10);
    f.occ[2] = static_cast<char>('0' + v % 10);
  } else if (kind == 1) {
    f.occ[0] = static_cast<char>(op[fref::kOcc]);
    f.occ[1] = static_cast<char>(op[fref::kOcc + 1]);
  }
  // A field that cannot be converted still has its name shown, so the result stays true and only
  // the value turns to "?".
  if (!cnv_fld_val(c, n + 1, 1, flags)) std::memset(f.value, '?', sizeof f.value);
  return true;
}

}  // namespace

// The result tells whether the verb has field lines, not whether the values could be read. Both
// lines are redrawn in every case, so the previous statement's fields disappear.
bool set_data_val(ii_call *c, const u8 *stmt, u8 *flags1, u8 *flags2) {
  dbg_blk *d = dbg_of(c->pcb);
  for (dbg_fld_line &f : d->fl) std::memset(&f, ' ', sizeof f);
  *flags1 = *flags2 = 0;
  const u8 *ops = stmt + dstmt::kOps;
  bool result = true;
  switch (lines_of(get_u16le(stmt + dstmt::kVerb))) {
    case lines::both:
      fill_line(c, d, 0, ops, flags1);
      fill_line(c, d, 1, ops + fref::kLen, flags2);
      break;
    case lines::first:
      fill_line(c, d, 0, ops, flags1);
      break;
    case lines::second:
      // The second operand is shown on the first line, and the second line stays blank.
      fill_line(c, d, 0, ops + fref::kLen, flags1);
      break;
    // The loop verb holds only a two-character index name, so a full operand is made up for it:
    // that 0LA field, occurrence 1. It then takes the same path as a real operand.
    case lines::loop_index: {
      u8 op[fref::kLen];
      std::memset(op, ' ', sizeof op);
      put_u16le(op + fref::kOcc, 1);
      put_u16le(op + fref::kOccKind, 0);
      std::memcpy(op + fref::kAp, "0LA", 3);
      op[fref::kName] = ops[0];
      op[fref::kName + 1] = ops[1];
      fill_line(c, d, 0, op, flags1);
      break;
    }
    case lines::blank:
      break;
    case lines::none:
      result = false;
      break;
  }
  // Regions 2 and 3 are the field lines, since the title is region 1. The 0LA application is shown
  // as "---", which cnv_fld_val maps back when it reads the line again.
  for (int n = 0; n < 2; ++n) {
    if (std::memcmp(d->fl[n].ap, "0LA", 3) == 0) std::memcpy(d->fl[n].ap, "---", 3);
    d->fld_w->reg_no = static_cast<u16>(n + 2);
    if (!wm_upd_reg(d->fld_w, d->fld_itm[n], d->fld_chr[n])) sys_err(kModule, __LINE__, "set_data_val() - wm_upd_reg");
  }
  return result;
}

// line counts from 1. dir 1 converts storage to text; another value converts the text into
// storage. Checks come first, then the conversion block is compiled and adjusted, then the value
// is converted and the line's value item refreshed in its window region.
bool cnv_fld_val(ii_call *c, int line, int dir, u8 *flags) {
  PCB *pcb = c->pcb;
  dbg_blk *d = dbg_of(pcb);
  em *m = pcb->module.get();
  const int n = line - 1;
  dbg_fld_line &f = d->fl[n];
  d->fld_w->reg_no = static_cast<u16>(line + 1);
  *flags = 0;
  i64 occ = 1;
  if (!occurrence(pcb, d, f.occ, &occ)) return false;
  char ap[3];
  std::memcpy(ap, std::memcmp(f.ap, "---", 3) == 0 ? "0LA" : f.ap, 3);
  arb *el = elem_file(pcb, d, ap);
  if (el == nullptr) {
    sys_err(kModule, __LINE__, "cnv_fld_val() - can't open delem file");
    return false;
  }
  DELEM e;
  char name[22];
  std::memcpy(name, f.name, sizeof name);
  if (!read_elem(el, name, &e)) return false;
  // The occurrence must be one of the field's, its bytes inside the area.
  const u32 count = e.occurs == 0 ? 1 : e.occurs;
  if (occ < 1 || occ > count || e.elem_len == 0) return false;
  // With field offset 100, length 10 and occurrence 3, off is 100 + 2 * 10 = 120 and last is 129.
  // The sum is done in 64 bits so that it can be compared with INT32_MAX before being narrowed.
  const i64 off = static_cast<i64>(e.elem_off) + (occ - 1) * e.elem_len, last = off + e.elem_len - 1;
  if (last > INT32_MAX) return false;
  u8 *value = pi_find_addr(pcb, ap, e.elem_no, kLocArea, static_cast<i32>(off));
  if (value == nullptr || pi_find_addr(pcb, ap, e.elem_no, kLocArea, static_cast<i32>(last)) != value + (last - off))
    return false;
  // The flag makes value_input leave the line as it is, so a group field does not become an input.
  const bool raw = e.fld_class == kClassGroup;
  if (raw) *flags |= kFldRaw;
  if (e.usage_type == kUsagePlain) *flags |= kFldPlain;
  u8 item[item::kLen];
  // A made-up item of one row and 80 columns stands in for a screen item, because cv_bld_sitm
  // takes the layout and mask from one. A date mask must therefore be in it before that call.
  std::memset(item, ' ', sizeof item);
  item[item::kKind] = 1;
  item[item::kSubKind] = 0;
  std::memcpy(item + item::kApp, ap, 3);
  put_u32le(item + item::kRow, 1);
  put_u32le(item + item::kCol, 1);
  put_u32le(item + item::kRows, 1);
  put_u32le(item + item::kCols, kValueLen);
  item[item::kExtraInt] = 0;
  if (IS_ELEM_DATE(e.elem_type)) date_mask(e, item);
  sitm s;
  const char ver[2] = {pcb->inv.ver[0], pcb->inv.ver[1]};
  cv_bld_sitm(&s, &e, item, ap, ver);
  cnv_blk b;
  const cv_area area{1, static_cast<i32>(kValueLen)};
  // Compilation fills the block, so the token group, alignment, constant address and value
  // addresses are set after it.
  if (!cv_cmpl(&b, &s, &area)) return false;
  if (e.elem_type == ET_BIN && e.token_len != 0) {
    const char a[4] = {ap[0], ap[1], ap[2], 0};
    const char v[3] = {ver[0], ver[1], 0};
    b.sec.alp.token_grp = cv_load_token(a, v, 0, e.base_name);
  }
  if (e.elem_type == ET_ALP || e.elem_type == ET_ALP_ITEM || e.elem_type == ET_ALP_NOCNV) {
    b.sec.alp.no_msk = 0;
    b.sec.alp.align = kAlnLeft;
    b.sec.alp.fill = ' ';
  }
  compiled_ref(m, e, ap, &b);
  // Only the display direction clears the text; when storing, it is the input.
  if (dir == 1) std::memset(f.value, ' ', sizeof f.value);
  const u16 len = static_cast<u16>(std::min<u32>(e.elem_len, kValueLen));
  u8 copy[kValueLen];
  u8 *at = value;
  if (raw) {
    // Bytes outside 0x20 to 0x7E show as a backquote, so 0x0A becomes one. Because at then points
    // to the copy, a conversion in either direction leaves the group's storage untouched.
    for (u16 i = 0; i < len; ++i) copy[i] = value[i] >= 0x20 && value[i] <= 0x7E ? value[i] : '`';
    at = copy;
  }
  b.int_addr = at;
  b.int_ind = 0;
  b.dspl_src = 0;
  b.int_len = len;
  b.dspl = f.value;
  b.rows = 1;
  // A compiled width of 0 means the full 80 columns, and a larger one is cut to 80.
  b.cols = std::min<u32>(b.cols == 0 ? kValueLen : b.cols, kValueLen);
  b.dspl_len = static_cast<u16>(b.cols);
  b.pitch = b.cols;
  // The result is held until the end, so the window line is refreshed even when the conversion
  // fails.
  const bool ok = (dir == 1 ? cv_itoe(&b) : cv_etoi(&b)) != 0;
  std::memset(d->itm_rec, 0, sizeof d->itm_rec);
  auto *it = reinterpret_cast<itm *>(d->itm_rec);
  it->region = 0;
  it->row = 1;
  it->col = kValueCol;
  if (!pc_read_key(d->fld_itm[n], 0, d->itm_rec, sizeof d->itm_rec)) return false;
  if (!wm_upd_itm(d->fld_w, it, 0, 0, 0)) return false;
  return ok;
}

// Rewrites a literal second operand in place as the token text of its number, when the first
// operand is a binary field with tokens. An operand with an application names a field and is left
// alone.
void cv_token(ii_call *c, u8 *stmt) {
  PCB *pcb = c->pcb;
  dbg_blk *d = dbg_of(pcb);
  u8 *op1 = stmt + dstmt::kOps, *op2 = op1 + fref::kLen;
  if (!blank(op2 + fref::kAp, 3)) return;
  char ap[3];
  std::memcpy(ap, op1 + fref::kAp, 3);
  arb *el = elem_file(pcb, d, ap);
  if (el == nullptr) return;
  DELEM e;
  std::memset(static_cast<void *>(&e), ' ', sizeof e);
  std::memcpy(e.elem_name, op1 + fref::kName, sizeof e.elem_name);
  if (!pc_read_key(el, 0, reinterpret_cast<u8 *>(&e), sizeof e)) {
    // A field missing from the dictionary is passed over silently; another read failure is
    // reported.
    if (el->status != kFsNotFound) checkstat(el->status, "Bad elem read ", kModule, __LINE__);
    return;
  }
  if (e.elem_type != ET_BIN || e.token_len == 0) return;
  const char a[4] = {ap[0], ap[1], ap[2], 0};
  const char v[3] = {pcb->inv.ver[0], pcb->inv.ver[1], 0};
  const u16 grp = cv_load_token(a, v, 0, e.base_name);
  char *text = reinterpret_cast<char *>(op2 + fref::kName);
  if (*text == ' ') ++text;
  // The space left up to the end of the second reference bounds the scan and the writes below.
  const u32 room = static_cast<u32>(reinterpret_cast<char *>(op2 + fref::kLen) - text);
  if (*text == '-') {
    std::memset(text, ' ', room);
    return;
  }
  i64 number = 0;
  u32 digits = 0;
  // Scanning stops once the number reaches 100000000, so it is at most 999999999 and fits the
  // 32-bit argument.
  while (digits < room && text[digits] >= '0' && text[digits] <= '9' && number < 100000000)
    number = number * 10 + (text[digits++] - '0');
  const u32 width = std::min<u32>({22u, e.token_len, room});
  const cv_token_rec *t = digits != 0 ? cv_get_token(grp, nullptr, static_cast<u32>(number), 0) : nullptr;
  if (t == nullptr) {
    std::memset(text, '?', width);
    return;
  }
  // The digits are blanked before the text is copied, so a short token leaves none of them behind.
  // With token_len 10, at most 10 characters are copied.
  std::memset(text, ' ', std::min<u32>(22u, room));
  const u32 tl = std::min<u32>(width, ut_buflen(t->text, sizeof t->text));
  std::memcpy(text, t->text, tl);
}

}  // namespace velt
