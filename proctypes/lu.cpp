// Look-ups of an image: the walk over the current image's items, the read
// of a look-up's record and the display items it fills. Every address a
// compiled look-up or item gives is checked against the module's data
// areas and the looked-up record first: one that lies outside is a
// damaged module, never a read or write outside the buffer.
#include "proctypes/lu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/mark.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/la.h"
#include "interp/ii_fi.h"
#include "interp/ii_img.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "proctypes/fp.h"
#include "proctypes/im.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_shr.h"
#include "runtime/pi_types.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr const char *kModule = "FPDLU";
constexpr u8 kPhaseAdd = 1, kPhaseKey = 6;
constexpr u8 kStMissing = 0, kStFound = 1, kStSkip = 2, kStNoRead = 3;
constexpr u8 kSrcField = 0, kSrcConst = 2, kSrcNone = 3;

const u8 *cur_img(PCB *pcb) { return static_cast<const u8 *>(pcb->cur_image.get()); }
const u8 *cur_frm(PCB *pcb) { return static_cast<const u8 *>(pcb->cur_frame.get()); }
itm *as_itm(u8 *citm) { return reinterpret_cast<itm *>(citm); }
cnv_blk &cnv(u8 *citm) { return as_itm(citm)->cnv; }

// The CITM record of item ordinal n, or null.
u8 *item_at(PCB *pcb, u32 n) {
  itm_state *s = im_state(pcb, n);
  return s != nullptr ? s->itm.get() : nullptr;
}

[[noreturn]] void damaged(PCB *pcb, const char *what, const u8 *cdlu) {
  pi_damaged(pcb, what, cdlu != nullptr ? get_u16le(cdlu + cdlu_rec::kNum) : 0);
}

// The module's IRA table: the running process's values, which the
// relocated slots of its records name.
const u32 *table(PCB *pcb) {
  const em *m = pcb->module.get();
  return m != nullptr ? m->ira.get() : nullptr;
}

// The data area of IRA index i, checked against the module's table.
u8 *area(PCB *pcb, u32 i, const char *what, const u8 *cdlu) {
  const em *m = pcb->module.get();
  const u32 *ira = table(pcb);
  if (i == 0 || m == nullptr || ira == nullptr || i > m->dlf_cnt || ira[i] == 0) damaged(pcb, what, cdlu);
  return static_cast<u8 *>(from_off(ira[i]));
}

// The look-up's file block: its description and access block.
fi_blk *file_of(PCB *pcb, const u8 *cdlu) {
  return reinterpret_cast<fi_blk *>(area(pcb, get_u32le(cdlu + cdlu_rec::kRecArea), "look-up file area", cdlu));
}

u16 rec_len(const fi_blk *fi) {
  const u8 *cfi = fi->cfi.get();
  return cfi != nullptr ? reinterpret_cast<const FDB *>(cfi)->rec_len : 0;
}

// The look-up's own record buffer, null when it reads into the file's.
u8 *buffer_of(PCB *pcb, const u8 *cdlu) {
  const u32 ref = get_u32le(cdlu + cdlu_rec::kBuf);
  if (ref == 0) return nullptr;
  const em *m = pcb->module.get();
  const u32 *ira = table(pcb);
  const auto *slot = static_cast<const u32 *>(from_off(ref));
  if (m == nullptr || ira == nullptr || slot <= ira || slot > ira + m->dlf_cnt || *slot == 0)
    damaged(pcb, "look-up buffer", cdlu);
  return static_cast<u8 *>(from_off(*slot));
}

// Where the record read lands: the look-up's buffer, else the file's.
u8 *record_of(PCB *pcb, const u8 *cdlu, const fi_blk *fi) {
  if (u8 *b = buffer_of(pcb, cdlu)) return b;
  const arb *a = fi->fi_arb.get();
  return a != nullptr ? a->rec.get() : nullptr;
}

