// The PCB's message lists and tables, made once per PCB, and the initial
// contents of a process's own data areas.
#include "runtime/pi_pcb.h"

#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "runtime/pi_shr.h"

using namespace velt;

namespace {

constexpr char kModule[] = "pi_pcb";
// The input scroll block as the input process keeps it: its frame entry,
// two words, a count, two flag bytes and two words.
constexpr u32 kIscrollLen = 24;
static_assert(sizeof(iscroll) <= kIscrollLen);
// Where a compiled file record keeps the file's INITIAL image once fetched.
constexpr u32 kCfiInitImg = 76;

void *zalloc(PCB *pcb, u32 size) {
  void *p = MM_ALLOC(pcb->pool.get(), size);
  std::memset(p, 0, size);
  return p;
}

// Positions the subfile at its first record by key 0: false when it has
// none to read (the fatal report is the caller's).
bool start_first(arb *a) {
  if (a == nullptr) return false;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  return fm_start(a) != 0;
}

// The records of a subfile in key order, each handed to put; a subfile
// that cannot be started is fatal with the text.
template <class F>
void each_record(arb *a, const char *fail, F put) {
  if (!start_first(a)) {
    checkstat(a != nullptr ? a->status : kFsNotFound, fail, kModule, __LINE__);
    return;
  }
  while (u8 *r = fm_rdnxt_fast(a, 0)) put(r);
}

// A table of n entries of the given size, or null for none.
u32 table(PCB *pcb, u32 n, u32 size) { return n == 0 ? 0 : to_off(zalloc(pcb, n * size)); }

void frames(PCB *pcb, em *m) {
  const u32 cnt = m->frm_cnt;
  pcb->arrays[kArrFrames] = table(pcb, cnt == 0 ? 0 : cnt + 1, sizeof(frm_ent));
  if (cnt == 0) return;
  frm_ent *tbl = pcb_frames(pcb);
  each_record(m->sub[kEmCfrm].get(), "bad cfrm start", [&](u8 *r) {
    const u32 seq = get_u32le(r + cfrm_rec::kSeq);
    if (seq > cnt) pi_damaged(pcb, "frame number above the frame count", seq);
    tbl[seq].frm = r;
    if (r[kCfrmScroll] == 0 || m->type != 2) return;
    if (pcb->scroll) {
      sys_err(kModule, __LINE__, "pcb_iscroll already set");
      return;
    }
    auto *sc = static_cast<iscroll *>(zalloc(pcb, kIscrollLen));
    sc->frame = &tbl[seq];
    pcb->scroll = sc;
  });
}

void images(PCB *pcb, em *m) {
  const u32 cnt = m->img_seq > 0 ? m->img_seq - 1u : 0u;
  pcb->arrays[kArrImages] = table(pcb, cnt == 0 ? 0 : cnt + 1, sizeof(img_ent));
  if (cnt == 0) return;
  img_ent *tbl = pcb_images(pcb);
  each_record(m->sub[kEmCimg].get(), "bad cimg start", [&](u8 *r) {
    const u32 seq = get_u32le(r + cimg_rec::kSeq);
    if (seq > cnt) pi_damaged(pcb, "image number above the image count", seq);
    tbl[seq].img = r;
  });
}

void items(PCB *pcb, em *m) {
  const u32 cnt = m->itm_cnt;
  pcb->arrays[kArrItems] = table(pcb, cnt == 0 ? 0 : cnt + 1, sizeof(itm_state));
  if (cnt == 0) return;
  itm_state *tbl = pcb_itm_states(pcb);
  each_record(m->sub[kEmCitm].get(), "bad citm start", [&](u8 *r) {
    const u32 n = get_u16le(r + citm_rec::kNum);
    if (n == 0 || n > cnt) return;
    itm_state &e = tbl[n - 1];
    e.itm = r;
    e.dspl_mode = e.dspl_sig = e.chg_sig = 0;
    e.dup = r[kCitmDup];
  });
}

void children(PCB *pcb, em *m) {
  const u32 cnt = m->chld_cnt;
  pcb->arrays[kArrChildren] = table(pcb, cnt + 2, sizeof(chld_ent));
  if (cnt == 0) return;
  chld_ent *tbl = pcb_children(pcb);
  each_record(m->sub[kEmCchld].get(), "bad cchld start", [&](u8 *r) {
    const u32 n = get_u32le(r + cchld_rec::kNum);
    if (n > cnt + 1) pi_damaged(pcb, "child number above the child count", n);
    tbl[n].chld = r;
    tbl[n].word = 0;
  });
}

// The module's layout as one word: its data locations and the counts its
// tables are sized by. The PCB's IRA value array keeps it in its last word.
u32 layout_of(const em *m) {
  u32 h = 2166136261u;
  auto mix = [&h](const u8 *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  };
  const u32 counts[] = {m->dlf_cnt, m->frm_cnt, m->img_seq, m->itm_cnt, m->chld_cnt};
  mix(reinterpret_cast<const u8 *>(counts), sizeof counts);
  if (m->dlf.get() != nullptr) mix(m->dlf.get(), static_cast<size_t>(m->dlf_cnt) * dlf_rec::kLen);
  return h;
}

// The words of a block the pool gave.
u32 words_of(const void *block) { return mm_header(const_cast<void *>(block))->size / 4; }

void free_word(u32 *w) {
  if (*w != 0) mm_free(from_off(*w));
  *w = 0;
}

// The tables a PCB made for another module: the IRA value array (the
// private areas its slots named stay in the process's pool until that
// goes), the frame, image, item and child tables and the scroll block.
void drop_tables(PCB *pcb) {
  if (pcb->ira) mm_free(pcb->ira.get());
  pcb->ira = nullptr;
  for (int k : {kArrFrames, kArrSpare1, kArrImages, kArrItems, kArrChildren, kArrSpare2}) free_word(&pcb->arrays[k]);
  if (pcb->scroll) mm_free(pcb->scroll.get());
  pcb->scroll = nullptr;
}

// The data location's area number: its share category and element number.
u32 area_no(const u8 *dlf) { return dlf[dlf_rec::kKind] * 1000000u + get_u32le(dlf + dlf_rec::kNum); }

// A file's record buffer: its INITIAL image, fetched once and kept in the
// compiled file record.
void init_record(u8 *area, u32 size, PCB *pcb, const u8 *dlf) {
  em *m = pcb->module.get();
  arb *cfis = m->sub[kEmCfi].get();
  u8 key[cfi_rec::kLen] = {};
  std::memcpy(key + cfi_rec::kAp, dlf + dlf_rec::kAp, 3);
  put_u32le(key + cfi_rec::kRecAno, area_no(dlf));
  u8 *cfi = cfis != nullptr ? pc_read_at(cfis, 2, key) : nullptr;
  if (cfi == nullptr) {
    checkstat(cfis != nullptr ? cfis->status : kFsNotFound, "init_area() - Cannot read cfi_rec", kModule, __LINE__);
    std::memset(area, 0, size);
    return;
  }
  FDB fdb;
  std::memcpy(&fdb, cfi, sizeof fdb);
  if (get_u32le(cfi + kCfiInitImg) == 0) {
    fdb.fi_arb = nullptr;
    if (u8 *img = fm_cache(&fdb, kImgInitial)) put_u32le(cfi + kCfiInitImg, to_off(img));
  }
  const auto *img = static_cast<const u8 *>(from_off(get_u32le(cfi + kCfiInitImg)));
  // A file without an INITIAL image starts zeroed.
  const u32 have = img != nullptr ? std::min<u32>(size, fdb.rec_len) : 0;
  if (have != 0) std::memcpy(area, img, have);
  std::memset(area + have, 0, size - have);
}

// The bytes a constant number names (numbers from 65000 address the
// common area) and how many of them there are; null for none.
const u8 *constant(const em *m, u32 n, u32 *avail) {
  if (n >= kCnstCom) {
    if (n - kCnstCom >= sizeof(com_area)) return nullptr;
    *avail = static_cast<u32>(sizeof(com_area)) - (n - kCnstCom);
    return reinterpret_cast<const u8 *>(com) + (n - kCnstCom);
  }
  arb *cnst = m->sub[kEmCnst].get();
  if (n == 0 || n > m->cnst_cnt || cnst == nullptr) return nullptr;
  const u8 *r = MADDR(cnst, n);
  *avail = r != nullptr ? cnst->rec_len : 0;
  return r;
}

// A work field: its initial constant in every occurrence.
void init_field(u8 *area, u32 size, PCB *pcb, const u8 *dlf) {
  em *m = pcb->module.get();
  arb *cflds = m->sub[kEmCfld].get();
  u8 key[cfld_rec::kLen] = {};
  std::memcpy(key + cfld_rec::kAp, dlf + dlf_rec::kAp, 3);
  put_u32le(key + cfld_rec::kAno, area_no(dlf));
  const u8 *fld = cflds != nullptr ? pc_read_at(cflds, 1, key) : nullptr;
  if (fld == nullptr) {
    checkstat(cflds != nullptr ? cflds->status : kFsNotFound, "init_area() - Cannot read cfld_rec", kModule, __LINE__);
    std::memset(area, 0, size);
    return;
  }
  const u32 num = get_u16le(fld + cfld_rec::kInit);
  u32 avail = 0;
  const u8 *c = constant(m, num, &avail);
  if (c == nullptr) pi_damaged(pcb, "initial value names no constant", num);
  // A field of no occurrences is one of one occurrence.
  const u32 occurs = std::max<u32>(get_u16le(fld + cfld_rec::kOccurs), 1);
  const u32 occ = size / occurs;
  if (c == reinterpret_cast<const u8 *>(com->blanks) && occ >= sizeof com->blanks) {
    SET_BLANK(area, size);
    return;
  }
  if (occ > avail) pi_damaged(pcb, "initial value shorter than its field", num);
  for (u32 i = 0; i < occurs; ++i) std::memcpy(area + i * occ, c, occ);
  std::memset(area + occurs * occ, 0, size - occurs * occ);
}

}  // namespace

