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
    mib *b = dbg_get_mib(k, m->blk.get());
    if (b != nullptr && m->slot >= mib_used(f, k, b))
      velt::sys_err(kModule, __LINE__, "mpb_ndx beyond eof: %d (max %d)", m->slot, static_cast<int>(mib_used(f, k, b)));
    if (b == nullptr) velt::sys_err(kModule, __LINE__, "bad mib pointer (%d)", m->state);
    if (m->mf.get() != f) velt::sys_err(kModule, __LINE__, "invalid mpb_mfb");
  }
}

namespace {

// The block table against the block list: the same blocks in the same
// order, each block's last entry, entry counts within the block size and
// adding up to the key's, null slots behind the used ones.
void verify_blocks(const mfb *f, const mm_key *k) {
  const mm_tab *t = tab_of(k);
  u32 i = 0, n = 0;
  for (mib *b = first_mib(k); b != nullptr; b = next_mib(b), ++i) {
    if (i >= k->nblk || t[i].blk.get() != b) {
      velt::sys_err(kModule, __LINE__, "block table out of step at block %u", i + 1);
      return;
    }
    if (b->used == 0 || b->used > f->blk_size)
      velt::sys_err(kModule, __LINE__, "block %u holds %u entries", i + 1, static_cast<unsigned>(b->used));
    else if (t[i].last != slots(b)[b->used - 1] || t[i].last_pfx != pfxs(f, b)[b->used - 1])
      velt::sys_err(kModule, __LINE__, "block table misses the last entry of block %u", i + 1);
    for (u32 s = b->used; s < f->blk_size; ++s)
      if (slots(b)[s]) velt::sys_err(kModule, __LINE__, "entry behind the used slots of block %u", i + 1);
    n += b->used;
  }
  if (i != k->nblk) velt::sys_err(kModule, __LINE__, "block table of %u blocks, list of %u", k->nblk, i);
  if (!(k->flags & kMkStale) && n != k->cnt)
    velt::sys_err(kModule, __LINE__, "index of %u entries in blocks of %u", k->cnt, n);
}

}  // namespace

void dbg_ndx_chk(mfb *f) {
  for (u8 i = 0; i < f->key_cnt; ++i) {
    mm_key *k = key_at(f, i);
    ut_verify_lst(&k->mibs, offsetof(mib, link), nullptr, "Mib list");
    ut_verify_lst(&k->mpbs, offsetof(mpb, pos_link), nullptr, "Mp list");
    verify_blocks(f, k);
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
    int n = 0, blk = 0;
    for (mib *b = first_mib(k); b != nullptr; b = next_mib(b)) {
      std::printf("\n     MIB Block No.:  %d  (addr: 0x%08X)", ++blk, velt::to_off(b));
      std::printf("\n     Rec. No.   FIX Ptr    Rec. ID    Rec. Ptr");
      for (u32 s = 0, used = mib_used(f, k, b); s < used; ++s) {
        const mm_fix *e = slots(b)[s].get();
        std::printf("     %8d   %08X   %7d    %08X\n", ++n, velt::to_off(e), static_cast<int>(e->rec_num), e->img.off);
      }
    }
  }
  std::fflush(stdout);
}
