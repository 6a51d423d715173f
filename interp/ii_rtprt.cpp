// RT_PRINT_SETUP, RT_POPULATE_PRINT and RT_SCAN_PRINT: a page of the
// parent's print file into the caller's line work file, and a search of
// the print file.
#include "interp/ii_rtprt.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "process/pc_err.h"
#include "runtime/pi_invoc.h"

using namespace velt;

namespace {

constexpr char kModule[] = "RT";
constexpr u8 kActionType = 4;
constexpr u32 kTextMax = 50;

u8 pm(u8 (*point)(prt_blk *), prt_blk *b) {
  if (point != nullptr) return point(b);
  b->status = kPrtNoFile;
  return 0;
}
u8 pm_line(u8 (*point)(prt_blk *, prt_line *), prt_blk *b, prt_line *l) {
  if (point != nullptr) return point(b, l);
  b->status = kPrtNoFile;
  return 0;
}

bool report_of(PCB *pcb, rm_report *out) {
  *out = rm_report{};
  return pcb != nullptr && rm_report_point != nullptr && rm_report_point(pcb, out) && out->prt != nullptr;
}

// The cells RT_PRINT_SETUP gave, by the process it gave them to.
struct given {
  PCB *pcb;
  u32 *cell;
};
std::vector<given> &cells() {
  static std::vector<given> v;
  return v;
}

// The argument block, at least its length.
u8 *browse_blk(const ii_args &a) {
  u32 room = 0;
  u8 *b = a.out(0, &room);
  return b != nullptr && room >= prt_browse::kLen ? b : nullptr;
}

// The print control block the block's cell names: only a cell this
// process was given, naming its parent's report's block still.
prt_blk *prt_of(const ii_args &a, const u8 *blk, rm_report *rep) {
  if (a.pcb == nullptr || blk == nullptr) return nullptr;
  auto *cell = static_cast<u32 *>(from_off(get_u32le(blk + prt_browse::kCell)));
  if (cell == nullptr) return nullptr;
  const auto &v = cells();
  if (std::none_of(v.begin(), v.end(), [&](const given &g) { return g.pcb == a.pcb && g.cell == cell; }))
    return nullptr;
  auto *prt = static_cast<prt_blk *>(from_off(*cell));
  if (prt == nullptr || !report_of(a.pcb->inv.parent.get(), rep) || rep->prt != prt) return nullptr;
  return prt;
}

// A line being read, with its buffers.
struct reader {
  char text[kPrtCols + 1] = {};
  u32 words[kPrtCols] = {};
  prt_line l{};
  reader() { prepare(); }
  void prepare() {
    l = prt_line{};
    l.text = text;
    l.words = words;
    l.width = kPrtCols;
  }
  u32 width() const { return std::min<u32>(l.width, kPrtCols); }
  bool first(prt_blk *b, i32 page) {
    b->page = page;
    b->line = 0;
    prepare();
    return pm_line(pm_read_point, b, &l) != 0;
  }
  bool next(prt_blk *b) {
    prepare();
    return pm_line(pm_rdnxt_point, b, &l) != 0;
  }
  // The lines this one takes on its page: the blank lines before a text
  // line and the line itself; an eject none.
  u32 lines() const {
    if (l.control == kPrtEject) return 0;
    return l.control == kPrtAdvance && l.advance >= 2 ? l.advance : 1;
  }
};

// Writes one record of the work file: the line number, the text and its
// attributes for width columns (blank and 0 past the line's own).
void put_line(arb *work, u8 *rec, u16 no, const reader *r, u32 width) {
  std::memset(rec, 0, prt_work::kLen);
  put_u16le(rec + prt_work::kLine, no);
  std::memset(rec + prt_work::kText, ' ', kPrtCols);
  if (r != nullptr) {
    const u32 n = std::min(width, r->width());
    std::memcpy(rec + prt_work::kText, r->text, n);
    for (u32 c = 0; c < n; ++c) {
      u32 w = r->words[c];
      if ((w & 0x8000) != 0) w = (w & ~0x8000u) | kPrtMasked;
      put_u32le(rec + prt_work::kAttr + 4 * c, w);
    }
  }
  u8 *was = work->rec.get();
  work->rec = rec;
  work->rec_len = prt_work::kLen;
  work->options = 0;
  const bool ok = fm_write(work) != 0;
  work->rec = was;
  if (!ok) checkstat(work->status, "Bad prt write ", kModule, __LINE__);
}

// A reader in the engine region, where the line's references may point.
struct reader_ptr {
  reader *r;
  reader_ptr() : r(new (MM_ALLOC(mm_generic_pool(), sizeof(reader))) reader) {}
  ~reader_ptr() { mm_free(r); }
  reader *operator->() const { return r; }
  reader &operator*() const { return *r; }
  reader *get() const { return r; }
};

// Loads the page into the work file: the lines loaded.
u16 load_page(prt_blk *prt, i32 page, u16 report_width, arb *work) {
  work->options = 0;
  if (!fm_del_all(work)) checkstat(work->status, "Bad del all ", kModule, __LINE__);
  const u32 width = std::min<u32>(report_width, kPrtCols);
  const reader_ptr r;
  u8 *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), prt_work::kLen));
  u16 count = 0;
  for (bool more = r->first(prt, page); more && prt->page == page; more = r->next(prt)) {
    if (r->l.control == kPrtEject) continue;
    for (u32 i = 1; i < r->lines(); ++i) put_line(work, rec, ++count, nullptr, width);
    put_line(work, rec, ++count, r.get(), width);
  }
  mm_free(rec);
  return count;
}

