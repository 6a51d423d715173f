// The scan-list routines' pages: the tag file, the display lines written
// from the scan control file, and the end of a scan.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/com.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii_call.h"
#include "interp/ii_fi.h"
#include "process/pl_int.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "types/cnv.h"
#include "types/date.h"
#include "types/delem.h"

using namespace velt;

namespace {

// Runs a scan page by page. sp_scan_start makes a new tag file, resets the line count and status,
// and positions the attached file from the start values; sp_populate_scan reads on from there,
// writing a tag row and a display line for each record the user may see. The block holds only
// handle tokens, which sp_parts_of turns into pointers on each call and sp_release gives up at the
// end. Start has to come before populate, which fails without a tag file. The control file drives
// both the line layout and the key conversion.
u32 tag_count = 0;
// The universal date's text length.
constexpr u16 kUnivTextLen = 16;

}  // namespace

arb *velt::sp_memory_file(const char *name, u16 len, u16 key_len, u32 scope) {
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(fm_zalloc(sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(fm_zalloc(sizeof(SDB)));
  init_sdb_func(sdb, 1, 0, key_len, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  INIT_FDB(fdb, kClassMemory, len, 1, kdb, 1);
  char file[9];
  // Two letters and six hex digits fill the eight characters before the terminator: name SC with
  // counter 10 gives "SC00000A". Both kinds of file draw on one counter, which the mask wraps
  // after FFFFFF.
  std::snprintf(file, sizeof file, "%-2s%06X", name, tag_count++ & 0xFFFFFF);
  INIT_DB_PATH(fdb, "SP ", "0LA", "00", file, kPathData);
  arb *a = nullptr;
  if (FM_CREATE(fdb, scope, 0, kFoCreateOpen, 0x0F, 0x0F)) a = fdb->fi_arb.get();
  // The descriptors serve only the create call and are freed whether or not it worked; a failure
  // returns null.
  mm_free(sdb);
  mm_free(kdb);
  mm_free(fdb);
  if (a != nullptr) a->rec = static_cast<u8 *>(fm_zalloc(len));
  return a;
}

// Kept out of line: inlined, the optimiser takes the region's reference
// for an object of no size and reports the fill as a write past it.
[[gnu::noinline]] void velt::sp_blank_rec(u8 *rec, u32 len) { std::memset(rec, ' ', len); }

// A field is converted into a buffer of its own display length and only
// what lies within the line is copied.
void velt::sp_put_fields(arb *ctl, const u8 *rec, u16 rec_len, char *line, u32 cols) {
  if (ctl == nullptr || !sp_rewind(ctl)) return;
  while (fm_rdnxt(ctl)) {
    const u8 *r = ctl->rec.get();
    const u16 off = get_u16le(r + scan_ctl_rec::kOff);
    const u16 col = get_u16le(r + scan_ctl_rec::kCol);
    const u16 len = get_u16le(r + scan_ctl_rec::kLen);
    // Fields without length or starting beyond the line are passed over, which also keeps cols -
    // col below from wrapping.
    if (len == 0 || col >= cols) continue;
    cnv_blk b;
    std::memcpy(&b, r + scan_ctl_rec::kBlk, sizeof b);
    if (static_cast<u32>(off) + b.int_len > rec_len || b.dspl_len == 0) continue;
    b.int_addr = const_cast<u8 *>(rec) + off;
    b.int_ind = 0;
    auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), b.dspl_len));
    std::memset(text, ' ', b.dspl_len);
    b.dspl = text;
    // With cols 80, a ten-character field at column 75 has its first five characters copied.
    if (cv_itoe(&b)) std::memcpy(line + col, text, std::min<u32>(b.dspl_len, cols - col));
    mm_free(text);
  }
}

