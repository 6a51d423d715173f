// Whole-file copy and replace.
//
// A replace never leaves the caller without the old records: the old file
// first moves aside under a name of this process's own, the new file then
// takes the old file's name (by the driver's rename, or by a copy where the
// driver can only copy), and only then does the aside file go. Any failure
// on the way puts the old file back under its name. A whole build's swap
// keeps the old file under a side name of the file's own instead, so that
// a stop midway is ended by the next open (fm_settle_swap).
//
// What a driver's rename slot must do for this: rename(target, source)
// moves the source logical file's file (every part of it, data and index)
// onto the target's names, the target name being unused; it reports 200330
// in both logical files when it can only copy, and on any other failure it
// leaves both files as they were, with the status in the logical files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "fms/fm.h"

namespace velt {
namespace {

constexpr const char *kModule = "FMCOPY";

// The bits of a descriptor that decide how its file is found (no SYSDIR
// record needed, no dictionary, a scoped temporary file): kept whatever
// options an operation here gives it.
constexpr u32 kFinding = kFoNoDict | kFoSysdirOpt | kFoScopedTmp;

// Scratches a file without its structure lookup, on a copy of its
// descriptor; 1 or 0 with the status in the descriptor.
u8 scratch(FDB *fdb) {
  FDB tmp = *fdb;
  const u8 r = FM_SCRATCH(&tmp, kFoScratch | (fdb->options & kFinding));
  if (!r) {
    fdb->status = tmp.status;
    fdb->sub_status = tmp.sub_status;
  }
  return r;
}

// Copies on copies of the two descriptors, so that neither the caller's
// options nor its access block change; the status goes back into the
// descriptor that failed.
u8 copy_into(FDB *to, FDB *from) {
  FDB t = *to, f = *from;
  const u8 r = fm_copy(&t, &f);
  if (!r) {
    to->status = t.status;
    to->sub_status = t.sub_status;
    from->status = f.status;
    from->sub_status = f.sub_status;
  }
  return r;
}

void to_fdb(FDB *fdb, const LFB *lfb) {
  fdb->status = lfb->status;
  fdb->sub_status = lfb->sub_status;
}

// A file name no file of this process or of another process uses: '#',
// then the process id and a count, in base 32. Its path is the old file's,
// so it lies beside it; it is checked to be free before use.
bool aside_name(FDB *aside) {
  static u32 count = 0;
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const len_str *pid_text = os_info(11);
  char buf[16] = {};
  std::memcpy(buf, pid_text->str.get(), pid_text->len < 15 ? pid_text->len : 15);
  u32 pid = static_cast<u32>(std::strtoul(buf, nullptr, 10));
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[8];
    name[0] = '#';
    u32 p = pid;
    for (int i = 5; i >= 1; --i, p /= 32) name[i] = kDigits[p % 32];
    const u32 c = count++;
    name[6] = kDigits[(c / 32) % 32];
    name[7] = kDigits[c % 32];
    std::memcpy(aside->path.file, name, 8);
    FDB probe = *aside;
    if (!fm_locate(&probe)) return true;
  }
  return false;
}

// Renames through the old file's driver: the source's file onto the
// target's name. 1, or 0 with the statuses in both logical files.
u8 rename_onto(FDB *target, FDB *source, u32 *status, bool free_only = false) {
  LFB *lt = alloc_lfb(target, target->path.scope);
  if (lt == nullptr) return 0;
  LFB *ls = alloc_lfb(source, source->path.scope);
  if (ls == nullptr) {
    free_lfb(lt, 0);
    return 0;
  }
  const fms_fn *fn = lt->pfb->fn.get();
  u8 r;
  if (fn->rename == nullptr) {
    lt->status = ls->status = kFsCopyOnly;
    r = 0;
  } else {
    // Any non-null word asks for a name without a file (the drivers' rename
    // slot).
    static int free_word = 1;
    r = fn->rename(lt, ls, free_only ? &free_word : nullptr);
  }
  *status = 0;
  if (!r) {
    *status = lt->status == kFsCopyOnly || ls->status == kFsCopyOnly ? kFsCopyOnly : lt->status;
    to_fdb(target, lt);
    to_fdb(source, ls);
  }
  free_lfb(ls, 0);
  free_lfb(lt, 0);
  return r;
}

// Gives up on a replace whose old file is kept under the aside name: the
// records are not lost, and the report names where they are.
void report_aside(const FDB *aside) {
  std::snprintf(ut_dbg, sizeof ut_dbg, "fm_replace() - the old file's records are kept as %.8s", aside->path.file);
  os_sys_err(kModule, __LINE__);
}

// The descriptor of another file beside the given one (same path, this
// name), found without its structure lookup.
FDB beside(const FDB *fdb, const char name[8]) {
  FDB d = *fdb;
  d.fi_arb = nullptr;
  d.options = kFoNoDict | kFoSysdirOpt | (fdb->options & kFoScopedTmp);
  std::memcpy(d.path.file, name, 8);
  return d;
}

// The file a whole build fills: '~' and the first 7 characters of the name.
FDB built_of(const FDB *fdb) {
  char name[8];
  name[0] = '~';
  std::memcpy(name + 1, fdb->path.file, 7);
  return beside(fdb, name);
}

// Where a whole build's swap keeps the old file until the new one has its
// name: '%' and 7 base-32 digits of a hash of the whole name, so that the
// next open of the name finds it (and no other name's).
// A swap of a data file and its STRUCT file together keeps the old data
// file under a side name of its own (pair true).
FDB side_of(const FDB *fdb, bool pair = false) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  u64 h = pair ? 1099511628211ULL : 1469598103934665603ULL;
  for (char c : fdb->path.file) h = (h ^ static_cast<u8>(c)) * 1099511628211ULL;
  char name[8];
  name[0] = '%';
  for (int i = 1; i < 8; ++i, h >>= 5) name[i] = kDigits[h % 32];
  return beside(fdb, name);
}

