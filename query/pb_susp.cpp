// The writer of a query process's suspend file.
#include "query/pb_susp.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "query/pb.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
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

namespace {

// The suspend file's next record into buf (kSuspRecMax); its length, or -1
// at the end or on a failure.
int next_rec(arb *a, u8 *buf) {
  a->rec = buf;
  a->max_len = kSuspRecMax;
  a->options = 0;
  if (!fm_rdnxt(a)) return -1;
  return a->rec_len;
}

void log_cause(const fscb *rst, const char *what) {
  int n = 30;
  while (n > 0 && rst->query.proc[n - 1] == ' ') --n;
  std::snprintf(ut_dbg, sizeof ut_dbg, "query %.3s %.*s: %s", rst->query.app, n, rst->query.proc, what);
  la_sys_err(ut_dbg, 0);
}

// The outcome of one reading: read, no file, a file that does not fit, a
// file of the query process that does not open.
enum class got { ok, none, unfit, failed };

// A slot reference of a file area's own compiled record pointed at the
// same slot of the query's table: the module's relocated reference names a
// slot of the module's table, an unrelocated one its index.
void own_slot(u8 *field, const em *m, u32 *ira) {
  const u32 v = get_u32le(field);
  if (v == 0) return;
  const u32 *old = m->ira.get();
  const u32 i = m->relocated && old != nullptr ? static_cast<u32>(static_cast<const u32 *>(from_off(v)) - old) : v;
  put_u32le(field, i >= 1 && i <= m->dlf_cnt ? to_off(&ira[i]) : 0);
}

// The value of the table slot a compiled file record refers to.
u8 *slot_area(const u8 *cfi, u32 at) {
  const u32 ref = get_u32le(cfi + at);
  return ref != 0 ? static_cast<u8 *>(from_off(*static_cast<const u32 *>(from_off(ref)))) : nullptr;
}

// A file's path completed for the query process: the design application
// and version for a file of the design application, the current database
// for any other file but a session temporary one.
void complete_path(PCB *p, FDB *fdb) {
  log_path &path = fdb->path;
  const u8 *pdf5 = pcb_pdf(p, pdf::PDF5, pdf::kPdfDesignVersion + 2);
  if (std::memcmp(path.app, "0AD", 3) == 0) {
    if (pdf5 != nullptr) {
      std::memcpy(path.src_app, pdf5 + pdf::kPdfDesignApplication, 3);
      std::memcpy(path.src_ver, pdf5 + pdf::kPdfDesignVersion, 2);
    }
  } else if (!(fdb->options & kFoScopedTmp) && fdb->fi_class != kClassMemory) {
    std::memcpy(path.db, pdf5 != nullptr ? reinterpret_cast<const char *>(pdf5 + pdf::kPdfProcessDatabase) : com->db_id,
                3);
  } else {
    std::memset(path.db, ' ', 3);
  }
}

bool is_file(const u8 *cfi, const char *ap, const char *name) {
  return std::memcmp(cfi + cfi_rec::kAp, ap, 3) == 0 && std::memcmp(cfi + cfi_rec::kFile, name, 8) == 0;
}

// The query process's files marked to be opened, opened at their areas'
// level, each with its record buffer; a path of the query on the
// identifier file and on the primary file; the primary file's area. False
// when a path cannot be attached.
bool open_files(FQRY *q) {
  PCB *p = &q->qry;
  em *m = p->module.get();
  const u32 *ira = p->ira.get();
  const bool id_file = !ut_is_all(reinterpret_cast<const u8 *>(m->fi2_ap), ' ', 3);
  for (u32 i = 0; i < m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    const u32 slot = get_u32le(d + dlf_rec::kIra);
    if (d[dlf_rec::kType] != kLocCtl || get_u32le(d + dlf_rec::kOff) != 0 || slot == 0 || slot > m->dlf_cnt) continue;
    auto *fi = static_cast<fi_blk *>(from_off(ira[slot]));
    u8 *cfi = fi != nullptr ? fi->cfi.get() : nullptr;
    if (cfi == nullptr) continue;
    auto *fdb = reinterpret_cast<FDB *>(cfi + cfi_rec::kFdb);
    if (fdb->fi_class == 0) continue;
    if (fi->open_mode != 0) {
      complete_path(p, fdb);
      // Each file is opened on a master of its own, which pb_unload
      // closes: the join a run of the module left in the options of its
      // compiled record would keep the file open past the close, and
      // tie it to the query's paths on it.
      fdb->fi_arb = nullptr;
      fdb->options &= ~(kFoJoin | kFoNoActivate);
      fi->open_mode = 0;
      // A file that does not open is logged and stays closed: the build
      // fails without the primary or identifier file it reads.
      if (!fm__open(fdb, fi->open_scope)) {
        fdb->fi_arb = nullptr;
        std::snprintf(ut_dbg, sizeof ut_dbg, "file %.3s %.8s of the query process does not open: %u",
                      reinterpret_cast<const char *>(cfi + cfi_rec::kAp),
                      reinterpret_cast<const char *>(cfi + cfi_rec::kFile), fdb->status);
        la_sys_err(ut_dbg, 0);
        continue;
      }
      fi->fi_arb = fdb->fi_arb;
    }
    arb *a = fi->fi_arb.get();
    if (a == nullptr) continue;
    u8 *rec = slot_area(cfi, cfi_rec::kRecIra);
    a->rec = rec;
    if (id_file && is_file(cfi, m->fi2_ap, m->fi2_file) && !q->id_arb) {
      q->id_arb = FM_ATTACH(a, fm_fad, q->level);
      if (!q->id_arb) return false;
      q->id_arb->rec = rec;
    }
    if (is_file(cfi, m->pcf_ap, m->pcf_file)) p->pcf_blk = fi;
  }
  auto *pfi = static_cast<fi_blk *>(p->pcf_blk.get());
  if (pfi != nullptr && pfi->fi_arb && !p->pcf_arb) {
    p->pcf_arb = FM_ATTACH(pfi->fi_arb.get(), fm_fad, q->level);
    if (!p->pcf_arb) return false;
    p->pcf_arb->rec = pfi->fi_arb->rec;
  }
  if (!id_file) q->id_arb = p->pcf_arb;
  return true;
}

got read_once(FQRY *q, const fscb *rst, const u8 *dproc, pcf_scb_cns **cns, pcf_scb_qry **qry) {
  using namespace susp_hdr;
  const rst_query &r = rst->query;
  mm_pool_rec *pool = q->pool.get();
  u32 stamp[2] = {get_u32le(dproc + dproc::kFileStamp), get_u32le(dproc + dproc::kFileStamp + 4)};
  FDB f;
  pb_susp_fdb(&f, r.app, r.ver, stamp, r.word);
  if (!FM_OPEN(&f, com->level, kFoScopedTmp | kFoNoDict | kFoSysdirOpt, 0x0F, 0)) return got::none;
  arb *a = f.fi_arb.get();
  if (qp_take_pend_point != nullptr) (void)qp_take_pend_point(&f.path);
  auto drop = [&](got g) {
    if (!FM_CLOSE(a, kAoKeepId | kAoCloseDel)) checkstat(a->status, "can't scratch SUSPEND file", kModule, __LINE__);
    return g;
  };
  u8 *buf = static_cast<u8 *>(MM_ALLOC(pool, kSuspRecMax));
  a->key_num = 0;
  a->key_end = nullptr;
  a->rec = buf;
  a->options = kAoFirst;
  if (!fm_start(a) || next_rec(a, buf) != kLen) return drop(got::unfit);
  u8 head[kLen];
  std::memcpy(head, buf, kLen);
  PCB *p = &q->qry;
  p->inv.type = 5;
  std::memcpy(p->inv.ap, head + kAp, 3);
  std::memcpy(p->inv.name, head + kName, 30);
  std::memcpy(p->inv.ver, r.ver, 2);
  if (std::memcmp(head + kQryAp, "   ", 3) != 0) {
    auto *b = static_cast<pcf_scb_qry *>(MM_ALLOC(pool, sizeof(pcf_scb_qry)));
    std::memset(static_cast<void *>(b), 0, sizeof *b);
    b->h.type = kPcfScbQuery;
    b->scope = q->level;
    std::memcpy(b->ap, head + kQryAp, 3);
    std::memcpy(b->ver, "00", 2);
    std::memcpy(b->name, head + kQryName, 30);
    b->byte1 = head[kQryOpt1];
    b->byte2 = head[kQryOpt2];
    *qry = b;
  }
  const u32 count = get_u32le(head + kCnsCount);
  const u32 total = get_u32le(head + kCnsTotal);
  if (count != 0) {
    if (total > kSuspRecMax || count * kCnsMapLen > kSuspRecMax) return drop(got::unfit);
    auto *b = static_cast<pcf_scb_cns *>(MM_ALLOC(pool, sizeof(pcf_scb_cns)));
    std::memset(static_cast<void *>(b), 0, sizeof *b);
    b->h.type = kPcfScbCns;
    auto *vals = static_cast<char *>(MM_ALLOC(pool, total == 0 ? 1 : total));
    if (next_rec(a, buf) != static_cast<int>(total)) return drop(got::unfit);
    std::memcpy(vals, buf, total);
    auto *map = static_cast<u8 *>(MM_ALLOC(pool, count * kCnsMapLen));
    if (next_rec(a, buf) != static_cast<int>(count * kCnsMapLen)) return drop(got::unfit);
    std::memcpy(map, buf, count * kCnsMapLen);
    b->vals.len = static_cast<u16>(total);
    b->vals.str = vals;
    b->count = static_cast<u16>(count);
    b->map = map;
    *cns = b;
  }
  q->tag_mode = head[kTag];
  if (!pl_get(p, 0)) return drop(got::none);
  em *m = p->module.get();
  if (std::memcmp(head + kStamp, m->mod_stamp, 8) != 0) {
    pl_release(m);
    p->module = nullptr;
    return drop(got::unfit);
  }
  // The data-area table.
  auto *ira = static_cast<u32 *>(MM_ALLOC(pool, (m->dlf_cnt + 1) * sizeof(u32)));
  std::memset(ira, 0, (m->dlf_cnt + 1) * sizeof(u32));
  u8 *last = nullptr;
  for (u32 i = 0; i < m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    const u32 slot = get_u32le(d + dlf_rec::kIra);
    if (slot == 0 || slot > m->dlf_cnt) continue;
    if (get_u32le(d + dlf_rec::kOff) != 0) {
      if (last != nullptr) ira[slot] = to_off(last + get_u32le(d + dlf_rec::kOff));
      continue;
    }
    const u32 size = get_u32le(d + dlf_rec::kSize);
    auto *area = static_cast<u8 *>(MM_ALLOC(pool, size == 0 ? 1 : size));
    std::memset(area, 0, size);
    switch (d[dlf_rec::kType]) {
      case kLocArea:
      case kLocCopy:
      case kLocCopy2:
        if (next_rec(a, buf) != static_cast<int>(size)) {
          pl_release(m);
          p->module = nullptr;
          return drop(got::unfit);
        }
        std::memcpy(area, buf, size);
        break;
      case kLocCtl: {
        const u8 *shared = get_cfi(m, d);
        if (shared == nullptr || size < sizeof(fi_blk) || next_rec(a, buf) != static_cast<int>(sizeof(log_path))) {
          pl_release(m);
          p->module = nullptr;
          return drop(got::unfit);
        }
        // The file's own copy of its compiled record, its path from the file.
        auto *own = static_cast<u8 *>(MM_ALLOC(pool, cfi_rec::kLen));
        std::memcpy(own, shared, cfi_rec::kLen);
        std::memcpy(own, buf, sizeof(log_path));
        // Its areas are those of the query's table.
        own_slot(own + cfi_rec::kCtlIra, m, ira);
        own_slot(own + cfi_rec::kRecIra, m, ira);
        auto *fi = reinterpret_cast<fi_blk *>(area);
        fi->cfi = own;
        fi->open_mode = 1;
        fi->open_scope = q->level;
        fi->own_scope = q->level;
        break;
      }
      default:
        break;
    }
    ira[slot] = to_off(area);
    last = area;
  }
  (void)drop(got::ok);
  // The module keeps its own table (it frees it with itself): it takes
  // the query's values, and the query's control block owns it.
  p->ira = ira;
  if (m->ira) std::memcpy(m->ira.get(), ira, (m->dlf_cnt + 1) * sizeof(u32));
  m->pcb = p;
  if (!open_files(q)) {
    pb_unload(q);
    return got::failed;
  }
  char prof[30];
  std::memcpy(prof, head + kProf, 30);
  pi_attach_dprof(p, prof, com->db_id);
  return got::ok;
}

}  // namespace

