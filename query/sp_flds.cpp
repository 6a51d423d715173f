// The scan-list routines' fields: the access paths of a keyed scan file,
// the fields a scan may show (SP_GET_SCAN_FLDS) and the scan control file
// and headings of the fields the caller chose (SP_SET_SCAN_FLDS).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/com.h"
#include "core/ref32.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl_int.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "runtime/pi_exec.h"
#include "types/cnv.h"
#include "types/delem.h"

using namespace velt;

// Both terminated strings and bare three-character fields may be passed, because exactly three
// bytes are compared. A match with any of the four gives 0x880, anything else 0.
u32 velt::sp_open_opts(const char *ap) {
  for (const char *own : {"0SU", "0SA", "0DB", "0LA"})
    if (std::memcmp(ap, own, 3) == 0) return 0x880;
  return 0;
}

// Works as a cache of one file. The returned pointer belongs to f_, so a later call for another
// application or version drops the file behind it; a caller needing two designs at once needs two
// sp_design objects.
arb *sp_design::open(const char *ap, const char *ver) {
  // A failed open leaves f_ empty, so repeating the same application and version after a failure
  // tries again instead of answering from the stored names.
  if (f_ && f_->file() != nullptr && std::memcmp(ap_, ap, 3) == 0 && std::memcmp(ver_, ver, 2) == 0) return f_->file();
  f_.reset();
  std::memcpy(ap_, ap, 3);
  std::memcpy(ver_, ver, 2);
  // The arguments may be bare fields without a terminator, so zero-filled copies one byte longer
  // are what the file constructor and the parameter lookup receive.
  char a[4] = {}, v[3] = {};
  std::memcpy(a, ap, 3);
  std::memcpy(v, ver, 2);
  if (elements_) {
    f_.emplace(INIT_DELEM_FDB, a, v);
  } else {
    f_.emplace(INIT_DFI_FDB, a, v);
  }
  if (!f_->open(com->level, sp_open_opts(ap), 1, 0x0F)) {
    f_.reset();
    return nullptr;
  }
  // Labels and headings in the user's language.
  if (!ut_is_all(com->lang, ' ', 3) && pi_get_dparm_point != nullptr) {
    // Without a parameter record the file stays open in its stored language; a missing translation
    // does not make the open fail.
    if (const u8 *parm = pi_get_dparm_point(a, v)) {
      char base[4] = {}, user[4] = {};
      std::memcpy(base, parm + dparm::kLang, 3);
      std::memcpy(user, com->lang, 3);
      fm_set_lang(f_->file(), base, user);
    }
  }
  return f_->file();
}

// The record *e serves as key and as result: it is blanked, given the name and read through key 0.
// Earlier contents of *e are lost even when nothing is found.
bool velt::sp_elem_by_name(arb *el, const char *name, DELEM *e) {
  SET_BLANK(e, sizeof *e);
  std::memcpy(e->elem_name, name, sizeof e->elem_name);
  return pc_read_key(el, 0, reinterpret_cast<u8 *>(e), sizeof *e);
}

bool velt::sp_elem_after(arb *el, const char *file, u32 seq, DELEM *e) {
  // The search starts at seq + 1, which would wrap to 0 for the highest number and begin the file
  // again.
  if (seq == 0xFFFFFFFF) return false;
  SET_BLANK(e, sizeof *e);
  // The key asks for seq + 1, but numbers may have gaps. With elements 1, 3 and 7, a call with seq
  // 3 asks for 4 and accepts 7. The checks after the read turn down a record of another file,
  // which is what ends a walk.
  std::memcpy(e->fi_name, file, 8);
  e->seq_no = seq + 1;
  // The caller's *e becomes the file's record buffer and remains so after the return, so *e must
  // outlive any further use of el that does not set rec again.
  el->rec = reinterpret_cast<u8 *>(e);
  el->max_len = sizeof *e;
  el->key_num = 2;
  el->key_end = nullptr;
  el->options = 0;
  return fm_read(el) != 0 && std::memcmp(e->fi_name, file, 8) == 0 && e->seq_no > seq;
}

// Headings "Customer" and "No" give 8; two blank headings give 0, and the field's display length
// then decides the column width alone.
u16 velt::sp_head_width(const DELEM *e) {
  auto used = [](const char *t, u16 n) {
    while (n > 0 && t[n - 1] == ' ') --n;
    return n;
  };
  return std::max(used(e->head1, sizeof e->head1), used(e->head2, sizeof e->head2));
}

