// Compiled items: one CITM record per ITEM design record of the process,
// with the field's conversion block, its generated range checks (event
// point 82), the TOTAL statements of each image (event point 45), its
// display attributes and characteristics, its place in a lookup, and the
// key-value item of the header.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pc_scr.h"
#include "types/cnv.h"
#include "types/delem.h"
#include "types/num.h"
#include "types/pd.h"
#include "wm/wm.h"

// pc_itm copies a whole cnv_blk into the record at kCnv, and other code reads fields inside it by
// citm_rec offsets. These checks stop the build when a struct changes and the offsets do not
// follow.
static_assert(sizeof(itm) == velt::citm_rec::kOptE0 + 4);
static_assert(velt::citm_rec::kCnv == offsetof(itm, cnv) && velt::citm_rec::kImgSeq == offsetof(itm, region));
static_assert(velt::citm_rec::kElemType == velt::citm_rec::kCnv + offsetof(cnv_blk, cnv_type));
static_assert(velt::citm_rec::kRows == velt::citm_rec::kCnv + offsetof(cnv_blk, rows));
static_assert(velt::citm_rec::kCols == velt::citm_rec::kCnv + offsetof(cnv_blk, cols));
static_assert(velt::citm_rec::kMsk == velt::citm_rec::kCnv + offsetof(cnv_blk, sec.alp.msk));
static_assert(velt::citm_rec::kToken == velt::citm_rec::kCnv + offsetof(cnv_blk, sec.alp.token_grp));
static_assert(velt::citm_rec::kDatMsk == velt::citm_rec::kCnv + offsetof(cnv_blk, sec.dat.dspl_msk));
static_assert(velt::citm_rec::kDatMskLen == velt::citm_rec::kCnv + offsetof(cnv_blk, sec.dat.dspl_msk_len));
static_assert(velt::citm_rec::kCnvStat == velt::citm_rec::kCnv + offsetof(cnv_blk, status));
static_assert(velt::citm_rec::kIntInd == velt::citm_rec::kCnv + offsetof(cnv_blk, int_ind));