// The search text matches the line at pos: a blank and an underscore
// match each other.
bool matches(const reader &r, u32 pos, const char *t, u32 n) {
  if (pos + n > r.width()) return false;
  for (u32 i = 0; i < n; ++i) {
    const char a = r.text[pos + i], b = t[i];
    if (a == b) continue;
    if ((a == ' ' || a == '_') && (b == ' ' || b == '_')) continue;
    return false;
  }
  return true;
}

}  // namespace

u32 rt_print_setup(const ii_args &a) {
  u8 *blk = browse_blk(a);
  if (a.pcb == nullptr || blk == nullptr) return 0;
  mm_pool_rec *pool = a.pcb->pool ? a.pcb->pool.get() : mm_generic_pool();
  auto *cell = static_cast<u32 *>(MM_ALLOC(pool, 4));
  *cell = 0;
  put_u32le(blk + prt_browse::kCell, to_off(cell));
  cells().push_back({a.pcb, cell});
  PCB *parent = a.pcb->inv.parent.get();
  rm_report rep;
  if (parent == nullptr || parent->inv.type == kActionType || !report_of(parent, &rep)) return 1;
  prt_blk *prt = rep.prt;
  *cell = to_off(prt);
  put_u32le(blk + prt_browse::kPage, static_cast<u32>(prt->page));
  std::memcpy(blk + prt_browse::kName, prt->name, 8);
  if (!pm(pm_close_point, prt)) checkstat(prt->status, "Bad prnt close ", kModule, __LINE__);
  if (!pm(pm_open_point, prt)) checkstat(prt->status, "Bad prnt open", kModule, __LINE__);
  return 1;
}

namespace {

// The block, the work file and the print file of a page routine; prt null
// when one is missing.
struct page_args {
  u8 *blk;
  arb *work;
  rm_report rep;
  prt_blk *prt;
  explicit page_args(const ii_args &a) : blk(browse_blk(a)), work(a.file(1, prt_work::kLen)) {
    prt = work != nullptr ? prt_of(a, blk, &rep) : nullptr;
  }
};

}  // namespace

u32 rt_populate_print(const ii_args &a) {
  const page_args p(a);
  if (p.prt == nullptr) return 0;
  const u16 n = load_page(p.prt, static_cast<i32>(get_u32le(p.blk + prt_browse::kPage)), p.rep.width, p.work);
  put_u16le(p.blk + prt_browse::kLoaded, n);
  return 1;
}

u32 rt_scan_print(const ii_args &a) {
  const page_args p(a);
  if (p.prt == nullptr) return 0;
  u8 *blk = p.blk;
  prt_blk *prt = p.prt;
  put_u16le(blk + prt_browse::kMatchLine, 0);
  put_u16le(blk + prt_browse::kMatchCol, 0);
  if (blk[prt_browse::kNoSearch] == '1') return 0;
  const char *text = reinterpret_cast<const char *>(blk + prt_browse::kText);
  u32 n = kTextMax;
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n == 0) return 0;
  const u32 from_line = get_u16le(blk + prt_browse::kFromLine);
  u32 from_col = get_u16le(blk + prt_browse::kFromCol);
  put_u16le(blk + prt_browse::kFromCol, 0);
  i32 page = static_cast<i32>(get_u32le(blk + prt_browse::kPage));
  const reader_ptr r;
  u32 line = 0;
  for (bool more = r->first(prt, page); more; more = r->next(prt)) {
    if (prt->page != page) {
      page = prt->page;
      line = 0;
      from_col = 0;
    }
    if (r->l.control == kPrtEject) continue;
    line += r->lines();
    if (line < from_line && page == static_cast<i32>(get_u32le(blk + prt_browse::kPage))) continue;
    const u32 start = from_col;
    from_col = 0;
    for (u32 pos = start; pos < r->width(); ++pos) {
      if (!matches(*r, pos, text, n)) continue;
      put_u16le(blk + prt_browse::kMatchLine, static_cast<u16>(line));
      put_u16le(blk + prt_browse::kMatchCol, static_cast<u16>(pos + 1));
      put_u32le(blk + prt_browse::kPage, static_cast<u32>(page));
      put_u16le(blk + prt_browse::kLoaded, load_page(prt, page, p.rep.width, p.work));
      return 1;
    }
  }
  return 0;
}