bool located(const FDB &fdb) {
  FDB probe = fdb;
  return fm_locate(&probe) != 0;
}

// The replace of an old file by a new one through the aside file (free).
u8 replace_via(FDB *old_fdb, FDB *new_fdb, FDB &aside);

// The file's build file takes its place: by the swap through its side
// file when it has a file, else by a rename. 1, or 0.
u8 swap_in(FDB *fdb) {
  FDB here = beside(fdb, fdb->path.file);
  FDB built = built_of(fdb);
  u8 r;
  if (!located(here)) {
    u32 status = 0;
    r = rename_onto(&here, &built, &status);
  } else {
    FDB aside = side_of(fdb);
    if (located(aside)) scratch(&aside);
    r = replace_via(&here, &built, aside);
  }
  if (!r) {
    fdb->status = here.status;
    fdb->sub_status = here.sub_status;
  }
  return r;
}

bool settle_one(const FDB *fdb);
u8 finish_pair(FDB *here, FDB &park);

}  // namespace

// A whole build's swap that a stop cut short, found by its side file:
// while the name has no file, the new file (still under the build's name)
// takes it, or the old one when the new one is gone; with a file under the
// name, the swap had ended but for the side file, which goes. True when a
// file has come under the name.
bool fm_settle_pair(const FDB *fdb) {
  const char c = fdb->path.file[0];
  if (fm_own_name(fdb->path.file) || c == ' ' || c == 0) return false;
  FDB park = side_of(fdb, true);
  if (!located(park)) return false;
  FDB here = beside(fdb, fdb->path.file);
  return finish_pair(&here, park) != 0;
}

bool fm_settle_swap(const FDB *fdb) {
  const char c = fdb->path.file[0];
  if (fm_own_name(fdb->path.file) || c == ' ' || c == 0) return false;
  FDB park = side_of(fdb, true);
  if (!located(park)) return settle_one(fdb);
  FDB here = beside(fdb, fdb->path.file);
  return finish_pair(&here, park) != 0;
}

namespace {

// The swap of the file alone: the build file takes the name, or the old
// file from the side file when the build file is gone; a side file beside
// a file under the name goes.
bool settle_one(const FDB *fdb) {
  FDB side = side_of(fdb);
  if (!located(side)) return false;
  FDB here = beside(fdb, fdb->path.file);
  if (located(here)) {
    scratch(&side);
    return false;
  }
  FDB built = built_of(fdb);
  u32 status = 0;
  // Onto a free name only: the process whose swap this is may still be
  // running, and may have put its new file there meanwhile.
  if (located(built) && rename_onto(&here, &built, &status, true)) {
    scratch(&side);
    return true;
  }
  if (rename_onto(&here, &side, &status, true)) return true;
  // Neither took the name: when it has a file now, the swap's own process
  // ended the swap meanwhile (and removes its side file).
  return located(here);
}

// The swap of a data file and its STRUCT file, the new data file parked
// under the pair's side name (park): the STRUCT file's build file takes
// its place, then the parked data file the data file's. 1, or 0 with the
// status in here.
u8 finish_pair(FDB *here, FDB &park) {
  FDB sf;
  fm_struct_fdb(here, &sf);
  FDB st = beside(&sf, sf.path.file);
  settle_one(&st);
  if (located(built_of(&st)) && !swap_in(&st)) {
    here->status = st.status;
    here->sub_status = st.sub_status;
    return 0;
  }
  FDB aside = side_of(here);
  if (located(*here)) {
    if (located(aside)) scratch(&aside);
    return replace_via(here, &park, aside);
  }
  // The old data file is aside already.
  u32 status = 0;
  if (!rename_onto(here, &park, &status, true)) return 0;
  if (located(aside)) scratch(&aside);
  return 1;
}

}  // namespace

