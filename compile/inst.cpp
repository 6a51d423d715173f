// The instruction pages of a module: the INST subfile, its first page, and
// the allocator that places each instruction and ends a full page with BNB.
#include <cstring>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/region.h"
#include "process/pc.h"

namespace {

constexpr const char *kModule = "SC";
constexpr u16 kBnbLen = 8;
static_assert(kPageUse + kBnbLen <= kPageLen, "a BNB always fits behind the last instruction");

// New pages start zeroed: the bytes after the last instruction of a page are
// saved with the module and must not depend on the memory they came from.
const u8 *zero_page() {
  static const u8 *page = static_cast<const u8 *>(velt::region_static_alloc(kPageLen));
  return page;
}

// Appends a zeroed page and reads it back in place as record number page.
u8 *add_page(arb *inst, u16 page, const char *write_text, const char *read_text) {
  inst->rec = const_cast<u8 *>(zero_page());
  inst->rec_len = kPageLen;
  inst->options = 0;
  if (!fm_write(inst)) {
    checkstat(inst->status, write_text, kModule, __LINE__);
    return nullptr;
  }
  u8 *p = MADDR(inst, page);
  if (p == nullptr) checkstat(inst->status, read_text, kModule, __LINE__);
  return p;
}

}  // namespace

u8 sc_inst_create(sc_blk *sc) {
  em *m = sc->pcb->module.get();
  FDB fdb;
  INIT_INST_FDB(&fdb);
  u8 ok = 0;
  u32 status = 0;
  arb *inst = CREATE_EM_FI(fdb, &ok, &status);
  if (!ok) {
    checkstat(status, "inst file create failed", kModule, __LINE__);
    return 0;
  }
  m->sub[kEmInst] = inst;
  sc->page = add_page(inst, 1, "inst write", "inst read");
  if (sc->page == nullptr) return 0;
  sc->cur = {1, 0};
  return 1;
}

u8 *inst_alloc(u32 size, inst_addr *addr, sc_blk *sc) {
  if (size == 0 || size > kPageUse) {
    velt::sys_err(kModule, __LINE__, "inst_alloc() - bad instruction size %u", size);
    return nullptr;
  }
  const u16 need = static_cast<u16>((size + 3) & ~3u);
  u8 *at;
  if (sc->cur.off + need <= kPageUse) {
    at = sc->page + sc->cur.off;
  } else {
    // End the page with a branch to offset 0 of the next one.
    u8 *bnb = sc->page + sc->cur.off;
    const u16 next = static_cast<u16>(sc->cur.page + 1);
    velt::put_u16le(bnb, static_cast<u16>(op::BNB));
    bnb[2] = bnb[3] = 0;
    velt::put_u16le(bnb + 4, next);
    velt::put_u16le(bnb + 6, 0);
    arb *inst = sc->pcb->module->sub[kEmInst].get();
    u8 *page = add_page(inst, next, "instructions file write failed", "instructions file read failed");
    if (page == nullptr) return nullptr;
    sc->page = page;
    sc->cur = {next, 0};
    at = page;
  }
  if (addr != nullptr) *addr = sc->cur;
  sc->cur.off = static_cast<u16>(sc->cur.off + need);
  std::memset(at, 0, 4);
  return at;
}