namespace {

// The BROWSE record of a printed line.
namespace brw {
constexpr u32 kPage = 0, kLine = 4, kThird = 6, kAp = 8, kFile = 11, kKeyLen = 20, kKey = 24, kLen = 28;
}  // namespace brw
constexpr u32 kFiBrowse = 53;  // FILE design record: the browse process name (30)
constexpr u8 kNewFamily = 2, kInputType = 2;

// The line's BROWSE record: false when there is none.
bool line_ref(arb *browse, u32 page, u16 line, u16 third, u8 *rec) {
  std::memset(rec, 0, brw::kLen);
  put_u32le(rec + brw::kPage, page);
  put_u16le(rec + brw::kLine, line);
  put_u16le(rec + brw::kThird, third);
  u8 *was = browse->rec.get();
  browse->rec = rec;
  browse->max_len = brw::kLen;
  PROTO_FULL(browse, 0, rec);
  browse->options = kAoEqual;
  const bool found = fm_read(browse) != 0;
  browse->rec = was;
  return found;
}

}  // namespace

u32 rt_prt_browse(const ii_args &a) {
  PCB *parent = a.pcb != nullptr ? a.pcb->inv.parent.get() : nullptr;
  rm_report rep;
  if (!report_of(parent, &rep)) return 0;
  // Without the line's record there is nothing to show: no other line's
  // record is shown in its place.
  u8 *ref = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), brw::kLen));
  const bool found = rep.browse != nullptr &&
                     line_ref(rep.browse, a.num(0), static_cast<u16>(a.num(1)), static_cast<u16>(a.num(2)), ref);
  struct freer {
    u8 *p;
    ~freer() { mm_free(p); }
  } keep{ref};
  if (!found) return 1;
  const char *ap = reinterpret_cast<const char *>(ref + brw::kAp);
  cat_file dfi(INIT_DFI_FDB, ap, parent->inv.ver);
  const u8 opened = dfi.open(com->proc_scope, 0, 1, 0x0F);
  if (!opened) {
    CHECK_FI(opened, dfi.fdb(), "Can't open FILE file ");
    return 0;
  }
  constexpr u16 kFiLen = cat_rec_len("FILE");
  u8 *fi = static_cast<u8 *>(fm_zalloc(kFiLen));
  std::memcpy(fi, ref + brw::kFile, 8);
  arb *d = dfi.file();
  d->rec = fi;
  d->max_len = kFiLen;
  PROTO_FULL(d, 0, fi);
  d->options = kAoEqual;
  const bool has = fm_read(d) != 0;
  dfi.close();
  char name[30];
  std::memcpy(name, fi + kFiBrowse, sizeof name);
  mm_free(fi);
  if (!has || ut_is_all(name, ' ', sizeof name)) return 1;
  invoc v = pi_invoc;
  v.kind = kNewFamily;
  v.type = kInputType;
  std::memcpy(v.ap, ap, 3);
  std::memcpy(v.ver, parent->inv.ver, 2);
  std::memcpy(v.name, name, sizeof name);
  v.surface1 = a.pcb->inv.surface1;
  v.surface2 = a.pcb->inv.surface2;
  v.parent = a.pcb;
  // The record the browse process shows first: the line's primary key.
  const u32 key_len = std::min<u32>(get_u32le(ref + brw::kKeyLen), sizeof rt_browse_buf);
  std::memset(rt_browse_buf, ' ', sizeof rt_browse_buf);
  if (const u8 *key = static_cast<const u8 *>(from_off(get_u32le(ref + brw::kKey)))) {
    std::memcpy(rt_browse_buf, key, key_len);
    rt_browse_pending = true;
  }
  if (pi_exec_point != nullptr) pi_exec_point(&v);
  return 1;
}
