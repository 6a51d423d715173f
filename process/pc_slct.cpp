// Child constraints: the SELECT design records of a process fix fields of a
// child's primary record to parent fields or constants. Each child's
// entries are gathered in a working file ordered by target field, then
// stored as two constants of the module (the map and the data entries) and
// summed up in the child's CCHLD record, with the unique key they cover.
#include "process/pc_slct.h"

#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/region.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_map.h"
#include "process/pc_rec.h"

namespace velt {
namespace {

constexpr const char *kModule = "PCSLCT";
constexpr i32 kMsgTwoRecords = 200750;  // constraints in more than one record
constexpr i32 kMsgConvert = 102520;     // a constant that does not convert

// A constraint entry of the working file, 16 bytes, keyed on its target
// field number.
namespace tcdb {
inline constexpr u32 kLen = 16;
inline constexpr u32 kFld = 0;  // u16
inline constexpr u32 kOff = 2;  // u16
inline constexpr u32 kLength = 4;
inline constexpr u32 kFlag = 6;
inline constexpr u32 kKind = 7;
inline constexpr u32 kLoc = 8;      // u32
inline constexpr u32 kSrcOff = 12;  // u16
}  // namespace tcdb

// The two working files' descriptors, in the engine region.
struct descs {
  FDB tcdb, map;
  KDB kdb;
  SDB sdb;
};
descs *g_d = nullptr;

void INIT_TCDB_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(sdb, 1, tcdb::kFld, 2, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, kKeyDups, sdb, 1);
  INIT_FDB(fdb, kClassMemory, tcdb::kLen, 0, kdb, 1);
  INIT_UNIQUE_PATH(fdb, "PC", "CD", 1);
}

void INIT_MAP_FDB(FDB *fdb) {
  INIT_FDB(fdb, kClassMemory, map_rec::kLen, 0, nullptr, 0);
  INIT_UNIQUE_PATH(fdb, "PC", "MP", 1);
}

void init_fdbs() {
  if (g_d != nullptr) return;
  g_d = static_cast<descs *>(region_static_alloc(sizeof(descs)));
  INIT_TCDB_FDB(&g_d->tcdb, &g_d->kdb, &g_d->sdb);
  INIT_MAP_FDB(&g_d->map);
}

arb *create(const FDB &fdb, const char *text) {
  u8 ok = 0;
  u32 status = 0;
  arb *a = CREATE_EM_FI(fdb, &ok, &status);
  if (a == nullptr) checkstat(status, text, kModule, __LINE__);
  return a;
}

void trash(arb **a, const char *text) {
  if (*a != nullptr && !FM_CLOSE(*a, kAoCloseDel)) checkstat((*a)->status, text, kModule, __LINE__);
  *a = nullptr;
}

bool start(arb *a, u8 *buf, u16 len) {
  a->rec = buf;
  a->max_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  const bool ok = fm_start(a) != 0;
  a->options = 0;
  return ok;
}

const DELEM *elem(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

// One child's constraints being gathered.
struct child {
  u8 *cchld = nullptr;
  u8 *cfrm = nullptr;
  u8 *cimg = nullptr;
  u32 cnt = 0;
  bool fixed = false;  // the constrained record is known
  char ap[3]{};
  u32 ano = 0;
};

struct entry {
  u16 fld, off, len, src_off;
  u8 flag, kind;
  u32 loc;
};

bool put(arb *t, const entry &e) {
  u8 r[tcdb::kLen] = {};
  put_u16le(r + tcdb::kFld, e.fld);
  put_u16le(r + tcdb::kOff, e.off);
  put_u16le(r + tcdb::kLength, e.len);
  r[tcdb::kFlag] = e.flag;
  r[tcdb::kKind] = e.kind;
  put_u32le(r + tcdb::kLoc, e.loc);
  put_u16le(r + tcdb::kSrcOff, e.src_off);
  if (pc_write(t, r, tcdb::kLen)) return true;
  checkstat(t->status, "can't write tcdb_blk", kModule, __LINE__);
  return false;
}

// True when every segment of the key lies in the union of the entries'
// target ranges.
bool covers(const SDB *seg, u8 segs, const u8 *map, u32 n) {
  for (u8 s = 0; s < segs; ++s) {
    u32 pos = seg[s].offset;
    const u32 end = pos + seg[s].length;
    bool moved = true;
    while (pos < end && moved) {
      moved = false;
      for (u32 i = 0; i < n; ++i) {
        const u8 *e = map + i * cns_rec::kMapLen;
        const u32 lo = get_u16le(e + cns_rec::kMapOff);
        const u32 hi = lo + get_u16le(e + cns_rec::kMapLength);
        if (lo <= pos && pos < hi) {
          pos = std::min(hi, end);
          moved = true;
        }
      }
    }
    if (pos < end) return false;
  }
  return true;
}

// The first unique key of the constrained record that the entries cover.
void find_key(em *m, u8 *cchld, const u8 *map, u32 n) {
  u8 proto[cfi_rec::kLen] = {};
  std::memcpy(proto + cfi_rec::kAp, cchld + cns_rec::kRecAp, 3);
  std::memcpy(proto + cfi_rec::kRecAno, cchld + cns_rec::kRecAno, 4);
  const u8 *cfi = pc_read_at(m->sub[kEmCfi].get(), 2, proto);
  if (cfi == nullptr) {
    checkstat(m->sub[kEmCfi]->status, "bad cfi read", kModule, __LINE__);
    return;
  }
  const u8 keys = cfi[offsetof(FDB, key_cnt)];
  if (keys == 0) return;
  arb *ka = m->sub[kEmKdb].get();
  const u32 kdb_num = get_u32le(cfi + offsetof(FDB, kdb));
  const u8 *kdb = ka != nullptr && kdb_num != 0 ? MADDR(ka, kdb_num) : nullptr;
  if (kdb == nullptr) {
    checkstat(ka != nullptr ? ka->status : kFsNotFound, "bad kdb read", kModule, __LINE__);
    return;
  }
  arb *sa = m->sub[kEmSdb].get();
  const u32 sdb_num = get_u32le(kdb + offsetof(KDB, sdb));
  const u8 *sdb = sa != nullptr && sdb_num != 0 ? MADDR(sa, sdb_num) : nullptr;
  if (sdb == nullptr) {
    checkstat(sa != nullptr ? sa->status : kFsNotFound, "bad sdb read", kModule, __LINE__);
    return;
  }
  u32 at = 0;
  for (u8 i = 0; i < keys; ++i) {
    KDB k;
    std::memcpy(&k, kdb + i * sizeof(KDB), sizeof k);
    SDB segs[256];
    std::memcpy(segs, sdb + at * sizeof(SDB), k.seg_cnt * sizeof(SDB));
    at += k.seg_cnt;
    if ((k.flags & kKeyDups) != 0 || !covers(segs, k.seg_cnt, map, n)) continue;
    cchld[cns_rec::kAccKey] = k.key_num;
    cchld[cns_rec::kCovered] = 1;
    return;
  }
}

}  // namespace
}  // namespace velt

