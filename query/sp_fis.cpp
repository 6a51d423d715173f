// SP_GET_SCAN_FIS: the files a scan of the field under the cursor may
// list, each as a row of the caller's file-list work file.
#include <cstdio>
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
#include "fms/fms_int.h"
#include "fms/la.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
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

// These are the only two phases in which the primary file can be listed for a field or for no
// field. In kPhaseKeyEntry a field counts as a key segment only for the key in use, in kPhaseAdd
// for any key; sp_key_segment makes the difference.
constexpr u8 kPhaseAdd = 1;
constexpr u8 kPhaseKeyEntry = 6;

// Collects the result of one listing. The ord member numbers the rows from 0 and so also tells
// whether a row was tried at all, which decides on the related files at the end. Once a write
// fails, ok stays false, and the routine then returns 0 although later rows may still be written.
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
    // The label needs no terminator and is cut at 30; a shorter one keeps the blanks behind it, so
    // the 12 characters of "Token Values" are followed by 18 blanks. The other texts are copied at
    // their full widths of 3, 2, 3 and 8, so a caller must pass padded values.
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
    // The file description inside the compiled record is read here as a logical path, which holds
    // only while the path is the first thing in it.
    const auto *p = reinterpret_cast<const log_path *>(cfi + cfi_rec::kFdb);
    const char *label = reinterpret_cast<const char *>(cfi + cfi_rec::kText);
    if (std::memcmp(p->app, "0AD", 3) == 0) {
      row(type, stmt, label, 30, p->src_app, p->src_ver, "0AD", p->file);
    } else {
      row(type, stmt, label, 30, p->app, p->ver, p->db, p->file);
    }
  }
};

}  // namespace

// Reads the compiled file records from the start until the number matches, and gives null when
// there is no module, no record file or no match. The call moves the read position of that file,
// so it must not be made inside another walk over the same records.
const u8 *velt::sp_cfi_by_num(const em *m, u16 num) {
  arb *cfis = m != nullptr ? m->sub[kEmCfi].get() : nullptr;
  if (cfis == nullptr) return nullptr;
  if (!pl_start(cfis)) return nullptr;
  while (const u8 *r = fm_rdnxt_fast(cfis, 0)) {
    if (get_u16le(r + cfi_rec::kNum) == num) return r;
  }
  return nullptr;
}

namespace {

// Whether the FILE design record of the logical path can be read.
bool design_readable(const log_path *p) {
  // For a file of "0AD" the design record is looked up under the path's source application and
  // version, otherwise under the path's own.
  const bool ad = std::memcmp(p->app, "0AD", 3) == 0;
  char ap[4] = {}, ver[3] = {};
  std::memcpy(ap, ad ? p->src_app : p->app, 3);
  std::memcpy(ver, ad ? p->src_ver : p->ver, 2);
  cat_file design(INIT_DFI_FDB, ap, ver);
  if (design.open(com->level, 0xC00, 1, 0x0F) != 1) return false;
  u8 d[dfile::kLen];
  // The key is the file name in an otherwise blank record, so its unused characters compare as
  // blanks and not as zeros.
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
  // The entries are copied out first, because the loop below opens and reads other files between
  // one entry and the next.
  std::vector<std::vector<u8>> entries;
  while (const u8 *r = fm_rdnxt_fast(stmts, 0)) entries.emplace_back(r, r + scan_stmt::kLen);
  // The position counts from 0 in list order and is all that a chosen row carries to find its
  // entry again. sp_stmt_file walks the same list by it, so both must read in the same order and
  // neither may skip entries.
  u8 pos = 0;
  for (const std::vector<u8> &e : entries) {
    log_path p;
    std::memcpy(&p, e.data() + scan_stmt::kPath, sizeof p);
    // One unreadable design record ends the whole listing with result 0; rows written before it
    // stay in the work file.
    if (!design_readable(&p)) return false;
    const u8 *cfi = sp_cfi_by_num(pcb->module.get(), get_u16le(e.data() + scan_stmt::kFile));
    // Without a compiled record the row is still written, with a blank label.
    const char *label = cfi != nullptr ? reinterpret_cast<const char *>(cfi + cfi_rec::kText) : com->blanks;
    if (std::memcmp(p.app, "0AD", 3) == 0) {
      l->row(kScanStmt, pos++, label, 30, p.src_app, p.src_ver, "0AD", p.file);
    } else {
      l->row(kScanStmt, pos++, label, 30, p.app, p.ver, p.db, p.file);
    }
  }
  return true;
}

// Pads the wanted name to 30 before comparing, so the whole name field must match; a longer name
// that merely begins with the same text does not.
bool is_qslct_edit(const char *name) {
  char want[30];
  ut_cpy_fill(want, "QSLCT EDIT", 30);
  return std::memcmp(name, want, 30) == 0;
}

}  // namespace