namespace {

void invoke(const rst_query &q, PCB *parent) {
  pi_fill_invoc();
  auto *v = static_cast<invoc *>(fm_zalloc(sizeof(invoc)));
  *v = pi_invoc;
  std::memcpy(v->ap, q.app, 3);
  std::memcpy(v->ver, q.ver, 2);
  std::memcpy(v->name, q.proc, 30);
  v->type = 5;
  v->kind = 0;
  v->auto_mode = 1;
  v->parent = parent;
  pi_exec(v);
  mm_free(v);
}

// Whether the suspend file of the path is pending: its pending-query
// record (looked at, left in place); without the pending-query file, the
// file itself.
bool pending(FDB *f) {
  if (qp_take_pend_point != nullptr) {
    if (!qp_take_pend_point(&f->path)) return false;
    if (qp_add_pend_point != nullptr) (void)qp_add_pend_point(&f->path);
    return true;
  }
  if (!FM_OPEN(f, com->level, kFoScopedTmp | kFoNoDict | kFoSysdirOpt, 0x0F, 0)) return false;
  FM_CLOSE(f->fi_arb.get(), 0);
  return true;
}

}  // namespace

void invoke_setup(const fscb *rst, PCB *parent) { invoke(rst->query, parent); }

void pb_auto_setup(PCB *pcb, fm_att_req *req) {
  for (const SCB *e = req != nullptr ? req->scb.get() : nullptr; e != nullptr; e = e->next.get()) {
    if (e->type != kScbQuery) continue;
    const rst_query &q = e->query;
    if (find_fqry(q.app, q.proc, q.word) != nullptr && q.opts[2] != 2) return;
    const u8 *dp = pb_get_dproc(q.app, q.ver, 5, q.proc, nullptr);
    if (dp == nullptr) return;
    const u32 stamp[2] = {get_u32le(dp + dproc::kFileStamp), get_u32le(dp + dproc::kFileStamp + 4)};
    FDB f;
    pb_susp_fdb(&f, q.app, q.ver, stamp, q.word);
    if (!pending(&f)) {
      invoke(q, pcb);
      FDB again;
      pb_susp_fdb(&again, q.app, q.ver, stamp, q.word);
      if (!pending(&again)) return;
    }
  }
}

