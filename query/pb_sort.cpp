// Laying out a query's sort key.
#include "query/pb_sort.h"

#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "process/pc_rec.h"
#include "query/pb_fqry.h"
#include "query/pb_key.h"
#include "types/date.h"
#include "types/delem.h"

namespace {

constexpr const char *kModule = "PB_SORT";

}  // namespace

void INIT_SORT_ELEM_FDB(FDB *fdb) {
  INIT_FDB(fdb, kClassMemory, pb_se::kLen, 0, nullptr, 0);
  fdb->org = kOrgSequential;
  INIT_TMP_PATH(fdb, "PB", "00", "SE      ", 0);
}

bool pb_sort_groups_fit(const FQRY *q, u32 groups) {
  if (groups <= kPbMaxGroups) return true;
  char text[256];
  len_str out{sizeof text - 1, 0, text};
  const u32 n = la_xlate(kPbMsgTooManySorts, &out, nullptr);
  const u32 len = n < sizeof text - 1 ? n : sizeof text - 1;
  velt::sys_err(kModule, __LINE__, "%.*s: %.3s %.30s (%u)", static_cast<int>(len), text,
                reinterpret_cast<const char *>(q->qry.inv.ap), reinterpret_cast<const char *>(q->qry.inv.name), groups);
  return false;
}

bool pb_lay_key(FQRY *q, const u8 *elems, u32 n, u32 groups) {
  if (!pb_sort_groups_fit(q, groups)) return false;
  mm_pool_rec *pool = q->pool.get();
  auto *parts = static_cast<pb_kpart *>(MM_ALLOC(pool, sizeof(pb_kpart) * (n == 0 ? 1 : n)));
  std::memset(parts, 0, sizeof(pb_kpart) * (n == 0 ? 1 : n));
  u32 key_len = 0;
  for (u32 i = 0; i < n; ++i) {
    const u8 *se = elems + i * pb_se::kLen;
    const auto *e = reinterpret_cast<const DELEM *>(se + pb_se::kCelem);
    pb_kpart &kp = parts[i];
    kp.group = se[pb_se::kGroup];
    kp.order = static_cast<char>(se[pb_se::kOrder]);
    kp.data = velt::get_u32le(se + pb_se::kCelem + velt::celem_rec::kIra);
    if (kp.group == 0) {
      kp.type = kPbKeyCount;
      kp.len = 4;
    } else if (!pb_part_form(e->elem_type, e->elem_len, &kp.type, &kp.len)) {
      velt::sys_err(kModule, __LINE__, "cmpl_sort() - unexpected case switch");
      return false;
    }
    kp.digits = e->hi_digits;
    kp.decimals = e->lo_digits;
    kp.sign = e->signed_flag == '1' ? 1 : 0;
    kp.off = key_len;
    key_len += kp.len;
    if (kp.type == kPbKeyDate) {
      auto *d = static_cast<pb_date_ctl *>(MM_ALLOC(pool, sizeof(pb_date_ctl)));
      std::memset(d, 0, sizeof *d);
      std::memcpy(d->msk, e->elem_msk, sizeof d->msk);
      date_blk b{};
      b.msk = d->msk;
      b.msk_len = sizeof d->msk;
      b.hi = e->hi_digits;
      b.lo = e->lo_digits;
      b.type = e->elem_type;
      b.ampm = 1;
      if (cv_cmpl_date_msk(&b) == 0 && e->elem_type != 15) {
        velt::sys_err(kModule, __LINE__, "can't compile date mask");
        return false;
      }
      d->len = e->elem_len;
      d->hi = e->hi_digits;
      d->lo = e->lo_digits;
      d->type = e->elem_type;
      kp.date = d;
    }
  }
  auto *groups_tbl = static_cast<u8 *>(MM_ALLOC(pool, key_len == 0 ? 1 : key_len));
  for (u32 i = 0; i < n; ++i) std::memset(groups_tbl + parts[i].off, parts[i].group, parts[i].len);
  q->parts = parts;
  q->n_parts = n;
  q->key_len = key_len;
  q->groups = groups_tbl;
  q->n_groups = static_cast<u8>(groups);
  return true;
}
