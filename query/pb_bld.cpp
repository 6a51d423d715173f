// The query build's specification copies: the QPARM, QSORT and QSLCT
// records a built query was made from, and the test whether the query's
// specification still equals them.
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "process/pc_rec.h"
#include "query/pb_drv.h"
#include "query/pb_parse.h"
#include "query/pb_qfi.h"

namespace {

using namespace velt;

constexpr const char *kModule = "PB";

bool start_first(arb *a) {
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  return fm_start(a) != 0;
}

// The records of a restricted path from its first, in key order, copied
// into an array of n records of len bytes from the pool (null for none).
u8 *copy_all(arb *a, u16 len, mm_pool_rec *pool, u32 *n, const char *start_fail) {
  *n = 0;
  if (!start_first(a)) {
    if (a->status != kFsEof && a->status != kFsNotFound) checkstat(a->status, start_fail, kModule, __LINE__);
    return nullptr;
  }
  u32 count = 0;
  while (fm_rdnxt_fast(a, 0) != nullptr) ++count;
  if (count == 0 || !start_first(a)) return nullptr;
  auto *out = static_cast<u8 *>(MM_ALLOC(pool, count * len));
  u32 i = 0;
  while (i < count) {
    const u8 *r = fm_rdnxt_fast(a, 0);
    if (r == nullptr) break;
    std::memcpy(out + i * len, r, len);
    ++i;
  }
  *n = i;
  return out;
}

// Whether the path's records from its first are the n copies, and no more.
bool same_records(arb *a, const u8 *copies, u32 n, u16 len) {
  if (!start_first(a)) return n == 0;
  for (u32 i = 0; i < n; ++i) {
    const u8 *r = fm_rdnxt_fast(a, 0);
    if (r == nullptr || std::memcmp(r, copies + i * len, len) != 0) return false;
  }
  return fm_rdnxt_fast(a, 0) == nullptr;
}

void close_qfi(arb *a, const char *fail) {
  if (a != nullptr && !FM_CLOSE(a, 0)) checkstat(a->status, fail, kModule, __LINE__);
}

}  // namespace

void copy_specs(FQRY *q, const pb_qfi_blk *files) {
  arb *parm = files->qparm;
  if (!start_first(parm)) {
    checkstat(parm->status, "can't start qparm file", kModule, __LINE__);
    return;
  }
  const u8 *p = fm_rdnxt_fast(parm, 0);
  if (p == nullptr) {
    checkstat(parm->status, "can't read qparm", kModule, __LINE__);
    return;
  }
  std::memcpy(q->qparm, p, qparm_rec::kLen);
  u32 n = 0;
  q->qsorts = copy_all(files->qsort, qsort_rec::kLen, q->pool.get(), &n, "can't start qsort");
  q->n_qsorts = n;
  q->qslcts = copy_all(files->qslct, qslct_rec::kLen, q->pool.get(), &n, "can't start qslct");
  q->n_qslcts = n;
}

bool pb_compatible(FQRY *q, const fscb *rst) {
  const rst_query &r = rst->query;
  arb *parm = open_qfi(r.word, com->level, "QPARM   ", r.app, r.proc);
  arb *slct = open_qfi(r.word, com->level, "QSLCT   ", r.app, r.proc);
  arb *sort = open_qfi(r.word, com->level, "QSORT   ", r.app, r.proc);
  bool same = parm != nullptr && slct != nullptr && sort != nullptr;
  if (same) {
    const u8 *p = start_first(parm) ? fm_rdnxt_fast(parm, 0) : nullptr;
    if (p == nullptr) {
      checkstat(parm->status, "can't read QPARM", kModule, __LINE__);
      same = false;
    } else {
      same = std::memcmp(p, q->qparm, qparm_rec::kLen) == 0 &&
             same_records(slct, q->qslcts.get(), q->n_qslcts, qslct_rec::kLen) &&
             same_records(sort, q->qsorts.get(), q->n_qsorts, qsort_rec::kLen);
    }
  }
  close_qfi(parm, "can't close qparm");
  close_qfi(slct, "can't close qslct");
  close_qfi(sort, "can't close qsort");
  return same;
}
