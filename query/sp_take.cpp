// The end of a scan of the scan-list routines: the chosen line's record
// found and its key or value taken back into the scanned field or the
// editor's request, then the scan's files released.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_ld.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "process/pl_int.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_pcf.h"
#include "types/cnv.h"
#include "wm/wm.h"

using namespace velt;

namespace {

// The logical key that ends an image reading the record of its key.
constexpr u16 kOptionReadKey = 22;
// The event point of the SCAN statements' code.
constexpr u16 kEpScan = 46;
// The token text an editor request takes.
constexpr u32 kTokenTextLen = 22;

// The line the user chose: the first of the display file in its key
// order whose selection flag is '1'; its number, 0 for none.
u32 chosen_line(arb *disp) {
  if (!sp_rewind(disp)) return 0;
  while (fm_rdnxt(disp)) {
    const u8 *l = disp->rec.get();
    if (l[2] == '1') return get_u16le(l);
  }
  return 0;
}

// Reads the record the line's tag names through the attached block.
bool read_chosen(arb *tag, arb *att, u32 line) {
  u8 *t = tag->rec.get();
  put_u32le(t, line);
  tag->key_num = 0;
  tag->key_end = nullptr;
  tag->options = kAoEqual;
  if (!fm_read(tag) || get_u32le(t) != line) return false;
  const u16 rid = att->rec_id.len;
  if (rid == 0 || att->rec_id.str.get() == nullptr || rid + 7u > tag->max_len) return false;
  std::memcpy(att->rec_id.str.get(), t + 4, rid);
  att->options = kAoById;
  const bool ok = fm_read(att) != 0;
  att->options = 0;
  return ok;
}

// The current field item of the scanned process and its item-state entry
// (null past the module's items).
itm_state *state_of(PCB *pcb, const u8 *citm) {
  const em *m = pcb->module.get();
  itm_state *tbl = pcb_itm_states(pcb);
  const u16 n = get_u16le(citm + citm_rec::kNum);
  if (m == nullptr || tbl == nullptr || n == 0 || n > m->itm_cnt) return nullptr;
  return &tbl[n - 1];
}
}  // namespace

bool velt::sp_put_token_id(u8 *field, u32 id, u32 len) {
  switch (len) {
    case 1:
      field[0] = static_cast<u8>(id);
      return true;
    case 2:
      put_u16le(field, static_cast<u16>(id));
      return true;
    case 4:
      put_u32le(field, id);
      return true;
    default:
      return false;
  }
}

void velt::sp_mark(PCB *pcb, const u8 *citm) {
  if (itm_state *e = state_of(pcb, citm)) {
    e->dspl_sig = 1;
    e->dspl_mode = 0;
  }
}

namespace {

// Shows the item again in the window of the process's image.
void redisplay(PCB *pcb, u8 *citm) {
  auto *r = fp_get_reg_point != nullptr ? static_cast<reg *>(fp_get_reg_point(pcb, 1)) : nullptr;
  if (r != nullptr) wm_upd_itm(r, reinterpret_cast<itm *>(citm), 0, 0, 0);
}

// The token into the field. An item that keeps the token's text, or shows
// it, takes the text (within its stored length) and is shown again when
// it shows text; any other takes the token's id in its own stored length,
// 1, 2 or 4 bytes (the id's low-order bytes), and no other length takes
// anything.
void take_token(PCB *pcb, u8 *citm, const u8 *rec, u16 rec_len) {
  const auto *b = reinterpret_cast<const cnv_blk *>(citm + citm_rec::kCnv);
  auto *field = static_cast<u8 *>(cv_field_addr(b));
  if (field == nullptr) return;
  const bool keeps_text = b->sec.alp.token_text != 0;
  if (keeps_text || b->token_as_text) {
    if (kTokenText + kTokenTextMax > rec_len) return;
    const u32 n = keeps_text ? b->int_len : std::min<u32>(b->int_len, b->dspl_len);
    SET_BLANK(field, b->int_len);
    std::memcpy(field, rec + kTokenText, std::min<u32>(n, kTokenTextMax));
    if (b->token_as_text) {
      sp_mark(pcb, citm);
      redisplay(pcb, citm);
    }
    return;
  }
  if (sp_put_token_id(field, get_u32le(rec + kTokenId), b->int_len)) sp_mark(pcb, citm);
}

}  // namespace