u8 *velt::pi_slot(PCB *pcb, u32 slot, u32 need) {
  const em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  const u32 *ira = pcb != nullptr ? pcb->ira.get() : nullptr;
  if (m == nullptr || ira == nullptr || m->dlf.get() == nullptr || slot == 0 || m->dlf_cnt < slot) return nullptr;
  // The array holds the locations in key order from its first entry, and
  // one zeroed entry after them.
  for (u32 i = 0; i < m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    if (get_u32le(d + dlf_rec::kIra) != slot) continue;
    if (get_u32le(d + dlf_rec::kSize) < need) return nullptr;
    return static_cast<u8 *>(from_off(ira[slot]));
  }
  return nullptr;
}

bool pcb_fits(const PCB *pcb) {
  const em *m = pcb->module.get();
  const u32 *ira = pcb->ira.get();
  if (ira == nullptr || m == nullptr) return false;
  // A PCB that runs on its module's own table (made by hand) fits it.
  if (ira == m->ira.get()) return true;
  return words_of(ira) == m->dlf_cnt + 2 && ira[m->dlf_cnt + 1] == layout_of(m);
}

void init_pcb(PCB *pcb) {
  em *m = pcb->module.get();
  const u32 scope = pcb->pool.get()->scope;
  for (int i = 0; i < 5; ++i) {
    if (pcb->msg_lists[i]) continue;
    arb *list = la_create_fi(kPcbMsgLen, scope);
    if (list == nullptr) sys_err(kModule, __LINE__, i == 0 ? "no err file" : "no prev err file");
    pcb->msg_lists[i] = list;
  }
  drop_tables(pcb);
  // A slot per data location from 1, and the layout they were made for.
  auto *ira = static_cast<u32 *>(zalloc(pcb, (m->dlf_cnt + 2) * 4));
  ira[m->dlf_cnt + 1] = layout_of(m);
  pcb->ira = ira;
  frames(pcb, m);
  images(pcb, m);
  items(pcb, m);
  children(pcb, m);
  pcb->arrays[kArrSpare1] = 0;
  pcb->arrays[kArrSpare2] = 0;
}

void init_area(u8 *area, PCB *pcb, const u8 *dlf) {
  const u32 size = get_u32le(dlf + dlf_rec::kSize);
  switch (dlf[dlf_rec::kInit]) {
    case 1:
      init_record(area, size, pcb, dlf);
      return;
    case 2:
      init_field(area, size, pcb, dlf);
      return;
    default:
      std::memset(area, 0, size);
  }
}