// The key item's place inside the record the look-up reads, len bytes
// checked to lie inside it; null when there is no record to hold it.
u8 *key_addr(PCB *pcb, const u8 *cdlu, u8 *key_item) {
  const fi_blk *fi = file_of(pcb, cdlu);
  u8 *rec = record_of(pcb, cdlu, fi);
  u8 *at = area(pcb, get_u32le(key_item + citm_rec::kKeyAddr), "look-up key address", cdlu);
  if (rec == nullptr) return nullptr;
  const u32 len = cnv(key_item).int_len;
  if (at < rec || static_cast<u64>(at - rec) + len > rec_len(fi)) damaged(pcb, "look-up key address", cdlu);
  return at;
}

// The item's value equals its constant: alpha and dates always compare,
// numeric items when zero counts as empty for them.
bool at_constant(u8 *citm) {
  const cnv_blk &b = cnv(citm);
  const u8 type = citm[citm_rec::kElemType];
  if ((type == ET_BIN || type == ET_PD || type == ET_PD_VAR) && citm[im_itm::kZeroEmpty] == 0) return false;
  const u8 *v = im_field_value(citm);
  if (v == nullptr) return false;
  if (b.cnst_addr) return std::memcmp(v, b.cnst_addr.get(), b.int_len) == 0;
  return ut_is_all(v, type == ET_ALP || type == ET_ALP_ITEM ? ' ' : 0, b.int_len);
}

// The report frames: an output process, or an inquiry frame not of class 14.
bool report_frame(PCB *pcb) { return is_output_frame(pcb, cur_frm(pcb)); }

void show(PCB *pcb, u8 *citm, u32 attr, u32 mask) {
  if (report_frame(pcb)) {
    if (rm_upd_itm_point != nullptr) rm_upd_itm_point(pcb, citm, attr, mask);
    return;
  }
  if (reg *w = im_window(pcb)) wm_upd_itm(w, as_itm(citm), attr, mask, 0);
}

// The image's item range, 0 and 0 without an image.
void range(PCB *pcb, u32 *first, u32 *last) {
  const u8 *img = cur_img(pcb);
  *first = img != nullptr ? get_u16le(img + cimg_rec::kFirstItm) : 0;
  *last = img != nullptr ? get_u16le(img + cimg_rec::kLastItm) : 0;
  if (*first == 0) *last = 0;
}

// The look-up's trigger: the image's highest item keyed by it.
u32 trigger_of(PCB *pcb, u16 lkp) {
  u32 first = 0, last = 0;
  range(pcb, &first, &last);
  for (u32 n = last; n >= first && n != 0; --n) {
    const u8 *it = item_at(pcb, n);
    if (it != nullptr && get_u16le(it + citm_rec::kKeyLkp) == lkp) return n;
  }
  return 0;
}

// The file's title without trailing blanks, "Record" when blank.
std::string title_of(const fi_blk *fi) {
  const u8 *cfi = fi->cfi.get();
  std::string t = cfi != nullptr ? std::string(reinterpret_cast<const char *>(cfi + cfi_rec::kText), 30) : "";
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t.empty() ? "Record" : t;
}

u8 level_limit(PCB *pcb, bool prev, bool *none) {
  const u8 *img = cur_img(pcb);
  const u8 hi = img != nullptr ? img[cimg_rec::kHiMode] : 0;
  const u8 *frm = cur_frm(pcb);
  *none = false;
  if (pcb->inv.type == kTypeOutput && (frm == nullptr || frm[cfrm::kClass] != cfrm::kClassKeyEntry)) return hi;
  switch (im_phase(pcb)) {
    case kPhaseAdd: {
      const u8 level = im_entry_level(pcb);
      return prev ? static_cast<u8>(level - 1) : level;
    }
    case kPhaseKey:
      *none = prev;
      return hi;
    default:
      return hi;
  }
}

bool takes_part(const u8 *cdlu, u8 limit) { return cdlu != nullptr && cdlu[cdlu_rec::kLevel] <= limit; }

}  // namespace

u8 *get_cdlu(PCB *pcb, u16 n) {
  if (n == 0) return nullptr;
  em *m = pcb->module.get();
  arb *a = m != nullptr ? m->sub[kEmCdlu].get() : nullptr;
  if (a == nullptr) {
    checkstat(kFsNotFound, "bad get_cdlu", kModule, __LINE__);
    return nullptr;
  }
  u8 proto[cdlu_rec::kLen] = {};
  put_u16le(proto + cdlu_rec::kNum, n);
  u8 *r = pc_read_at(a, 0, proto);
  if (r == nullptr) checkstat(a->status, "bad get_cdlu", kModule, __LINE__);
  return r;
}

