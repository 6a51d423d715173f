// The compile driver: build_em turns one process into a module, pc_cmpl
// runs the compile one scope level deeper, pc_bld fixes its order, and
// pc_cmpl_finish ends it. Also the PCF's key segments (bld_seg_fi), the
// scratch of empty subfiles and the IMAGE and SORT design-file descriptors.
#include <cstring>

#include "compile/sc_file.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"

namespace velt {
namespace {

constexpr const char *kModule = kPcModule;
constexpr const char *kBldModule = "PCBLD";
constexpr const char *kPlModule = "PL";

constexpr u32 kStatusFailed = 200140;
constexpr u32 kStatusBadKeyField = 102140;

// The process types with a primary control file.
constexpr u32 kPcf = pc_types({2, 3, 4, 5, 7, 9, 10, 12});

// The design files a process type opens, in order; STMT is only opened.
struct src_step {
  cap_slot slot;
  u32 when;
};
constexpr src_step kSrcSteps[] = {
    {kSlotFrame, kPcFrames}, {kSlotImage, kPcImages}, {kSlotChr, kPcImages},
    {kSlotRow, kPcImages},   {kSlotItem, kPcImages},  {kSlotSort, kPcQuery},
    {kSlotChild, kPcAll},    {kSlotSelect, kPcAll},   {kSlotStmt, kPcAll},
};

const char *chars(const u8 *p) { return reinterpret_cast<const char *>(p); }
bool flag(const u8 *p) { return *p == '1'; }

// A design fault: the entry (process kind), the header's status, and the
// compile fails at its end.
void fault(pc_blk *pc, bool *failed, u32 msg, const void *text, u16 len) {
  pc->m->status = static_cast<i32>(msg);
  pc_add_cmpl_err(pc, kCeProcess, pc->dproc, static_cast<i32>(msg), static_cast<const char *>(text), len);
  *failed = true;
}

// 2. The header from the PCB and the PROCESS record.
void fill_header(pc_blk *pc) {
  em *m = pc->m;
  const u8 *d = pc->dproc;
  using namespace dproc;
  std::memcpy(m->ap, pc->pcb->inv.ap, 3);
  std::memcpy(m->ver, pc->pcb->inv.ver, 2);
  m->type = d[kType];
  std::memcpy(m->name, d + kName, 30);
  m->shr_data = d[kShrData];
  m->residency = d[kResidency];
  std::memcpy(m->file_stamp, d + kFileStamp, 8);
  std::memcpy(m->mod_stamp, d + kModStamp, 8);
  m->proc_opt = static_cast<char>(d[kProcOpt]);
  m->exec_secr = ut_xlate_secr(chars(d + kExecSecr));
  m->add_secr = ut_xlate_secr(chars(d + kAddSecr));
  m->del_secr = ut_xlate_secr(chars(d + kDelSecr));
  m->chg_secr = ut_xlate_secr(chars(d + kChgSecr));
  m->add_ok = flag(d + kAddOk);
  m->del_ok = flag(d + kDelOk);
  m->chg_ok = flag(d + kChgOk);
  m->opt91 = static_cast<char>(d[kOpt109]);
  m->pcf_num = 0;
  std::memcpy(m->pcf_ap, d + kPcfAp, 3);
  std::memcpy(m->pcf_file, d + kPcfFile, 8);
  SET_BLANK(m->fi2_ap, 3);
  SET_BLANK(m->fi2_file, 8);
  SET_BLANK(m->fld_name, 22);
  m->pcf_upd = 0;
  std::memcpy(m->dflt_mode, d + kDfltMode, 2);
  m->next_opt = static_cast<char>(d[kNextOpt]);
  std::memcpy(m->next_ap, d + kNextAp, 3);
  std::memcpy(m->next_name, d + kNextName, 30);
  std::memcpy(m->rpt_ap, d + kRptAp, 3);
  std::memcpy(m->rpt_name, d + kRptName, 30);
  std::memcpy(m->text973, d + kText246, 60);
  m->u1034 = get_u16le(d + kU306);
  if (m->type == 3 || m->type == 9) {
    std::memcpy(m->heading, d + kHeading, 60);
  } else {
    std::memcpy(m->heading, d + kTitle, 30);
    SET_BLANK(m->heading + 30, 30);
  }
  std::memcpy(m->text1096, d + kText368, 8);
  m->alog1 = flag(d + kAlog1);
  m->alog2 = flag(d + kAlog2);
  m->u1106 = get_u16le(d + kU378);
  m->std_page_hdg = flag(d + kStdPageHdg);
  m->std_col_hdg = flag(d + kStdColHdg);
  m->hdg_opt = static_cast<char>(d[kHdgOpt]);
  m->acc_secr = flag(d + kAccSecr);
  m->qry_opt = static_cast<char>(d[kQryOpt]);
  m->qry_hold = d[kQryHold] == '1' ? '1' : 0;
  m->format = kEmFormat;
}

// 5. The design files of the process type, each attached over the records
// of this process.
void open_design(pc_blk *pc) {
  const u8 type = pc->dproc[dproc::kType];
  for (const src_step &s : kSrcSteps) {
    if (!pc_type_in(s.when, type)) continue;
    u8 *slot = pc->cap + cap_rec::kSlots + 4 * s.slot;
    arb *a = static_cast<arb *>(from_off(get_u32le(slot)));
    if (a == nullptr) a = pc_open_src(pc, pc->cap, slot);
    if (a == nullptr || s.slot == kSlotStmt) continue;
    arb *path = pc_attach_prefix(a, 0, pc->dproc, 31, pc->level);
    if (path == nullptr) {
      checkstat(a->status, "bad design file attach", kBldModule, __LINE__);
      put_u32le(slot, 0);
      continue;
    }
    put_u32le(slot, to_off(path));
  }
}

// 6. The predefined fields of 0LA, first in every module: their data
// locations take the same low numbers everywhere, and the runtime writes
// its predefined fields there. One that does not compile fails the compile.
void predefined(pc_blk *pc, bool *failed) {
  em *m = pc->m;
  u8 *cap = pc_ap("0LA", m);
  if (cap == nullptr) {
    fault(pc, failed, static_cast<u32>(m->status), "0LA", 3);
    return;
  }
  static const char *const kFiles[] = {"PDF0    ", "PDF2    ", "PDF3    ", "PDF4    ",
                                       "PDF5    ", "PDF6    ", "PDF7    "};
  for (const char *f : kFiles) {
    u8 *cfi = nullptr;
    if (!pc_fi(cap, f, &cfi, pc)) fault(pc, failed, static_cast<u32>(m->status), f, 8);
  }
  static const char *const kFields[] = {"DEFAULT MODE          ", "USER ID               ", "PROCESS CODE          "};
  for (const char *f : kFields) {
    u8 celem[celem_rec::kLen];
    if (!pc_fld("0LA", f, 0, celem, pc)) fault(pc, failed, static_cast<u32>(m->status), f, 22);
  }
}

// 7. The primary control file.
void primary(pc_blk *pc, bool *failed) {
  em *m = pc->m;
  const u8 *d = pc->dproc;
  const char *ap = chars(d + dproc::kPcfAp);
  const char *file = chars(d + dproc::kPcfFile);
  u8 *cap = pc_ap(ap, m);
  if (cap == nullptr) {
    fault(pc, failed, kPcUnknownAp, file, 8);
    return;
  }
  u8 *cfi = nullptr;
  if (!pc_fi(cap, file, &cfi, pc)) {
    fault(pc, failed, static_cast<u32>(m->status), file, 8);
    return;
  }
  if (!pc_pcf(cap, cfi, pc)) pc_add_cmpl_err(pc, kCeProcess, d, m->status, file, 8);
  m->pcf_num = get_u32le(cfi + cfi_rec::kRecAno);
  m->pcf_rec = get_u32le(cfi + cfi_rec::kRecIra);
  m->pcf_save = 0;
  if (m->type == 2 || m->type == 9) m->pcf_save = pc_get_ira(pc, ap, m->pcf_num, kLocCopy, 0);
  const u8 org = reinterpret_cast<const FDB *>(cfi)->org;
  if (org == kOrgRelative || org == kOrgSequential) return;
  bld_seg_fi(pc, m->pk.get(), cfi);
  const char *key = chars(d + dproc::kKeyField);
  if (ut_is_all(key, ' ', 22)) return;
  u8 celem[celem_rec::kLen];
  const auto *e = reinterpret_cast<const DELEM *>(celem);
  if (!pc_fld(ap, key, 1, celem, pc) || e->key_type == 0xFF || e->elem_no != m->pcf_num) {
    fault(pc, failed, kStatusBadKeyField, key, 22);
    return;
  }
  m->pcf_key = e->key_no;
}

// 10. The process's own statements.
void statements(pc_blk *pc, bool *failed) {
  em *m = pc->m;
  u8 *slot = pc->cap != nullptr ? pc->cap + cap_rec::kSlots + 4 * kSlotStmt : nullptr;
  arb *st = slot != nullptr ? static_cast<arb *>(from_off(get_u32le(slot))) : nullptr;
  if (st == nullptr) return;
  u8 key[dstmt::kLen] = {};
  std::memcpy(key, pc->dproc, 31);
  arb *path = pc_attach_prefix(st, 0, key, dstmt::kCtx32 + 4, pc->level);
  if (path == nullptr) {
    sys_err(kBldModule, __LINE__, "bad dstmt attach");
    return;
  }
  if (pc_first(pc, path, dstmt::kLen)) {
    if (!pc_stmt_cmpl(pc, path, 0)) {
      *failed = true;
    } else {
      std::memcpy(m->ep, pc_stmt_ep(pc) + 1, sizeof m->ep);
    }
  }
  fm_detach(path);
}

// The compile's design-file handles end with its scope: no CAP keeps them.
void clear_cap_slots(em *m) {
  arb *a = m->sub[kEmCap].get();
  if (a == nullptr) return;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return;
  while (u8 *rec = fm_rdnxt_fast(a, 0)) std::memset(rec + cap_rec::kSlots, 0, 4 * kCapSlots);
}

void cleanup(u32) {}

// The restructure's generated process, the one process of an application
// without APPL record that compiles.
bool is_restructure(const char *ap, const u8 *dproc) {
  return std::memcmp(ap, "0DN", 3) == 0 && std::memcmp(dproc + dproc::kName, "RESTRUCTURE                   ", 30) == 0;
}

// The key of the IMAGE and SORT design files: five segments over the
// owner's part of the record and its own number of last_len bytes.
void owner_key(KDB *kdb, SDB *sdb, u16 last_len) {
  init_sdb_func(&sdb[0], 1, 0, 1, kStBinary, kAscending);
  init_sdb_func(&sdb[1], 2, 1, 30, kStAlpha, kAscending);
  init_sdb_func(&sdb[2], 3, 31, 1, kStBinary, kAscending);
  init_sdb_func(&sdb[3], 4, 32, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[4], 5, 36, last_len, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 5);
}

}  // namespace

arb *pc_attach_range(arb *a, u8 key_num, const u8 *lo, const u8 *hi, u16 len, u32 scope) {
  SCB scb{};
  scb.type = kScbRange;
  scb.range.key_num = key_num;
  scb.range.lo = len_str{len, 0, reinterpret_cast<char *>(const_cast<u8 *>(lo))};
  scb.range.hi = len_str{len, 0, reinterpret_cast<char *>(const_cast<u8 *>(hi))};
  fm_att_req req{};
  req.scb = &scb;
  return FM_ATTACH(a, &req, scope);
}

arb *pc_attach_prefix(arb *a, u8 key_num, const u8 *prefix, u16 len, u32 scope) {
  return pc_attach_range(a, key_num, prefix, prefix, len, scope);
}

bool pc_first(pc_blk *pc, arb *a, u16 len) {
  auto *buf = static_cast<u8 *>(MM_ALLOC(pc->pool, len));
  a->rec = buf;
  a->max_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return false;
  a->options = 0;
  return fm_rdnxt(a) != 0;
}

}  // namespace velt

