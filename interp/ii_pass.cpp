// PASS: the process's list of values queued for the next CALL or RUN, a
// memory file of 32-byte records keyed by their sequence number.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii_call.h"
#include "interp/ii_flow.h"

using namespace velt;

namespace {

constexpr const char *kModule = "IICTL";
// The primary access block in a file's run-time block (after the key of
// its compiled file).
constexpr u32 kFiBlkArb = 4;

u8 *rec_buf() {
  static u8 *buf = static_cast<u8 *>(region_static_alloc(pass_rec::kLen));
  return buf;
}

void point(arb *a, u16 options) {
  a->rec = rec_buf();
  a->rec_len = pass_rec::kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = options;
}

arb *create_list(PCB *pcb) {
  struct desc {
    FDB fdb;
    KDB kdb;
    SDB sdb;
  } *d = static_cast<desc *>(MM_ALLOC(mm_generic_pool(), sizeof(desc)));
  std::memset(static_cast<void *>(d), 0, sizeof *d);
  // Each process's list has a name of its own: the blank name makes the
  // file manager give it the next of the names it gives every temporary
  // file of the prefix, so that no other file of the prefix has it.
  INIT_PIF_FDB(&d->fdb, &d->kdb, &d->sdb);
  arb *a = nullptr;
  if (FM_CREATE(&d->fdb, com->proc_scope, 0, kFoCreateOpen, 0x0F, 0x0F))
    a = d->fdb.fi_arb.get();
  else
    checkstat(d->fdb.status, "pif file create failed", kModule, __LINE__);
  mm_free(d);
  pcb->pass_list = a;
  return a;
}

}  // namespace

void INIT_PIF_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(sdb, 1, 0, 4, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  INIT_FDB(fdb, kClassMemory, pass_rec::kLen, 0, kdb, 1);
  INIT_UNIQUE_PATH(fdb, "PI", "PI", kPathData);
}

namespace velt {

u32 ii_pass_list(PCB *pcb, ii_passed *out, u32 max) {
  arb *a = pcb != nullptr ? pcb->pass_list.get() : nullptr;
  if (a == nullptr) return 0;
  point(a, kAoFirst);
  if (!fm_start(a)) return 0;
  u32 n = 0;
  for (;;) {
    point(a, 0);
    if (!fm_rdnxt(a)) break;
    if (n >= max) {
      ++n;
      continue;
    }
    const u8 *r = rec_buf();
    ii_passed &p = out[n++];
    p.kind = r[pass_rec::kKind];
    p.type = r[pass_rec::kType];
    p.by_addr = r[pass_rec::kByAddr];
    p.len = get_u16le(r + pass_rec::kLength);
    const auto *slot = static_cast<const u32 *>(from_off(get_u32le(r + pass_rec::kData)));
    p.data = slot != nullptr ? static_cast<u8 *>(from_off(*slot)) : nullptr;
  }
  return n;
}

void ii_pass_clear(PCB *pcb) {
  arb *a = pcb != nullptr ? pcb->pass_list.get() : nullptr;
  if (a == nullptr) return;
  point(a, 0);
  if (!fm_del_all(a)) checkstat(a->status, "Bad pif del all", kModule, __LINE__);
}

arb *ii_passed_file(const ii_passed &p) {
  if (p.kind != kPassFile || p.data == nullptr) return nullptr;
  arb *a = static_cast<arb *>(from_off(get_u32le(p.data + kFiBlkArb)));
  if (a == nullptr || !a->owner || fm_cur_strm(a) == nullptr) return nullptr;
  return a;
}

}  // namespace velt

void rloc_pass(ii_call *c, ii_regs *r) {
  ii_rloc_ira(c, r, 4 + pass_rec::kData);
  ii_rloc_done(c, r);
}

void inst_pass(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  arb *a = pcb->pass_list.get();
  if (a == nullptr) a = create_list(pcb);
  if (a != nullptr) {
    u32 high = 0;
    point(a, kAoFirst);
    if (!fm_start(a)) {
      if (a->status != kFsEof && a->status != kFsNotFound) checkstat(a->status, "Bad PIF start ", kModule, __LINE__);
    } else {
      for (;;) {
        point(a, 0);
        if (!fm_rdnxt(a)) break;
        high = get_u32le(rec_buf() + pass_rec::kSeq);
      }
    }
    put_u32le(r->pc + 4, high == 0 ? 2 : high + 1);
    std::memcpy(rec_buf(), r->pc + 4, pass_rec::kLen);
    point(a, 0);
    if (!fm_write(a)) checkstat(a->status, "can't write pif", kModule, __LINE__);
  }
  PC_ADJUST(36, r);
}