// No bounds are checked here: n must fit both the text and what is left of the line.
void velt::sp_put_head(u8 *line, const char *text, u32 n) {
  for (u32 i = 0; i < n; ++i) line[i] = text[i] == com->join_char ? ' ' : static_cast<u8>(text[i]);
}

bool velt::sp_elem_cnv(const DELEM *e, const char *ap, const char *ver, cnv_blk *b, u32 cols) {
  char a[4] = {}, v[3] = {};
  std::memcpy(a, ap, 3);
  std::memcpy(v, ver, 2);
  sitm s;
  s.row = s.col = 1;
  // The item is laid out at row 1, column 1 of an area one row high, so cols limits how wide the
  // conversion may become.
  const cv_area row{1, static_cast<i32>(cols)};
  if (!cv_bld_sitm(&s, e, nullptr, a, v) || !cv_cmpl(b, &s, &row)) return false;
  cv_alp_sec &t = b->sec.alp;
  // Only an alphanumeric block with a token group needs this step. The group number from the build
  // is replaced by the one loaded for this application, version and token name.
  if (IS_ELEM_ALP(static_cast<cnv_type>(b->cnv_type)) && t.token_grp != 0 && cv_load_token_point != nullptr)
    t.token_grp = cv_load_token_point(a, v, static_cast<u8>(t.token_kind), t.token_name);
  return true;
}

namespace {
// Out of line: the optimiser takes a copy out of an engine-region record for
// one outside any object.
[[gnu::noinline]] void copy_blk(cnv_blk *to, const u8 *from) { std::memcpy(static_cast<void *>(to), from, sizeof *to); }
}  // namespace

// Must run before the control records are deleted, since the prototype's address is recovered from
// them. Leaves the file positioned inside its records.
void velt::sp_uncache_proto(arb *ctl) {
  if (ctl == nullptr || !sp_rewind(ctl)) return;
  while (fm_rdnxt(ctl)) {
    const u8 *r = ctl->rec.get();
    cnv_blk b;
    copy_blk(&b, r + scan_ctl_rec::kBlk);
    if (b.cnst_addr) {
      // A block's constant address is the prototype plus the field's offset, so subtracting the
      // offset gives the start: a field at offset 12 holds P + 12 and yields P. One record is
      // enough, as all blocks of a fill share one reference; going on would give it back
      // repeatedly.
      fm_uncache(static_cast<u8 *>(b.cnst_addr.get()) - get_u16le(r + scan_ctl_rec::kOff));
      return;
    }
  }
}

// Fills exactly three and two characters with no terminator, so the results suit only fixed-length
// compares and copies.
void velt::sp_design_of(const u8 *cfi, char *ap, char *ver) {
  const auto *p = reinterpret_cast<const log_path *>(cfi + cfi_rec::kFdb);
  const bool ad = std::memcmp(p->app, "0AD", 3) == 0;
  std::memcpy(ap, p->app, 3);
  std::memcpy(ver, ad ? "00" : p->ver, 2);
}

namespace {

// The row must fit the file's record buffer, as len is not checked against it. False means that
// the write was refused.
bool put_row(arb *f, const u8 *row, u16 len) {
  std::memcpy(f->rec.get(), row, len);
  f->rec_len = len;
  f->options = 0;
  return fm_write(f) != 0;
}

}  // namespace

// Reads the FILE record for the key count and the key elements' sequence numbers, then one ELEMENT
// record for each key. Paths are appended to *out, and those found before a failure stay there
// when the result is false.
bool velt::sp_key_paths(const u8 *cfi, std::vector<sp_path> *out, bool upto_blank) {
  char ap[3], ver[2];
  sp_design_of(cfi, ap, ver);
  const char *file = reinterpret_cast<const char *>(cfi + cfi_rec::kFile);
  sp_design files(false), elems(true);
  arb *fi = files.open(ap, ver);
  arb *el = elems.open(ap, ver);
  if (fi == nullptr || el == nullptr) return false;
  u8 d[dfile::kLen];
  SET_BLANK(d, sizeof d);
  std::memcpy(d + dfile::kName, file, 8);
  if (!pc_read_key(fi, 0, d, sizeof d)) return false;
  // The stored count is capped before it indexes the table of sequence numbers, whose entries are
  // four bytes each: key 3 is read at kKeySeq + 12.
  const u8 keys = std::min<u8>(d[dfile::kKeyCnt], 17);
  for (u8 k = 0; k < keys; ++k) {
    const u32 seq = get_u32le(d + dfile::kKeySeq + 4u * k);
    DELEM e;
    SET_BLANK(&e, sizeof e);
    if (!pc_read_elem_seq(el, file, seq, &e)) return false;
    // Tested before the scannable flag, so a nameless key ends the list even if it would have been
    // passed over.
    if (upto_blank && ut_is_all(e.label, ' ', sizeof e.label)) break;
    // Key 0 is taken whatever its flag says; the later keys need '1'.
    if (k != 0 && e.opt_code != '1') continue;
    sp_path p{e.key_no, {}, seq};
    std::memcpy(p.label, e.label, sizeof p.label);
    out->push_back(p);
  }
  return true;
}

