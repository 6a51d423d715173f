// The module cache: look-up with verification against the design, entry
// with eviction, discard, and the invocation's release.
//
// A module another invocation runs is never purged: a rejected or damaged
// one leaves the cache (status 6) and is freed at its last release.
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/pl_int.h"
#include "types/cnv.h"
#include "types/delem.h"

namespace velt {
namespace {

constexpr const char *kModule = "PL";
constexpr i32 kEmResave = 1;
constexpr i32 kEmPurged = 6;
constexpr i32 kEmInUse = 7;
constexpr i32 kEmResident = 8;
constexpr u32 kCacheMax = 15;
constexpr u16 kDesignMax = 600;

// One trace line: the process's 30-character name, then the text's own
// argument, when the trace is open.
void trace(const em *m, const char *what, const char *arg = nullptr, int arg_len = 0) {
  if (pl_vfy_fp == nullptr) return;
  if (arg != nullptr)
    std::fprintf(pl_vfy_fp, what, 30, m->name, arg_len, arg);
  else
    std::fprintf(pl_vfy_fp, what, 30, m->name);
  std::fflush(pl_vfy_fp);
}

// A rejected module: purged (with its EM file when one is open), or, while
// another invocation runs it, out of the cache to be freed at its release.
u8 reject(em *m, arb *em_fi) {
  if (m->use_cnt != 0 && em_fi == nullptr) {
    pl_cache_delete(m);
    m->status = kEmPurged;
    return 0;
  }
  purge_em(m, em_fi != nullptr ? 1 : 0, em_fi);
  return 0;
}

// Walks the module's records of one application in a subfile and checks
// each against its design record: true when none changed.
struct dep_check {
  em_sub sub;
  u8 key_num;
  void (*init)(FDB *, KDB *, SDB *, const char *, const char *);
  const char *no_file;  // trace without the design file
  const char *changed;  // trace of a changed design record
  const char *attach_fail;
  const char *rdnxt_fail;
  const char *detach_fail;
  // Fills the design record's key from the module's record; the length of
  // the name the trace shows and its offset.
  void (*key)(const u8 *rec, u8 *design);
  u32 name_off;
  int name_len;
  u16 design_len;
  u32 design_stamp;
  u32 rec_stamp;
};

void cfi_key(const u8 *rec, u8 *d) { std::memcpy(d + dfile::kName, rec + cfi_rec::kFile, 8); }
void cfld_key(const u8 *rec, u8 *d) { std::memcpy(d + offsetof(DELEM, elem_name), rec + cfld_rec::kName, 22); }
void clib_key(const u8 *rec, u8 *d) {
  d[dproc::kType] = 6;
  std::memcpy(d + dproc::kName, rec + clib_rec::kName, 30);
}

static_assert(cat_rec_len("ELEMENT") <= kDesignMax && dproc::kLen <= kDesignMax && dfile::kLen <= kDesignMax);

const dep_check kChecks[] = {
    {kEmCfi, 0, INIT_DFI_FDB, "%.*s - NO DFI FILE(%.*s)\n", "%.*s - DFI changed (%.*s)\n", "CFI attach failed",
     "verify_em() - CFI rdnxt failed", "CFI detach failed", cfi_key, cfi_rec::kFile, 8, dfile::kLen, dfile::kStamp,
     cfi_rec::kStamp},
    {kEmCfld, 0, INIT_DELEM_FDB, "%.*s - NO DELEM FILE(%.*s)\n", "%.*s - WRK changed (%.*s)\n", "CFLD attach failed",
     "verify_em() - CFLD rdnxt failed", "CFLD detach failed", cfld_key, cfld_rec::kName, 22, cat_rec_len("ELEMENT"), 76,
     cfld_rec::kStamp},
    {kEmClib, 1, INIT_DPROC_FDB, "%.*s - NO PROC FILE(%.*s)\n", "%.*s - SUBR changed (%.*s)\n", "CLIB attach",
     "verify_em() - CLIB rdnxt failed", "CLIB detach failed", clib_key, clib_rec::kName, 30, dproc::kLen,
     dproc::kModStamp, clib_rec::kStamp},
};

// False when a record of the application used by the module changed (the
// module is then rejected, its trace line written).
bool deps_unchanged(em *m, const u8 *cap) {
  char ap[4] = {static_cast<char>(cap[0]), static_cast<char>(cap[1]), static_cast<char>(cap[2]), 0};
  char ver[3] = {static_cast<char>(cap[3]), static_cast<char>(cap[4]), 0};
  for (const dep_check &c : kChecks) {
    arb *sf = m->sub[c.sub].get();
    if (sf == nullptr) continue;
    cat_file design(c.init, ap, ver);
    if (design.open(com->level, 0xC00, 1, 0x0F) != 1) {
      trace(m, c.no_file, ap, 3);
      return false;
    }
    arb *path = pc_attach_prefix(sf, c.key_num, cap, 3, com->level);
    if (path == nullptr) {
      checkstat(sf->status, c.attach_fail, kModule, __LINE__);
      return true;
    }
    // On the engine stack: a record buffer of the file manager.
    u8 d[kDesignMax];
    bool changed = false;
    if (pl_start(path, c.key_num)) {
      while (const u8 *r = fm_rdnxt_fast(path, 0)) {
        std::memset(d, ' ', c.design_len);
        c.key(r, d);
        if (!pc_read_key(design.file(), 0, d, c.design_len) ||
            std::memcmp(d + c.design_stamp, r + c.rec_stamp, 8) != 0) {
          trace(m, c.changed, reinterpret_cast<const char *>(r + c.name_off), c.name_len);
          changed = true;
          break;
        }
      }
      if (!changed && path->status != kFsEof && path->status != 0)
        checkstat(path->status, c.rdnxt_fail, kModule, __LINE__);
    }
    if (!fm_detach(path)) checkstat(path->status, c.detach_fail, kModule, __LINE__);
    if (changed) return false;
  }
  return true;
}

// The unused modules of the cache from the lowest residency up.
std::vector<em *> unused_by_residency() {
  std::vector<em *> out;
  arb *ca = pl_cache_arb;
  ca->key_num = 1;
  ca->key_end = nullptr;
  ca->options = kAoFirst;
  if (!fm_start(ca)) {
    checkstat(ca->status, "cache_put() - start failed", kModule, __LINE__);
    return out;
  }
  while (u8 *r = fm_rdnxt_fast(ca, 0)) {
    auto *m = reinterpret_cast<em *>(r);
    if (m->use_cnt == 0) out.push_back(m);
  }
  return out;
}

// The record images of every compiled file, obtained before the module
// runs: false after the runtime's report.
bool cache_images(PCB *pcb, em *m) {
  arb *cfi = m->sub[kEmCfi].get();
  if (cfi == nullptr) return true;
  if (!pl_start(cfi)) {
    checkstat(cfi->status, "cache_put() - Cannot start cfi", kModule, __LINE__);
    return true;
  }
  while (u8 *r = fm_rdnxt_fast(cfi, 0)) {
    for (u32 off : {kCfiInitImg, kCfiNullImg}) {
      if (get_u32le(r + off) != 0) continue;
      FDB fdb;
      std::memcpy(&fdb, r, sizeof fdb);
      fdb.fi_arb = nullptr;
      u8 *img = fm_cache(&fdb, off == kCfiInitImg ? kImgInitial : kImgNull);
      if (img == nullptr) {
        pcb->owner = 0;
        if (pi_fi_err_point != nullptr) return pi_fi_err_point(pcb, &fdb, kPlNoImage, fdb.status);
        checkstat(fdb.status, "cache_put() - record image failed", kModule, __LINE__);
        return false;
      }
      put_u32le(r + off, to_off(img));
    }
  }
  return true;
}

}  // namespace

em *pl_cache_find(const em *key) {
  arb *ca = pl_cache_arb;
  if (ca == nullptr) return nullptr;
  PROTO_FULL(ca, 0, reinterpret_cast<u8 *>(const_cast<em *>(key)));
  u8 *r = fm_read_fast(ca, kAoEqual);
  if (r == nullptr && ca->status != kFsNotFound) checkstat(ca->status, "cache read failed", kModule, __LINE__);
  return reinterpret_cast<em *>(r);
}

void pl_cache_delete(em *m) {
  arb *ca = pl_cache_arb;
  if (ca == nullptr) return;
  PROTO_FULL(ca, 0, reinterpret_cast<u8 *>(m));
  u8 *r = fm_read_fast(ca, kAoEqual | kAoHold);
  if (r == nullptr) return;
  if (r != reinterpret_cast<u8 *>(m)) {
    fm_release(ca);
    return;
  }
  if (!fm_del(ca)) {
    checkstat(ca->status, "cache delete failed", kModule, __LINE__);
    return;
  }
  if (pl_cache_cnt != 0) --pl_cache_cnt;
}

}  // namespace velt