using namespace velt;

namespace {

// The child's constraints, then the working file emptied for the next
// child; false when it cannot be made again.
bool attach(em *m, const child &c, arb **t) {
  attach_cns(m, c.cchld, c.cnt, *t, c.ap, c.ano);
  if (c.cnt == 0) return true;
  trash(t, "tcdb empty failed");
  *t = create(g_d->tcdb, "tcdb empty failed");
  return *t != nullptr;
}

}  // namespace

u16 INDEX(u16 base, u16 occ, u16 len) { return occ == 0 ? base : static_cast<u16>(base + (occ - 1) * len); }

bool NEW_CHLD(const u8 *d, const u8 *cfrm, const u8 *cimg, const u8 *cchld) {
  if (cchld == nullptr || cfrm == nullptr) return true;
  if (d[dslct::kFrmType] != cfrm[cfrm_rec::kType] || get_u32le(d + dslct::kFrmNum) != get_u32le(cfrm + cfrm_rec::kNum))
    return true;
  if (d[dslct::kImgNum] != 0) {
    if (cimg == nullptr || d[dslct::kImgNum] != cimg[cimg_rec::kNum] ||
        d[dslct::kImgChld] != cchld[cchld_rec::kImgChld])
      return true;
  } else if (cimg != nullptr) {
    return true;
  }
  return get_u32le(d + dslct::kId) != get_u32le(cchld + cchld_rec::kId);
}

