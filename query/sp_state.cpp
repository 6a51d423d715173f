// What every scan shares: the scanned and foundation processes, the scan
// state records, the handle table and the record-security test.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "process/pc_rec.h"
#include "query/rt_scan.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_pcb.h"

using namespace velt;

se_scan_req se_scan = {};

PCB *velt::sp_foundation(PCB *pcb) {
  PCB *top = pcb;
  for (PCB *p = pcb; p != nullptr; p = p->inv.parent.get()) {
    if (p->owner != 0) return p;
    top = p;
  }
  return top;
}

PCB *velt::sp_scanned(PCB *caller) {
  PCB *parent = caller != nullptr ? caller->inv.parent.get() : nullptr;
  return parent != nullptr ? parent->inv.parent.get() : nullptr;
}

u16 velt::sp_item_no(PCB *scanned) {
  const auto *it = scanned != nullptr ? static_cast<const u8 *>(from_off(scanned->frm_word)) : nullptr;
  return it != nullptr ? get_u16le(it + citm_rec::kNum) : 0;
}

namespace {

// The list's header on the foundation process: first and last record.
struct info_list {
  ref32<u8> first;
  ref32<u8> last;
};
static_assert(sizeof(info_list) == 8);

mm_pool_rec *pool_of(PCB *pcb) { return pcb->pool ? pcb->pool.get() : mm_generic_pool(); }

u8 *new_info(mm_pool_rec *pool, const u8 choices[3]) {
  auto *r = static_cast<u8 *>(MM_ALLOC(pool, scan_info_rec::kLen));
  std::memset(r, 0, scan_info_rec::kLen);
  std::memcpy(r + scan_info_rec::kChoice, choices, 3);
  return r;
}

u8 *link_of(u8 *r, u32 at) { return static_cast<u8 *>(from_off(get_u32le(r + at))); }

}  // namespace

u8 *velt::sp_info(PCB *scanned, u16 item, bool make, const u8 choices[3]) {
  PCB *f = sp_foundation(scanned);
  if (f == nullptr) return nullptr;
  auto *list = static_cast<info_list *>(from_off(f->arrays[kArrSpare1]));
  if (list != nullptr) {
    for (u8 *r = list->first.get(); r != nullptr; r = link_of(r, scan_info_rec::kNext)) {
      if (get_u32le(r + scan_info_rec::kProc) == to_off(scanned) && get_u32le(r + scan_info_rec::kItem) == item)
        return r;
    }
  }
  if (!make) return nullptr;
  if (list == nullptr) {
    list = static_cast<info_list *>(MM_ALLOC(pool_of(f), sizeof(info_list)));
    *list = info_list{};
    f->arrays[kArrSpare1] = to_off(list);
  }
  u8 *r = new_info(pool_of(f), choices);
  put_u32le(r + scan_info_rec::kProc, to_off(scanned));
  put_u32le(r + scan_info_rec::kItem, item);
  put_u32le(r + scan_info_rec::kPrev, to_off(list->last.get()));
  if (u8 *last = list->last.get()) {
    put_u32le(last + scan_info_rec::kNext, to_off(r));
  } else {
    list->first = r;
  }
  list->last = r;
  return r;
}

u8 *velt::sp_se_info(u8 kind, bool make, const u8 choices[3]) {
  if (kind < 1 || kind > 5) return nullptr;
  if (se_scan_info[kind] == nullptr && make) se_scan_info[kind] = new_info(mm_generic_pool(), choices);
  return se_scan_info[kind];
}

// ---- Handles ----

namespace {

struct slot {
  PCB *pcb = nullptr;
  u32 scan = 0;
  sp_kind kind = sp_kind::none;
  void *obj = nullptr;
  u16 gen = 1;
};
std::vector<slot> &slots() {
  static std::vector<slot> v;
  return v;
}
constexpr u32 kIndexBits = 16;
u32 last_scan = 0;
// Every slot below this one is taken: a new handle looks from here, so that
// taking the whole table takes time in proportion to its size.
std::size_t first_free = 0;

// The live slot of the process a token names, or null.
slot *live(PCB *scanned, u32 token) {
  auto &v = slots();
  const u32 i = (token & ((1u << kIndexBits) - 1)) - 1;
  if (token == 0 || scanned == nullptr || i >= v.size()) return nullptr;
  slot &s = v[i];
  return s.gen == (token >> kIndexBits) && s.kind != sp_kind::none && s.pcb == scanned ? &s : nullptr;
}

// The block's handle words.
constexpr u32 kWords[] = {scan_blk::kFile, scan_blk::kAtt, scan_blk::kCfi, scan_blk::kCtl, scan_blk::kTag};

// Whether a word of the block names a live slot of another scan of the
// process than the scan given.
bool other_scan(PCB *scanned, const u8 *blk, u32 scan) {
  for (u32 at : kWords) {
    const slot *s = live(scanned, get_u32le(blk + at));
    if (s != nullptr && s->scan != scan) return true;
  }
  return false;
}

void refuse(const char *routine, u32 token) {
  char line[120];
  std::snprintf(line, sizeof line, "%s: scan block handle %08x names no scan of this process", routine, token);
  if (la_sys_err_point != nullptr) {
    la_sys_err_point(line, 0);
  } else {
    la_sys_err(line, 0);
  }
}

}  // namespace