namespace velt {
namespace {

constexpr const char *kModule = "PCITM";
// Covers two cases: the item shares a cell with another item, or it does not fit the image over
// blank text.
constexpr i32 kStatusOverlap = 101890;
// For lookup kind 1, when the key field is not a field of the lookup file or has key type 0xff.
constexpr i32 kStatusLkpKey = 102900;
constexpr i32 kStatusNoKey = 102130;
constexpr i32 kStatusNoLookup = 103340;
constexpr i32 kStatusStraySummary = 101960;
// The first range check of an item is written with kVerbIf and the following ones with kVerbAnd,
// which joins them into one condition.
constexpr u16 kVerbIf = 38;
constexpr u16 kVerbAnd = 3;
constexpr u16 kVerbTotal = 78;
constexpr u8 kEpTotal = 45;

// A blank, like any other byte than '1', counts as no.
u8 yes(const u8 *d, u32 off) { return d[off] == '1' ? 1 : 0; }
i32 i32_at(const u8 *p, u32 off) { return static_cast<i32>(get_u32le(p + off)); }
// Relies on the compiled element record beginning with the DELEM itself.
const DELEM *elem(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }
const char *chars(const u8 *p) { return reinterpret_cast<const char *>(p); }

// Records the error and returns; it does not leave the item. A caller that wants the item dropped
// must continue its loop itself, and some go on on purpose.
void error(pc_blk *pc, const u8 *d, i32 msg, const void *text, u16 len) {
  pc->m->status = msg;
  pc_add_cmpl_err(pc, kCeItem, d, msg, static_cast<const char *>(text), len);
}

// A statement file of the compile, empty.
arb *create_stmt_file(const char *fail) {
  // A copy, so that the unique path goes into this descriptor and not into the shared one.
  FDB fdb = *pc_fdb(kPdTstmt);
  INIT_UNIQUE_PATH(&fdb, "PC", "ST", 1);
  u8 ok = 0;
  u32 status = 0;
  arb *a = CREATE_EM_FI(fdb, &ok, &status);
  if (!ok) checkstat(status, fail, kModule, __LINE__);
  return a;
}

// Needs the full range of key 0, so any end key left from an earlier read is cleared first. Not
// found and end of file mean the file was empty already.
void empty(arb *a) {
  a->key_num = 0;
  a->key_end = nullptr;
  if (!fm_del_all(a) && a->status != kFsNotFound && a->status != kFsEof)
    checkstat(a->status, "couldn't empty statement file", kModule, __LINE__);
}

// A field reference operand: occurrence, kind 0, application, name.
void operand(u8 *at, u16 occ, const u8 *ap, const u8 *name, u32 name_len) {
  put_u16le(at + fref::kOcc, occ);
  put_u16le(at + fref::kOccKind, 0);
  if (ap != nullptr)
    std::memcpy(at + fref::kAp, ap, 3);
  else
    SET_BLANK(at + fref::kAp, 3);
  SET_BLANK(at + fref::kName, 22);
  std::memcpy(at + fref::kName, name, name_len);
}

// Compiles the statement file's records as the owner's: the entry of the
// event point, page 0xffff when there is none or the compile failed.
inst_addr compile_file(pc_blk *pc, arb *st, u32 owner, u8 ep, bool *failed) {
  inst_addr entry{kNoPage, 0};
  if (!pc_first(pc, st, dstmt::kLen)) return entry;
  if (pc_stmt_cmpl(pc, st, owner))
    entry = pc_stmt_ep(pc)[ep];
  else
    *failed = true;
  return entry;
}

// True when the two items' rectangles share a cell.
bool overlaps(const u8 *a, const u8 *b) {
  return i32_at(a, citm_rec::kRow) <= i32_at(b, citm_rec::kLastRow) &&
         i32_at(b, citm_rec::kRow) <= i32_at(a, citm_rec::kLastRow) &&
         i32_at(a, citm_rec::kCol) <= i32_at(b, citm_rec::kLastCol) &&
         i32_at(b, citm_rec::kCol) <= i32_at(a, citm_rec::kLastCol);
}

// 2.8 Any item of the image already compiled that shares a cell.
bool meets_item(arb *citm, const u8 *r) {
  u8 key[citm_rec::kLen] = {};
  // Key 0 starts with the image sequence. With the rest zero, the start lands on the first item of
  // that image, and the loop ends at the first record of another image.
  std::memcpy(key, r, 4);
  citm->rec = key;
  citm->max_len = citm_rec::kLen;
  citm->key_num = 0;
  citm->key_end = nullptr;
  citm->options = 0;
  if (!fm_start(citm)) return false;
  while (const u8 *o = fm_rdnxt_fast(citm, 0)) {
    if (get_u32le(o) != get_u32le(r)) break;
    if (overlaps(o, r)) return true;
  }
  return false;
}

// 2.9 The item lies inside the image, over blank text only.
bool fits_text(const u8 *cimg, const u8 *r) {
  // Taken as 64 bits so that the row times width below cannot overflow.
  const i64 rows = i32_at(cimg, cimg_rec::kRows), cols = i32_at(cimg, cimg_rec::kWidth);
  const i64 row = i32_at(r, citm_rec::kRow), col = i32_at(r, citm_rec::kCol);
  const i64 last_row = i32_at(r, citm_rec::kLastRow), last_col = i32_at(r, citm_rec::kLastCol);
  if (row < 1 || col < 1 || last_row > rows || last_col > cols || last_row < row || last_col < col) return false;
  const auto *buf = static_cast<const u8 *>(from_off(get_u32le(cimg + cimg_rec::kBuf)));
  if (buf == nullptr) return false;
  // The text is stored row after row without separators: row 2, column 3 of an image 6 wide begins
  // at (2 - 1) * 6 + (3 - 1) = 8.
  for (i64 y = row; y <= last_row; ++y)
    if (!ut_is_all(buf + (y - 1) * cols + (col - 1), ' ', static_cast<u32>(last_col - col + 1))) return false;
  return true;
}

// 2.12 The item's attribute bits: false for an input byte the design
// cannot hold.
struct attrs {
  u32 attr = 0, dflt = 0x1000, on = 0x200a, mask = 0x3c3f;
  u8 input = 0;
};
// With all options blank except input "0", the result is attr 0, or 0x400 by the last test, dflt
// 0x1000 | 0x4 | 0x40 = 0x1044, and on and mask as they start. On false the caller drops the item.
bool attributes(const u8 *d, const u8 *celem, bool scan, bool plain_output, attrs *a) {
  const DELEM *e = elem(celem);
  u8 in = d[ditm::kInput];
  // An element of usage type 1 counts as input "0" whatever the design says.
  if (e->usage_type == 1) in = '0';
  switch (in) {
    case ' ':
      a->dflt = 0x1001;
      break;
    case '0':
      a->input = 1;
      break;
    case '1':
      a->attr |= 0x1;
      a->on = 0x200b;
      a->input = 1;
      break;
    default:
      sys_err(kModule, __LINE__, "pc_itm() - unexpected case switch");
      return false;
  }
  auto set = [&](u32 bit) {
    a->attr |= bit;
    a->on |= bit;
  };
  if (d[0x59] == ' ') a->dflt |= 0x4;
  if (d[0x59] == '1') set(0x4);
  if (d[0x5b] == ' ') {
    a->dflt |= 0x40;
  } else {
    a->mask |= 0x40;
    if (d[0x5b] == '1') set(0x40);
  }
  // The same byte also makes pc_itm blank the item's two heading texts.
  if (d[0x5d] == '1') set(0x30);
  if (d[0x5c] != ' ') {
    a->mask |= 0x80;
    if (d[0x5c] == '1') set(0x80);
  }
  if (d[0x5a] != ' ') {
    a->mask |= 0x100;
    if (d[0x5a] == '1') set(0x100);
  }
  if (scan) a->dflt |= 0x80000;
  if (plain_output) set(0x10);
  // Goes into attr alone, not through set, so the characteristics do not see this bit.
  if (e->alp_cnv_flag == '0' || e->elem_type == ET_LOG) a->attr |= 0x400;
  return true;
}

// 2.17 The header's automatic key-value item block from the PCF key on the
// item's field.
void key_value(pc_blk *pc, const u8 *d, const u8 *celem, u16 fld_no) {
  em *m = pc->m;
  const DELEM *e = elem(celem);
  u8 *b = m->auto_key;
  std::memset(b, 0, sizeof m->auto_key);
  // 0xff stands for no key found. The loop takes the first record, in key 0 order, that names the
  // field. Without one the error is reported and the rest of the block is still filled.
  u8 key_no = 0xff;
  if (arb *pk = m->pk.get(); pk != nullptr) {
    pk->key_num = 0;
    pk->key_end = nullptr;
    pk->options = kAoFirst;
    if (!fm_start(pk)) {
      checkstat(pk->status, "bad start", kModule, __LINE__);
      return;
    }
    while (const u8 *r = fm_rdnxt_fast(pk, 0)) {
      if (get_u16le(r + pk_rec::kFldNum) == fld_no) {
        key_no = static_cast<u8>(get_u16le(r + pk_rec::kKeyNum));
        break;
      }
    }
  }
  b[em_seq::kKey] = key_no;
  if (key_no == 0xff) error(pc, d, kStatusNoKey, d + ditm::kName, 22);
  put_u32le(b + em_seq::kOff, e->elem_off);
  const i32 start = i32_at(d, ditm::kStart);
  u16 len = e->elem_len;
  // The increment is stored in the element's own form: a 32-bit word for binary, packed decimal
  // for ET_PD and type 12. Other types get no increment, and the width 0 shows it.
  if (e->elem_type == ET_BIN)
    put_u32le(b + em_seq::kIncr, static_cast<u32>(start));
  else if (e->elem_type == ET_PD || e->elem_type == 12)
    pd_cvp(b + em_seq::kIncr, 16, start);
  else
    len = 0;
  b[em_seq::kType] = e->elem_type;
  put_u16le(b + em_seq::kWidth, len);
  b[em_seq::kInt] = e->hi_digits;
  b[em_seq::kDec] = e->lo_digits;
}

}  // namespace
}  // namespace velt