namespace {

u32 sp_populate_scan(const ii_args &a) {
  u8 *b = sp_scan_block(a, 0);
  arb *disp = a.file(1, kScanLineLen);
  if (b == nullptr || disp == nullptr) return 0;
  sp_parts p;
  if (!sp_parts_of(a, b, "SP_POPULATE_SCAN", &p) || p.att == nullptr || p.tag == nullptr) return 0;
  const u32 want = a.num(2);
  const u8 *prof = p.scanned->prof.get();
  const i32 cls_off = p.cfi != nullptr ? ii_fi_secr(p.cfi) : -1;
  // n counts lines written, not records read, so refused records do not shorten the page. The loop
  // ends at want lines or at the end of the file.
  for (u32 n = 0; n < want;) {
    if (!fm_rdnxt(p.att)) {
      if (p.att->status != kFsEof) checkstat(p.att->status, "Bad scan read ", "SP_SCAN", __LINE__);
      // Status 1 tells the caller that no more records follow; it stays until sp_scan_start clears
      // it. The page may then hold fewer than want lines.
      put_u32le(b + scan_blk::kStatus, 1);
      return 1;
    }
    const u8 *rec = p.att->rec.get();
    // The class code takes four bytes, so offset 20 needs a record of at least 24. A negative
    // offset means no class field, and sp_rec_allowed then lets every record through.
    if (cls_off >= 0 && static_cast<u32>(cls_off) + 4 > p.att->max_len) return 0;
    if (!sp_rec_allowed(prof, cls_off, rec)) continue;
    // The count lives in the block, so numbering runs on from one page to the next.
    const u32 no = get_u32le(b + scan_blk::kLines) + 1;
    put_u32le(b + scan_blk::kLines, no);
    // The tag: line number and record id.
    u8 *t = p.tag->rec.get();
    // A tag row is the four-byte number, the record id and three zero bytes: a ten-byte id makes
    // 17. The cap keeps a longer id inside the record.
    const u16 rid = std::min<u16>(p.att->rec_id.len, p.tag->max_len - 7);
    std::memset(t, 0, p.tag->max_len);
    put_u32le(t, no);
    if (rid != 0) std::memcpy(t + 4, p.att->rec_id.str.get(), rid);
    p.tag->rec_len = static_cast<u16>(rid + 7);
    if (!fm_write(p.tag)) return 0;
    // The line.
    u8 *l = disp->rec.get();
    sp_blank_rec(l, kScanLineLen);
    put_u16le(l, static_cast<u16>(no));
    l[2] = '0';
    sp_put_fields(p.ctl, p.att->rec.get(), p.att->max_len, reinterpret_cast<char *>(l + 3), kScanCols);
    disp->rec_len = kScanLineLen;
    if (!fm_write(disp)) return 0;
    ++n;
  }
  return 1;
}

}  // namespace

// A zero token gives a null part and is no error; a non-zero token that does not resolve makes the
// result false. Callers must therefore still test the parts they need.
bool velt::sp_parts_of(const ii_args &a, const u8 *b, const char *routine, sp_parts *p) {
  p->scanned = sp_scanned(a.pcb);
  bool ok = true;
  auto take = [&](u32 at, sp_kind kind) {
    const u32 t = get_u32le(b + at);
    void *o = sp_handle(p->scanned, b, t, kind, routine);
    if (t != 0 && o == nullptr) ok = false;
    return o;
  };
  // The file word may name either of two kinds, and sp_handle refuses a token asked for under the
  // wrong one, so the kind is looked up first.
  const sp_kind fk = sp_handle_kind(p->scanned, get_u32le(b + scan_blk::kFile));
  p->own_file = fk == sp_kind::own_file;
  p->file = static_cast<arb *>(take(scan_blk::kFile, p->own_file ? sp_kind::own_file : sp_kind::file));
  p->att = static_cast<arb *>(take(scan_blk::kAtt, sp_kind::arb));
  p->cfi = static_cast<u8 *>(take(scan_blk::kCfi, sp_kind::cfi));
  p->ctl = static_cast<arb *>(take(scan_blk::kCtl, sp_kind::ctl));
  p->tag = static_cast<arb *>(take(scan_blk::kTag, sp_kind::tag));
  return ok && p->scanned != nullptr;
}

void velt::sp_release_file(const sp_parts &p) {
  if (p.own_file && p.file != nullptr) FM_CLOSE(p.file, 0);
}

// The attached block is detached before its file is closed, and the cached prototype is dropped
// while the control file is still open. Zeroing the words makes a later sp_parts_of on the block
// find null parts.
void velt::sp_release(u8 *b, const sp_parts &p) {
  if (p.att != nullptr) fm_detach(p.att);
  if (p.tag != nullptr) FM_CLOSE(p.tag, kAoCloseDel);
  if (p.ctl != nullptr) {
    sp_uncache_proto(p.ctl);
    FM_CLOSE(p.ctl, kAoCloseDel);
  }
  sp_release_file(p);
  for (u32 at : {scan_blk::kFile, scan_blk::kAtt, scan_blk::kCfi, scan_blk::kCtl, scan_blk::kTag}) {
    sp_handle_drop(get_u32le(b + at));
    put_u32le(b + at, 0);
  }
}

arb *velt::sp_tag_create(u32 scope) { return sp_memory_file("SC", kScanTagLen, 4, scope); }
arb *velt::sp_ctl_create(u32 scope) { return sp_memory_file("CT", scan_ctl_rec::kRecLen, 2, scope); }

bool velt::sp_rewind(arb *a) {
  const bool ok = pl_start(a);
  // An equal read in sp_key_fields::next leaves kAoEqual behind; clearing it lets the following
  // walk read in sequence.
  a->options = 0;
  return ok;
}

sp_key_fields::sp_key_fields(arb *fields, arb *ctl) : fields_(fields), ctl_(ctl) {
  ok_ = ctl != nullptr && sp_rewind(fields);
}