u8 *find_first_lookup(PCB *pcb) {
  u32 first = 0, last = 0;
  range(pcb, &first, &last);
  for (u32 n = first; n != 0 && n <= last; ++n) {
    u8 *it = item_at(pcb, n);
    if (it != nullptr && get_u16le(it + citm_rec::kKeyLkp) != 0) return it;
  }
  return nullptr;
}

bool do_lookup(PCB *pcb, u8 *key_item) {
  const u16 lkp = get_u16le(key_item + citm_rec::kKeyLkp);
  u8 *l = get_cdlu(pcb, lkp);
  if (l == nullptr) return true;
  u8 &state = l[cdlu_rec::kState];
  if (state == kStSkip) {
    state = kStMissing;
    return true;
  }
  if (state == kStNoRead) return true;
  fi_blk *fi = file_of(pcb, l);
  arb *a = fi->fi_arb.get();
  if (a == nullptr) {
    state = kStNoRead;
    return true;
  }
  // The read.
  u8 *saved = a->rec.get();
  if (u8 *b = buffer_of(pcb, l)) a->rec = b;
  a->key_num = static_cast<u8>(get_u16le(l + cdlu_rec::kKeyNo));
  a->key_end = nullptr;
  a->options = l[cdlu_rec::kExact] == 1 ? kAoEqual : 0;
  state = fm_read(a) ? kStFound : kStMissing;
  // A read that failed in the driver or the system (its text in the system
  // error log) is not a missing record: the message says what failed.
  const bool failed = state == kStMissing && a->status == kFsUnexpected;
  a->options = 0;
  a->rec = saved;
  u32 first = 0, last = 0;
  range(pcb, &first, &last);
  const bool report = report_frame(pcb);
  if (state == kStFound) {
    for (u32 n = last; !report && n >= first && n != 0; --n) {
      u8 *it = item_at(pcb, n);
      if (it == nullptr || get_u16le(it + citm_rec::kKeyLkp) != lkp) continue;
      im_state(pcb, n)->chg_sig = 0;
      show(pcb, it, 0, kAttrError);
    }
    return true;
  }
  const u8 action = l[cdlu_rec::kFail];
  if (action == 0) return true;
  if (action != 1 && action != 2) {
    sys_err(kModule, __LINE__, "fp, do_lookup entered default in switch");
    return true;
  }
  const std::string t = title_of(fi);
  len_str p{static_cast<u16>(t.size()), 0, const_cast<char *>(t.c_str())};
  if (arb *list = pcb->msg_lists[0].get()) {
    if (failed)
      la_add_msg(3, list, kMsgLastSysErr, 0);
    else
      la_add_msg(4, list, action == 1 ? kMsgLuMissing : kMsgLuNoKey, 0, &p);
  }
  if (report) return false;
  for (u32 n = last; n >= first && n != 0; --n) {
    u8 *it = item_at(pcb, n);
    itm_state *s = im_state(pcb, n);
    if (it == nullptr || get_u16le(it + citm_rec::kKeyLkp) != lkp || s->input == 0) continue;
    s->chg_sig = 0;
    show(pcb, it, kAttrError, kAttrError);
    set_curs_pos(kCursItem, ut_point{as_itm(it)->row, as_itm(it)->col}, pcb);
  }
  return false;
}

