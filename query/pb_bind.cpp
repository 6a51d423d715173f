// Binding the selection's data areas and the key and identifier parts.
#include "query/pb_bind.h"

#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "process/pc_rec.h"
#include "query/pb_fqry.h"
#include "query/pb_key.h"

namespace {

// Turns the data location indexes of a selection into region addresses. rloc_qry supplies a table
// with one slot per location entry; pb_bind_areas fills it, taking the query module's address
// where both modules describe the same area and allocating a zeroed one otherwise. Only then can
// pb_bind_parts replace the indexes in the key and identifier parts with addresses from that
// table.
constexpr const char *kModule = "PB_BIND";

// 255 stands for "less", so any nonzero answer means the operands differ and comp_dlf can return
// it at once.
u8 order(u32 a, u32 b) { return a == b ? 0 : a > b ? 1 : 255; }

}  // namespace

u8 comp_dlf(const u8 *a, const u8 *b) {
  using namespace velt::dlf_rec;
  if (u8 r = order(a[kKind], b[kKind])) return r;
  if (int c = std::memcmp(a + kAp, b + kAp, 3)) return c > 0 ? 1 : 255;
  if (u8 r = order(velt::get_u32le(a + kNum), velt::get_u32le(b + kNum))) return r;
  if (u8 r = order(a[kType], b[kType])) return r;
  // Offsets compare as signed, so 0xFFFFFFFC (-4) sorts before 0.
  const i32 oa = static_cast<i32>(velt::get_u32le(a + kOff)), ob = static_cast<i32>(velt::get_u32le(b + kOff));
  return oa == ob ? 0 : oa > ob ? 1 : 255;
}

// Both entry lists must be in comp_dlf order, since the query cursor only moves forward.
bool pb_bind_areas(const u8 *sel, u32 n, const u8 *qry, u32 m, const u32 *qtable, u32 qtable_len, u32 *table,
                   u32 table_len, mm_pool_rec *pool) {
  using namespace velt::dlf_rec;
  u32 cur = 0;  // cursor in the query module's entries
  u32 own = 0;  // address of the last own area
  for (u32 i = 0; i < n; ++i) {
    const u8 *e = sel + i * kLen;
    const u32 idx = velt::get_u32le(e + kIra);
    // Slot 0 is never filled here, so index 0 is refused.
    if (idx == 0 || idx >= table_len) {
      velt::sys_err(kModule, __LINE__, "rloc_qry() - bad data location index %u", idx);
      return false;
    }
    const i32 off = static_cast<i32>(velt::get_u32le(e + kOff));
    if (off != 0) {
      // An entry with an offset lies inside the last area bound: with own at 1000, offset 8 gives
      // 1008. Before any area is bound it gets 0.
      table[idx] = own == 0 ? 0 : own + static_cast<u32>(off);
      continue;
    }
    while (cur < m && comp_dlf(qry + cur * kLen, e) == 255) ++cur;
    if (cur < m && comp_dlf(qry + cur * kLen, e) == 0) {
      const u32 qidx = velt::get_u32le(qry + cur * kLen + kIra);
      if (qidx >= qtable_len) {
        velt::sys_err(kModule, __LINE__, "rloc_qry() - bad query data location index %u", qidx);
        return false;
      }
      own = qtable[qidx];
    } else {
      const u32 size = velt::get_u32le(e + kSize);
      // An empty area still takes one byte, so it has an address.
      void *area = MM_ALLOC(pool, size == 0 ? 1 : size);
      std::memset(area, 0, size == 0 ? 1 : size);
      own = velt::to_off(area);
    }
    table[idx] = own;
  }
  return true;
}

bool pb_bind_parts(FQRY *q, const u32 *table, u32 table_len) {
  auto bind = [&](u32 *data) {
    if (*data >= table_len) {
      velt::sys_err(kModule, __LINE__, "rloc_qry() - bad key part location %u", *data);
      // The index is overwritten by its address, so a part must be bound just once.
      return false;
    }
    *data = table[*data];
    return true;
  };
  for (u32 i = 0; i < q->n_parts; ++i)
    if (!bind(&q->parts.get()[i].data)) return false;
  auto *ids = reinterpret_cast<pb_id_part *>(q->id_parts.get());
  for (u32 i = 0; i < q->n_id_parts; ++i)
    if (!bind(&ids[i].data)) return false;
  return true;
}

bool rloc_qry(FQRY *q) {
  em *m = q->slct.module.get();
  const em *qm = q->qry.module.get();
  if (m == nullptr || qm == nullptr) {
    velt::sys_err(kModule, __LINE__, "rloc_qry() - no %s module", m == nullptr ? "selection" : "query");
    return true;
  }
  // Indexes start at 1, hence the extra slot.
  const u32 n = m->dlf_cnt + 1;
  if (!q->slct.ira) {
    auto *table = static_cast<u32 *>(MM_ALLOC(q->pool.get(), n * sizeof(u32)));
    std::memset(table, 0, n * sizeof(u32));
    q->slct.ira = table;
  }
  m->ira = q->slct.ira;
  u32 *table = q->slct.ira.get();
  if (pb_bind_areas(m->dlf.get(), m->dlf_cnt, qm->dlf.get(), qm->dlf_cnt, q->qry.ira.get(), qm->dlf_cnt + 1, table, n,
                    q->pool.get()))
    pb_bind_parts(q, table, n);
  return true;
}