void velt::sp_take_editor(u8 type, const u8 *rec, u16 len) {
  struct at {
    u32 off, n;
  } key{};
  switch (type) {
    case kScanAppl:
      key = {4, 3};
      break;
    case kScanFields:
      key = {5, 22};
      break;
    case kScanFiles:
      key = {0, 8};
      break;
    case kScanProcs:
      key = {1, 30};
      break;
    case kScanToken:
      key = {kTokenText, kTokenTextLen};
      break;
    default:
      return;
  }
  if (key.off + key.n > len) return;
  SET_BLANK(se_scan.value, sizeof se_scan.value);
  std::memcpy(se_scan.value, rec + key.off, key.n);
}

namespace {

// The items of the current image, first and last (the module's items
// without one).
struct item_range {
  u16 first, last;
};
item_range image_items(PCB *pcb) {
  if (const auto *cimg = static_cast<const u8 *>(pcb->cur_image.get()))
    return {get_u16le(cimg + cimg_rec::kFirstItm), get_u16le(cimg + cimg_rec::kLastItm)};
  const em *m = pcb->module.get();
  return {1, static_cast<u16>(m != nullptr ? m->itm_cnt : 0)};
}
itm_state *state_no(PCB *pcb, u32 n) {
  const em *m = pcb->module.get();
  itm_state *tbl = pcb_itm_states(pcb);
  return m != nullptr && tbl != nullptr && n != 0 && n <= m->itm_cnt ? &tbl[n - 1] : nullptr;
}

// The line's tag record: the record id it holds, null when there is
// none.
const u8 *tag_of(arb *tag, u32 line, u16 *rid_len) {
  u8 *t = tag->rec.get();
  put_u32le(t, line);
  tag->key_num = 0;
  tag->key_end = nullptr;
  tag->options = kAoEqual;
  if (!fm_read(tag) || get_u32le(t) != line || tag->rec_len < 7) return nullptr;
  *rid_len = static_cast<u16>(tag->rec_len - 7);
  return t + 4;
}

}  // namespace

bool velt::sp_take_primary(PCB *pcb, const u8 *rid, u16 rid_len) {
  arb *pcf = pcb->pcf_arb.get();
  if (pcf == nullptr) return false;
  const u16 own = pcf->rec_id.len;
  if (own == 0 || pcf->rec_id.str.get() == nullptr || rid_len < own) return false;
  std::memcpy(pcf->rec_id.str.get(), rid, own);
  if (!pi_read(pcb, kAoById)) return false;
  if (sp_phase(pcb) == kPhaseKeyEntry) {
    if (u8 *pdf4 = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfOption + 2)) put_u16le(pdf4 + pdf::kPdfOption, kOptionReadKey);
  }
  const item_range r = image_items(pcb);
  for (u32 n = r.last; r.first != 0 && n >= r.first; --n) {
    if (itm_state *e = state_no(pcb, n)) {
      e->dspl_sig = 1;
      e->dspl_mode = 0;
    }
  }
  return true;
}

void velt::sp_spread_key(PCB *pcb, u16 lkp, u32 first, const u8 *key, u32 left) {
  const item_range r = image_items(pcb);
  for (u32 n = first; left != 0 && n != 0 && n <= r.last; ++n) {
    itm_state *st = state_no(pcb, n);
    u8 *it = st != nullptr ? st->itm.get() : nullptr;
    if (it == nullptr || get_u16le(it + citm_rec::kLkp) != lkp) continue;
    const auto *cb = reinterpret_cast<const cnv_blk *>(it + citm_rec::kCnv);
    auto *field = static_cast<u8 *>(cv_field_addr(cb));
    const u32 n_bytes = std::min<u32>(left, cb->int_len);
    if (field != nullptr) std::memcpy(field, key, n_bytes);
    key += n_bytes;
    left -= n_bytes;
    st->dspl_sig = 1;
    st->dspl_mode = 0;
    st->chg_sig = 1;
    if (it[citm_rec::kLkpDone] != 0) break;
  }
}