void attach_cns(em *m, u8 *cchld, u32 n, arb *t, const char *ap, u32 ano) {
  using namespace cns_rec;
  if (n == 0) return;
  // 1. The arrays are the constants: they are filled after being added.
  auto *map = static_cast<u8 *>(MM_ALLOC(m->pool.get(), n * kMapLen));
  auto *cdb = static_cast<u8 *>(MM_ALLOC(m->pool.get(), n * kCdbLen));
  std::memset(map, 0, n * kMapLen);
  std::memset(cdb, 0, n * kCdbLen);
  const u32 map_num = pc_put_cnst(m, map, static_cast<u16>(n * kMapLen), 0);
  const u32 cdb_num = pc_put_cnst(m, cdb, static_cast<u16>(n * kCdbLen), 0);
  if (map_num == 0 || cdb_num == 0) {
    sys_err(kModule, __LINE__, "write failed");
    return;
  }
  put_u32le(cchld + kMap, map_num);
  put_u32le(cchld + kData, cdb_num);
  // 2. The constrained record.
  put_u32le(cchld + kCnt, n);
  cchld[kCovered] = 0;
  std::memcpy(cchld + kRecAp, ap, 3);
  put_u32le(cchld + kRecAno, ano);
  // 3. The entries in target field order.
  u8 r[tcdb::kLen];
  if (!start(t, r, tcdb::kLen)) {
    checkstat(t->status, "can't start CDB file", kModule, __LINE__);
    return;
  }
  u32 data_off = 0;
  u32 i = 0;
  for (; i < n && fm_rdnxt(t) != 0; ++i) {
    u8 *me = map + i * kMapLen;
    u8 *ce = cdb + i * kCdbLen;
    const u16 len = get_u16le(r + tcdb::kLength);
    std::memcpy(me + kMapFld, r + tcdb::kFld, 2);
    std::memcpy(me + kMapOff, r + tcdb::kOff, 2);
    put_u16le(me + kMapLength, len);
    put_u16le(ce + kCdbDataOff, static_cast<u16>(data_off));
    std::memcpy(ce + kCdbSrcOff, r + tcdb::kSrcOff, 2);
    std::memcpy(ce + kCdbLoc, r + tcdb::kLoc, 4);
    ce[kCdbKind] = r[tcdb::kKind];
    put_u16le(ce + kCdbLength, len);
    ce[kCdbFlag] = r[tcdb::kFlag];
    if (r[tcdb::kFlag] != 0) cchld[kFlags] |= kFlagEntry;
    data_off += len;
  }
  put_u32le(cchld + kTotLen, data_off);
  // 4. The first unique key the entries cover.
  find_key(m, cchld, map, i);
}