// Null when the module has no primary file (number 0). Only application and file name are set in
// the search key, the rest stays zero.
const u8 *velt::sp_pcf_cfi(const em *m) {
  if (m == nullptr || m->pcf_num == 0) return nullptr;
  u8 key[cfi_rec::kLen] = {};
  std::memcpy(key + cfi_rec::kAp, m->pcf_ap, 3);
  std::memcpy(key + cfi_rec::kFile, m->pcf_file, 8);
  return pi_get_cfi(m, key);
}

// Segment 0 means the field is not in the primary file. Suppose the key records are key 0 with
// field 1 and key 1 with field 3: segment 3 is accepted in kPhaseAdd, but in kPhaseKeyEntry only
// when the process reads by key 1. Other phases give false.
bool velt::sp_key_segment(PCB *pcb, u16 seg, u8 phase) {
  arb *pk = pcb->module ? pcb->module->pk.get() : nullptr;
  if (pk == nullptr || seg == 0) return false;
  if (phase == kPhaseKeyEntry) {
    u8 proto[pk_rec::kLen] = {};
    // While the primary file is not open, key 0 is taken as the key in use.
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

// Follows a chain: the field's look-up number finds the look-up record, whose record location
// finds an entry of the module's dlf table, whose number and application find the compiled file
// record. A missing link anywhere gives null, which callers take as a field without a look-up
// file.
const u8 *velt::sp_lookup_cfi(const em *m, const u8 *citm) {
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
    // Kind and number are joined into one number as the compiled record holds it: kind 2 with
    // number 15 gives 2000015. The application is compared as well, so a match on the number alone
    // is not enough.
    const u32 ano = d[dlf_rec::kKind] * 1000000u + get_u32le(d + dlf_rec::kNum);
    if (!pl_start(cfis)) return nullptr;
    while (const u8 *r = fm_rdnxt_fast(cfis, 0)) {
      if (get_u32le(r + cfi_rec::kCtlAno) == ano && std::memcmp(r + cfi_rec::kAp, d + dlf_rec::kAp, 3) == 0) return r;
    }
    // The first table entry for the location decides; later entries are not tried.
    return nullptr;
  }
  return nullptr;
}

namespace {

// The table is indexed by request kind less 1, so its order is fixed: kind 3 takes the third
// entry, Files. Kinds 1 to 4 give types 17 to 20, while kind 5 gives the token type 3.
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
  // The list of applications is the same whatever application is being edited, so its row has a
  // fixed path instead of the editor's.
  const bool appl = k.type == kScanAppl;
  l->row(k.type, 0, k.label, static_cast<u32>(std::strlen(k.label)), appl ? "0SA" : se_scan.ap,
         appl ? "00" : se_scan.ver, "   ", k.file);
}

// The parent's open file of the application and name as a related-file
// row.
void parent_row(lister *l, PCB *parent, const char *ap, const char *file) {
  const u8 *cfi = sp_cfi_named(parent->module.get(), ap, file);
  const fi_blk *fi = cfi != nullptr ? sp_fi_of(cfi) : nullptr;
  // The file must be open in the parent, because choosing the row later attaches to the parent's
  // open file and opens none itself. Otherwise no row is written and nothing is reported.
  if (fi != nullptr && fi->fi_arb) l->cfi_row(kScanRelated, 0, cfi);
}

// The files of the parent a field with no other choice may scan: the
// related file its element names, and the element's own file when it is
// a key segment.
void related_rows(lister *l, PCB *scanned, const u8 *citm) {
  PCB *parent = scanned->inv.parent.get();
  if (parent == nullptr) return;
  sp_design elems(true);
  // The element is looked up in the field's application, but in the version of the parent, whose
  // files are to be listed.
  arb *el = elems.open(reinterpret_cast<const char *>(citm + citm_rec::kAp), parent->inv.ver);
  DELEM e;
  if (el == nullptr || !sp_elem_by_name(el, reinterpret_cast<const char *>(citm + citm_rec::kName), &e)) return;
  // A blank look-up application means the element names no related file, and a key type of 0xFF
  // that it is no key segment. Both tests can hold, which gives two rows.
  if (!ut_is_all(e.lkp_app, ' ', 3)) parent_row(l, parent, e.lkp_app, e.lkp_fi);
  if (e.key_type != 0xFF) parent_row(l, parent, reinterpret_cast<const char *>(citm + citm_rec::kAp), e.fi_name);
}

// Notes in the block which process and item the listing is for, then writes the rows. A query
// process, an editor request and a process without a current field each end the routine early, in
// that order of precedence. Result 1 does not promise a row: it also stands for an empty list.
// Result 0 means a missing argument, a failed write or an unreadable statement file design.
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
  // For an editor request the word holds the request kind instead of an item number, so a reader
  // must know which of the two applies.
  put_u32le(b + scan_blk::kItem, se_scan.active != 0 ? se_scan.kind : sp_item_no(scanned));
  if (m != nullptr) std::memcpy(b + scan_blk::kStamp, m->file_stamp, 8);

  lister l{work};
  if (scanned->inv.type == kTypeQuery) {
    if (const u8 *cfi = sp_pcf_cfi(m)) l.cfi_row(kScanQuery, 0, cfi);
    return l.ok ? 1 : 0;
  }
  if (se_scan.active != 0) {
    editor_row(&l);
    return l.ok ? 1 : 0;
  }
  // Without a current field only the primary file can be meant, and only while adding or entering
  // a key.
  if (citm == nullptr) {
    const u8 *cfi = sp_pcf_cfi(m);
    if (cfi != nullptr && (phase == kPhaseAdd || phase == kPhaseKeyEntry)) l.cfi_row(kScanPrimary, 0, cfi);
    return l.ok ? 1 : 0;
  }
  if (sp_key_segment(scanned, get_u16le(citm + citm_rec::kPcfFld), phase)) {
    if (const u8 *cfi = sp_pcf_cfi(m)) l.cfi_row(kScanPrimary, 0, cfi);
  }
  if (const u8 *cfi = sp_lookup_cfi(m, citm)) l.cfi_row(kScanLookup, 0, cfi);
  // From the key segment test to the token test the choices add up, so one field can get rows of
  // several types.
  if (!stmt_rows(scanned, &l)) return 0;
  if (IS_ELEM_ALP(static_cast<cnv_type>(citm[citm_rec::kElemType])) && get_u32le(citm + citm_rec::kToken) != 0) {
    // The TOKEN file of the field's application, as the application-design
    // application's file of that source.
    const char *ver = scanned->inv.ver;
    PCB *parent = scanned->inv.parent.get();
    // For this one process the token file is taken in the version of its parent rather than its
    // own.
    if (std::memcmp(scanned->inv.ap, "0LA", 3) == 0 && is_qslct_edit(scanned->inv.name) && parent != nullptr)
      ver = parent->inv.ver;
    const char label[] = "Token Values";
    l.row(kScanToken, 0, label, sizeof label - 1, reinterpret_cast<const char *>(citm + citm_rec::kAp), ver, "0AD",
          "TOKEN   ");
  }
  // The parent's files are a last resort, tried only when no row came from the tests above.
  if (l.ord == 0) related_rows(&l, scanned, citm);
  return l.ok ? 1 : 0;
}

}  // namespace