using namespace velt;

u8 build_em(u8 *dproc, PCB *pcb, u8 show_err) {
  // 1.
  if (dproc == nullptr || pcb == nullptr) {
    sys_err(kPlModule, __LINE__, dproc == nullptr ? "NULL dproc pointer" : "NULL pcb pointer");
    return 0;
  }
  // 2. The application must be there, save the generated restructure.
  const invoc &inv = pcb->inv;
  if (!is_restructure(inv.ap, dproc)) {
    bool found = false;
    if (arb *dap = open_dap(); dap != nullptr) {
      u8 appl[kApplLen];
      SET_BLANK(appl, kApplLen);
      std::memcpy(appl + dappl::kAp, inv.ap, 3);
      std::memcpy(appl + dappl::kVer, inv.ver, 2);
      found = pc_read_key(dap, 0, appl, kApplLen);
    }
    if (!found) {
      pcb->inv.end_status = kPcUnknownAp;
      return 0;
    }
  }
  // 3. The header, the module's pool, the compile block.
  auto *m = static_cast<em *>(MM_ALLOC(mm_create_pool(" PL_POOL   ", com->base_scope), kEmSize));
  std::memset(static_cast<void *>(m), 0, kEmSize);
  pc_blk pc;
  std::memset(static_cast<void *>(&pc), 0, sizeof pc);
  m->pool = mm_create_pool(nullptr, com->base_scope);
  m->pool_level = com->base_scope;
  m->use_cnt = 1;
  pc.dproc = dproc;
  pc.pcb = pcb;
  pc.m = m;
  pc.show_err = show_err;
  std::memcpy(pc.ap, inv.ap, 3);
  std::memcpy(pc.ver, inv.ver, 2);
  std::memcpy(pc.lang, pcb->language, 3);
  pcb->module = m;
  pc_blk *outer = pc_current;
  // 4.
  const bool ok = pc_cmpl(&pc);
  clear_cap_slots(m);
  // What a compile that did not reach its end left of its working files.
  for (arb **t : {&pc.tdlf, &pc.tdlu}) {
    if (*t != nullptr && FM_CLOSE(*t, kAoCloseDel)) *t = nullptr;
  }
  pc_current = outer;
  // The compile's own result is the end status, whatever a failed load
  // before it left there; a compile stopped before it set the header's
  // status has failed all the same.
  if (!ok) {
    pcb->inv.end_status = m->status != 0 ? static_cast<u32>(m->status) : kStatusFailed;
    pcb->module = nullptr;
    m->use_cnt = 0;
    pl_free(m, 1);
    return 0;
  }
  pcb->inv.end_status = 0;
  // 5.
  m->save = dproc[dproc::kSave] != '0';
  return 1;
}