using namespace velt;

// Adds check n of the item to the statement file. The return value says whether a statement was
// written; *seq moves on then and not otherwise.
bool write_stmt(arb *st, const u8 *d, const u8 *celem, u32 *seq, u8 n) {
  static const char kNotNull[] = "0000000000000000      ";
  // The relation and the limit of checks 1 to 4 in the field's block: the
  // two domain ranges, then the low and the high range.
  struct check {
    u32 rel, value;
  };
  // Indexed by n - 1; check 5 has no entry here and takes its relation and value from the
  // constants below.
  static constexpr check kChecks[] = {{offsetof(DELEM, dom_rng_op1), offsetof(DELEM, dom_rng_val1)},
                                      {offsetof(DELEM, dom_rng_op2), offsetof(DELEM, dom_rng_val2)},
                                      {offsetof(DELEM, lo_rng_op), offsetof(DELEM, lo_rng_val)},
                                      {offsetof(DELEM, hi_rng_op), offsetof(DELEM, hi_rng_val)}};
  if (n < 1 || n > 5) {
    sys_err(kModule, __LINE__, "write_stmt() - unexpected case switch");
    return false;
  }
  // Check 5 compares a date field with the zero date under relation 6.
  const u8 rel = n == 5 ? 6 : celem[kChecks[n - 1].rel];
  const u8 *value = n == 5 ? reinterpret_cast<const u8 *>(kNotNull) : celem + kChecks[n - 1].value;
  // A skipped check leaves *seq alone, so the first one written gets sequence 1 and the opening
  // verb. With checks 1 and 2 blank and 3 and 4 coded, check 3 is statement 1 with kVerbIf and
  // check 4 is statement 2 with kVerbAnd.
  if (rel == 0xff || (n != 5 && ut_is_all(value, ' ', 30))) return false;
  u8 r[dstmt::kLen] = {};
  r[dstmt::kEp] = kEpRangeChecks;
  put_u32le(r + dstmt::kSeq, *seq);
  SET_BLANK(r + dstmt::kTf, 5);
  put_u16le(r + dstmt::kVerb, *seq == 1 ? kVerbIf : kVerbAnd);
  // Occurrence 0 in the design means the first.
  u16 occ = get_u16le(d + ditm::kOcc);
  if (occ == 0) occ = 1;
  operand(r + dstmt::kOps, occ, d + ditm::kAp, d + ditm::kName, 22);
  operand(r + dstmt::kOps + fref::kLen, 1, nullptr, value, 22);
  // The relation follows directly after the two operands.
  r[dstmt::kOps + 2 * fref::kLen] = rel;
  if (!pc_write(st, r, dstmt::kLen)) checkstat(st->status, "Bad mem stmt write ", kModule, __LINE__);
  ++*seq;
  return true;
}