bool velt::sp_keyed_paths(arb *work, const u8 *cfi, const arb *att) {
  std::vector<sp_path> paths;
  if (!sp_key_paths(cfi, &paths, false)) return false;
  u32 ord = 0;
  for (const sp_path &p : paths) {
    u8 row[scan_path_row::kLen] = {};
    // The ordinal counts listed paths, not keys: if only keys 0 and 2 qualify, they get 0 and 1.
    // The key's own number is kept separately in kKeyNo.
    put_u32le(row + scan_path_row::kOrd, ord++);
    row[scan_path_row::kKeyNo] = p.key_no;
    row[scan_path_row::kCur] = att != nullptr && att->key_num == p.key_no ? '1' : '0';
    std::memcpy(row + scan_path_row::kLabel, p.label, 30);
    put_u32le(row + scan_path_row::kVal, p.seq);
    if (!put_row(work, row, sizeof row)) return false;
  }
  return true;
}

namespace {

// Lists the fields of a scan into the caller's field-list file.
struct field_lister {
  arb *work;
  // The scan block holds the running width and count that add reads and raises, so both must be
  // zero before the first add of a listing.
  u8 *blk;
  PCB *scanned;
  arb *el;
  const char *ap, *ver;
  u16 token_len = 0;  // a token scan's display length
  u32 ord = 0;
  int depth = 0;

  // An element by the rules: class 3 never, one the profile does not
  // grant left out, a group by its members.
  void add(const DELEM &e, char key) {
    if (e.fld_class == kElemHidden) return;
    char code[5] = {};
    std::memcpy(code, e.code2, 4);
    // The check comes before a group is opened, so a group that is not granted hides its members
    // too, while a granted group still has each member checked by itself.
    if (!pi_chk_secr(ut_xlate_secr(code), scanned)) return;
    if (e.fld_class == kElemGroup) {
      // Bounds the recursion through groups nested in groups; a group met deeper than this is left
      // out without an error.
      if (depth > 16) return;
      ++depth;
      const DELEM group = e;
      DELEM m;
      // A group's members are the elements that follow it in sequence, up to and including the one
      // named by base_name. If that name never turns up, the end of the file's elements ends the
      // walk.
      for (u32 seq = group.seq_no; sp_elem_after(el, group.fi_name, seq, &m); seq = m.seq_no) {
        // The recursive call may read through the same el, so it is given a copy and not the
        // buffer el last read into.
        const DELEM member = m;
        add(member, key);
        if (std::memcmp(member.elem_name, group.base_name, sizeof member.elem_name) == 0) break;
      }
      --depth;
      return;
    }
    cnv_blk b;
    if (!sp_elem_cnv(&e, ap, ver, &b)) return;
    const u16 dspl = token_len != 0 ? token_len : b.dspl_len;
    const u16 head = sp_head_width(&e);
    const u32 width = std::max(dspl, head);
    const u32 used = get_u32le(blk + scan_blk::kFldWid);
    u8 row[scan_fld_row::kLen] = {};
    put_u32le(row + scan_fld_row::kOrd, ord);
    // A field is preselected, with its position from 1, only while used + width is below
    // kScanCols. Otherwise it is listed with order 0. The width is added in both cases, so once
    // one field does not fit, every later one gets 0 as well.
    put_u16le(row + scan_fld_row::kOrder, used + width + 1 < kScanCols + 1 ? static_cast<u16>(ord + 1) : 0);
    put_u16le(row + scan_fld_row::kDsplLen, dspl);
    put_u16le(row + scan_fld_row::kHeadWid, head);
    put_u16le(row + scan_fld_row::kOff, e.elem_off);
    std::memcpy(row + scan_fld_row::kAp, ap, 3);
    std::memcpy(row + scan_fld_row::kVer, ver, 2);
    std::memcpy(row + scan_fld_row::kElem, e.elem_name, 22);
    std::memcpy(row + scan_fld_row::kLabel, e.label, 30);
    row[scan_fld_row::kKeyFlag] = static_cast<u8>(key);
    // A refused row leaves the ordinal, width and count as they were, so the totals cover only
    // rows really written.
    if (!put_row(work, row, sizeof row)) return;
    ++ord;
    // Each field takes one column more than its width as a gap: widths 10 and 5 bring the total to
    // 11 and then 17.
    put_u32le(blk + scan_blk::kFldWid, used + width + 1);
    put_u32le(blk + scan_blk::kFldCnt, get_u32le(blk + scan_blk::kFldCnt) + 1);
  }
};

}  // namespace