namespace {

u8 replace_via(FDB *old_fdb, FDB *new_fdb, FDB &aside) {
  // 1. The old file moves aside: by rename, or by a copy when the driver
  // can only copy.
  u32 status = 0;
  bool renamed = rename_onto(&aside, old_fdb, &status);
  if (!renamed) {
    if (status != kFsCopyOnly) {
      old_fdb->status = aside.status;
      old_fdb->sub_status = aside.sub_status;
      return 0;
    }
    if (!copy_into(&aside, old_fdb)) {
      scratch(&aside);
      return 0;
    }
    if (!scratch(old_fdb)) {
      scratch(&aside);
      return 0;
    }
  }

  // 2. The new file takes the old file's name.
  const FDB saved_old = *old_fdb;
  u8 ok = 0;
  if (renamed) {
    ok = rename_onto(old_fdb, new_fdb, &status);
    if (!ok && status != kFsCopyOnly) {
      // Onto a free name only: an open that found the swap half done may
      // have ended it meanwhile.
      if (!rename_onto(old_fdb, &aside, &status, true)) report_aside(&aside);
      return 0;
    }
  }
  if (!ok) {
    const log_path path = old_fdb->path;
    *old_fdb = *new_fdb;
    old_fdb->path = path;
    ok = copy_into(old_fdb, new_fdb) && scratch(new_fdb);
    if (!ok) {
      // The half-built file goes and the old records come back.
      const u32 st = old_fdb->status != 0 ? old_fdb->status : new_fdb->status;
      const u32 sub = old_fdb->status != 0 ? old_fdb->sub_status : new_fdb->sub_status;
      *old_fdb = saved_old;
      scratch(old_fdb);
      const bool back = renamed ? rename_onto(old_fdb, &aside, &status) != 0
                                : copy_into(old_fdb, &aside) != 0 && scratch(&aside) != 0;
      if (!back) report_aside(&aside);
      old_fdb->status = st;
      old_fdb->sub_status = sub;
      return 0;
    }
  }

  // 3. The new file is in place: the old one goes.
  if (!scratch(&aside)) report_aside(&aside);
  return 1;
}

}  // namespace

}  // namespace velt

using namespace velt;

u8 fm_copy(FDB *to, FDB *from) {
  to->options = (to->options | kFoCreateOpen) & ~(kFoNoActivate | kFoJoin);
  if (to->path.kind == kPathStruct) to->options |= kFoStructFile;
  to->size_hint = from->size_hint;
  to->access = to->share = 0x0F;
  if (!fm__create(to, com->base_scope)) return 0;
  arb *ta = to->fi_arb.get();
  if (!FM_OPEN(from, com->proc_scope, from->options & kFinding, 0x0F, 0x0F)) {
    FM_CLOSE(ta, 0);
    return 0;
  }
  arb *fa = from->fi_arb.get();
  auto close_both = [&] {
    FM_CLOSE(fa, 0);
    FM_CLOSE(ta, 0);
  };
  fa->key_num = 0;
  fa->key_end = nullptr;
  fa->options = kAoFirst;
  if (!fm_start(fa)) {
    from->status = fa->status;
    from->sub_status = fa->sub_status;
    close_both();
    return 0;
  }
  auto *buf = static_cast<u8 *>(fm_zalloc(fa->max_len));
  for (;;) {
    fa->rec = buf;
    fa->options = 0;
    if (!fm_rdnxt(fa)) {
      const u32 status = fa->status;
      u8 r = 1;
      if (status != kFsEof) {
        from->status = status;
        from->sub_status = fa->sub_status;
        r = 0;
      }
      close_both();
      mm_free(buf);
      return r;
    }
    ta->rec = buf;
    ta->rec_len = fa->rec_len;
    ta->options = 0;
    if (!fm_write(ta)) {
      from->status = ta->status;
      from->sub_status = ta->sub_status;
      close_both();
      mm_free(buf);
      return 0;
    }
  }
}

