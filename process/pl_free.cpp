// The release of a module: its record images, subfiles, arrays and pool.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/pl_int.h"

namespace velt {
namespace {

constexpr const char *kModule = "PL";
constexpr i32 kEmPurged = 6;
constexpr i32 kEmInUse = 7;

}  // namespace
}  // namespace velt

using namespace velt;

void TRASH_FILE(ref32<arb> *handle) {
  arb *a = handle->get();
  if (a == nullptr) return;
  if (!FM_CLOSE(a, kAoCloseDel)) checkstat(a->status, "bad EM subfile scratch", kModule, __LINE__);
  *handle = nullptr;
}

u8 remove_init_null(em *m) {
  arb *a = m->sub[kEmCfi].get();
  if (a == nullptr) return 1;
  if (!pl_start(a)) {
    checkstat(a->status, "remove_init_null() - Cannot start cfi", kModule, __LINE__);
    return 1;
  }
  while (u8 *rec = fm_rdnxt_fast(a, 0)) {
    for (u32 off : {kCfiInitImg, kCfiNullImg}) {
      if (u32 img = get_u32le(rec + off); img != 0) {
        fm_uncache(static_cast<u8 *>(from_off(img)));
        put_u32le(rec + off, 0);
      }
    }
  }
  return 1;
}

u8 purge_em(em *m, u8 scratch, arb *em_fi) {
  // 1. The paths into the image's items and characteristics, and the
  // record images the module holds.
  pl_detach_images(m);
  remove_init_null(m);
  // 2. The saved module's file.
  if (em_fi != nullptr && !FM_CLOSE(em_fi, scratch ? kAoCloseDel : 0))
    checkstat(em_fi->status, "bad EM file close", kModule, __LINE__);
  ++em_cfi_epoch;
  // 3. Every subfile, in the loader's order, then the arrays and CIMG.
  ref32<arb> *const subs[] = {
      &m->sub[kEmCap],  &m->sub[kEmCfi],  &m->sub[kEmCfld],   &m->sub[kEmClib],  &m->sub[kEmInst],
      &m->sub[kEmCfrm], &m->sub[kEmCchr], &m->sub[kEmCchld],  &m->sub[kEmCitm],  &m->sub[kEmCnst],
      &m->cnv,          &m->sub[kEmKdb],  &m->sub[kEmSdb],    &m->sub[kEmCdlu],  &m->sub[kEmCtok],
      &m->sum_ref,      &m->pk,           &m->sub[kEmQslct],  &m->sub[kEmQsort], &m->scan,
      &m->toc,          &m->trap,         &m->sub[kEmRecurse]};
  for (ref32<arb> *h : subs) TRASH_FILE(h);
  if (m->dlf) {
    mm_free(m->dlf.get());
    m->dlf = nullptr;
  }
  if (m->ira) {
    mm_free(m->ira.get());
    m->ira = nullptr;
  }
  TRASH_FILE(&m->sub[kEmCimg]);
  // 4. The pool and the cache record.
  m->status = kEmPurged;
  if (m->pool) {
    mm_destroy_pool(m->pool.get());
    m->pool = nullptr;
  }
  // The interpreter's decoded forms lay in the pool.
  m->forms = nullptr;
  pl_cache_delete(m);
  return 1;
}

u8 pl_free(em *m, u8 free_hdr) {
  if (m->use_cnt != 0) {
    m->status = kEmInUse;
    return 0;
  }
  purge_em(m, 0, nullptr);
  if (free_hdr) mm_free(m);
  return 1;
}

bool velt::pl_start(arb *a, u8 key_num) {
  a->key_num = key_num;
  a->key_end = nullptr;
  a->options = kAoFirst;
  return fm_start(a) != 0;
}
