// The tests' starting processes: a fixture process compiled and loaded,
// and its PCB brought up as an invocation brings it up before its first
// event point (its pools, its tables, an area of its own for every data
// location, each initialised), ready for the predefined fields.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"

namespace rt_testing {

using namespace velt;

// The data location n of the module (0 to its count - 1: the array holds
// them in key order from its first entry).
inline const u8 *dlf_at(const em *m, u32 n) { return m->dlf.get() + static_cast<size_t>(n) * dlf_rec::kLen; }

// The first data location of the area {category, application, element
// number} at offset 0, null when the module has none.
inline const u8 *dlf_of(const em *m, u32 area_no, const char *ap = "TST") {
  for (u32 i = 0; i < m->dlf_cnt; ++i) {
    const u8 *d = dlf_at(m, i);
    if (d[dlf_rec::kKind] * 1000000u + get_u32le(d + dlf_rec::kNum) == area_no &&
        std::memcmp(d + dlf_rec::kAp, ap, 3) == 0 && get_u32le(d + dlf_rec::kOff) == 0)
      return d;
  }
  return nullptr;
}

// A process starting under an invocation of the given kind: the PCB of
// the PROCESS record with its module from the loader.
struct starting {
  PCB *pcb = nullptr;
  em *m = nullptr;

  // The invocation starts from the runtime's template, as every caller's.
  starting(const pl_testing::bytes &dproc, u8 kind) {
    pcb = pl_testing::pcb(dproc, kind);
    pi_fill_invoc();
    invoc v = pi_invoc;
    std::memcpy(v.ap, pcb->inv.ap, 3);
    std::memcpy(v.ver, pcb->inv.ver, 2);
    v.type = pcb->inv.type;
    std::memcpy(v.name, pcb->inv.name, 30);
    v.kind = kind;
    std::memcpy(v.invoc_code, "CODE", 4);
    pcb->inv = v;
  }
  ~starting() {
    if (m != nullptr) pl_release(m);
  }
  // pl_get's answer; the module's files get their INITIAL images.
  bool load() {
    if (!pl_get(pcb, 0)) return false;
    m = pcb->module.get();
    pl_testing::seed_images(m);
    return true;
  }
  // The pools at the current level, the PCB holding every category
  // itself, its tables, and an initialised area of its own for every data
  // location (a location inside an area at its offset there; a file's
  // control block zeroed). Runs under a scope frame: the end status, 0
  // when everything was made.
  u32 bring_up() {
    pcb->pool = mm_create_pool(" PIPOOL    ", com->level);
    pcb->sub_pool = mm_create_pool(" PISUBP    ", com->level);
    for (auto &h : pcb->holders) h = pcb;
    return MARK(kMarkNested, &starting::make, this, ut_cleanup);
  }
  // Each of the steps under a frame of its own: its end status.
  u32 run(void (*step)(PCB *)) { return MARK(kMarkNested, step, pcb, ut_cleanup); }
  static void make(starting *s) { s->areas(); }
  void areas() {
    init_pcb(pcb);
    u32 *ira = pcb->ira.get();
    u8 *last = nullptr;
    for (u32 i = 0; i < m->dlf_cnt; ++i) {
      const u8 *d = dlf_at(m, i);
      const u32 slot = get_u32le(d + dlf_rec::kIra);
      const u32 off = get_u32le(d + dlf_rec::kOff);
      if (slot == 0 || slot > m->dlf_cnt) continue;
      if (off != 0) {
        if (last != nullptr) ira[slot] = to_off(last + off);
        continue;
      }
      const u32 size = get_u32le(d + dlf_rec::kSize);
      auto *area = static_cast<u8 *>(MM_ALLOC(pcb->pool.get(), size == 0 ? 1 : size));
      if (d[dlf_rec::kType] == kLocCtl)
        std::memset(area, 0, size);
      else
        init_area(area, pcb, d);
      ira[slot] = to_off(area);
      last = area;
    }
  }
  // The area of IRA slot n.
  u8 *slot(u32 n) const { return static_cast<u8 *>(from_off(pcb->ira.get()[n])); }
  u8 *pdf(pdf::rec r) const { return slot(pdf_slot(r)); }
  // The area of {category x 1000000 + element number} of the application.
  u8 *area(u32 area_no, const char *ap = "TST") const {
    const u8 *d = dlf_of(m, area_no, ap);
    return d != nullptr ? slot(get_u32le(d + dlf_rec::kIra)) : nullptr;
  }
};

}  // namespace rt_testing