// Both operands name the same field and occurrence. The statement sequence runs on over all
// images, so the statements of one image keep the order of its items.
void write_tot_stmt(pc_blk *pc, arb *tot, const u8 *d, u32 *seq) {
  u8 r[dstmt::kLen] = {};
  std::memcpy(r, pc->dproc, 31);
  // These six bytes are the frame type, the frame number and the image number. pc_itm groups the
  // statements by them at its end and finds the image again from them.
  std::memcpy(r + dstmt::kCtx31, d + ditm::kFrmType, 6);
  r[dstmt::kEp] = kEpTotal;
  put_u32le(r + dstmt::kSeq, *seq);
  SET_BLANK(r + dstmt::kTf, 5);
  put_u16le(r + dstmt::kVerb, kVerbTotal);
  u16 occ = get_u16le(d + ditm::kOcc);
  if (occ == 0) occ = 1;
  operand(r + dstmt::kOps, occ, d + ditm::kAp, d + ditm::kName, 22);
  operand(r + dstmt::kOps + fref::kLen, occ, d + ditm::kAp, d + ditm::kName, 22);
  r[dstmt::kOps + 2 * fref::kLen] = d[ditm::kTotKind] == 2 ? 'P' : '+';
  if (!pc_write(tot, r, dstmt::kLen)) checkstat(tot->status, "Bad mem stmt write ", kModule, __LINE__);
  ++*seq;
}

// Reads the type and the token group out of the record, so the conversion block must already be in
// it. The type is tested first because the token group lies in the alpha section of the block,
// which other types use differently.
bool can_scan(const u8 *citm, u8 lkp_kind) {
  const u8 type = citm[citm_rec::kElemType];
  const bool alpha = type == 1 || type == 2 || type == 13;
  if (alpha && get_u32le(citm + citm_rec::kToken) != 0) {
    // Looked up once, at the first token item; a later change of the environment has no effect in
    // this run.
    static const char *log = std::getenv("VELT_TOKEN_ITEM_LOG");
    if (log != nullptr && *log != 0) {
      // Appending keeps earlier lines. A log that cannot be opened is passed over, so logging does
      // not affect the compile.
      const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
      if (fd >= 0) {
        char line[40];
        // The widths bound the reads of the two fields, which carry no terminator, and fix the
        // length: 3 + 3 + 22 + 1 = 29 characters, within the 40.
        const int n = std::snprintf(line, sizeof line, "%3.3s - %22.22s\n", chars(citm + citm_rec::kAp),
                                    chars(citm + citm_rec::kName));
        if (n > 0) (void)!::write(fd, line, static_cast<size_t>(n));
        ::close(fd);
      }
    }
    return true;
  }
  return lkp_kind != 0;
}

