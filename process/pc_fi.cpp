// Compiled applications and files: the CAP record of each application a
// module uses, the CFI record of each file with its key descriptors and
// segments, the APPL file and the design files of a compile.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd_elem.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"

namespace velt {

bool pc_read_key(arb *a, u8 key_num, u8 *buf, u16 len, u16 options) {
  a->rec = buf;
  a->max_len = len;
  a->key_num = key_num;
  a->key_end = nullptr;
  a->options = static_cast<u16>(kAoEqual | options);
  return fm_read(a) != 0;
}

u8 *pc_read_at(arb *a, u8 key_num, u8 *proto, u16 options) {
  PROTO_FULL(a, key_num, proto);
  return fm_read_fast(a, static_cast<u16>(kAoEqual | options));
}

bool pc_write(arb *a, const u8 *rec, u16 len, u16 options) {
  a->rec = const_cast<u8 *>(rec);
  a->rec_len = len;
  a->options = options;
  return fm_write(a) != 0;
}

bool pc_read_elem_seq(arb *el, const char *file, u32 seq, DELEM *e) {
  std::memcpy(e->fi_name, file, 8);
  e->seq_no = seq;
  return pc_read_key(el, 2, reinterpret_cast<u8 *>(e), sizeof *e);
}

arb *pc_src_file(pc_blk *pc, u8 *cap, cap_slot s) {
  u8 *slot = cap + cap_rec::kSlots + 4 * s;
  auto *a = static_cast<arb *>(from_off(get_u32le(slot)));
  return a != nullptr ? a : pc_open_src(pc, cap, slot);
}

arb *pc_file_src(pc_blk *pc, em *m, u8 *cap, const char *file, u8 *fr) {
  arb *fi = pc_src_file(pc, cap, kSlotFile);
  if (fi == nullptr) {
    m->status = static_cast<i32>(kPcNoFileFile);
    return nullptr;
  }
  SET_BLANK(fr, dfile::kLen);
  std::memcpy(fr + dfile::kName, file, 8);
  if (!pc_read_key(fi, 0, fr, dfile::kLen)) {
    m->status = static_cast<i32>(kPcNoFile);
    return nullptr;
  }
  arb *el = pc_src_file(pc, cap, kSlotElement);
  if (el == nullptr) m->status = static_cast<i32>(kPcNoElemFile);
  return el;
}

namespace {

using namespace cfi_rec;
constexpr const char *kModule = kPcModule;
// Design files open at the compile's level: a missing SYSDIR record is no
// error; read access, full sharing.
constexpr u32 kSrcOpen = kFoSysdirOpt;
// The APPL file is opened once for the run at the base level, as the file
// manager's start-up opens it: without a structure file.
constexpr u32 kDapOpen = kFoNoDict | kFoSysdirOpt;

// The design file of each CAP slot. IMAGE and SORT have descriptors of
// their own, made by the compile driver.
struct src_row {
  void (*init)(FDB *, KDB *, SDB *, const char *, const char *);
  const char *name;
};
constexpr src_row kSrc[kCapSlots] = {
    {INIT_DPROC_FDB, "PROCESS "}, {INIT_DROW_FDB, "ROW     "},  {INIT_DCHLD_FDB, "CHILD   "},
    {INIT_DSLCT_FDB, "SELECT  "}, {INIT_DSORT_FDB, "SORT    "}, {INIT_DELEM_FDB, "ELEMENT "},
    {INIT_DFI_FDB, "FILE    "},   {INIT_DITM_FDB, "ITEM    "},  {INIT_DSTMT_FDB, "STMT    "},
    {INIT_DCHR_FDB, "CHR     "},  {nullptr, "        "},        {INIT_DIMG_FDB, "IMAGE   "},
    {INIT_DFRM_FDB, "FRAME   "},
};

struct src_fd {
  FDB fdb;
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
};

// Segment type by element type: alpha for the text-like types, binary for
// binary storage; 0 for a type no key can have.
u8 seg_type(cnv_type t) {
  switch (t) {
    case 1:
    case 3:
    case 4:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 15:
      return kStAlpha;
    case 5:
    case 6:
    case 7:
      return kStBinary;
    default:
      return 0;
  }
}

// The segments of one key into out (room entries): the key's members by
// the dictionary's rule. Answers the count; a member type no key can have
// is a system error.
u16 key_segs(arb *el, const char *file, const DELEM *key, SDB *out, u16 room) {
  auto member = [&](const DELEM *m, u8 order, u16 at) -> u16 {
    if (m->fld_class != kFcGroup && m->fld_class != kFcGroupEnd && seg_type(m->elem_type) == 0)
      sys_err(kModule, __LINE__, "pc_fi() inv key segment");
    return dd_key_segs(&m, 1, order, at < room ? out + at : nullptr, at < room ? static_cast<u16>(room - at) : 0);
  };
  if (key->fld_class != kFcGroup) return member(key, kAscending, 0);
  // A group: its members follow it in sequence order up to its last field.
  DELEM m;
  std::memcpy(&m, key, sizeof m);
  el->rec = reinterpret_cast<u8 *>(&m);
  el->max_len = sizeof m;
  u16 n = 0;
  for (;;) {
    el->options = 0;
    if (!fm_rdnxt(el)) break;
    if (std::memcmp(m.fi_name, file, 8) != 0) {
      sys_err(kModule, __LINE__, "pc_fi() group thru not found");
      break;
    }
    n = static_cast<u16>(n + member(&m, static_cast<u8>(m.key_dir), n));
    if (std::memcmp(m.elem_name, key->base_name, sizeof m.elem_name) == 0) break;
  }
  return n;
}

// The record offset of the file's element of that sequence, -1 for 0.
i32 special_off(arb *el, const char *file, u32 seq) {
  if (seq == 0) return -1;
  DELEM e;
  if (!pc_read_elem_seq(el, file, seq, &e)) {
    checkstat(el->status, "bad read - delem file", kModule, __LINE__);
    return -1;
  }
  return e.elem_off;
}

// The file's path: by the application's kind of files.
void file_path(FDB *fdb, const pc_blk *pc, const u8 *cap, const char *file) {
  const char *ap = reinterpret_cast<const char *>(cap + cap_rec::kAp);
  const char *ver = reinterpret_cast<const char *>(cap + cap_rec::kVer);
  char name[9];
  std::memcpy(name, file, 8);
  name[8] = 0;
  char v[3] = {ver[0], ver[1], 0};
  if (std::memcmp(ap, "0AD", 3) == 0) {
    char a[4] = {pc->ap[0], pc->ap[1], pc->ap[2], 0};
    char pv[3] = {pc->ver[0], pc->ver[1], 0};
    INIT_SRC_PATH(fdb, a, pv, name, kPathData);
  } else if (std::memcmp(ap, "0SA", 3) == 0) {
    INIT_SA_PATH(fdb, name, kPathData);
  } else if (std::memcmp(ap, "0LA", 3) == 0) {
    INIT_LA_PATH(fdb, "00", name, kPathData);
  } else {
    char a[4] = {ap[0], ap[1], ap[2], 0};
    INIT_DB_PATH(fdb, "", a, v, name, kPathData);
    if (std::memcmp(ap, "0DN", 3) == 0) fdb->path.kind = kPathNewdata;
  }
}

// The data locations of the file's record area and control area.
void file_areas(pc_blk *pc, u8 *rec, const u8 *fr) {
  const char *ap = reinterpret_cast<const char *>(rec + kAp);
  auto loc = [&](u32 ano, u8 type, u32 size, u8 init, u8 shr, u8 priv) -> u32 {
    if (ano % 1000000 == 0) {
      sys_err(kModule, __LINE__, "pc_fi() - zero ano found");
      return 0;
    }
    u8 d[dlf_rec::kLen] = {};
    d[dlf_rec::kKind] = static_cast<u8>(ano / 1000000);
    std::memcpy(d + dlf_rec::kAp, ap, 3);
    put_u32le(d + dlf_rec::kNum, ano % 1000000);
    put_u32le(d + dlf_rec::kSize, size);
    d[dlf_rec::kType] = type;
    d[dlf_rec::kInit] = init;
    d[dlf_rec::kShr] = shr;
    d[dlf_rec::kPriv] = priv;
    return add_dlf(pc, d);
  };
  auto i8at = [&](u32 off) { return static_cast<i8>(fr[off]); };
  put_u32le(rec + kRecIra, loc(get_u32le(fr + dfile::kRecAno), kLocArea, get_u16le(fr + dfile::kRecLen), 1,
                               pc_shr_code(i8at(dfile::kShr3)), pc_priv_code(i8at(dfile::kShr1), i8at(dfile::kShr2))));
  u8 shr = pc_shr_code(1);
  u8 priv = pc_priv_code(1, 1);
  if (fr[dfile::kShrFlag] == '1') {
    auto at_least_2 = [](i8 v) { return static_cast<i8>(v < 2 ? 2 : v); };
    const i8 a = at_least_2(i8at(dfile::kShrCtl1));
    const i8 b = at_least_2(i8at(dfile::kShrCtl2));
    shr = pc_shr_code(a);
    priv = pc_priv_code(a, b);
  }
  put_u32le(rec + kCtlIra, loc(get_u32le(fr + dfile::kCtlAno), kLocCtl, 44, 0, shr, priv));
}

}  // namespace

}  // namespace velt