// ---- SP_SET_SCAN_FI ----

fi_blk *velt::sp_fi_of(const u8 *cfi) {
  // Two steps lead to the file block: the record holds the offset of a slot, and the slot holds
  // the offset of the block. A zero slot offset gives null, and callers must also check that the
  // block has an open file.
  const u32 slot = get_u32le(cfi + cfi_rec::kCtlIra);
  const auto *ref = slot != 0 ? static_cast<const u32 *>(from_off(slot)) : nullptr;
  return ref != nullptr ? static_cast<fi_blk *>(from_off(*ref)) : nullptr;
}

// Looks up by application and name without a version. Both texts are read at fixed widths of 3 and
// 8 and need no terminator.
const u8 *velt::sp_cfi_named(const em *m, const char *ap, const char *file) {
  if (m == nullptr) return nullptr;
  u8 key[cfi_rec::kLen] = {};
  std::memcpy(key + cfi_rec::kAp, ap, 3);
  std::memcpy(key + cfi_rec::kFile, file, 8);
  return pi_get_cfi(m, key);
}

// Opens at the base scope, so the file outlives the routine that chose it and has to be closed
// explicitly. The output is set only on success; a caller that tests it afterwards must start it
// as null.
bool velt::sp_open_for_scan(FDB *fdb, arb **out) {
  fdb->options = 0;
  if (!FM_OPEN(fdb, com->base_scope, sp_open_opts(fdb->path.app), 1, 0x0F)) return false;
  arb *a = fdb->fi_arb.get();
  a->rec = static_cast<u8 *>(fm_zalloc(fdb->rec_len));
  a->max_len = fdb->rec_len;
  *out = a;
  return true;
}