namespace {

// The look-up's key out of the chosen record over its items: from the
// look-up's first item on, each item of that look-up takes the next bytes
// of the key in its own length, until the key is used up or the look-up's
// last item; items of other look-ups keep their values.
void take_lookup(PCB *pcb, const u8 *citm, const u8 *cfi, const u8 *rec, u16 rec_len) {
  em *m = pcb->module.get();
  const u16 lkp = get_u16le(citm + citm_rec::kLkp);
  u8 proto[cdlu_rec::kLen] = {};
  put_u16le(proto + cdlu_rec::kNum, lkp);
  arb *cdlu = m != nullptr ? m->sub[kEmCdlu].get() : nullptr;
  const u8 *c = cdlu != nullptr && lkp != 0 ? pc_read_at(cdlu, 0, proto, kAoFast | kAoEqual) : nullptr;
  if (c == nullptr || cfi == nullptr) return;
  const u16 key_no = get_u16le(c + cdlu_rec::kKeyNo);
  const u32 first = get_u32le(c + cdlu_rec::kFirst);
  // The key element of the look-up's path: its place in the record.
  const u16 fnum = get_u16le(cfi + cfi_rec::kNum);
  u32 seq = 0;
  arb *sc = m->scan.get();
  if (sc == nullptr || !pl_start(sc)) return;
  while (const u8 *r = fm_rdnxt_fast(sc, 0)) {
    if (get_u16le(r + scan_rec::kFiNum) == fnum && r[scan_rec::kKeyNo] == key_no) {
      seq = get_u32le(r + scan_rec::kSeq);
      break;
    }
  }
  const auto *path = reinterpret_cast<const log_path *>(cfi + cfi_rec::kFdb);
  const bool ad = std::memcmp(path->app, "0AD", 3) == 0;
  sp_design elems(true);
  arb *el = elems.open(ad ? path->src_app : path->app, ad ? path->src_ver : path->ver);
  DELEM e;
  if (seq == 0 || el == nullptr || !pc_read_elem_seq(el, path->file, seq, &e)) return;
  if (static_cast<u32>(e.elem_off) + e.elem_len > rec_len) return;
  sp_spread_key(pcb, lkp, first, rec + e.elem_off, e.elem_len);
}

// The related field's value of the chosen record into the scanned field:
// the element's related field, or the element itself when it is a key
// segment, converted to text and back in the item's own form.
void take_related(PCB *pcb, u8 *citm, const u8 *rec, u16 rec_len) {
  PCB *parent = pcb->inv.parent.get();
  if (parent == nullptr) return;
  const char *ap = reinterpret_cast<const char *>(citm + citm_rec::kAp);
  sp_design elems(true);
  arb *el = elems.open(ap, parent->inv.ver);
  DELEM e;
  if (el == nullptr || !sp_elem_by_name(el, reinterpret_cast<const char *>(citm + citm_rec::kName), &e)) return;
  DELEM src = e;
  const char *src_ap = ap;
  if (!ut_is_all(e.lkp_app, ' ', 3)) {
    arb *rel = elems.open(e.lkp_app, parent->inv.ver);
    if (rel == nullptr || !sp_elem_by_name(rel, e.lkp_fld, &src)) return;
    src_ap = e.lkp_app;
  } else if (e.key_type == 0xFF) {
    return;
  }
  if (static_cast<u32>(src.elem_off) + src.elem_len > rec_len) return;
  cnv_blk from;
  if (!sp_elem_cnv(&src, src_ap, parent->inv.ver, &from) || from.dspl_len == 0) return;
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), from.dspl_len));
  std::memset(text, ' ', from.dspl_len);
  from.int_addr = const_cast<u8 *>(rec) + src.elem_off;
  from.int_ind = 0;
  from.dspl = text;
  if (cv_itoe(&from)) {
    cnv_blk to;
    std::memcpy(&to, citm + citm_rec::kCnv, sizeof to);
    // The item's own block reads the text from a buffer of its length.
    auto *in = static_cast<char *>(MM_ALLOC(mm_generic_pool(), to.dspl_len != 0 ? to.dspl_len : 1));
    std::memset(in, ' ', to.dspl_len);
    std::memcpy(in, text, std::min<u32>(to.dspl_len, from.dspl_len));
    to.dspl = in;
    cv_etoi(&to);
    mm_free(in);
    sp_mark(pcb, citm);
  }
  mm_free(text);
}

}  // namespace

