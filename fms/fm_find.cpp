// The listing of a session's open temporary files: one file descriptor per
// open scoped temporary file, written into a file of the caller's, so that
// a suspended session can reopen them.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"

namespace velt {
namespace {

constexpr const char *kModule = "FMREC";

// The descriptor's fixed answers: no size hint, read access, full sharing,
// and the options a reopen of a kept temporary file takes.
constexpr u8 kTmpAccess = 1;
constexpr u8 kTmpShare = 0x0F;
constexpr u32 kTmpOptions = 0x00000881;

// An open temporary file of the session's own application data: open with
// a scope, a data path, an application, and a database that is blank or
// starts with a letter.
bool listed(const LFN *lfn) {
  const PFB *pfb = lfn->pfb.get();
  const log_path &p = lfn->path;
  if (pfb == nullptr || !pfb->open || pfb->scope == 0) return false;
  if (p.kind != kPathData || p.app[0] == ' ') return false;
  return ut_is_all(p.db, ' ', sizeof p.db) || p.db[0] != ' ';
}

void fill(FDB *out, const LFN *lfn) {
  const PFB *pfb = lfn->pfb.get();
  std::memset(out, 0, sizeof *out);
  out->path = lfn->path;
  out->kdb = pfb->kdb;
  out->key_cnt = static_cast<u8>(pfb->key_cnt);
  out->rec_len = pfb->rec_len;
  out->var_len = pfb->var_len;
  out->attr = pfb->attr;
  out->fi_class = pfb->fi_class;
  out->org = pfb->org;
  std::memcpy(out->struct_date, pfb->struct_date, sizeof out->struct_date);
  out->size_hint = 0;
  out->access = kTmpAccess;
  out->share = kTmpShare;
  out->options = kTmpOptions;
}

u8 write_fdb(arb *a, FDB *fdb, u16 options) {
  a->rec = reinterpret_cast<u8 *>(fdb);
  a->rec_len = sizeof(FDB);
  a->key = len_str{};
  a->key_end = nullptr;
  a->key_num = 0;
  a->options = options;
  const u8 r = fm_write(a);
  a->rec_len = 0;
  return r;
}

// Writes the descriptor, replacing one of the same key already there.
void put_fdb(arb *a, FDB *fdb, FDB *old) {
  if (write_fdb(a, fdb, 0)) return;
  if (a->status != kFsDupKey) {
    sys_err(kModule, __LINE__, "can't write tmp fdb");
    return;
  }
  std::memcpy(old, fdb, sizeof *old);
  a->rec = reinterpret_cast<u8 *>(old);
  a->options = kAoEqual | kAoHold;
  if (!fm_read(a)) {
    sys_err(kModule, __LINE__, "can't find tmp fdb");
    return;
  }
  a->options = 0;
  if (!fm_del(a)) {
    sys_err(kModule, __LINE__, "can't delete tmp fdb");
    return;
  }
  if (!write_fdb(a, fdb, 0)) sys_err(kModule, __LINE__, "can't replace tmp fdb");
}

}  // namespace
}  // namespace velt

using namespace velt;

void fm_find_fis(arb *a) {
  arb *seq = fm_lfn_arb != nullptr ? FM_ATTACH(fm_lfn_arb, fm_fad, com->mark_scope) : nullptr;
  if (seq == nullptr) {
    sys_err(kModule, __LINE__, "can't attach lfn");
    return;
  }
  u8 *const rec = a->rec.get();
  const u16 max_len = a->max_len;
  auto *fdb = static_cast<FDB *>(fm_zalloc(2 * sizeof(FDB)));
  seq->rec = reinterpret_cast<u8 *>(fdb);  // the start's key buffer; the reads below are fast
  seq->key_num = 0;
  seq->key_end = nullptr;
  seq->options = kAoFirst;
  if (fm_start(seq)) {
    for (;;) {
      seq->options = kAoFast;
      if (!fm_rdnxt(seq)) break;
      const auto *lfn = reinterpret_cast<const LFN *>(seq->rec.get());
      if (!listed(lfn)) continue;
      fill(&fdb[0], lfn);
      put_fdb(a, &fdb[0], &fdb[1]);
    }
  }
  fm_detach(seq);
  mm_free(fdb);
  a->rec = rec;
  a->max_len = max_len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  fm_start(a);
}