bool pc_cmpl(pc_blk *pc) { return MARK(kMarkNested, pc_bld, pc, cleanup) == kEndNormal; }

void pc_bld(pc_blk *pc) {
  em *m = pc->m;
  bool failed = false;
  // 1.
  pc_prep(pc);
  // 2. and 3.
  fill_header(pc);
  pc_stmt_link(pc);
  pc->pcb->module = m;
  // 4. The generated restructure has no APPL record: its CAP stands all
  // the same.
  pc->cap = pc_ap(pc->ap, m);
  if (pc->cap == nullptr && is_restructure(pc->ap, pc->dproc)) {
    u8 key[cap_rec::kLen] = {};
    std::memcpy(key + cap_rec::kAp, pc->ap, 3);
    std::memcpy(key + cap_rec::kVer, m->ver, 2);
    pc->cap = pc_read_at(m->sub[kEmCap].get(), 0, key);
  }
  const u8 type = pc->dproc[dproc::kType];
  // 5.
  if (pc->cap != nullptr) {
    open_design(pc);
  } else {
    fault(pc, &failed, static_cast<u32>(m->status), pc->ap, 3);
  }
  // 6.
  predefined(pc, &failed);
  // 7.
  if (pc_type_in(kPcf, type) && !ut_is_all(pc->dproc + dproc::kPcfAp, ' ', 3)) primary(pc, &failed);
  // 8.
  if (pc_type_in(kPcFrames, type) && !pc_frm(pc)) failed = true;
  if (pc_type_in(kPcImages, type) && !pc_img(pc)) failed = true;
  if (!pc_chld(pc)) failed = true;
  if (!pc_slct(pc)) failed = true;
  if (pc_type_in(kPcQuery, type) && !pc_qry(pc)) failed = true;
  // 9.
  for (inst_addr &e : m->ep) e = inst_addr{kNoPage, 0};
  // 10.
  statements(pc, &failed);
  // A BEG READ that no END READ of its file closed would leave its loop to
  // no address.
  if (!sc_read_left(&pc->sc)) failed = true;
  // 11. A design file that would not open fails the compile too.
  if (failed || pc->failed) {
    if (pc->show_err) pc_show_cmpl_err();
    pc_cmpl_finish(pc);
    unwind_to_frame(kStatusFailed);
  }
  // 12.
  SCRATCH_IF_EMPTY(&m->sub[kEmCfi]);
  SCRATCH_IF_EMPTY(&m->sub[kEmCfld]);
  SCRATCH_IF_EMPTY(&m->sub[kEmClib]);
  SCRATCH_IF_EMPTY(&m->sub[kEmInst]);
  pc_cmpl_finish(pc);
}

