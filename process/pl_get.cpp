// The module loader: start-up, the module of an invocation, the internal
// functions and the cache listing.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "process/pl.h"

void pl_init() {}
u8 pl_get(PCB *, u8) { return 0; }
u8 cache_get(PCB *, const u8 *, u8) { return 0; }
u8 cache_put(PCB *) { return 0; }
u8 verify_em(em *, u8, const u8 *, arb *, const char *) { return 1; }
u8 pl_discard(em *) { return 1; }
u8 pl_bld(PCB *, const char *, const char *, u8, const char *, const char *) { return 0; }
u8 pl_scratch(PCB *, const char *, const char *, u8, const char *, u32 *) { return 0; }
u8 read_dproc(const char *, const char *, u8, const char *, u8 *, u8 *, u32 *) { return 0; }
u8 get_dproc(PCB *, u8 *) { return 0; }
void pl_dump(std::FILE *) {}
void dump_fi_nam(std::FILE *, arb *, const char *) {}
u8 pl_gen_nam(void *, const u32[2], char out[8]) {
  std::memset(out, 'B', 8);
  return 1;
}
bool dflt_save_em(const u8 *, const PCB *) { return true; }
u8 pl_put(em *) { return 1; }
u8 write_em(arb *, em *) { return 1; }
void INIT_EM_FDB(FDB *, const em *) {}
u8 load_em(const u8 *, PCB *) { return 0; }
u8 pl_rloc(PCB *) { return 1; }
u8 pl_cache_rloc(em *, u8 *, u8) { return 0; }
void velt::pl_release(em *) {}
void velt::pl_drop_damaged(em *) {}