// Gives the scan an access block with its own record buffer and key on a file that is already
// open. A null scb means no ranges or constraints are passed. The caller owns the block and must
// detach it before the file is closed.
arb *velt::sp_attach(arb *file, u8 key, SCB *scb) {
  // Works on a copy, so the shared default request does not keep this scan's scb.
  fm_att_req req = *fm_fad;
  req.scb = scb;
  arb *a = FM_ATTACH(file, &req, com->base_scope);
  if (a == nullptr) return nullptr;
  // A file with maximum length 0 still gets a buffer of one byte.
  a->rec = static_cast<u8 *>(fm_zalloc(file->max_len != 0 ? file->max_len : 1));
  a->max_len = file->max_len;
  a->key_num = key;
  a->key_end = nullptr;
  // The option serves only to start at the first record; it is cleared after the start so that
  // later reads do not carry it.
  a->options = kAoFirst;
  fm_start(a);
  a->options = 0;
  return a;
}

void velt::sp_log(const char *text) {
  if (la_sys_err_point != nullptr) {
    la_sys_err_point(text, 0);
  } else {
    la_sys_err(text, 0);
  }
}

// False means only that the file could not be opened, which is logged under the routine's name. On
// true the attached block may still be null, so callers test it separately.
bool velt::sp_token_file(const char *ap3, const char *ver2, const char *elem, const char *routine, arb **file,
                         arb **att, DELEM *e) {
  char ap[4] = {}, ver[3] = {};
  std::memcpy(ap, ap3, 3);
  // Applications accepted by IS_ZOZ_AP use version "00", whatever version was passed.
  std::memcpy(ver, IS_ZOZ_AP(ap) ? "00" : ver2, 2);
  FDB fdb{};
  KDB kdb[kCatKeys]{};
  SDB sdb[kCatSegs]{};
  INIT_DTOKEN_FDB(&fdb, kdb, sdb, ap, ver);
  *att = nullptr;
  if (!sp_open_for_scan(&fdb, file)) {
    char line[80];
    std::snprintf(line, sizeof line, "%s: Bad TOKEN file open", routine);
    sp_log(line);
    return false;
  }
  // The field's element names the token group.
  u8 prefix[23];
  prefix[0] = 0;
  SET_BLANK(prefix + 1, 22);
  {
    sp_design elems(true);
    DELEM d;
    if (arb *el = elems.open(ap, ver); el != nullptr && sp_elem_by_name(el, elem, &d)) {
      // The group is the element's base name, not its own, so elements with the same base name
      // list the same tokens. When the element is not found the name stays blank.
      std::memcpy(prefix + 1, d.base_name, 22);
      if (e != nullptr) *e = d;
    } else if (e != nullptr) {
      SET_BLANK(e, sizeof *e);
    }
  }
  SCB scb{};
  scb.type = kScbRange;
  scb.range.key_num = 0;
  scb.range.lo = len_str{sizeof prefix, 0, reinterpret_cast<char *>(prefix)};
  // Low and high bound are the same 23 bytes, which limits the scan to keys of that one group.
  scb.range.hi = scb.range.lo;
  *att = sp_attach(*file, 0, &scb);
  return true;
}

// Application and version come from the editor's request, not from the chosen row. Types other
// than the three named open the process file. The path is filled in before the open, so it is set
// even when the result is false.
bool velt::sp_design_file(u8 type, arb **file, log_path *path) {
  char ap[4] = {}, ver[3] = {};
  std::memcpy(ap, se_scan.ap, 3);
  std::memcpy(ver, se_scan.ver, 2);
  FDB fdb{};
  KDB kdb[kCatKeys]{};
  SDB sdb[kCatSegs]{};
  switch (type) {
    case kScanAppl:
      INIT_DAP_FDB(&fdb, kdb, sdb);
      break;
    case kScanFields:
      INIT_DFLD_FDB(&fdb, kdb, sdb, ap, ver);
      break;
    case kScanFiles:
      INIT_DREC_FDB(&fdb, kdb, sdb, ap, ver);
      break;
    default:
      INIT_DPROC_FDB(&fdb, kdb, sdb, ap, ver);
      break;
  }
  *path = fdb.path;
  return sp_open_for_scan(&fdb, file);
}

