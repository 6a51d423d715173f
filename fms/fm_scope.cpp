// Scope clean-up, delete-all and commit.
//
// Every logical file, scoped physical file and secondary access block is
// kept in the clean-up entry of its scope level (fm_clean_lst). When a
// level ends the file manager closes the logical files of the level,
// scratches the scoped temporary files nobody holds any more and detaches
// the level's secondary access blocks; the entry goes with them.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"

namespace velt {
namespace {

constexpr const char *kModule = "FMCLR";

// Closes a logical file through the master access block of its first
// stream.
void close_lfb(LFB *lfb) {
  STRM *s = lst_first<STRM>(lfb->strms);
  if (s == nullptr || !s->sarb) {
    sys_err(kModule, __LINE__, "fm_clr_scope() - close failed");
    return;
  }
  SARB *sarb = s->sarb.get();
  arb *a = sarb->ap.get();
  sarb->cur = s;
  lfb->options &= ~kFoJoin;
  if (!FM_CLOSE(a, 0)) checkstat(a->status, "fm_clr_scope() - close failed", kModule, __LINE__);
}

// Scratches a scoped temporary file that no logical file holds, under one
// of its names, and frees its block.
void scratch_pfb(PFB *pfb) {
  arb *t = fm_lfn_arb;
  if (t == nullptr) {
    free_pfb(pfb);
    return;
  }
  ref32<PFB> self = pfb;
  u8 key[4];
  std::memcpy(key, &self, 4);
  u8 *const saved_rec = t->rec.get();
  t->key = len_str{4, 0, reinterpret_cast<char *>(key)};
  t->key_num = 1;
  t->key_end = nullptr;
  t->options = kAoKeyArea | kAoEqual | kAoFast;
  const u8 found = fm_read(t);
  const auto *lfn = reinterpret_cast<const LFN *>(t->rec.get());
  t->rec = saved_rec;
  t->key = len_str{};
  if (!found) {
    checkstat(t->status, "can't read LFN file", kModule, __LINE__);
    return;
  }
  FDB fdb = fm_fdb;
  fdb.path = lfn->path;
  fdb.kdb = pfb->kdb;
  fdb.key_cnt = static_cast<u8>(pfb->key_cnt);
  fdb.rec_len = pfb->rec_len;
  fdb.var_len = pfb->var_len;
  fdb.attr = pfb->attr;
  fdb.fi_class = pfb->fi_class;
  fdb.org = pfb->org;
  std::memcpy(fdb.struct_date, pfb->struct_date, sizeof fdb.struct_date);
  fdb.size_hint = 0;
  fdb.access = 0x0F;
  fdb.share = 0;
  if (!FM_SCRATCH(&fdb, kFoScopedTmp | kFoNoDict | kFoSysdirOpt))
    checkstat(fdb.status, "fm_clr_scope() - scratch failed", kModule, __LINE__);
  free_pfb(pfb);
}

// The first clean-up entry of the level or a higher one.
fm_clean *entry_from(u32 level) {
  for (auto *c = lst_first<fm_clean>(fm_clean_lst); c != nullptr; c = lst_next(c, &fm_clean::link))
    if (c->scope >= level) return c;
  return nullptr;
}

void clr_entry(fm_clean *c, u32 level) {
  for (LFB *l = lst_first<LFB>(c->lfbs); l != nullptr;) {
    LFB *next = lst_next(l, &LFB::clean_link);
    if (l->scope != level) {
      sys_err(kModule, __LINE__, "corrupt lfb list");
      break;
    }
    close_lfb(l);
    l = next;
  }
  for (PFB *p = lst_first<PFB>(c->pfbs); p != nullptr;) {
    PFB *next = lst_next(p, &PFB::clean_link);
    if (p->scope != level) {
      sys_err(kModule, __LINE__, "corrupt pfb list");
      break;
    }
    if (!p->lfbs.first) scratch_pfb(p);
    p = next;
  }
  for (SARB *s = lst_first<SARB>(c->sarbs); s != nullptr;) {
    SARB *next = lst_next(s, &SARB::clean_link);
    if (s->scope != level) {
      sys_err(kModule, __LINE__, "corrupt sarb list");
      break;
    }
    arb *a = s->ap.get();
    if (!fm_detach(a) && a->status != kFsNotAttached) checkstat(a->status, "detach failed", kModule, __LINE__);
    s = next;
  }
  if (c->pfbs.first) sys_err(kModule, __LINE__, "can't empty pfb list");
  if (c->lfbs.first) sys_err(kModule, __LINE__, "can't empty lfb list");
  if (c->sarbs.first) sys_err(kModule, __LINE__, "can't empty sarb list");
}

}  // namespace

void fm_scope_register() { fm_clr_scope_point = fm_clr_scope; }

}  // namespace velt

using namespace velt;

void fm_clr_scope(u32 level) {
  // No entry deeper than the deepest one made since the last clear of a
  // level at or below it: nothing to walk.
  if (level > fm_clean_deepest) return;
  while (fm_clean *c = entry_from(level)) {
    clr_entry(c, level);
    ut_remove_from_lst(c, &c->link, &fm_clean_lst);
    mm_free(c);
  }
  fm_clean_deepest = level > 0 ? level - 1 : 0;
}

u8 fm_del_all(arb *a) {
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) {
    a->status = kFsNoStream;
    return 0;
  }
  if (s->state == kStrmIdle && !fm_actv(a, s)) return 0;
  // A file that is not keyed is emptied as well, in its order of records:
  // refusing it left a report's sequential work files as they were.
  // A file known to hold nothing has nothing to delete.
  if (fm_holds_none(a) || fm_empty_alone(a)) return 1;
  const ref32<u8> rec = a->rec;
  const u16 max_len = a->max_len;
  const u16 rec_len = a->rec_len;
  const u8 key_num = a->key_num;
  const u16 options = a->options;
  const fscb *f = a->owner->rst.get();
  a->key_num = f != nullptr && f->type == kRstRange ? f->range.key_num : 0;
  a->options = kAoFirst;
  u8 ok = 1;
  if (fm_start(a)) {
    for (;;) {
      a->options = kAoFast | kAoHold;
      if (!fm_rdnxt(a)) {
        // Only the end of the file ends the loop well.
        ok = a->status == kFsEof ? 1 : 0;
        break;
      }
      a->options = static_cast<u16>(kAoDefer | (options & kAoFast));
      if (!fm_del_emptying(a)) {
        // A driver that keeps the records of a file that is not keyed in
        // place refuses the delete: the file is not emptied, and says so.
        const u32 status = a->status;
        sys_err("FMREC", __LINE__, "fm_del_all() - fms_del() failed");
        a->status = status;
        ok = 0;
        break;
      }
    }
  } else if (a->status != kFsEof && a->status != kFsNotFound) {
    ok = 0;
  }
  a->rec = rec;
  a->max_len = max_len;
  a->rec_len = rec_len;
  a->key_num = key_num;
  a->options = options;
  return ok;
}

u8 fm_commit(u32 mode) {
  if (mode > 2) {
    sys_err("FMREC", __LINE__, "fm_commit - invalid commit mode");
    mode = kCommitForce;
  }
  if (mode == kCommitForce) return fms_commit(1);
  if (!fms_commit(0)) return 0;
  return fms_commit(mode == 0 ? 1 : 2);
}