u8 velt::fm_build_aside(FDB *fdb, u32 size_hint, u32 options, bool (*fill)(arb *a, void *ctx), void *ctx) {
  // A swap of this file that a stop cut short ends first: its new file is
  // the build file this build would scratch.
  {
    FDB here = *fdb;
    here.options = options & kFinding;
    fm_settle_swap(&here);
  }
  FDB tmp = *fdb;
  tmp.fi_arb = nullptr;
  tmp.options = options & kFinding;
  tmp.path.file[0] = '~';
  std::memcpy(tmp.path.file + 1, fdb->path.file, 7);
  scratch(&tmp);
  if (!FM_CREATE(&tmp, com->base_scope, size_hint, (options & ~kFoJoin) | kFoCreateOpen, 0x0F, 0x0F)) {
    fdb->status = tmp.status;
    fdb->sub_status = tmp.sub_status;
    return 0;
  }
  arb *a = tmp.fi_arb.get();
  if (tmp.status == kFsExisted) {
    // Still there after the scratch: another build of the file holds it.
    FM_CLOSE(a, 0);
    fdb->status = kFsBusy;
    fdb->sub_status = 0;
    return 0;
  }
  const bool filled = fill(a, ctx);
  fdb->status = a->status;
  fdb->sub_status = a->sub_status;
  FM_CLOSE(a, 0);
  tmp.options = options & kFinding;
  if (!filled) scratch(&tmp);
  return filled ? 1 : 0;
}

u8 velt::fm_build_whole(FDB *fdb, u32 size_hint, u32 options, bool (*fill)(arb *a, void *ctx), void *ctx, FDB *with) {
  FDB tmp = built_of(fdb);
  tmp.options = options & kFinding;
  if (!fm_build_aside(fdb, size_hint, options, fill, ctx)) {
    if (with != nullptr) {
      FDB stale = built_of(with);
      scratch(&stale);
    }
    return 0;
  }
  fdb->options = options & kFinding;
  FDB probe = *fdb;
  if (with != nullptr) {
    // The new data file is parked under the pair's side name first: from
    // then on the next open finishes the swap of both files.
    FDB park = side_of(fdb, true);
    if (located(park)) scratch(&park);
    u32 status = 0;
    if (rename_onto(&park, &tmp, &status)) {
      FDB here = beside(fdb, fdb->path.file);
      const u8 r = finish_pair(&here, park);
      if (!r) {
        fdb->status = here.status;
        fdb->sub_status = here.sub_status;
      }
      return r;
    }
    // A driver that can only copy: the STRUCT file first, then the data.
    if (status != kFsCopyOnly || !swap_in(with)) {
      const FDB &failed = status == kFsCopyOnly ? *with : park;
      fdb->status = failed.status;
      fdb->sub_status = failed.sub_status;
      scratch(&tmp);
      FDB stale = built_of(with);
      scratch(&stale);
      return 0;
    }
  }
  if (fm_locate(&probe)) {
    FDB aside = side_of(fdb);
    if (located(aside)) scratch(&aside);
    if (replace_via(fdb, &tmp, aside)) return 1;
  } else {
    u32 status = 0;
    if (rename_onto(fdb, &tmp, &status)) return 1;
    if (status == kFsCopyOnly) {
      if (copy_into(fdb, &tmp)) {
        scratch(&tmp);
        return 1;
      }
      // No part of a copy stays under the name.
      FDB part = *fdb;
      scratch(&part);
    }
  }
  scratch(&tmp);
  return 0;
}

u8 fm_replace(FDB *old_fdb, FDB *new_fdb, u8 discard) {
  if (discard) {
    LFB *lo = alloc_lfb(old_fdb, old_fdb->path.scope);
    if (lo == nullptr) return 0;
    LFB *ln = alloc_lfb(new_fdb, new_fdb->path.scope);
    if (ln == nullptr) {
      free_lfb(lo, 0);
      return 0;
    }
    free_lfb(ln, 0);
    free_lfb(lo, 0);
    return scratch(new_fdb);
  }

  FDB aside = *old_fdb;
  aside.options = kFoNoDict | kFoSysdirOpt | (old_fdb->options & kFoScopedTmp);
  aside.fi_arb = nullptr;
  if (!aside_name(&aside)) {
    old_fdb->status = kFsExisted;
    return 0;
  }
  // The aside name has no SYSDIR record: the old file's driver serves it.
  fm_stand_in(&aside.path, &old_fdb->path);
  const u8 r = replace_via(old_fdb, new_fdb, aside);
  fm_stand_in(nullptr, nullptr);
  return r;
}
