// SP_GET_SCAN_FIS: the files a scan of the field under the cursor may
// list, each as a row of the caller's file-list work file.
#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/com.h"
#include "core/ref32.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_ld.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl_int.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_types.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr u8 kPhaseAdd = 1;
constexpr u8 kPhaseKeyEntry = 6;

struct lister {
  arb *work;
  u32 ord = 0;
  bool ok = true;
  // A row of the type, statement position, label and path.
  void row(u8 type, u8 stmt, const char *label, u32 label_len, const char *ap, const char *ver, const char *db,
           const char *file) {
    u8 r[scan_fi_row::kLen] = {};
    put_u32le(r + scan_fi_row::kOrd, ord++);
    r[scan_fi_row::kType] = type;
    r[scan_fi_row::kStmt] = stmt;
    SET_BLANK(r + scan_fi_row::kLabel, 30);
    std::memcpy(r + scan_fi_row::kLabel, label, label_len < 30 ? label_len : 30);
    std::memcpy(r + scan_fi_row::kAp, ap, 3);
    std::memcpy(r + scan_fi_row::kVer, ver, 2);
    std::memcpy(r + scan_fi_row::kDb, db, 3);
    std::memcpy(r + scan_fi_row::kFiNam, file, 8);
    std::memcpy(work->rec.get(), r, sizeof r);
    work->rec_len = sizeof r;
    if (!fm_write(work)) ok = false;
  }
  // A row of a compiled file: its description and its path (of a file of
  // the application-design application, the path's source).
  void cfi_row(u8 type, u8 stmt, const u8 *cfi) {
    const auto *p = reinterpret_cast<const log_path *>(cfi + cfi_rec::kFdb);
    const char *label = reinterpret_cast<const char *>(cfi + cfi_rec::kText);
    if (std::memcmp(p->app, "0AD", 3) == 0) {
      row(type, stmt, label, 30, p->src_app, p->src_ver, "0AD", p->file);
    } else {
      row(type, stmt, label, 30, p->app, p->ver, p->db, p->file);
    }
  }
};

// The module's compiled record of the file number, or null.
const u8 *cfi_by_num(const em *m, u16 num) {
  arb *cfis = m != nullptr ? m->sub[kEmCfi].get() : nullptr;
  if (cfis == nullptr) return nullptr;
  if (!pl_start(cfis)) return nullptr;
  while (const u8 *r = fm_rdnxt_fast(cfis, 0)) {
    if (get_u16le(r + cfi_rec::kNum) == num) return r;
  }
  return nullptr;
}

// Whether the FILE design record of the logical path can be read.
bool design_readable(const log_path *p) {
  const bool ad = std::memcmp(p->app, "0AD", 3) == 0;
  char ap[4] = {}, ver[3] = {};
  std::memcpy(ap, ad ? p->src_app : p->app, 3);
  std::memcpy(ver, ad ? p->src_ver : p->ver, 2);
  cat_file design(INIT_DFI_FDB, ap, ver);
  if (design.open(com->level, 0xC00, 1, 0x0F) != 1) return false;
  u8 d[dfile::kLen];
  std::memset(d, ' ', sizeof d);
  std::memcpy(d + dfile::kName, p->file, 8);
  return pc_read_key(design.file(), 0, d, sizeof d);
}