bool pc_slct(pc_blk *pc) {
  if (pc->cap == nullptr) return true;
  arb *sel = static_cast<arb *>(from_off(get_u32le(pc->cap + cap_rec::kSlots + 4 * kSlotSelect)));
  if (sel == nullptr || !pc_first(pc, sel, dslct::kLen)) return true;
  init_fdbs();
  arb *t = create(g_d->tcdb, "can't create TCDB file");
  arb *mp = create(g_d->map, "can't create MAP file");
  if (t == nullptr || mp == nullptr) {
    trash(&t, "can't trash tcdb file");
    trash(&mp, "can't trash map file");
    return false;
  }
  em *m = pc->m;
  bool ok = true;
  child c;
  auto fail = [&](const u8 *d, i32 msg, const u8 *text, u16 len) {
    pc_add_cmpl_err(pc, kCeSelect, d, msg, reinterpret_cast<const char *>(text), len);
    ok = false;
  };
  u8 tgt[celem_rec::kLen], src[celem_rec::kLen];
  do {
    const u8 *d = sel->rec;
    // 2. A new child: the one before gets its constraints.
    if (NEW_CHLD(d, c.cfrm, c.cimg, c.cchld)) {
      if (c.cchld != nullptr && !attach(m, c, &t)) break;
      c = child{};
      c.cfrm = pc_find_cfrm(pc, d[dslct::kFrmType], get_u32le(d + dslct::kFrmNum));
      if (c.cfrm != nullptr && d[dslct::kImgNum] != 0) c.cimg = pc_find_cimg(pc, c.cfrm, d[dslct::kImgNum]);
      if (c.cfrm != nullptr && (d[dslct::kImgNum] == 0 || c.cimg != nullptr))
        c.cchld = pc_find_cchld(pc, c.cfrm, c.cimg, get_u32le(d + dslct::kId), d[dslct::kImgChld]);
    }
    if (c.cchld == nullptr) continue;
    // 3. The target.
    const char *tap = reinterpret_cast<const char *>(d + dslct::kTgtAp);
    const u16 tocc = get_u16le(d + dslct::kTgtOcc);
    if (!pc_fld(tap, reinterpret_cast<const char *>(d + dslct::kTgtName), tocc, tgt, pc)) {
      fail(d, m->status, d + dslct::kTgtName, 22);
      continue;
    }
    // 4. All of a child's constraints lie in one record.
    const DELEM *te = elem(tgt);
    if (!c.fixed) {
      c.fixed = true;
      std::memcpy(c.ap, tap, 3);
      c.ano = te->elem_no;
    } else if (te->elem_no != c.ano || std::memcmp(tap, c.ap, 3) != 0) {
      fail(d, kMsgTwoRecords, d + dslct::kTgtName, 22);
    }
    // 5. The source.
    const bool cnst = ut_is_all(reinterpret_cast<const char *>(d + dslct::kSrcAp), ' ', 3);
    const char *sap = reinterpret_cast<const char *>(d + dslct::kSrcAp);
    const u16 socc = get_u16le(d + dslct::kSrcOcc);
    u32 loc = 0;
    if (cnst) {
      std::memcpy(src, tgt, sizeof src);
      auto *se = reinterpret_cast<DELEM *>(src);
      // A group takes its constant as text of its length.
      if (te->fld_class == 2) se->elem_type = ET_ALP;
      if (!sc_cmpl_cnst(&pc->sc, reinterpret_cast<const char *>(d + dslct::kSrc), 30, src, 1)) {
        fail(d, kMsgConvert, d + dslct::kSrc, 30);
        continue;
      }
      loc = get_u32le(src + celem_rec::kIra);
    } else {
      if (!pc_fld(sap, reinterpret_cast<const char *>(d + dslct::kSrc), socc, src, pc)) {
        fail(d, m->status, d + dslct::kSrc, 22);
        continue;
      }
      loc = pc_get_ira(pc, sap, elem(src)->elem_no, kLocArea, 0);
    }
    const DELEM *se = elem(src);
    const u8 flag = d[dslct::kFlag] == '1' ? 1 : 0;
    const u8 kind = cnst ? 0 : 1;
    // 6. Two plain fields: one entry.
    if (te->fld_class != 2 && se->fld_class != 2) {
      const entry e{.fld = te->fld_no,
                    .off = INDEX(te->elem_off, tocc, te->elem_len),
                    .len = cnst ? te->elem_len : std::min(te->elem_len, se->elem_len),
                    .src_off = cnst ? u16{0} : INDEX(se->elem_off, socc, se->elem_len),
                    .flag = flag,
                    .kind = kind,
                    .loc = loc};
      if (put(t, e)) ++c.cnt;
      continue;
    }
    // 7. A group on either side: one entry per lined-up fragment, each
    // side's occurrence added to its offsets.
    DELEM s_copy = *se;
    if (cnst) {
      s_copy.fld_class = 1;
      s_copy.elem_off = 0;
      s_copy.elem_len = te->elem_len;
      s_copy.fld_no = 0;
    }
    mcc_blk b{.pc = pc, .src_ap = sap, .src = &s_copy, .dst_ap = tap, .dst = te, .map = mp, .frag_cnt = 0};
    pc_bld_map(&b);
    const i32 t_shift = INDEX(0, tocc, te->elem_len);
    const i32 s_shift = cnst ? 0 : INDEX(0, socc, se->elem_len);
    u8 r[map_rec::kLen];
    if (!start(mp, r, map_rec::kLen)) {
      checkstat(mp->status, "can't start map file", kModule, __LINE__);
    } else {
      while (fm_rdnxt(mp) != 0) {
        const i32 so = static_cast<i32>(get_u32le(r + map_rec::kSrcOff));
        const i32 to = static_cast<i32>(get_u32le(r + map_rec::kDstOff));
        if (so == -1 || to == -1) continue;
        const entry e{.fld = get_u16le(r + map_rec::kDstType),
                      .off = static_cast<u16>(to + t_shift),
                      .len = get_u16le(r + map_rec::kLength),
                      .src_off = static_cast<u16>(so + s_shift),
                      .flag = flag,
                      .kind = kind,
                      .loc = loc};
        if (put(t, e)) ++c.cnt;
      }
    }
    trash(&mp, "can't scratch map file");
    mp = create(g_d->map, "can't create MAP file");
    if (mp == nullptr) break;
  } while (fm_rdnxt(sel) != 0);
  // 8. The last child.
  if (c.cchld != nullptr) attach(m, c, &t);
  trash(&t, "can't trash tcdb file");
  trash(&mp, "can't trash map file");
  return ok;
}