void pc_cmpl_finish(pc_blk *pc) {
  em *m = pc->m;
  if (arb *a = pc->tdlf; a != nullptr) {
    const u32 n = m->dlf_cnt + 1;
    auto *arr = static_cast<u8 *>(MM_ALLOC(m->pool.get(), n * dlf_rec::kLen));
    std::memset(arr, 0, n * dlf_rec::kLen);
    a->rec = arr;
    a->max_len = dlf_rec::kLen;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    if (!fm_start(a)) {
      checkstat(a->status, "bad DLF start", kModule, __LINE__);
    } else {
      // In key order: each area before the locations at offsets in it.
      for (u32 i = 0; i < n; ++i) {
        a->rec = arr + i * dlf_rec::kLen;
        a->options = 0;
        if (!fm_rdnxt(a)) break;
      }
    }
    m->dlf = arr;
    if (!FM_CLOSE(a, kAoCloseDel)) checkstat(a->status, "bad dlf close and scratch", kModule, __LINE__);
    pc->tdlf = nullptr;
  }
  if (arb *a = pc->tdlu; a != nullptr) {
    if (!FM_CLOSE(a, kAoCloseDel)) checkstat(a->status, "bad tdlu close and scratch", kModule, __LINE__);
    pc->tdlu = nullptr;
  }
}