void auto_dspl(PCB *pcb, u8 *d) {
  u8 *l = get_cdlu(pcb, get_u16le(d + citm_rec::kDsplLkp));
  if (l == nullptr) return;
  cnv_blk &b = cnv(d);
  const u8 src = b.dspl_src, ind = b.int_ind;
  const ref32<void> addr = b.int_addr;
  const u8 state = l[cdlu_rec::kState];
  if (state == kStMissing || state == kStNoRead) {
    b.dspl_src = d[citm_rec::kMissOpt] == 2 || state == kStNoRead ? kSrcConst : kSrcNone;
    if (u8 *k = get_cdlu(pcb, get_u16le(d + citm_rec::kKeyLkp)))
      k[cdlu_rec::kState] = state == kStMissing ? kStSkip : kStNoRead;
  } else {
    b.dspl_src = kSrcField;
  }
  itm_state *s = im_state(pcb, get_u16le(d + citm_rec::kNum));
  if (s != nullptr) s->chg_sig = 1;
  if (u8 *buf = buffer_of(pcb, l)) {
    const fi_blk *fi = file_of(pcb, l);
    const u32 off = get_u32le(d + citm_rec::kFldOff);
    if (static_cast<u64>(off) + b.int_len > rec_len(fi)) damaged(pcb, "display item offset", l);
    b.int_addr = buf + off;
    b.int_ind = 0;
  }
  u32 attr = 0, mask = 0;
  // The window converts the value from the address it is given now; a
  // value the profile refuses is not converted at all.
  as_itm(d)->needs_cnv = 1;
  const i32 secr = static_cast<i32>(get_u32le(d + im_itm::kDsplSecr));
  if (secr != -1 && pi_chk_secr(secr, pcb) == 0) {
    if (s != nullptr) s->chg_sig = 0;
    as_itm(d)->needs_cnv = 0;
    attr = mask = kAttrHide;
  }
  show(pcb, d, attr, mask);
  b.int_addr = addr;
  b.int_ind = ind;
  b.dspl_src = src;
  if (s != nullptr) {
    s->dspl_sig = 0;
    s->chg_sig = 1;
  }
}

bool fp_dlu_exec(PCB *pcb, bool prev_level, bool *ok) {
  *ok = true;
  bool none = false;
  const u8 limit = level_limit(pcb, prev_level, &none);
  if (none) return false;
  const u8 *first_key = find_first_lookup(pcb);
  if (first_key == nullptr) return false;
  const u8 *l0 = get_cdlu(pcb, get_u16le(first_key + citm_rec::kKeyLkp));
  if (l0 == nullptr) return false;
  u32 first = 0, last = 0;
  range(pcb, &first, &last);
  bool shown = false;
  for (u32 n = get_u32le(l0 + cdlu_rec::kItem); n != 0 && n <= last; ++n) {
    u8 *it = item_at(pcb, n);
    if (it == nullptr) continue;
    const u8 kind = it[citm_rec::kKind];
    if ((kind == 2 || kind == 3) && takes_part(get_cdlu(pcb, get_u16le(it + citm_rec::kDsplLkp)), limit)) {
      auto_dspl(pcb, it);
      shown = true;
    }
    const u16 lkp = get_u16le(it + citm_rec::kKeyLkp);
    u8 *l = lkp != 0 ? get_cdlu(pcb, lkp) : nullptr;
    if (!takes_part(l, limit)) continue;
    // A look-up skipped once behind a missing record keeps its skip.
    if (trigger_of(pcb, lkp) == n && l[cdlu_rec::kState] != kStSkip)
      l[cdlu_rec::kState] = at_constant(it) ? kStNoRead : kStFound;
    u8 *key = key_addr(pcb, l, it);
    const u32 len = cnv(it).int_len;
    if (key != nullptr) std::memcpy(key, im_field_value(it), len);
    if (it[citm_rec::kRead] == 0) continue;
    if (!do_lookup(pcb, it)) {
      *ok = false;
    } else if (l[cdlu_rec::kExact] != 1 && it[citm_rec::kDsplRead] != 0 && key != nullptr &&
               l[cdlu_rec::kState] == kStFound) {
      std::memcpy(im_field_value(it), key, len);
      im_state(pcb, n)->chg_sig = 1;
      // The window converts the key found, not the text typed.
      as_itm(it)->needs_cnv = 1;
      show(pcb, it, 0, kAttrError);
      shown = true;
    }
  }
  return shown;
}

void velt::lu_register() {
  fp_dlu_exec_point = [](PCB *pcb, u8 mode) {
    bool ok = true;
    return fp_dlu_exec(pcb, mode == 1, &ok);
  };
}