using namespace velt;

u8 cache_get(PCB *pcb, const u8 *dproc, u8 verify) {
  // 1.
  em key;
  std::memset(static_cast<void *>(&key), 0, sizeof key);
  key.type = pcb->inv.type;
  std::memcpy(key.ap, pcb->inv.ap, 3);
  std::memcpy(key.ver, pcb->inv.ver, 2);
  std::memcpy(key.name, pcb->inv.name, 30);
  std::memcpy(key.lang, pcb->language, 3);
  em *m = pl_cache_find(&key);
  if (m == nullptr) return 0;
  // 2.
  if (verify && !verify_em(m, pcb->inv.kind, dproc, nullptr, pcb->language)) {
    if (m->status == kEmPurged && m->use_cnt == 0) mm_free(m);
    return 0;
  }
  // 3.
  ++m->use_cnt;
  pcb->module = m;
  return 1;
}

u8 verify_em(em *m, u8 kind, const u8 *dproc, arb *em_fi, const char *lang) {
  // 1.
  if (std::memcmp(m->lang, lang, 3) != 0) return reject(m, em_fi);
  // 2.
  if (kind == 0 && m->use_cnt != 0) return 1;
  // 3. The process's own change counts whether or not the application is
  // still there.
  if (dproc != nullptr && std::memcmp(m->mod_stamp, dproc + dproc::kModStamp, 8) != 0) {
    trace(m, "%.*s - Process Modified\n");
    return reject(m, em_fi);
  }
  if (pl_read_appl(m->ap, m->ver) == nullptr) return 1;
  // 5. Each compiled application against its APPL record.
  arb *cap = m->sub[kEmCap].get();
  if (cap == nullptr) return 1;
  if (!pl_start(cap)) {
    checkstat(cap->status, "verify_em() - CAP start failed", kModule, __LINE__);
    return 1;
  }
  bool resave = false;
  std::vector<u8 *> caps;
  while (u8 *r = fm_rdnxt_fast(cap, 0)) caps.push_back(r);
  if (cap->status != kFsEof && cap->status != 0)
    checkstat(cap->status, "verify_em() - CAP rdnxt failed", kModule, __LINE__);
  for (u8 *c : caps) {
    const char *ap = reinterpret_cast<const char *>(c + cap_rec::kAp);
    const u8 *appl = pl_read_appl(ap, reinterpret_cast<const char *>(c + cap_rec::kVer));
    const bool unknown = get_u32le(c + cap_rec::kStamp1) == 0xFFFFFFFFu;
    if (appl == nullptr) {
      if (unknown) continue;
      trace(m, "%.*s - OLD AP %.*s\n", ap, 3);
      return reject(m, em_fi);
    }
    if (unknown) {
      trace(m, "%.*s - NEW AP %.*s\n", ap, 3);
      return reject(m, em_fi);
    }
    if (std::memcmp(c + cap_rec::kStamp1, appl + dappl::kStamp1, 4) == 0 &&
        std::memcmp(c + cap_rec::kStamp2, appl + dappl::kStamp2, 4) == 0)
      continue;
    u8 stamps[8];
    std::memcpy(stamps, appl + dappl::kStamp1, 4);
    std::memcpy(stamps + 4, appl + dappl::kStamp2, 4);
    if (!deps_unchanged(m, c)) return reject(m, em_fi);
    std::memcpy(c + cap_rec::kStamp1, stamps, 8);
    resave = true;
  }
  // 6.
  if (resave) {
    m->status = kEmResave;
    trace(m, "%.*s - RESAVE\n");
    return 0;
  }
  return 1;
}