u32 velt::sp_handle_new(PCB *scanned, const u8 *blk, sp_kind kind, void *obj) {
  u32 scan = 0;
  for (u32 at : kWords) {
    if (blk == nullptr) break;
    if (const slot *s = live(scanned, get_u32le(blk + at))) {
      scan = s->scan;
      break;
    }
  }
  if (scan == 0 && ++last_scan == 0) last_scan = 1;
  if (scan == 0) scan = last_scan;
  auto &v = slots();
  std::size_t i = first_free;
  while (i < v.size() && v[i].kind != sp_kind::none) ++i;
  if (i == v.size()) {
    if (v.size() >= (1u << kIndexBits) - 1) return 0;
    v.emplace_back();
  }
  v[i].pcb = scanned;
  v[i].scan = scan;
  v[i].kind = kind;
  v[i].obj = obj;
  first_free = i + 1;
  return (static_cast<u32>(v[i].gen) << kIndexBits) | static_cast<u32>(i + 1);
}

sp_kind velt::sp_handle_kind(PCB *scanned, u32 token) {
  const slot *s = live(scanned, token);
  return s != nullptr ? s->kind : sp_kind::none;
}

void *velt::sp_handle(PCB *scanned, const u8 *blk, u32 token, sp_kind kind, const char *routine) {
  if (token == 0) return nullptr;
  const slot *s = live(scanned, token);
  if (s == nullptr || s->kind != kind || (blk != nullptr && other_scan(scanned, blk, s->scan))) {
    refuse(routine, token);
    return nullptr;
  }
  return s->obj;
}

namespace {
void free_slot(slot &s) {
  first_free = std::min(first_free, static_cast<std::size_t>(&s - slots().data()));
  s.pcb = nullptr;
  s.scan = 0;
  s.kind = sp_kind::none;
  s.obj = nullptr;
  if (++s.gen == 0) s.gen = 1;
}
}  // namespace

void velt::sp_handle_drop(u32 token) {
  auto &v = slots();
  const u32 i = (token & ((1u << kIndexBits) - 1)) - 1;
  if (token != 0 && i < v.size() && v[i].gen == (token >> kIndexBits) && v[i].kind != sp_kind::none) free_slot(v[i]);
}

void velt::sp_handle_drop_all(PCB *scanned) {
  // What the process's scans made goes with them: the tag and control
  // files, and a file opened for a scan after the blocks attached to it.
  // A block attached to one of the process's own files is left to that
  // file, which the process's scope closes.
  auto &v = slots();
  for (slot &o : v) {
    if (o.kind != sp_kind::own_file || o.pcb != scanned) continue;
    for (slot &s : v)
      if (s.kind == sp_kind::arb && s.pcb == scanned && s.scan == o.scan) fm_detach(static_cast<arb *>(s.obj));
    FM_CLOSE(static_cast<arb *>(o.obj), 0);
  }
  for (slot &s : v) {
    if (s.kind == sp_kind::none || s.pcb != scanned) continue;
    if (s.kind == sp_kind::rt) rt_scan_drop(s.obj);
    if (s.kind == sp_kind::ctl) sp_uncache_proto(static_cast<arb *>(s.obj));
    if (s.kind == sp_kind::tag || s.kind == sp_kind::ctl) FM_CLOSE(static_cast<arb *>(s.obj), kAoCloseDel);
    free_slot(s);
  }
}

// ---- Record security ----

bool velt::sp_rec_allowed(const u8 *prof, i32 cls_off, const u8 *rec) {
  if (prof == nullptr || cls_off < 0) return true;
  char code[5] = {};
  std::memcpy(code, rec + cls_off, 4);
  const i32 cls = ut_xlate_secr(code);
  return cls == -1 || class_allowed(prof, cls) != 0;
}