// A row of each file of the process's scan-statement list, with its
// position: false when a file's FILE design record cannot be read.
bool stmt_rows(PCB *pcb, lister *l) {
  auto *stmts = static_cast<arb *>(pcb->cur_scan.get());
  if (stmts == nullptr) return true;
  if (!pl_start(stmts)) return true;
  std::vector<std::vector<u8>> entries;
  while (const u8 *r = fm_rdnxt_fast(stmts, 0)) entries.emplace_back(r, r + scan_stmt::kLen);
  u8 pos = 0;
  for (const std::vector<u8> &e : entries) {
    log_path p;
    std::memcpy(&p, e.data() + scan_stmt::kPath, sizeof p);
    if (!design_readable(&p)) return false;
    const u8 *cfi = cfi_by_num(pcb->module.get(), get_u16le(e.data() + scan_stmt::kFile));
    const char *label = cfi != nullptr ? reinterpret_cast<const char *>(cfi + cfi_rec::kText) : com->blanks;
    if (std::memcmp(p.app, "0AD", 3) == 0) {
      l->row(kScanStmt, pos++, label, 30, p.src_app, p.src_ver, "0AD", p.file);
    } else {
      l->row(kScanStmt, pos++, label, 30, p.app, p.ver, p.db, p.file);
    }
  }
  return true;
}

bool is_qslct_edit(const char *name) {
  char want[30];
  ut_cpy_fill(want, "QSLCT EDIT", 30);
  return std::memcmp(name, want, 30) == 0;
}

// The module's compiled record of its primary file, or null.
const u8 *pcf_cfi(const em *m) {
  if (m == nullptr || m->pcf_num == 0) return nullptr;
  u8 key[cfi_rec::kLen] = {};
  std::memcpy(key + cfi_rec::kAp, m->pcf_ap, 3);
  std::memcpy(key + cfi_rec::kFile, m->pcf_file, 8);
  return pi_get_cfi(m, key);
}

// Whether the field of the key-field number is a segment of a key of the
// primary file: in key entry of the key the file is now read by, in add of
// any key; in another phase of none.
bool key_segment(PCB *pcb, u16 seg, u8 phase) {
  arb *pk = pcb->module ? pcb->module->pk.get() : nullptr;
  if (pk == nullptr || seg == 0) return false;
  if (phase == kPhaseKeyEntry) {
    u8 proto[pk_rec::kLen] = {};
    put_u16le(proto + pk_rec::kKeyNum, pcb->pcf_arb ? pcb->pcf_arb->key_num : 0);
    put_u16le(proto + pk_rec::kFldNum, seg);
    return pc_read_at(pk, 0, proto, kAoFast | kAoEqual) != nullptr;
  }
  if (phase != kPhaseAdd) return false;
  if (!pl_start(pk)) return false;
  while (const u8 *r = fm_rdnxt_fast(pk, 0)) {
    if (get_u16le(r + pk_rec::kFldNum) == seg) return true;
  }
  return false;
}

// The compiled record of the field's look-up file: the look-up's CDLU
// record gives the data location of the file's control area, whose area
// number names the module's compiled file. Null for a field without one.
const u8 *lookup_cfi(const em *m, const u8 *citm) {
  const u16 lkp = get_u16le(citm + citm_rec::kLkp);
  arb *cdlu = m != nullptr ? m->sub[kEmCdlu].get() : nullptr;
  arb *cfis = m != nullptr ? m->sub[kEmCfi].get() : nullptr;
  if (lkp == 0 || cdlu == nullptr || cfis == nullptr || m->dlf.get() == nullptr) return nullptr;
  u8 proto[cdlu_rec::kLen] = {};
  put_u16le(proto + cdlu_rec::kNum, lkp);
  const u8 *c = pc_read_at(cdlu, 0, proto, kAoFast | kAoEqual);
  if (c == nullptr) return nullptr;
  const u32 slot = get_u32le(c + cdlu_rec::kRecLoc);
  for (u32 i = 0; i < m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    if (get_u32le(d + dlf_rec::kIra) != slot || d[dlf_rec::kType] != kLocCtl) continue;
    const u32 ano = d[dlf_rec::kKind] * 1000000u + get_u32le(d + dlf_rec::kNum);
    if (!pl_start(cfis)) return nullptr;
    while (const u8 *r = fm_rdnxt_fast(cfis, 0)) {
      if (get_u32le(r + cfi_rec::kCtlAno) == ano && std::memcmp(r + cfi_rec::kAp, d + dlf_rec::kAp, 3) == 0) return r;
    }
    return nullptr;
  }
  return nullptr;
}