using namespace velt;

arb *open_dap() {
  if (com->appl_arb) return com->appl_arb.get();
  src_fd d;
  INIT_DAP_FDB(&d.fdb, d.kdb, d.sdb);
  if (!FM_OPEN(&d.fdb, com->base_scope, kDapOpen, 1, 0x0F)) {
    return nullptr;
  }
  com->appl_arb = d.fdb.fi_arb.get();
  return com->appl_arb.get();
}

arb *pc_open_src(pc_blk *pc, u8 *cap, u8 *slot) {
  const u32 idx = static_cast<u32>(slot - (cap + cap_rec::kSlots)) / 4;
  const src_row &r = kSrc[idx < kCapSlots ? idx : static_cast<u32>(kSlotNone)];
  em *m = pc->m;
  if (r.init == nullptr) {
    sys_err(kModule, __LINE__, "pc_open_src() - no design file for slot %u", idx);
    m->status = static_cast<i32>(kPcNoFile);
    return nullptr;
  }
  const char ap[4] = {static_cast<char>(cap[cap_rec::kAp]), static_cast<char>(cap[cap_rec::kAp + 1]),
                      static_cast<char>(cap[cap_rec::kAp + 2]), 0};
  const char ver[3] = {static_cast<char>(cap[cap_rec::kVer]), static_cast<char>(cap[cap_rec::kVer + 1]), 0};
  auto *d = static_cast<src_fd *>(MM_ALLOC(pc->pool, sizeof(src_fd)));
  r.init(&d->fdb, d->kdb, d->sdb, ap, ver);
  if (std::memcmp(ap, "0DN", 3) == 0) d->fdb.fi_class = kClassMemory;
  if (!FM_OPEN(&d->fdb, pc->level, kSrcOpen, 1, 0x0F)) {
    if (d->fdb.status != kFsNoFile) {
      // A design file that is there but cannot be opened enters the
      // compile-error list with its status and name; the compile fails at
      // its end.
      pc_add_cmpl_err(pc, kCeProcess, pc->dproc, static_cast<i32>(d->fdb.status), r.name, 8);
      pc->failed = 1;
    }
    m->status = static_cast<i32>(kPcNoFile);
    return nullptr;
  }
  arb *a = d->fdb.fi_arb.get();
  put_u32le(slot, to_off(a));
  std::memcpy(a->lang1, pc->ap_lang, 3);
  std::memcpy(a->lang2, pc->lang, 3);
  return a;
}