// At event point 46, each over the chosen record; the next SCAN statement
// builds the list of their code again.
void velt::sp_run_scan_code(PCB *pcb, u8 *rec) {
  em *m = pcb->module.get();
  auto *stmts = static_cast<arb *>(pcb->cur_scan.get());
  arb *blocks = m != nullptr ? m->scanb.get() : nullptr;
  if (stmts != nullptr && blocks != nullptr) {
    auto *entry = static_cast<u8 *>(fm_zalloc(scan_stmt::kLen));
    stmts->rec = entry;
    stmts->max_len = scan_stmt::kLen;
    stmts->key_num = 0;
    stmts->key_end = nullptr;
    stmts->options = kAoFirst;
    if (fm_start(stmts)) {
      stmts->options = 0;
      if (fm_rdnxt(stmts)) {
        put_u32le(entry + scan_stmt::kArea, to_off(rec));
        std::vector<inst_addr> code;
        if (pl_start(blocks)) {
          while (const u8 *r = fm_rdnxt_fast(blocks, 0)) code.push_back({get_u16le(r), get_u16le(r + 2)});
        }
        for (const inst_addr &at : code) {
          ii_call call{};
          II_EXEC_MISC(pcb, kEpScan, &call, at);
        }
      }
    }
    stmts->rec = nullptr;
    mm_free(entry);
  }
  if (blocks != nullptr) {
    if (!FM_CLOSE(blocks, kAoCloseDel)) checkstat(blocks->status, "Bad scratch ", "SP", __LINE__);
    m->scanb = nullptr;
  }
}

namespace {

u32 sp_scan_cleanup(const ii_args &a) {
  u8 *b = sp_scan_block(a, 0);
  arb *disp = a.file(1, kScanLineLen);
  if (b == nullptr || disp == nullptr) return 0;
  sp_parts p;
  if (!sp_parts_of(a, b, "SP_SCAN_CLEANUP", &p)) return 0;
  PCB *scanned = p.scanned;
  arb *att = p.att, *tag = p.tag;

  const u8 type = b[scan_blk::kType];
  const u32 line = att != nullptr && tag != nullptr ? chosen_line(disp) : 0;
  // A primary record is read by the process itself, whatever follows.
  const bool primary =
      type == kScanPrimary && se_scan.active == 0 && p.file != nullptr && p.file == scanned->pcf_arb.get();
  bool found = false;
  if (line != 0 && primary) {
    u16 rid_len = 0;
    const u8 *rid = tag_of(tag, line, &rid_len);
    found = rid != nullptr && sp_take_primary(scanned, rid, rid_len);
  } else if (line != 0) {
    found = read_chosen(tag, att, line);
  }
  auto *citm = static_cast<u8 *>(from_off(scanned->frm_word));
  if (se_scan.active == 0 && citm != nullptr && (type == kScanLookup || type == kScanToken || type == kScanStmt) &&
      (get_u32le(citm + citm_rec::kAttr) & 1) == 0 && sp_phase(scanned) != kPhaseKeyEntry)
    put_u32le(b + scan_blk::kStatus, kScanCancel);
  if (found && get_u32le(b + scan_blk::kStatus) != kScanCancel) {
    const u8 *rec = att->rec.get();
    if (se_scan.active != 0) {
      sp_take_editor(type, rec, att->max_len);
    } else if (type == kScanToken && citm != nullptr && kTokenId + 4 <= att->max_len) {
      take_token(scanned, citm, rec, att->max_len);
    } else if (type == kScanLookup && citm != nullptr) {
      take_lookup(scanned, citm, p.cfi, rec, att->max_len);
    } else if (type == kScanRelated && citm != nullptr) {
      take_related(scanned, citm, rec, att->max_len);
    } else if (type == kScanStmt) {
      sp_run_scan_code(scanned, att->rec.get());
    }
  }

  sp_release(b, p);
  // The process's list of SCAN statements goes with the scan.
  if (auto *stmts = static_cast<arb *>(scanned->cur_scan.get())) {
    FM_CLOSE(stmts, kAoCloseDel);
    scanned->cur_scan = nullptr;
  }
  return 1;
}

}  // namespace

void velt::sp_take_register() { ii_ifn_point(IFN_SP_SCAN_CLEANUP) = sp_scan_cleanup; }