bool read_suspend(FQRY *q, const fscb *rst, pcf_scb_cns **cns, pcf_scb_qry **qry) {
  *cns = nullptr;
  *qry = nullptr;
  PCB *p = &q->qry;
  std::memset(static_cast<void *>(p), 0, sizeof *p);
  for (auto &h : p->holders) h = p;
  p->pool = q->pool;
  // The module is found in the cache and its file by the run's language.
  std::memcpy(p->language, com->lang, 3);
  const rst_query &r = rst->query;
  const u8 *dp = pb_get_dproc(r.app, r.ver, 5, r.proc, nullptr);
  if (dp == nullptr) {
    log_cause(rst, "no query process");
    return false;
  }
  u8 dproc[velt::dproc::kLen];
  std::memcpy(dproc, dp, sizeof dproc);
  q->level = r.word;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const got g = read_once(q, rst, dproc, cns, qry);
    if (g == got::ok) return true;
    if (g == got::failed) {
      log_cause(rst, "a file of the query process does not open");
      return false;
    }
    if (g == got::unfit) log_cause(rst, "the suspend file does not fit the query process");
    if (attempt == 0) invoke_setup(rst, nullptr);
  }
  log_cause(rst, "no suspend file");
  return false;
}

void pb_unload(FQRY *q) {
  PCB *p = &q->qry;
  const bool shared = q->id_arb && q->id_arb == p->pcf_arb;
  if (q->id_arb && !shared && !fm_detach(q->id_arb.get()))
    checkstat(q->id_arb->status, "can't close pcf", kModule, __LINE__);
  q->id_arb = nullptr;
  if (p->pcf_arb && !fm_detach(p->pcf_arb.get())) checkstat(p->pcf_arb->status, "can't detach pcf", kModule, __LINE__);
  p->pcf_arb = nullptr;
  p->pcf_blk = nullptr;
  em *m = p->module.get();
  const u32 *ira = p->ira.get();
  if (m != nullptr && ira != nullptr) {
    for (u32 i = 0; i < m->dlf_cnt; ++i) {
      const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
      const u32 slot = get_u32le(d + dlf_rec::kIra);
      if (d[dlf_rec::kType] != kLocCtl || get_u32le(d + dlf_rec::kOff) != 0 || slot == 0 || slot > m->dlf_cnt) continue;
      auto *fi = static_cast<fi_blk *>(from_off(ira[slot]));
      if (fi == nullptr || !fi->fi_arb) continue;
      if (!FM_CLOSE(fi->fi_arb.get(), 0)) checkstat(fi->fi_arb->status, "can't close query file", kModule, __LINE__);
      fi->fi_arb = nullptr;
    }
  }
  if (m != nullptr) {
    if (m->pcb.get() == p) m->pcb = nullptr;
    pl_release(m);
    p->module = nullptr;
  }
}
