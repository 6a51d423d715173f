// Test helpers of the process and statement compilers: the memory files
// and descriptors a compile needs without the program's start-up, and a
// module with its process control block.
#pragma once

#include <cstring>
#include <string>

#include "compile/sc.h"
#include "core/com.h"
#include "fms/fm.h"
#include "process/em.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_rec.h"

namespace pc_testing {

// The compile-error list is the run's: an earlier test of the process
// left its compiles' entries there. A test starts on an empty list: false
// when it could not be emptied.
inline bool no_cmpl_errs() {
  arb *a = velt::cmpl_err_arb;
  if (a == nullptr) return true;
  a->key_num = 0;
  a->key_end = nullptr;
  return fm_del_all(a) || a->status == kFsEof || a->status == kFsNotFound;
}

// The memory driver, the open-file bookkeeping, the descriptor templates
// and the compiler's descriptors.
inline void start() {
  velt::mm_bind();
  velt::fm_book_init();
  velt::fm_fill_templates();
  pc_init();
  // The tests that read the list see a list left full as their own faults.
  (void)no_cmpl_errs();
}

// Zeroed memory of the tests' own pool, in the engine region.
template <class T>
T *zalloc(u32 n = sizeof(T)) {
  void *p = MM_ALLOC(mm_create_pool(" PCTESTING ", com->base_scope), n);
  std::memset(p, 0, n);
  return static_cast<T *>(p);
}

// A zeroed module run by a zeroed PCB, and a compile block over both for a
// PROCESS record of the process type given (application "TST", version
// "00", language "00 ").
struct compile {
  em *m = zalloc<em>();
  PCB *pcb = zalloc<PCB>();
  u8 *dproc = zalloc<u8>(velt::dproc::kLen);
  pc_blk *pc = zalloc<pc_blk>();

  explicit compile(u8 type = 2) {
    pcb->module = m;
    m->use_cnt = 1;
    std::memset(dproc, ' ', velt::dproc::kLen);
    dproc[velt::dproc::kType] = type;
    pc->m = m;
    pc->pcb = pcb;
    pc->dproc = dproc;
    pc->sc.pcb = pcb;
    std::memcpy(pc->ap, "TST", 3);
    std::memcpy(pc->ver, "00", 2);
    std::memcpy(pc->lang, "00 ", 3);
  }
  sc_blk *sc() { return &pc->sc; }
};

// Gives the module a CNST subfile of n records of 4 bytes, record i
// holding i; its access block.
inline arb *constants(em *m, u16 n) {
  u8 ok = 0;
  arb *a = CREATE_EM_FI(*velt::pc_fdb(velt::kPdCnst), &ok);
  for (u32 i = 1; ok && i <= n; ++i) {
    u8 *rec = zalloc<u8>(4);
    velt::put_u32le(rec, i);
    a->rec = rec;
    a->rec_len = 4;
    a->options = 0;
    if (!fm_write(a)) return nullptr;
  }
  if (!ok) return nullptr;
  m->sub[kEmCnst] = a;
  m->cnst_cnt = n;
  return a;
}

// Bytes as lowercase hex, two digits each.
inline std::string hex(const u8 *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string hex(const void *p, size_t n) { return hex(static_cast<const u8 *>(p), n); }

}  // namespace pc_testing
