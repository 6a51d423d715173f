// Memory files: the consistency checks of the indexes and positions (run
// before every index change while the pool check flag is set) and the
// listing of a file's indexes. The checks change nothing; what they find is
// a system error with the module name MM_CHK.
#include <cstdio>

#include "core/mark.h"
#include "fms/mm_file.h"

using namespace velt::mmf;

namespace {
constexpr const char *kModule = "MM_CHK";
}

mib *dbg_get_mib(mm_key *k, void *blk) {
  for (mib *b = first_mib(k); b != nullptr; b = next_mib(b))
    if (b == blk) return b;
  return nullptr;
}

void dbg_verify_mpb(mfb *f, mm_key *k) {
  for (auto *m = static_cast<mpb *>(k->mpbs.first.get()); m != nullptr;
       m = static_cast<mpb *>(m->pos_link.next.get())) {
    if (m->state == kMpAfterKey || m->state == kMpAtKey) continue;
    mib *last = last_mib(k);
    if (last != nullptr && m->blk.get() == last && m->slot >= mib_used(f, k, last))
      velt::sys_err(kModule, __LINE__, "mpb_ndx beyond eof: %d (max %d)", m->slot,
                    static_cast<int>(mib_used(f, k, last)));
    if (dbg_get_mib(k, m->blk.get()) == nullptr) velt::sys_err(kModule, __LINE__, "bad mib pointer (%d)", m->state);
    if (m->mf.get() != f) velt::sys_err(kModule, __LINE__, "invalid mpb_mfb");
  }
}

void dbg_ndx_chk(mfb *f) {
  for (u8 i = 0; i < f->key_cnt; ++i) {
    mm_key *k = key_at(f, i);
    ut_verify_lst(&k->mibs, offsetof(mib, link), nullptr, "Mib list");
    ut_verify_lst(&k->mpbs, offsetof(mpb, pos_link), nullptr, "Mp list");
    dbg_verify_mpb(f, k);
  }
}

void dbg_mib(mfb *f) {
  const char *name = f->rec_pool->name;
  std::printf("\nMemory File:  %.3s %.8s    Ptr's / MIB:  %d", name, name + 3, static_cast<int>(f->blk_size));
  std::printf("     No. of Keys:  %d\n", f->key_cnt);
  for (u8 i = 0; i < f->key_cnt; ++i) {
    mm_key *k = key_at(f, i);
    std::printf("\n  Key No.: %d      No. of Recs: %d\n", k->key_num, static_cast<int>(k->cnt));
    int n = 0;
    for (mib *b = first_mib(k); b != nullptr; b = next_mib(b)) {
      std::printf("\n     MIB Block No.:  %d  (addr: 0x%08X)", static_cast<int>(b->seq), velt::to_off(b));
      std::printf("\n     Rec. No.   FIX Ptr    Rec. ID    Rec. Ptr");
      for (u32 s = 0, used = mib_used(f, k, b); s < used; ++s) {
        const mm_fix *e = slots(b)[s].get();
        std::printf("     %8d   %08X   %7d    %08X\n", ++n, velt::to_off(e), static_cast<int>(e->rec_num),
                    e->img.off);
      }
    }
  }
  std::fflush(stdout);
}