bool velt::sp_stmt_file(PCB *pcb, u8 pos, const u8 **cfi, arb **file) {
  auto *stmts = static_cast<arb *>(pcb->cur_scan.get());
  if (stmts == nullptr || !pl_start(stmts)) return false;
  const u8 *e = nullptr;
  // The position counts from 0, so position 2 reads three records and stops at the third. A list
  // that has become shorter gives false.
  for (u32 i = 0; i <= pos; ++i)
    if ((e = fm_rdnxt_fast(stmts, 0)) == nullptr) return false;
  log_path path;
  std::memcpy(&path, e + scan_stmt::kPath, sizeof path);
  *cfi = sp_cfi_by_num(pcb->module.get(), get_u16le(e + scan_stmt::kFile));
  if (*cfi == nullptr) return false;
  FDB fdb;
  std::memcpy(&fdb, *cfi + cfi_rec::kFdb, sizeof fdb);
  // The compiled description supplies the layout, the statement's entry the path. The open-file
  // link copied with it is cleared, because this open must get a file of its own and not refer to
  // the process's.
  fdb.path = path;
  fdb.fi_arb = nullptr;
  return sp_open_for_scan(&fdb, file);
}

namespace {

// The scan's earlier choice goes: its tag file, its attached block, the
// file opened for it, and their handles.
void drop_choice(u8 *b, const sp_parts &p) {
  // The attached block goes before the file it is attached to. The words are zeroed once their
  // handles are dropped, so that 0 again means no handle. The control file's word is not among
  // them and stays.
  if (p.tag != nullptr) FM_CLOSE(p.tag, kAoCloseDel);
  if (p.att != nullptr) fm_detach(p.att);
  sp_release_file(p);
  for (u32 at : {scan_blk::kFile, scan_blk::kAtt, scan_blk::kCfi, scan_blk::kTag}) {
    sp_handle_drop(get_u32le(b + at));
    put_u32le(b + at, 0);
  }
}

// Replaces the block's earlier choice by the file of the chosen row: finds or opens the file,
// attaches an access block, then stores handles for both and for a new tag file.
u32 sp_set_scan_fi(const ii_args &a) {
  const u8 *row = a.in(0, scan_fi_row::kLen);
  u8 *b = sp_scan_block(a, 1);
  if (row == nullptr || b == nullptr) return 0;
  sp_parts p;
  // The handles are checked before anything is changed, so a refused block is left as it was.
  if (!sp_parts_of(a, b, "SP_SET_SCAN_FI", &p)) return 0;
  PCB *scanned = p.scanned;
  drop_choice(b, p);
  const u8 type = row[scan_fi_row::kType];
  b[scan_blk::kType] = type;
  const em *m = scanned->module.get();
  const auto *citm = static_cast<const u8 *>(from_off(scanned->frm_word));
  const u8 *cfi = nullptr;
  arb *file = nullptr, *att = nullptr;
  // Stays 1 even when nothing could be attached, and the zero access block word is then the sign
  // of it. Only a TOKEN file that cannot be opened gives 0.
  u32 result = 1;
  switch (type) {
    case kScanPrimary:
    case kScanQuery:
      // Read as the process reads its primary file, its constraints and
      // ranges applying.
      cfi = sp_pcf_cfi(m);
      if (cfi != nullptr && scanned->pcf_arb) {
        file = scanned->pcf_arb.get();
        att = sp_attach(file, file->key_num, static_cast<SCB *>(scanned->pcf_scb.get()));
      }
      break;
    case kScanLookup:
      if (citm != nullptr && (cfi = sp_lookup_cfi(m, citm)) != nullptr) {
        const fi_blk *fi = sp_fi_of(cfi);
        file = fi != nullptr ? fi->fi_arb.get() : nullptr;
        u8 proto[cdlu_rec::kLen] = {};
        put_u16le(proto + cdlu_rec::kNum, get_u16le(citm + citm_rec::kLkp));
        // The look-up record is read again for the key number by which the look-up file is to be
        // read. The module and its look-up file are known to exist here, since sp_lookup_cfi
        // returned a record.
        const u8 *c = pc_read_at(m->sub[kEmCdlu].get(), 0, proto, kAoFast | kAoEqual);
        if (file != nullptr && c != nullptr)
          att = sp_attach(file, static_cast<u8>(get_u16le(c + cdlu_rec::kKeyNo)), nullptr);
      }
      break;
    case kScanToken: {
      // The field's element names the token group.
      char elem[22];
      if (se_scan.active != 0) {
        std::memcpy(elem, se_scan.elem, sizeof elem);
      } else if (citm != nullptr) {
        std::memcpy(elem, citm + citm_rec::kName, sizeof elem);
      } else {
        SET_BLANK(elem, sizeof elem);
      }
      if (!sp_token_file(reinterpret_cast<const char *>(row + scan_fi_row::kAp),
                         reinterpret_cast<const char *>(row + scan_fi_row::kVer), elem, "SP_SET_SCAN_FI", &file, &att,
                         nullptr))
        result = 0;
      // A token scan has no compiled record, so the name that is otherwise copied from one further
      // down is set here.
      std::memcpy(b + scan_blk::kAp, row + scan_fi_row::kAp, 3);
      std::memcpy(b + scan_blk::kVer, row + scan_fi_row::kVer, 2);
      std::memcpy(b + scan_blk::kFiNam, "TOKEN   ", 8);
      break;
    }
    case kScanStmt:
      if (sp_stmt_file(scanned, row[scan_fi_row::kStmt], &cfi, &file)) att = sp_attach(file, 0, nullptr);
      break;
    case kScanRelated: {
      PCB *parent = scanned->inv.parent.get();
      cfi = parent != nullptr
                ? sp_cfi_named(parent->module.get(), reinterpret_cast<const char *>(row + scan_fi_row::kAp),
                               reinterpret_cast<const char *>(row + scan_fi_row::kFiNam))
                : nullptr;
      const fi_blk *fi = cfi != nullptr ? sp_fi_of(cfi) : nullptr;
      // Attaches to the file the parent has open, so the file remains the parent's.
      if (fi != nullptr && fi->fi_arb) att = sp_attach(fi->fi_arb.get(), 0, nullptr);
      file = fi != nullptr ? fi->fi_arb.get() : nullptr;
      break;
    }
    case kScanAppl:
    case kScanFields:
    case kScanFiles:
    case kScanProcs:
      if (log_path path; sp_design_file(type, &file, &path)) {
        att = sp_attach(file, 0, nullptr);
        // The module may have no compiled record of the design file, so the block takes its name
        // from the opened path.
        cfi = sp_cfi_named(m, path.app, path.file);
        std::memcpy(b + scan_blk::kAp, path.app, 3);
        std::memcpy(b + scan_blk::kVer, path.ver, 2);
        std::memcpy(b + scan_blk::kFiNam, path.file, 8);
      }
      break;
    default:
      break;
  }
  if (cfi != nullptr) {
    const auto *path = reinterpret_cast<const log_path *>(cfi + cfi_rec::kFdb);
    std::memcpy(b + scan_blk::kAp, path->app, 3);
    std::memcpy(b + scan_blk::kVer, path->ver, 2);
    std::memcpy(b + scan_blk::kFiNam, path->file, 8);
  }
  // The scans of a token, a SCAN statement's or a design file opened it.
  const bool own = type == kScanToken || type == kScanStmt || (type >= kScanAppl && type <= kScanProcs);
  if (att == nullptr) {
    // No attached block: a file opened for the scan goes again.
    if (own && file != nullptr) FM_CLOSE(file, 0);
    return result;
  }
  // Each word is stored before the next handle is made, because sp_handle_new takes the scan from
  // the block's live words. Making all handles first could put them in different scans, and the
  // block would then be refused.
  put_u32le(b + scan_blk::kFile, sp_handle_new(scanned, b, own ? sp_kind::own_file : sp_kind::file, file));
  put_u32le(b + scan_blk::kAtt, sp_handle_new(scanned, b, sp_kind::arb, att));
  if (cfi != nullptr) put_u32le(b + scan_blk::kCfi, sp_handle_new(scanned, b, sp_kind::cfi, const_cast<u8 *>(cfi)));
  arb *tag = sp_tag_create(com->base_scope);
  if (tag != nullptr) put_u32le(b + scan_blk::kTag, sp_handle_new(scanned, b, sp_kind::tag, tag));
  return result;
}

}  // namespace

void velt::sp_fis_register() {
  // Until this has run, the two entries of the function table do not lead to the routines above.
  ii_ifn_point(IFN_SP_GET_SCAN_FIS) = sp_get_scan_fis;
  ii_ifn_point(IFN_SP_SET_SCAN_FI) = sp_set_scan_fi;
}