u8 *pc_ap(const char *ap, em *m) {
  if (ap == nullptr) {
    sys_err(kModule, __LINE__, "pc_ap - got a NULL ap_id");
    return nullptr;
  }
  const bool own = IS_ZOZ_AP(ap);
  arb *caps = m->sub[kEmCap].get();
  u8 key[cap_rec::kLen] = {};
  std::memcpy(key + cap_rec::kAp, ap, 3);
  std::memcpy(key + cap_rec::kVer, own ? "00" : m->ver, 2);
  if (u8 *rec = pc_read_at(caps, 0, key)) {
    if (static_cast<i32>(get_u32le(rec + cap_rec::kStamp1)) == -1 && !own) {
      m->status = static_cast<i32>(kPcUnknownAp);
      return nullptr;
    }
    return rec;
  }
  auto *rec = static_cast<u8 *>(MM_ALLOC(m->pool.get(), cap_rec::kLen));
  std::memcpy(rec, key, cap_rec::kLen);
  bool found = false;
  if (arb *dap = open_dap(); dap != nullptr) {
    u8 appl[kApplLen];
    SET_BLANK(appl, kApplLen);
    std::memcpy(appl + dappl::kAp, ap, 3);
    std::memcpy(appl + dappl::kVer, key + cap_rec::kVer, 2);
    found = pc_read_key(dap, 0, appl, kApplLen);
    if (found) {
      std::memcpy(rec + cap_rec::kStamp1, appl + dappl::kStamp1, 4);
      std::memcpy(rec + cap_rec::kStamp2, appl + dappl::kStamp2, 4);
    }
  }
  if (!found) {
    put_u32le(rec + cap_rec::kStamp1, 0xFFFFFFFF);
    put_u32le(rec + cap_rec::kStamp2, 0xFFFFFFFF);
  }
  if (!pc_write(caps, rec, cap_rec::kLen)) checkstat(caps->status, "em_cap write failed", kModule, __LINE__);
  u8 *in_place = pc_read_at(caps, 0, key);
  if (in_place == nullptr) checkstat(caps->status, "can't re-read cap record", kModule, __LINE__);
  if (!found && !own) {
    m->status = static_cast<i32>(kPcUnknownAp);
    return nullptr;
  }
  return in_place;
}