void editor_row(lister *l) {
  static constexpr struct {
    u8 type;
    const char *label, *file;
  } kKinds[] = {{kScanAppl, "Applications", "APPL    "},
                {kScanFields, "Fields", "FIELD   "},
                {kScanFiles, "Files", "RECORD  "},
                {kScanProcs, "Processes", "PROCESS "},
                {kScanToken, "Tokens", "TOKEN   "}};
  if (se_scan.kind < 1 || se_scan.kind > 5) return;
  const auto &k = kKinds[se_scan.kind - 1];
  const bool appl = k.type == kScanAppl;
  l->row(k.type, 0, k.label, static_cast<u32>(std::strlen(k.label)), appl ? "0SA" : se_scan.ap,
         appl ? "00" : se_scan.ver, "   ", k.file);
}

u32 sp_get_scan_fis(const ii_args &a) {
  arb *work = a.file(0, scan_fi_row::kLen);
  u8 *b = sp_scan_block(a, 1);
  PCB *scanned = sp_scanned(a.pcb);
  if (work == nullptr || b == nullptr || scanned == nullptr) return 0;
  const em *m = scanned->module.get();
  const u8 phase = sp_phase(scanned);
  const auto *citm = static_cast<const u8 *>(from_off(scanned->frm_word));
  b[scan_blk::kPhase] = phase;
  std::memcpy(b + scan_blk::kProcAp, scanned->inv.ap, 3);
  std::memcpy(b + scan_blk::kProcVer, scanned->inv.ver, 2);
  b[scan_blk::kProcType] = scanned->inv.type;
  std::memcpy(b + scan_blk::kProcNam, scanned->inv.name, 30);
  put_u32le(b + scan_blk::kItem, se_scan.active != 0 ? se_scan.kind : sp_item_no(scanned));
  if (m != nullptr) std::memcpy(b + scan_blk::kStamp, m->file_stamp, 8);

  lister l{work};
  if (scanned->inv.type == kTypeQuery) {
    if (const u8 *cfi = pcf_cfi(m)) l.cfi_row(kScanQuery, 0, cfi);
    return l.ok ? 1 : 0;
  }
  if (se_scan.active != 0) {
    editor_row(&l);
    return l.ok ? 1 : 0;
  }
  if (citm == nullptr) {
    const u8 *cfi = pcf_cfi(m);
    if (cfi != nullptr && (phase == kPhaseAdd || phase == kPhaseKeyEntry)) l.cfi_row(kScanPrimary, 0, cfi);
    return l.ok ? 1 : 0;
  }
  if (key_segment(scanned, get_u16le(citm + citm_rec::kPcfFld), phase)) {
    if (const u8 *cfi = pcf_cfi(m)) l.cfi_row(kScanPrimary, 0, cfi);
  }
  if (const u8 *cfi = lookup_cfi(m, citm)) l.cfi_row(kScanLookup, 0, cfi);
  if (!stmt_rows(scanned, &l)) return 0;
  if (IS_ELEM_ALP(static_cast<cnv_type>(citm[citm_rec::kElemType])) && get_u32le(citm + citm_rec::kToken) != 0) {
    // The TOKEN file of the field's application, as the application-design
    // application's file of that source.
    const char *ver = scanned->inv.ver;
    PCB *parent = scanned->inv.parent.get();
    if (std::memcmp(scanned->inv.ap, "0LA", 3) == 0 && is_qslct_edit(scanned->inv.name) && parent != nullptr)
      ver = parent->inv.ver;
    const char label[] = "Token Values";
    l.row(kScanToken, 0, label, sizeof label - 1, reinterpret_cast<const char *>(citm + citm_rec::kAp), ver, "0AD",
          "TOKEN   ");
  }
  return l.ok ? 1 : 0;
}

}  // namespace

void velt::sp_fis_register() { ii_ifn_point(IFN_SP_GET_SCAN_FIS) = sp_get_scan_fis; }