// Returns copies, so the result stays valid when the SCAN file is read again. A null module, no
// SCAN file or a failed start gives an empty list.
std::vector<std::vector<u8>> velt::sp_scan_recs(const em *m, u16 fnum) {
  std::vector<std::vector<u8>> out;
  arb *sc = m != nullptr ? m->scan.get() : nullptr;
  if (sc == nullptr || !pl_start(sc)) return out;
  while (const u8 *r = fm_rdnxt_fast(sc, 0))
    if (get_u16le(r + scan_rec::kFiNum) == fnum) out.emplace_back(r, r + scan_rec::kLen);
  // Records with equal sequence numbers keep the order in which the file delivered them.
  std::stable_sort(out.begin(), out.end(), [](const std::vector<u8> &x, const std::vector<u8> &y) {
    return get_u32le(x.data() + scan_rec::kSeq) < get_u32le(y.data() + scan_rec::kSeq);
  });
  return out;
}

namespace {

// Returns the number of fields listed. A 0 can mean an empty list as well as a bad argument, a
// stale handle or a design file that did not open.
u32 sp_get_scan_flds(const ii_args &a) {
  arb *work = a.file(0, scan_fld_row::kLen);
  u8 *b = sp_scan_block(a, 1);
  if (work == nullptr || b == nullptr) return 0;
  sp_parts p;
  if (!sp_parts_of(a, b, "SP_GET_SCAN_FLDS", &p)) return 0;
  // Cleared only after the handles have been checked, so a refused call leaves the caller's list
  // and totals untouched.
  put_u32le(b + scan_blk::kFldCnt, 0);
  put_u32le(b + scan_blk::kFldWid, 0);
  fm_del_all(work);
  char ap[3], ver[2];
  if (p.cfi != nullptr) {
    sp_design_of(p.cfi, ap, ver);
  } else {
    std::memcpy(ap, "0AD", 3);
    std::memcpy(ver, "00", 2);
  }
  sp_design elems(true);
  arb *el = elems.open(ap, ver);
  if (el == nullptr) return 0;
  field_lister l{work, b, p.scanned, el, ap, ver};
  if (p.cfi == nullptr) {
    // A token scan: the token value, as long as the scanned item shows it.
    const auto *citm = static_cast<const u8 *>(from_off(p.scanned->frm_word));
    // Falls back to 30 characters while se_scan is active or when the process has no current item
    // to take a display length from.
    l.token_len = se_scan.active != 0 ? 30
                  : citm != nullptr   ? reinterpret_cast<const cnv_blk *>(citm + citm_rec::kCnv)->dspl_len
                                      : 30;
    DELEM e;
    char name[22];
    ut_cpy_fill(name, "TOKEN VAL", sizeof name);
    if (sp_elem_by_name(el, name, &e)) l.add(e, '0');
    return get_u32le(b + scan_blk::kFldCnt);
  }
  const u16 fnum = get_u16le(p.cfi + cfi_rec::kNum);
  const char *file = reinterpret_cast<const char *>(p.cfi + cfi_rec::kFile);
  const u8 org = reinterpret_cast<const FDB *>(p.cfi + cfi_rec::kFdb)->org;
  // Relative and sequential files have no key element to list, so they skip the '1' rows.
  const bool keyed = org != kOrgRelative && org != kOrgSequential;
  DELEM e;
  if (b[scan_blk::kType] == kScanRelated) {
    // A file of the parent: the element the path names, then every element
    // of the file flagged for display.
    const u32 key_seq = get_u32le(b + scan_blk::kPathVal);
    // The key field goes in first with flag '1', which keeps it in SP_SET_SCAN_FLDS even when its
    // order is 0.
    if (keyed && key_seq != 0 && pc_read_elem_seq(el, file, key_seq, &e)) l.add(e, '1');
    for (u32 seq = 0; sp_elem_after(el, file, seq, &e); seq = e.seq_no) {
      // el still uses e as its record buffer, and add may read through el. The copy is what gets
      // listed, and e is restored from it so that the loop steps on from the right sequence
      // number.
      const DELEM shown = e;
      if (shown.fld_opt2 != 0) l.add(shown, '0');
      e = shown;
    }
    return get_u32le(b + scan_blk::kFldCnt);
  }
  const std::vector<std::vector<u8>> recs = sp_scan_recs(p.scanned->module.get(), fnum);
  if (keyed) {
    for (const std::vector<u8> &r : recs) {
      // Only the first SCAN record of the chosen key gives a '1' row; the loop stops there even if
      // its element cannot be read.
      if (r[scan_rec::kKeyNo] != b[scan_blk::kKeyNo]) continue;
      if (pc_read_elem_seq(el, file, get_u32le(r.data() + scan_rec::kSeq), &e)) l.add(e, '1');
      break;
    }
  }
  for (const std::vector<u8> &r : recs) {
    if (r[scan_rec::kOpt2] != 1) continue;
    if (pc_read_elem_seq(el, file, get_u32le(r.data() + scan_rec::kSeq), &e)) l.add(e, '0');
  }
  return get_u32le(b + scan_blk::kFldCnt);
}

// Copies a heading text of the element at the column, up to the width and
// never past the line's end.
void put_head(u8 *line, u32 col, const char *text, u32 width) {
  // Requires col below kScanCols, or the unsigned subtraction would wrap. With five columns left,
  // a heading of width 12 is cut to 5.
  sp_put_head(line + col, text, std::min<u32>({width, 30, kScanCols - col}));
}

// Turns the caller's rows into one control record each and builds the three heading lines
// alongside. Rows that cannot be used are skipped and the result is still 1; 0 means that the
// arguments, the handles or the control file failed.
u32 sp_set_scan_flds(const ii_args &a) {
  arb *work = a.file(0, scan_fld_row::kLen);
  u8 *b = sp_scan_block(a, 1);
  if (work == nullptr || b == nullptr) return 0;
  sp_parts p;
  if (!sp_parts_of(a, b, "SP_SET_SCAN_FLDS", &p)) return 0;
  // The scan control file, empty; it lasts until the end of the scan.
  arb *ctl = p.ctl;
  if (ctl != nullptr) {
    // Has to precede the deletion: the old records hold the only address by which the previous
    // fill's prototype can be given back.
    sp_uncache_proto(ctl);
    fm_del_all(ctl);
  } else {
    ctl = sp_ctl_create(com->base_scope);
    if (ctl == nullptr) return 0;
    // The handle is stored in the scan block, so the next call finds this file through sp_parts_of
    // and refills it instead of creating another.
    put_u32le(b + scan_blk::kCtl, sp_handle_new(p.scanned, b, sp_kind::ctl, ctl));
  }
  u8 *heads[3] = {b + scan_blk::kHead1, b + scan_blk::kHead2, b + scan_blk::kHead3};
  for (u8 *h : heads) SET_BLANK(h, kScanCols);
  const bool token = p.cfi == nullptr;
  // The record prototype the blocks' constants point into.
  const u8 *proto = nullptr;
  if (p.cfi != nullptr) {
    FDB fdb;
    std::memcpy(&fdb, p.cfi + cfi_rec::kFdb, sizeof fdb);
    // Takes one cache reference for this fill, which sp_uncache_proto later returns. A token scan
    // has no compiled file and keeps proto null.
    proto = fm_cache(&fdb, kImgInitial);
  }
  sp_design elems(true);
  const auto *citm = static_cast<const u8 *>(from_off(p.scanned->frm_word));
  // Rows are read in the order of key 2, and that order fixes the columns, since each field starts
  // where the one before it ended.
  work->key_num = 2;
  work->key_end = nullptr;
  work->options = kAoFirst;
  u32 col = 0;
  if (fm_start(work)) {
    work->options = 0;
    while (fm_rdnxt(work)) {
      u8 row[scan_fld_row::kLen];
      std::memcpy(row, work->rec.get(), sizeof row);
      const u16 order = get_u16le(row + scan_fld_row::kOrder);
      // Order 0 means not displayed. Such a row is dropped unless it is a key field, which still
      // needs a control record for its conversion block.
      if (order == 0 && row[scan_fld_row::kKeyFlag] != '1') continue;
      const char *ap = token ? "0AD" : reinterpret_cast<const char *>(row + scan_fld_row::kAp);
      const char *ver = token ? "00" : reinterpret_cast<const char *>(row + scan_fld_row::kVer);
      arb *el = elems.open(ap, ver);
      DELEM e;
      if (el == nullptr || !sp_elem_by_name(el, reinterpret_cast<const char *>(row + scan_fld_row::kElem), &e))
        continue;
      cnv_blk blk;
      if (!sp_elem_cnv(&e, ap, ver, &blk)) continue;
      // A token scan shows the token's text through the scanned item's
      // translation.
      if (token && citm != nullptr && blk.cnv_type == ET_ALP) {
        const auto *ib = reinterpret_cast<const cnv_blk *>(citm + citm_rec::kCnv);
        const cv_alp_sec &from = ib->sec.alp;
        // Without a translation on the scanned item, the token element's own block is left as it
        // was built.
        if (from.xl_kind != 0) {
          cv_alp_sec &to = blk.sec.alp;
          std::memcpy(to.xl_ap, from.xl_ap, sizeof to.xl_ap);
          std::memcpy(to.xl_ver, from.xl_ver, sizeof to.xl_ver);
          std::memcpy(to.xl_fld, from.xl_fld, sizeof to.xl_fld);
          std::memcpy(to.xl_base, from.xl_base, sizeof to.xl_base);
          std::memcpy(to.xl_lang, from.xl_lang, sizeof to.xl_lang);
          to.xl_kind = 2;
        }
      }
      const u16 off = get_u16le(row + scan_fld_row::kOff);
      // The constant is set only if the whole field lies within the record length: with length
      // 100, a field of 10 bytes fits at offset 90 but not at 95. Testing proto first also keeps a
      // null p.cfi from being read.
      blk.cnst_addr = proto != nullptr && off + blk.int_len <= get_u16le(p.cfi + offsetof(FDB, rec_len))
                          ? const_cast<u8 *>(proto) + off
                          : nullptr;
      u8 *r = ctl->rec.get();
      std::memset(r, 0, scan_ctl_rec::kRecLen);
      put_u16le(r + scan_ctl_rec::kOff, off);
      put_u16le(r + scan_ctl_rec::kCol, static_cast<u16>(std::min<u32>(col, 0xFFFF)));
      // Length 0 marks a key field that is carried but not displayed.
      put_u16le(r + scan_ctl_rec::kLen, order != 0 ? e.elem_len : 0);
      std::memcpy(r + scan_ctl_rec::kBlk, &blk, sizeof blk);
      ctl->rec_len = scan_ctl_rec::kRecLen;
      ctl->options = 0;
      // A refused record is logged and its field passed over before col moves, so no empty column
      // is left in the headings.
      if (!fm_write(ctl)) {
        char line[80];
        std::snprintf(line, sizeof line, "SP_SET_SCAN_FLDS: field at offset %u chosen twice", off);
        la_sys_err(line, 0);
        continue;
      }
      // An undisplayed key has its control record by now and must take up no columns.
      if (order == 0) continue;
      const u32 dspl = get_u16le(row + scan_fld_row::kDsplLen), head = get_u16le(row + scan_fld_row::kHeadWid);
      const u32 width = std::max(dspl, head);
      // Past the line's end no headings are written, but control records and columns go on. A
      // field of display length 6 with a heading of 10 gets ten '=' signs, and the next one starts
      // 11 columns further on.
      if (col < kScanCols) {
        put_head(heads[0], col, e.head1, head);
        put_head(heads[1], col, e.head2, head);
        std::memset(heads[2] + col, '=', std::min<u32>(width, kScanCols - col));
      }
      col += width + 1;
    }
  }
  return 1;
}

}  // namespace

// The interpreter's function table reaches both routines only through these entries, so this must
// run before a program calls either one.
void velt::sp_flds_register() {
  ii_ifn_point(IFN_SP_GET_SCAN_FLDS) = sp_get_scan_flds;
  ii_ifn_point(IFN_SP_SET_SCAN_FLDS) = sp_set_scan_flds;
}
