// A starting process's data areas and the SAA tables that keep them.
#include "runtime/pi_shr.h"

#include <cstring>

#include "core/mark.h"
#include "fms/fm.h"

using namespace velt;

u8 velt::pi_pass_mask[3];
u8 velt::pi_recv_mask[3];
u8 velt::pi_not_shared[3][3][13];

void pi_tbl_init() {
  static constexpr u8 kPass[3] = {0x70, 0x60, 0x40};
  static constexpr u8 kRecv[3] = {0x08, 0x0C, 0x0E};
  for (u8 kind = 0; kind < 3; ++kind) {
    pi_pass_mask[kind] = kPass[kind];
    pi_recv_mask[kind] = kRecv[kind];
    for (u8 rs = 0; rs < 3; ++rs) {
      pi_not_shared[kind][rs][0] = 1;
      for (u8 cat = 1; cat < 13; ++cat) {
        const bool shared = (cat - 1) / 4 >= kind && (cat - 1) % 4 >= 3 - rs;
        pi_not_shared[kind][rs][cat] = shared ? 0 : 1;
      }
    }
  }
}

void UNIQUE_POOL_NAM(char *out, const char *name, u32 n) {
  std::memcpy(out, name, 7);
  std::memcpy(out + 7, &n, 4);
}

void velt::pi_damaged(PCB *pcb, const char *what, u32 number) {
  (void)pcb;
  (void)what;
  (void)number;
  unwind_to_frame(4);
}

u32 pi_shr_data(PCB *, u32, u32) { return 0; }
saa *pi_get_saa(em *, const char *, PCB *, u8) { return nullptr; }
void target_pcbs(PCB *) {}
void copy_saas(PCB *, u8) {}
u8 *get_cfi(em *, const u8 *) { return nullptr; }
void copy_fi(PCB *, fi_blk *, u32) {}
void pi_free_data(PCB *, u32) {}