// Frames and images must be compiled before this runs, as items are placed by their records. Each
// item is checked, numbered, written, then completed in place with its lookups; the lookups are
// closed and the TOTAL statements compiled after the last item.
void pc_itm(pc_blk *pc) {
  em *m = pc->m;
  arb *ditm_file = static_cast<arb *>(from_off(get_u32le(pc->cap + cap_rec::kSlots + 4 * kSlotItem)));
  arb *citm = m->sub[kEmCitm].get();
  if (ditm_file == nullptr || citm == nullptr) return;
  // 1.
  arb *cst = create_stmt_file("constraint file create fail");
  arb *tot = create_stmt_file("contraint dstmt file create fail");
  if (cst == nullptr || tot == nullptr) return;
  const u8 ptype = pc->dproc[dproc::kType];
  u16 num = 1;
  u32 tot_seq = 1;
  bool failed = false;
  u8 *buf = nullptr;
  // Reads into the pool buffer pc_first supplied, which is why buf is set before the loop.
  auto next = [&] {
    ditm_file->rec = buf;
    ditm_file->max_len = ditm::kLen;
    ditm_file->options = 0;
    return fm_rdnxt(ditm_file) != 0;
  };
  if (pc_first(pc, ditm_file, ditm::kLen)) {
    buf = ditm_file->rec.get();
    // A continue in the body goes to next(), so a dropped item still moves the path forward.
    do {
      u8 d[ditm::kLen];
      // The body works on a copy: the next read overwrites the buffer, and the mode is changed
      // below.
      std::memcpy(d, buf, ditm::kLen);
      // 2.1
      u16 occ = get_u16le(d + ditm::kOcc);
      if (occ == 0) occ = 1;
      if (ptype == 3) d[ditm::kMode] = 0;
      // 2.2
      u8 *cfrm = pc_find_cfrm(pc, d[ditm::kFrmType], get_u32le(d + ditm::kFrmNum));
      u8 *cimg = cfrm != nullptr ? pc_find_cimg(pc, cfrm, d[ditm::kImg]) : nullptr;
      if (cimg == nullptr) continue;
      const i32 row = i32_at(d, ditm::kRow), col = i32_at(d, ditm::kCol);
      // An item starting past the image is passed over without an error and takes no number. One
      // that starts inside but reaches out is reported further down: column 5 with four columns
      // ends at 8 in an image 6 wide.
      if (row > i32_at(cimg, cimg_rec::kRows) || col > i32_at(cimg, cimg_rec::kWidth)) continue;
      const u32 img_seq = get_u32le(cimg + cimg_rec::kSeq);
      // 2.3
      const char *ap = chars(d + ditm::kAp);
      u8 celem[celem_rec::kLen];
      if (!pc_fld(ap, chars(d + ditm::kName), occ, celem, pc)) {
        const i32 st = m->status;
        // An unknown application is reported here just when it is the process's own; for another
        // one the item is dropped without an entry.
        if (!(st == static_cast<i32>(kPcUnknownAp) && std::memcmp(ap, m->ap, 3) != 0))
          error(pc, d, st, d + ditm::kName, 22);
        continue;
      }
      const DELEM *e = elem(celem);
      const u8 mode = d[ditm::kMode];
      // 2.4
      if (mode > cimg[cimg_rec::kHiMode]) cimg[cimg_rec::kHiMode] = mode;
      // The number is the item's from here: an item dropped later leaves a
      // gap, so the image never names another image's item.
      const u16 item_num = num++;
      // Numbers start at 1, so 0 means the image has no item yet.
      if (get_u16le(cimg + cimg_rec::kFirstItm) == 0) put_u16le(cimg + cimg_rec::kFirstItm, item_num);
      put_u16le(cimg + cimg_rec::kLastItm, item_num);
      // 2.5
      const u8 ftype = cfrm[cfrm_rec::kType];
      // Totals count in frames of type 0 and summaries in frames of type 2, so an item is not
      // both.
      const bool total = ftype == 0 && d[ditm::kTotKind] != 0;
      const bool summary = ftype == 2 && d[ditm::kKind] == 4;
      // A summary item anywhere else has no summary entry, and would
      // print nothing.
      if (d[ditm::kKind] == 4 && ftype != 2) {
        error(pc, d, kStatusStraySummary, d + ditm::kName, 22);
        continue;
      }
      u32 first_occ = 0;
      if (total || summary) {
        // The address of occurrence 1 is needed beside that of the item's own occurrence, so the
        // field is resolved a second time.
        u8 c1[celem_rec::kLen];
        if (!pc_fld(ap, chars(d + ditm::kName), 1, c1, pc)) {
          error(pc, d, m->status, d + ditm::kName, 22);
          continue;
        }
        first_occ = get_u32le(c1 + celem_rec::kIra);
        if (summary) {
          pc_sum_ref(ap, c1, occ, 2, pc);
          cimg[cimg_rec::kHasSum] = 1;
        }
        if (total) {
          cimg[cimg_rec::kHasTot] = 1;
          m->tot_itm = 1;
        }
      }
      // 2.6
      sitm s;
      const char mod_ap[4] = {m->ap[0], m->ap[1], m->ap[2], 0};
      const char mod_ver[3] = {m->ver[0], m->ver[1], 0};
      DELEM copy;
      // celem is used again in the later steps, so the builder gets a copy of the element.
      std::memcpy(&copy, celem, sizeof copy);
      cv_bld_sitm(&s, &copy, d, mod_ap, mod_ver);
      const cv_area area{i32_at(cimg, cimg_rec::kRows), i32_at(cimg, cimg_rec::kWidth)};
      cnv_blk b{};
      if (!cv_cmpl(&b, &s, &area)) {
        error(pc, d, static_cast<i32>(b.status), d + ditm::kName, 22);
        continue;
      }
      // A summary item shows its bucket: a packed work variable.
      if (summary && IS_ELEM_NUM(static_cast<cnv_type>(b.cnv_type)))
        reinterpret_cast<cv_num_sec *>(&b.sec)->kind = kNumPdVar;
      u8 xl = 0;
      if (e->wrk_flag == '1' && e->elem_type == ET_ALP && e->fld_opt5 == '1') xl = 1;
      // Comes second so that a token element ends with 2 even where the test above gave 1.
      if ((e->elem_type == ET_BIN || e->elem_type == ET_ALP) && e->token_len != 0 && e->fld_opt5 == '1') xl = 2;
      // The parameter reader is an optional hook; without it, or without a parameter record, the
      // item has no translation.
      if (xl != 0 && pi_get_dparm_point != nullptr) {
        const char ap_z[4] = {ap[0], ap[1], ap[2], 0};
        if (const u8 *parm = pi_get_dparm_point(ap_z, mod_ver); parm != nullptr) {
          char base[4] = {};
          std::memcpy(base, parm + dparm::kLang, 3);
          char fld[23] = {};
          std::memcpy(fld, e->base_name, 22);
          cv_set_xlate(&b, base, ap_z, mod_ver, fld, xl);
        }
      }
      // 2.7
      u8 r[citm_rec::kLen] = {};
      using namespace citm_rec;
      put_u32le(r + kImgSeq, img_seq);
      put_u32le(r + kRow, static_cast<u32>(row));
      put_u32le(r + kCol, static_cast<u32>(col));
      // Has to precede the single fields below: kIntInd lies inside the conversion block, and
      // copying later would overwrite it.
      std::memcpy(r + kCnv, &b, sizeof b);
      // The element's offset is moved to the occurrence: offset 20, length 4 and occurrence 3 give
      // 20 + 2 * 4 = 28.
      const u32 ira = pc_get_ira(pc, ap, e->elem_no, kLocCopy,
                                 static_cast<i32>(e->elem_off + static_cast<u32>(occ - 1) * e->elem_len));
      std::memcpy(r + kData, celem + celem_rec::kIra, 4);
      put_u32le(r + kAlt, ira);
      std::memcpy(r + kNull, celem + celem_rec::kFiNum, 4);
      r[kIntInd] = summary ? 0 : 1;
      r[kAltInd] = 1;
      r[kNullKind] = celem[celem_rec::kKind];
      r[kNullKind + 1] = 0;
      put_u32le(r + kFirstOcc, first_occ);
      if (summary) put_u16le(r + kSumOcc, occ);
      r[kOptE0] = d[ditm::kOptC9];
      // The last cell is inclusive: four columns from column 1 end at 1 + 4 - 1 = 4. The overlap
      // and fit tests rely on this.
      put_u32le(r + kLastRow, static_cast<u32>(row + static_cast<i32>(b.rows) - 1));
      put_u32le(r + kLastCol, static_cast<u32>(col + static_cast<i32>(b.cols) - 1));
      r[kColour] = d[ditm::kColour];
      put_u16le(r + kNum, item_num);
      r[kMode] = mode;
      const bool numeric = e->elem_type == 5 || e->elem_type == 8 || e->elem_type == 12;
      r[kFlagF9] = numeric && e->null_text[0] == ' ' ? 1 : yes(d, ditm::kFlag39);
      r[kFlagFa] = yes(d, ditm::kFlag3a);
      // A field of the primary file: its application and record area.
      const bool pcf = m->pcf_num != 0 && std::memcmp(ap, m->pcf_ap, 3) == 0 && e->elem_no == m->pcf_num;
      const u8 kind = d[ditm::kKind];
      // A primary file field gets compiled kind 1 unless it is a file lookup, kinds 2 and 3; kKind
      // keeps the design's kind.
      r[kCkind] = pcf && kind != 2 && kind != 3 ? 1 : kind;
      r[kFlagFc] = yes(d, ditm::kFlag3c);
      std::memcpy(r + kAp, ap, 3);
      std::memcpy(r + kName, e->elem_name, 22);
      put_u16le(r + kOcc, occ);
      put_u32le(r + kIra, ira);
      put_u32le(r + kAno, e->elem_no);
      put_u32le(r + kOff, e->elem_off);
      if (pcf) put_u16le(r + kPcfFld, e->fld_no);
      // Stands for no range checks until the step below finds some.
      put_u16le(r + kCnstEp, kNoPage);
      r[kTok] = e->alp_cnv_code;
      r[kTok + 1] = e->alp_sub_type;
      r[kKind] = kind;
      r[kTotKind] = d[ditm::kTotKind];
      r[kOpt139] = d[ditm::kOptCb];
      // The digit carries two flags: '1' sets kDsplRead, '2' sets kMissOpt to 2, '3' sets both.
      // Anything outside '0' to '3' counts as 0.
      const u8 c = d[ditm::kLkpShow];
      const u32 show = c >= '0' && c <= '3' ? c - u32{'0'} : 0;
      r[kDsplRead] = static_cast<u8>(show & 1);
      r[kMissOpt] = (show & 2) != 0 ? 2 : 0;
      for (u32 i = 0; i < 3; ++i) put_u32le(r + kSecr + 4 * i, static_cast<u32>(ut_xlate_secr(e->code1 + 4 * i)));
      if (d[0x5d] == '1') {
        SET_BLANK(r + kText1, 60);
      } else {
        std::memcpy(r + kText1, e->head1, 30);
        std::memcpy(r + kText2, e->head2, 30);
      }
      // 2.8, 2.9
      if (meets_item(citm, r) || !fits_text(cimg, r)) {
        error(pc, d, kStatusOverlap, d + ditm::kName, 22);
        continue;
      }
      // 2.10 The range checks.
      u32 seq = 1;
      for (u8 n = 1; n <= 4; ++n) write_stmt(cst, d, celem, &seq, n);
      const bool date = IS_ELEM_DATE(e->elem_type);
      // A date gets the zero-date check when either digit count is above 4, except for the pair 7
      // and 7: 4 and 4 gets none, 7 and 6 gets it.
      if (date && !(e->hi_digits == 7 && e->lo_digits == 7) && (e->hi_digits > 4 || e->lo_digits > 4))
        write_stmt(cst, d, celem, &seq, 5);
      if (seq > 1) {
        // Range checks are compiled under the item's number. The file is emptied afterwards, or
        // the next item's checks would join these.
        const inst_addr ep = compile_file(pc, cst, item_num, kEpRangeChecks, &failed);
        put_u16le(r + kCnstEp, ep.page);
        put_u16le(r + kCnstEp + 2, ep.off);
        empty(cst);
      }
      // 2.11
      if (total) write_tot_stmt(pc, tot, d, &tot_seq);
      // 2.12, 2.13
      const u8 lkp_kind = d[ditm::kLkpKind];
      attrs a;
      if (!attributes(d, celem, can_scan(r, lkp_kind), ptype == 3 && !pcf && kind == 0, &a)) continue;
      r[kInput] = a.input;
      put_u32le(r + kAttr, a.attr);
      put_u32le(r + kDflt, a.dflt);
      pc_itm_chr(r, m->sub[kEmCchr].get(), nullptr, a.on, a.mask, a.on, a.mask);
      // 2.14
      r[kKeyVal] = pcf && d[ditm::kKeyVal] == '1' ? 1 : 0;
      if (!pc_write(citm, r, kLen)) checkstat(citm->status, "cmpl_itm - em_citm write failed", kModule, __LINE__);
      ++m->itm_cnt;
      // From here the record is changed in place in the memory file and not written again; r is
      // out of date once stored is altered.
      u8 *stored = pc_read_at(citm, 0, r);
      if (stored == nullptr) {
        checkstat(citm->status, "cmpl_itm - can't find citm!", kModule, __LINE__);
        continue;
      }
      // 2.15
      if (kind == 2 || kind == 3) {
        u8 *fcap = pc_ap(ap, m);
        u8 *fcfi = nullptr;
        if (fcap == nullptr || !pc_fi(fcap, e->fi_name, &fcfi, pc)) {
          error(pc, d, m->status, e->fi_name, 8);
        } else if (get_u16le(fcfi + cfi_rec::kLookup) == 0) {
          error(pc, d, kStatusNoLookup, e->fi_name, 8);
        } else {
          std::memcpy(stored + kFiLkp, fcfi + cfi_rec::kLookup, 2);
        }
        stored[kCkind] = kind;
        stored[kKind] = kind;
        // Clears the lookup fields up to, but not including, kKind, which was set just before.
        std::memset(stored + kLkp, 0, kKind - kLkp);
      }
      // 2.16
      if (lkp_kind != 0) {
        char lap[4] = {};
        std::memcpy(lap, d + ditm::kLkpAp, 3);
        u8 *lcap = pc_ap(lap, m);
        u8 *lcfi = nullptr;
        if (lcap != nullptr) {
          if (!pc_fi(lcap, chars(d + ditm::kLkpFile), &lcfi, pc)) {
            error(pc, d, m->status, d + ditm::kLkpFile, 8);
          } else {
            lcfi[cfi_rec::kUse] |= 0x1;
            u8 *w = nullptr;
            bool go = true;
            // Kind 1 looks up by a key field the item names. Other kinds go to get_tdlu as they
            // are.
            if (lkp_kind == 1) {
              u8 kc[celem_rec::kLen];
              if (!pc_fld(lap, chars(d + ditm::kLkpKey), 1, kc, pc)) {
                go = false;
              } else {
                const DELEM *k = elem(kc);
                // The field must be a file field, of the lookup file, and a key. A wrong one is
                // reported, and the lookup is still opened.
                if (kc[celem_rec::kKind] != 1 || std::memcmp(k->fi_name, d + ditm::kLkpFile, 8) != 0 ||
                    k->key_type == 0xff)
                  error(pc, d, kStatusLkpKey, d + ditm::kLkpKey, 22);
                pc_scan(lcap, pc, lcfi, 0);
                w = get_tdlu(pc, lcfi, 1);
                if (w != nullptr) open_dlu(w, kc, item_num, d);
              }
            } else {
              w = get_tdlu(pc, lcfi, lkp_kind);
            }
            if (go && w == nullptr) error(pc, d, kStatusNoLookup, e->fi_name, 8);
            if (go && w != nullptr) append_dlu(pc, stored, w, d);
            // An unresolved key field also skips the key-value step.
            if (!go) continue;
          }
        }
      }
      // 2.17
      if (stored[kKeyVal] != 0) key_value(pc, d, celem, e->fld_no);
    } while (next());
  }
  // 3.
  pc_close_dlus(pc);
  // 4. The TOTAL statements of each image in turn: the total file holds
  // them in key order, so each image's come together.
  std::vector<std::vector<u8>> totals;
  u8 probe[dstmt::kLen] = {};
  tot->rec = probe;
  tot->max_len = dstmt::kLen;
  tot->key_num = 0;
  tot->key_end = nullptr;
  tot->options = kAoFirst;
  if (fm_start(tot)) {
    for (;;) {
      tot->options = 0;
      if (!fm_rdnxt(tot)) break;
      // Each record is copied out because the next read lands in the same probe buffer.
      totals.emplace_back(probe, probe + dstmt::kLen);
    }
  }
  // Each pass takes the run from i to j with equal frame and image bytes. Records of images 1, 1,
  // 2 give the runs 0 to 2 and 2 to 3. Equal bytes must be adjacent, which the key order provides.
  for (size_t i = 0; i < totals.size();) {
    const u8 *g = totals[i].data();
    size_t j = i;
    // Records move through a buffer of the engine's region.
    u8 rec[dstmt::kLen];
    for (; j < totals.size() && std::memcmp(totals[j].data() + dstmt::kCtx31, g + dstmt::kCtx31, 6) == 0; ++j) {
      std::memcpy(rec, totals[j].data(), dstmt::kLen);
      if (!pc_write(cst, rec, dstmt::kLen)) checkstat(cst->status, "Bad mem stmt write ", kModule, __LINE__);
    }
    u8 *cfrm = pc_find_cfrm(pc, g[dstmt::kCtx31], get_u32le(g + dstmt::kCtx32));
    u8 *cimg = cfrm != nullptr ? pc_find_cimg(pc, cfrm, g[dstmt::kCtx36]) : nullptr;
    if (cimg != nullptr) {
      // The owner is the image's sequence here, where the range checks used the item number.
      const inst_addr ep = compile_file(pc, cst, get_u32le(cimg + cimg_rec::kSeq), kEpTotal, &failed);
      put_u16le(cimg + cimg_rec::kTotEp, ep.page);
      put_u16le(cimg + cimg_rec::kTotEp + 2, ep.off);
    }
    // Done even if the image was not found, so its statements do not pass into the next group.
    empty(cst);
    i = j;
  }
  for (arb *a : {cst, tot})
    if (!FM_CLOSE(a, kAoCloseDel)) checkstat(a->status, "couldn't scratch statement file", kModule, __LINE__);
  // Set at the end so that one bad statement group does not keep the others from being compiled. A
  // failure noted earlier is not cleared.
  if (failed) pc->failed = 1;
}