bool sp_key_fields::next(u32 *slot, u16 *off, cnv_blk *b) {
  while (ok_ && slot_ < kStartSlots && fm_rdnxt(fields_)) {
    const u8 *row = fields_->rec.get();
    if (row[scan_fld_row::kKeyFlag] != '1') continue;
    // The slot is used up before the control file is searched. Of three key rows whose second has
    // no control record, the others keep slots 0 and 2, so the values stay in line with the
    // caller's list.
    const u32 s = slot_++;
    const u16 o = get_u16le(row + scan_fld_row::kOff);
    put_u16le(ctl_->rec.get() + scan_ctl_rec::kOff, o);
    ctl_->key_num = 0;
    ctl_->key_end = nullptr;
    ctl_->options = kAoEqual;
    if (!fm_read(ctl_) || get_u16le(ctl_->rec.get() + scan_ctl_rec::kOff) != o) continue;
    std::memcpy(b, ctl_->rec.get() + scan_ctl_rec::kBlk, sizeof *b);
    *slot = s;
    *off = o;
    return true;
  }
  return false;
}

// Builds a key from the slots' text and returns how many fields were converted. The caller presets
// the key, since skipped fields leave their bytes alone.
u32 velt::sp_start_values(const std::vector<sp_key_fld> &keys, const char *slots, u8 *key, u16 key_len,
                          bool logic_byte) {
  u32 done = 0;
  for (const sp_key_fld &k : keys) {
    cnv_blk b = k.blk;
    const char *text = slots + kStartSlotLen * k.slot;
    if (static_cast<u32>(k.off) + b.int_len > key_len || b.dspl_len == 0) continue;
    if (logic_byte && b.cnv_type == ET_LOG) {
      key[k.off] = static_cast<u8>(text[0]);
      ++done;
      continue;
    }
    b.int_addr = key + k.off;
    b.int_ind = 0;
    if (IS_ELEM_DATE(static_cast<cnv_type>(b.cnv_type))) {
      // The slot holds the universal date as text.
      date_blk u{};
      UNIVERSAL_DATE(&u, const_cast<char *>(text), kUnivTextLen);
      cv_ntos_date(&u);
      date_blk d{};
      INT_DATE(&d, &b, 1);
      std::memcpy(d.ud, u.ud, sizeof d.ud);
      if (cv_ston_date(&d)) ++done;
      continue;
    }
    auto *d = static_cast<char *>(MM_ALLOC(mm_generic_pool(), b.dspl_len));
    std::memset(d, ' ', b.dspl_len);
    std::memcpy(d, text, std::min<u32>(b.dspl_len, kStartSlotLen));
    b.dspl = d;
    if (cv_etoi(&b)) ++done;
    mm_free(d);
  }
  return done;
}

std::vector<sp_key_fld> velt::sp_key_rows(arb *fields, arb *ctl) {
  std::vector<sp_key_fld> out;
  sp_key_fields keys(fields, ctl);
  sp_key_fld k{};
  while (keys.next(&k.slot, &k.off, &k.blk)) out.push_back(k);
  return out;
}

namespace {

u32 sp_scan_start(const ii_args &a) {
  const u8 *start = a.in(0, kStartRecLen);
  arb *fields = a.file(1, scan_fld_row::kLen);
  u8 *b = sp_scan_block(a, 2);
  if (start == nullptr || fields == nullptr || b == nullptr) return 0;
  sp_parts p;
  if (!sp_parts_of(a, b, "SP_SCAN_START", &p) || p.att == nullptr) return 0;
  // A new tag file; the old one goes with its handle.
  if (p.tag != nullptr) FM_CLOSE(p.tag, kAoCloseDel);
  sp_handle_drop(get_u32le(b + scan_blk::kTag));
  // The tag file lasts until the end of the scan releases it.
  arb *tag = sp_tag_create(com->base_scope);
  // The other live handles in the block give the new tag the same scan number, without which
  // sp_handle would refuse the mixture. A failed create stores 0.
  put_u32le(b + scan_blk::kTag, tag != nullptr ? sp_handle_new(p.scanned, b, sp_kind::tag, tag) : 0);
  put_u32le(b + scan_blk::kLines, 0);
  put_u32le(b + scan_blk::kStatus, 0);
  // Positioned from a key buffer of its own, which the reads that follow
  // never see: the attached block keeps its record buffer.
  const u16 len = p.att->max_len;
  auto *key = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len));
  std::memset(key, 0, len);
  const u32 converted =
      sp_start_values(sp_key_rows(fields, p.ctl), reinterpret_cast<const char *>(start + kStartVals), key, len, true);
  ref32<u8> own = p.att->rec;
  p.att->rec = key;
  p.att->key_num = b[scan_blk::kKeyNo];
  p.att->key_end = nullptr;
  // With no value converted, the scan starts at the first record of key 0 and the chosen path is
  // ignored.
  p.att->options = converted == 0 ? kAoFirst : 0;
  if (converted == 0) p.att->key_num = 0;
  fm_start(p.att);
  p.att->options = 0;
  // The block's own buffer must be back in place before key is freed, or later reads would go into
  // released memory.
  p.att->rec = own;
  mm_free(key);
  return 1;
}

}  // namespace

void velt::sp_page_register() {
  ii_ifn_point(IFN_SP_POPULATE_SCAN) = sp_populate_scan;
  ii_ifn_point(IFN_SP_SCAN_START) = sp_scan_start;
}
