// Helpers of the invocation's tests: recording routines of the process
// types, and processes made by hand (a module whose predefined records are
// zeroed areas, for the routines that read a parent's fields).
#pragma once

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_types.h"

namespace rt_testing {

// ---- Recording type routines ----

// What the routines of the types did, one word each ("setup 2 NAME",
// "main 2", "auto 3", "cleanup 2", "stat 1"), blank-separated, with the
// process name after set-up only.
inline std::string &type_log() {
  static std::string log;
  return log;
}
// How each type's main routine ends (1: it returns) and what its clean-up
// answers; the PCBs each routine last saw (freed once their family goes),
// and the family and module the set-up saw.
struct type_script {
  u32 main_end = 1;
  u32 cleanup_answer = 0;
  PCB *setup_pcb = nullptr, *main_pcb = nullptr, *cleanup_pcb = nullptr;
  u32 setup_family = 0;
  em *setup_module = nullptr;
};
inline type_script &script(u8 type) {
  static type_script s[velt::kTypeLast + 1];
  return s[type];
}

namespace detail {
inline void note(const std::string &what) {
  std::string &l = type_log();
  if (!l.empty()) l += ' ';
  l += what;
}
inline std::string name_of(const PCB *pcb) {
  std::string n(pcb->inv.name, 30);
  n.erase(n.find_last_not_of(' ') + 1);
  return n;
}
inline void run_main(PCB *pcb, const char *word) {
  type_script &s = script(pcb->inv.type);
  s.main_pcb = pcb;
  note(std::string(word) + " " + std::to_string(pcb->inv.type));
  if (s.main_end != 1) velt::unwind_to_frame(s.main_end);
}
}  // namespace detail

// Fills the type's row with recorders (every routine, or without the
// automatic one).
inline void record_type(u8 type, u32 main_end = 1, u32 cleanup_answer = 0, bool with_auto = true) {
  script(type) = type_script{main_end, cleanup_answer};
  velt::pi_types[type] = velt::pi_type_fns{
      [](PCB *pcb, void **work) {
        type_script &s = script(pcb->inv.type);
        s.setup_pcb = pcb;
        s.setup_family = pcb->family;
        s.setup_module = pcb->module.get();
        *work = pcb;
        detail::note("setup " + std::to_string(pcb->inv.type) + " " + detail::name_of(pcb));
      },
      [](PCB *pcb) { detail::run_main(pcb, "main"); },
      with_auto ? +[](PCB *pcb) { detail::run_main(pcb, "auto"); } : nullptr,
      [](PCB *pcb, void *work) -> u32 {
        type_script &s = script(pcb->inv.type);
        s.cleanup_pcb = pcb;
        detail::note(std::string(work == pcb ? "cleanup " : "cleanup(other work) ") + std::to_string(pcb->inv.type));
        return s.cleanup_answer;
      },
      [](PCB *pcb) { detail::note("stat " + std::to_string(pcb->inv.type)); },
  };
}
inline void record_all_types() {
  for (u8 t = velt::kTypeMenu; t <= velt::kTypeLast; ++t) record_type(t);
}

// ---- Processes made by hand ----

// A module with data locations 1 to 14 (the predefined records and their
// control areas) and one more location of 16 bytes, each a zeroed area in
// its IRA slot, and the execution class given.
inline em *hand_module(i32 exec_class = -1) {
  auto *m = static_cast<em *>(MM_ALLOC(mm_generic_pool(), sizeof(em)));
  std::memset(static_cast<void *>(m), 0, sizeof(em));
  m->exec_secr = exec_class;
  constexpr u32 kCount = 2 * velt::pdf::kRecCount + 1;
  m->dlf_cnt = kCount;
  auto *dlf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), (kCount + 1) * velt::dlf_rec::kLen));
  std::memset(dlf, 0, (kCount + 1) * velt::dlf_rec::kLen);
  auto *ira = static_cast<u32 *>(MM_ALLOC(mm_generic_pool(), (kCount + 1) * sizeof(u32)));
  std::memset(ira, 0, (kCount + 1) * sizeof(u32));
  for (u32 slot = 1; slot <= kCount; ++slot) {
    const bool rec = slot % 2 == 1 && slot < kCount;
    const u32 size = rec ? velt::pdf::kRecords[(slot - 1) / 2].len : 16;
    u8 *d = dlf + slot * velt::dlf_rec::kLen;
    velt::put_u32le(d + velt::dlf_rec::kIra, slot);
    velt::put_u32le(d + velt::dlf_rec::kSize, size);
    auto *area = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), size));
    std::memset(area, rec ? ' ' : 0, size);
    ira[slot] = velt::to_off(area);
  }
  m->dlf = dlf;
  m->ira = ira;
  return m;
}

// A PCB of the pool for application and process name, type, kind, with the
// module given (its IRA values the module's).
inline PCB *hand_pcb(const char *ap, const char *name, u8 type, u8 kind, em *m = nullptr) {
  auto *p = static_cast<PCB *>(MM_ALLOC(pi_pool, sizeof(PCB)));
  std::memset(static_cast<void *>(p), 0, sizeof(PCB));
  p->inv = pi_invoc;
  std::memcpy(p->inv.ap, ap, 3);
  p->inv.type = type;
  ut_cpy_fill(p->inv.name, name, 30);
  p->inv.kind = kind;
  std::memcpy(p->language, "00 ", 3);
  if (m != nullptr) {
    p->module = m;
    p->ira = m->ira;
    m->pcb = p;
  }
  return p;
}

// A predefined field of a hand-made process (its record in the module's
// IRA slot).
inline u8 *hand_field(PCB *p, velt::pdf::rec r, u32 off) {
  return static_cast<u8 *>(velt::from_off(p->module->ira.get()[2 * r + 1])) + off;
}

}  // namespace rt_testing
