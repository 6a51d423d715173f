// The writer of a query process's suspend file.
#include "query/pb_susp.h"

#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "query/pb.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_shr.h"

namespace {

using namespace velt;

constexpr const char *kModule = "PB";
constexpr u32 kMsgNoSuspend = 300230;
constexpr u8 kQueryCat = 7;

// The pool level of the holder of the process's category-7 areas.
u32 pending_level(PCB *pcb) {
  PCB *h = pcb->holders[kQueryCat].get();
  if (h == nullptr) h = pcb;
  const mm_pool_rec *p = h->pool.get();
  return p != nullptr ? p->scope : com->level;
}

void put(arb *a, const u8 *rec, u32 len, const char *fail) {
  a->rec = const_cast<u8 *>(rec);
  a->rec_len = static_cast<u16>(len);
  a->options = 0;
  if (!fm_write(a)) checkstat(a->status, fail, kModule, __LINE__);
}

// A region copy of the bytes (records are written from the region).
u8 *region_bytes(const std::vector<u8> &b) {
  auto *p = static_cast<u8 *>(fm_zalloc(static_cast<u32>(b.empty() ? 1 : b.size())));
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  return p;
}

}  // namespace

void pb_susp_fdb(FDB *fdb, const char *ap, const char *ver, const u32 stamp[2], u32 level) {
  char name[8];
  pl_gen_nam(nullptr, stamp, name);
  INIT_FDB(fdb, kClassMemory, kSuspRecMax, 1, nullptr, 0);
  INIT_SRC_PATH(fdb, ap, ver, name, kPathSess);
  fdb->path.scope = level;
}

arb *create_suspend(PCB *pcb) {
  em *m = pcb->module.get();
  FDB fdb;
  pb_susp_fdb(&fdb, pcb->inv.ap, pcb->inv.ver, m->file_stamp, pending_level(pcb));
  const u32 level = fdb.path.scope;
  if (!FM_SCRATCH(&fdb, kFoScopedTmp | kFoNoDict | kFoSysdirOpt) && fdb.status != kFsNoFile)
    checkstat(fdb.status, "can't scratch suspend file", kModule, __LINE__);
  if (!FM_CREATE(&fdb, level, 0, kFoScopedTmp | kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0))
    pi_fi_err(pcb, &fdb, kMsgNoSuspend, 0);
  if (qp_add_pend_point != nullptr) {
    const u32 st = qp_add_pend_point(&fdb.path);
    if (st != 0 && st != kFsDupKey) checkstat(st, "can't write pending", kModule, __LINE__);
  }
  return fdb.fi_arb.get();
}

void suspend(PCB *pcb) {
  using namespace susp_hdr;
  em *m = pcb->module.get();
  const invoc &v = pcb->inv;
  const auto *desc = static_cast<const u8 *>(v.cns_desc.get());
  const u32 count = desc != nullptr ? v.cns_count : 0;
  // The values' total, each entry checked against it before anything is
  // copied.
  u32 total = 0;
  for (u32 i = 0; i < count; ++i) total += get_u16le(desc + i * kCnsDescLen + kCnsDescLength);
  for (u32 i = 0; i < count; ++i) {
    const u8 *d = desc + i * kCnsDescLen;
    if (get_u16le(d + kCnsDescBufOff) + get_u16le(d + kCnsDescLength) > total)
      pi_damaged(pcb, "constraint value past the values' total", i + 1);
  }
  arb *a = create_suspend(pcb);
  std::vector<u8> h(kLen, 0);
  std::memcpy(&h[kAp], v.ap, 3);
  std::memcpy(&h[kName], v.name, 30);
  h[kType] = 5;
  std::memcpy(&h[kStamp], m->mod_stamp, 8);
  std::memcpy(&h[kQryAp], v.query_ap, 3);
  std::memcpy(&h[kQryName], v.query_name, 30);
  h[kQryOpt1] = v.query_byte1;
  h[kQryOpt2] = v.query_byte2;
  put_u32le(&h[kCnsCount], count);
  put_u32le(&h[kCnsTotal], total);
  h[kTag] = m->qry_opt == '1' ? 1 : 0;
  std::memset(&h[kProf], ' ', 30);
  if (pcb->prof && com->user_rec) std::memcpy(&h[kProf], com->user_rec.get() + kUsrProfile, 30);
  put(a, region_bytes(h), kLen, "SUSPEND write failed");
  if (count != 0) {
    std::vector<u8> vals(total, 0);
    for (u32 i = 0; i < count; ++i) {
      const u8 *d = desc + i * kCnsDescLen;
      const u8 *datum = static_cast<const u8 *>(from_off(get_u32le(d + kCnsDescRef)));
      if (datum != nullptr && d[kCnsDescInd] != 0) datum = static_cast<const u8 *>(from_off(get_u32le(datum)));
      if (datum == nullptr) pi_damaged(pcb, "constraint value without its datum", i + 1);
      std::memcpy(&vals[get_u16le(d + kCnsDescBufOff)], datum + get_u16le(d + kCnsDescOff),
                  get_u16le(d + kCnsDescLength));
    }
    put(a, region_bytes(vals), total, "can't write constraint record");
    const auto *map = static_cast<const u8 *>(v.cns_map.get());
    if (map == nullptr) pi_damaged(pcb, "constraint values without their field map", count);
    put(a, map, count * kCnsMapLen, "can't write cdb record");
  }
  const u32 *ira = pcb->ira.get();
  for (u32 i = 0; i < m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    const u32 slot = get_u32le(d + dlf_rec::kIra);
    if (get_u32le(d + dlf_rec::kOff) != 0 || slot == 0 || slot > m->dlf_cnt) continue;
    const u8 *area = static_cast<const u8 *>(from_off(ira[slot]));
    const u8 type = d[dlf_rec::kType];
    if (type == kLocArea || type == kLocCopy || type == kLocCopy2) {
      if (area != nullptr) put(a, area, get_u32le(d + dlf_rec::kSize), "SUSPEND write failed");
    } else if (type == kLocCtl) {
      const u8 *cfi = get_cfi(m, d);
      if (cfi == nullptr) continue;
      auto *path = static_cast<u8 *>(fm_zalloc(sizeof(log_path)));
      std::memcpy(path, cfi + cfi_rec::kFdb, sizeof(log_path));
      const auto *fi = reinterpret_cast<const fi_blk *>(area);
      if ((get_u32le(cfi + offsetof(FDB, options)) & kFoScopedTmp) && fi != nullptr) put_u32le(path, fi->open_scope);
      put(a, path, sizeof(log_path), "SUSPEND write failed");
    }
  }
  if (!FM_CLOSE(a, 0)) checkstat(a->status, "SUSPEND close failed", kModule, __LINE__);
}