u8 pc_fi(u8 *cap, const char *file, u8 **cfi, pc_blk *pc) {
  em *m = pc->m;
  arb *cfis = m->sub[kEmCfi].get();
  // 1. The file's record, when it is compiled already.
  u8 key[kLen] = {};
  std::memcpy(key + kAp, cap + cap_rec::kAp, 3);
  std::memcpy(key + kFile, file, 8);
  if (u8 *rec = pc_read_at(cfis, 0, key)) {
    *cfi = rec;
    return 1;
  }
  if (cfis->status != kFsNotFound) checkstat(cfis->status, "bad cfi read", kModule, __LINE__);
  // 2. The FILE record and the ELEMENT file.
  u8 fr[dfile::kLen];
  arb *el = pc_file_src(pc, m, cap, file, fr);
  if (el == nullptr) return 0;
  // 3. Elements are read without language translation.
  char lang2[3];
  std::memcpy(lang2, el->lang2, 3);
  SET_BLANK(el->lang2, 3);
  struct restore_lang {
    arb *a;
    const char *saved;
    ~restore_lang() { std::memcpy(a->lang2, saved, 3); }
  } restore{el, lang2};
  // 4. Keys: every key's segments by the dictionary's rule, which must
  // count what the FILE record counts.
  const u8 key_cnt = fr[dfile::kKeyCnt] > 17 ? 17 : fr[dfile::kKeyCnt];
  u16 seg_total = 0;
  for (u8 i = 0; i < key_cnt; ++i) seg_total = static_cast<u16>(seg_total + fr[dfile::kKeySegs + i]);
  mm_pool_rec *mpool = m->pool.get();
  auto *kdb = key_cnt ? static_cast<KDB *>(MM_ALLOC(mpool, key_cnt * sizeof(KDB))) : nullptr;
  auto *sdb = seg_total ? static_cast<SDB *>(MM_ALLOC(mpool, seg_total * sizeof(SDB))) : nullptr;
  u16 at = 0;
  for (u8 i = 0; i < key_cnt; ++i) {
    DELEM e;
    if (!pc_read_elem_seq(el, file, get_u32le(fr + dfile::kKeySeq + 4 * i), &e)) {
      checkstat(el->status, "bad read - delem file", kModule, __LINE__);
      m->status = static_cast<i32>(kFsNotCompiled);
      return 0;
    }
    const u8 want = fr[dfile::kKeySegs + i];
    const u16 n = key_segs(el, file, &e, sdb + at, want);
    if (n != want) {
      m->status = static_cast<i32>(kFsNotCompiled);
      return 0;
    }
    INIT_KDB(&kdb[i], e.key_no, static_cast<u8>(e.key_dir), 0, nullptr, want);
    u8 flags = e.dup_opt == '1' ? 0x01 : e.dup_opt == ' ' ? 0x11 : 0;
    if (e.key_no == 0) flags |= 0x04;
    if (e.key_type == 2) flags |= 0x02;
    kdb[i].flags = flags;
    at = static_cast<u16>(at + n);
  }
  u32 kdb_num = 0;
  u32 sdb_num = 0;
  if (key_cnt != 0) {
    kdb_num = ++m->kdb_cnt;
    if (!pc_write(m->sub[kEmKdb].get(), reinterpret_cast<u8 *>(kdb), static_cast<u16>(key_cnt * sizeof(KDB)), kAoFast))
      checkstat(m->sub[kEmKdb]->status, "bad write - kdb file", kModule, __LINE__);
    if (seg_total != 0) {
      sdb_num = ++m->sdb_cnt;
      if (!pc_write(m->sub[kEmSdb].get(), reinterpret_cast<u8 *>(sdb), static_cast<u16>(seg_total * sizeof(SDB)),
                    kAoFast))
        checkstat(m->sub[kEmSdb]->status, "bad write - sdb file", kModule, __LINE__);
    }
    for (u8 i = 0; i < key_cnt; ++i) std::memcpy(reinterpret_cast<u8 *>(&kdb[i]) + 8, &sdb_num, 4);
  }
  // 5. The descriptor.
  u8 rec[kLen] = {};
  auto *fdb = reinterpret_cast<FDB *>(rec);
  INIT_FDB(fdb, fr[dfile::kClass], get_u16le(fr + dfile::kRecLen), fr[dfile::kVarLen] == '1', nullptr, key_cnt);
  put_u32le(rec + offsetof(FDB, kdb), kdb_num);
  fdb->size_hint = 0;
  fdb->access = 0;
  fdb->share = 0x0F;
  fdb->options = fr[dfile::kShrFlag] == '1' ? 1 : 0;
  std::memcpy(fdb->struct_date, fr + dfile::kStruct, 8);
  file_path(fdb, pc, cap, file);
  fdb->fi_arb = nullptr;
  fdb->status = fdb->sub_status = 0;
  fdb->attr = static_cast<u8>((fr[dfile::kAttr2] == '1' ? 2 : 0) | (fr[dfile::kAttr4] == '1' ? 4 : 0));
  fdb->org = fr[dfile::kOrg];
  // 7. The compiled part.
  put_u16le(rec + kNum, ++m->fi_cnt);
  std::memcpy(rec + kStamp, fr + dfile::kStamp, 8);
  std::memcpy(rec + kRecAno, fr + dfile::kRecAno, 4);
  std::memcpy(rec + kCtlAno, fr + dfile::kCtlAno, 4);
  rec[kCtlKind] = pc_ctl_kind(static_cast<i8>(fr[dfile::kShrCtl1]), static_cast<i8>(fr[dfile::kShrCtl2]));
  rec[kShr3] = fr[dfile::kShr3];
  rec[kShr2] = fr[dfile::kShr2];
  rec[kShr1] = fr[dfile::kShr1];
  rec[kOne] = 1;
  put_u32le(rec + kSpecOff1, static_cast<u32>(special_off(el, file, get_u32le(fr + dfile::kSpecial1))));
  put_u32le(rec + kSpecOff2, static_cast<u32>(special_off(el, file, get_u32le(fr + dfile::kSpecial2))));
  std::memcpy(rec + kText, fr + dfile::kText, 30);
  rec[kUsage] = fr[dfile::kUsage] == '1' ? 1 : 0;
  // 8. Into CFI, then the record in place.
  if (!pc_write(cfis, rec, kLen)) checkstat(cfis->status, "cfi write failed", kModule, __LINE__);
  u8 *in_place = pc_read_at(cfis, 0, key);
  if (in_place == nullptr) {
    checkstat(cfis->status, "cfi write failed", kModule, __LINE__);
    return 0;
  }
  // 9. The data locations, stored in the record in place.
  file_areas(pc, in_place, fr);
  *cfi = in_place;
  return 1;
}