void bld_seg_fi(pc_blk *pc, arb *pk, u8 *cfi) {
  em *m = pc->m;
  const auto *fdb = reinterpret_cast<const FDB *>(cfi);
  const u32 kdb_num = get_u32le(cfi + offsetof(FDB, kdb));
  if (kdb_num == 0 || fdb->key_cnt == 0 || pk == nullptr) return;
  const auto *kdb = reinterpret_cast<const KDB *>(MADDR(m->sub[kEmKdb].get(), kdb_num));
  if (kdb == nullptr) {
    checkstat(m->sub[kEmKdb]->status, "can't read kdb array", kBldModule, __LINE__);
    return;
  }
  const auto *sdb = reinterpret_cast<const SDB *>(
      MADDR(m->sub[kEmSdb].get(), get_u32le(reinterpret_cast<const u8 *>(kdb) + offsetof(KDB, sdb))));
  if (sdb == nullptr) {
    checkstat(m->sub[kEmSdb]->status, "can't read sdb array", kBldModule, __LINE__);
    return;
  }
  for (u8 k = 0; k < fdb->key_cnt; ++k) {
    for (u8 s = 0; s < kdb[k].seg_cnt; ++s, ++sdb) {
      u8 rec[pk_rec::kLen];
      put_u16le(rec + pk_rec::kKeyNum, kdb[k].key_num);
      put_u16le(rec + pk_rec::kFldNum, sdb->fld_num);
      put_u16le(rec + pk_rec::kOffset, sdb->offset);
      put_u16le(rec + pk_rec::kLength, sdb->length);
      if (!pc_write(pk, rec, pk_rec::kLen)) checkstat(pk->status, "bad seg file write", kBldModule, __LINE__);
    }
  }
}

void SCRATCH_IF_EMPTY(ref32<arb> *handle) {
  arb *a = handle->get();
  if (a == nullptr) return;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  const bool empty = !fm_start(a) || fm_rdnxt_fast(a, 0) == nullptr;
  if (!empty || (a->status != kFsEof && a->status != kFsNotFound)) return;
  if (!FM_CLOSE(a, kAoCloseDel)) checkstat(a->status, "bad close", kBldModule, __LINE__);
  *handle = nullptr;
}

void INIT_DSORT_KDB(KDB *kdb, SDB *sdb) { owner_key(kdb, sdb, 4); }

void INIT_DSORT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  INIT_DSORT_KDB(kdb, sdb);
  INIT_FDB(fdb, kClassDisk, kDsortLen, 0, kdb, 1);
  INIT_SRC_PATH(fdb, app, ver, "SORT", kPathData);
}

void INIT_DIMG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  owner_key(kdb, sdb, 1);
  INIT_FDB(fdb, kClassDisk, kDimgLen, 0, kdb, 1);
  INIT_SRC_PATH(fdb, app, ver, "IMAGE", kPathData);
}