u8 cache_put(PCB *pcb) {
  // 1.
  em *m = pcb->module.get();
  if (m == nullptr) {
    sys_err(kModule, __LINE__, "cache_put() - got a NULL em pointer");
    return 0;
  }
  // 2.
  if (!cache_images(pcb, m)) return 0;
  // 3.
  u32 min_res = 1;
  u32 max_cnt = kCacheMax;
  if (const u8 *sys = pi_get_dsysparm_point != nullptr ? pi_get_dsysparm_point() : nullptr; sys != nullptr) {
    const i8 r = static_cast<i8>(sys[dsysparm::kMinRes]);
    min_res = r == -1 ? kCacheMax : static_cast<u32>(r < 0 ? 0 : r);
    max_cnt = sys[dsysparm::kMaxCnt] == 0 ? kCacheMax : sys[dsysparm::kMaxCnt];
  }
  // 4.
  for (em *c : unused_by_residency()) {
    if (c->residency >= min_res && pl_cache_cnt < max_cnt) break;
    if (!pl_discard(c)) checkstat(static_cast<u32>(c->status), "cache delete failed", kModule, __LINE__);
  }
  // 5.
  arb *ca = pl_cache_arb;
  for (int tries = 0; tries < 2; ++tries) {
    ca->rec = reinterpret_cast<u8 *>(m);
    ca->rec_len = kEmSize;
    ca->options = kAoFast;
    if (fm_write(ca)) {
      ++pl_cache_cnt;
      return 1;
    }
    if (ca->status != kFsDupKey) break;
    // Already cached: an unused one gives way; one in use serves this
    // invocation too.
    em *c = pl_cache_find(m);
    if (c == nullptr) continue;
    if (c->use_cnt != 0) {
      m->use_cnt = 0;
      pl_free(m, 1);
      ++c->use_cnt;
      c->status = 0;
      pcb->module = c;
      return 1;
    }
    if (!pl_discard(c)) break;
  }
  checkstat(ca->status, "cache_put() - write failed", kModule, __LINE__);
  return 0;
}

u8 pl_discard(em *m) {
  // 1.
  em *c = pl_cache_find(m);
  if (c != m) return 1;
  // 2. and 3.
  if (m->use_cnt != 0) {
    m->status = kEmInUse;
    return 0;
  }
  if (m->residency > 100) {
    m->status = kEmResident;
    return 0;
  }
  // 4. The purge deletes the cache record.
  pl_free(m, 1);
  return 1;
}

void velt::pl_release(em *m) {
  if (m == nullptr) return;
  if (m->use_cnt != 0) --m->use_cnt;
  if (m->use_cnt == 0 && pl_cache_find(m) != m) pl_free(m, 1);
}

void velt::pl_drop_damaged(em *m) {
  pl_cache_delete(m);
  FDB fdb;
  INIT_EM_FDB(&fdb, m);
  FM_SCRATCH(&fdb, kFoNoDict | kFoSysdirOpt);
  m->status = kEmPurged;
  if (m->use_cnt == 0) pl_free(m, 1);
}
