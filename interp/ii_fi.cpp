// The file statements: IF EXIST, OPEN, CLOSE, CREATE and SCRATCH, the
// completion of a file's logical path, and the failure report and the
// lock-wait box that the file and record statements share.
#include "interp/ii_fi.h"

#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_int.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_open.h"

using namespace velt;

namespace {

constexpr u32 kMsgLen = 79;
constexpr u32 kNoDefinition = kFsNoAppl;  // IF EXIST of a file the compiler did not find
// FM_CLOSE options of CLOSE: a full close, or the driver's only.
constexpr u16 kCloseFull = kAoKeepId;
constexpr u16 kCloseKeep = kAoCloseOnly;
// The share masks of the share flag.
constexpr u8 kShareAll = 0x0F;
constexpr u8 kShareNone = 1;

bool is_app(const char *a, const char *b) { return std::memcmp(a, b, 3) == 0; }
bool blank(const char *p, u32 n) { return ut_is_all(p, ' ', n); }

// The applications whose files keep the database of their image.
bool own_database(const char *app) {
  return is_app(app, "0SU") || is_app(app, "0SA") || is_app(app, "0DB") || is_app(app, "0LA");
}

// A one-shot field: taken into out when not blank, then blanked.
bool take(char *field, u32 n, char *out) {
  if (field == nullptr || blank(field, n)) return false;
  std::memcpy(out, field, n);
  std::memset(field, ' ', n);
  return true;
}

char *pdf_field(PCB *pcb, u8 rec, u32 off, u32 n) {
  u8 *r = pcb_pdf(pcb, rec, off + n);
  return r != nullptr ? reinterpret_cast<char *>(r + off) : nullptr;
}

bool kept(const u8 *cfi) { return (get_u32le(cfi + offsetof(FDB, options)) & kFoScopedTmp) != 0; }

// The record area of the file the CFI record names.
u8 *rec_area(const u8 *cfi) {
  const u32 slot = get_u32le(cfi + cfi_rec::kRecIra);
  if (slot == 0) return nullptr;
  return static_cast<u8 *>(from_off(*static_cast<u32 *>(from_off(slot))));
}

// An opened or created file: its access block kept, its record buffer the
// file's record area.
void opened(fi_blk *fi, const u8 *cfi, arb *a) {
  fi->fi_arb = a;
  if (a == nullptr) return;
  if (u8 *area = rec_area(cfi)) {
    a->rec = area;
    a->max_len = get_u16le(cfi + offsetof(FDB, rec_len));
  }
}

void shared_flags(u8 flag, u8 *share) { *share = flag == '1' ? kShareAll : kShareNone; }

// Status 200660 of an open or create: F, the status, the box when no
// TIMEOUT is in force, then the TIMEOUT target or the next instruction.
void lock_wait(ii_call *c, ii_regs *r, u32 level, const u8 *cfi, u32 size) {
  if (!SET_TF(kTfFalse, level, r)) ii_damage(c, r, "T/F level");
  if (u8 *pdf6 = pcb_pdf(c->pcb, pdf::PDF6, pdf::kPdfStatusCode + 4))
    put_u32le(pdf6 + pdf::kPdfStatusCode, kFsLockFail);
  if (r->lock_wait == -1 && mini_scr(c, kIiLockBox, cfi)) {
    pcb_set_option_cancel(c->pcb);
    ii_end_ep(c, r);
    unwind_to_frame(kEndCancel);
  }
  if (r->timeout != nullptr) {
    r->pc = r->timeout;
  } else {
    PC_ADJUST(size, r);
  }
}

// The scratch of a data file found no structure file: the file is not
// there when its data file is missing too. A data file that is there
// keeps the failure, and so does a look-up that fails otherwise.
bool no_data_file(FDB image) {
  image.options |= kFoNoDict;
  return fm_locate(&image) == 0 && image.status == kFsNoFile;
}

const u8 *cfi_or_damage(ii_call *c, ii_regs *r, const fi_blk *fi) {
  const u8 *cfi = ii_fi_cfi(c, fi);
  if (cfi == nullptr) ii_damage(c, r, "file block names no compiled file");
  return cfi;
}

}  // namespace

// ---- Shared routines ----

void velt::ii_rloc_ops(ii_call *c, ii_regs *r, std::initializer_list<u32> iras, std::initializer_list<u32> addrs) {
  for (u32 at : iras) ii_rloc_ira(c, r, at);
  for (u32 at : addrs) ii_rloc_inst(c, r, at);
  ii_rloc_done(c, r);
}

fi_blk *velt::ii_fi_of(const ii_regs *r, u32 off) { return reinterpret_cast<fi_blk *>(ii_area(r, off)); }

namespace {

// The CFI records ii_fi_cfi found last, kept for the statements after (a
// read loop's every record, a file's every statement): found again when
// the module, its CFI file or the key the block names changes, or when
// module records may have moved (em_cfi_epoch: a module freed, an
// invocation's files opened).
struct cfi_seen {
  const em *m = nullptr;
  const arb *cfis = nullptr;
  u32 epoch = 0;
  u32 ap = 0;    // the key's application, 3 bytes
  u64 file = 0;  // and file name
  const u8 *cfi = nullptr;
};
constexpr u32 kCfiSeen = 4;
thread_local cfi_seen g_cfi_seen[kCfiSeen];
thread_local u32 g_cfi_last = 0;

}  // namespace

const u8 *velt::ii_fi_cfi(const ii_call *c, const fi_blk *fi) {
  if (fi == nullptr || !fi->cfi) return nullptr;
  const em *m = c->pcb->module.get();
  const u8 *key = fi->cfi.get();
  const arb *cfis = m != nullptr ? m->sub[kEmCfi].get() : nullptr;
  if (cfis == nullptr) return pi_get_cfi(m, key);
  u32 ap = 0;
  u64 file;
  std::memcpy(&ap, key + cfi_rec::kAp, 3);
  std::memcpy(&file, key + cfi_rec::kFile, 8);
  const auto same = [&](const cfi_seen &s) {
    return s.cfi != nullptr && s.file == file && s.ap == ap && s.m == m && s.cfis == cfis && s.epoch == em_cfi_epoch;
  };
  // The one found last first, then the others.
  if (same(g_cfi_seen[g_cfi_last])) return g_cfi_seen[g_cfi_last].cfi;
  for (u32 i = 0; i < kCfiSeen; ++i)
    if (same(g_cfi_seen[i])) {
      g_cfi_last = i;
      return g_cfi_seen[i].cfi;
    }
  const u8 *cfi = pi_get_cfi(m, key);
  if (cfi != nullptr) {
    // In the place after the one found last.
    g_cfi_last = (g_cfi_last + 1) % kCfiSeen;
    g_cfi_seen[g_cfi_last] = cfi_seen{m, cfis, em_cfi_epoch, ap, file, cfi};
  }
  return cfi;
}

void velt::ii_fi_fdb(ii_call *c, const fi_blk *fi, const u8 *cfi, FDB *out) {
  std::memcpy(out, cfi, sizeof(FDB));
  prep_path(c->pcb, out);
  if (kept(cfi)) out->path.scope = fi->own_scope;
}

mm_pool_rec *velt::ii_fi_pool(ii_call *c, const fi_blk *fi) {
  const u32 scope = fi->own_scope != 0 ? fi->own_scope : fi->open_scope;
  if (scope == 0) return mm_create_pool(" PIPOOL    ", ii_proc_scope(c));
  return mm_create_pool(" PIPOOL    ", scope);
}

u32 velt::ii_proc_scope(ii_call *c) {
  PCB *pcb = c->pcb;
  if (!pcb->pool) pcb->pool = mm_create_pool(" PIPOOL    ", com->proc_scope);
  return pcb->pool->scope;
}

void velt::ii_fi_fail(ii_call *c, ii_regs *r, u32 level, u32 status, u8 action, const u8 *cfi) {
  if (!SET_TF(kTfFalse, level, r)) ii_damage(c, r, "T/F level");
  ii_fi_report(c, r, status, action, cfi);
}

void velt::ii_fi_done(ii_call *c, ii_regs *r, bool ok, u32 size, u32 action_off, u32 status, const u8 *cfi) {
  const u32 level = ii_u32(r, 4);
  const u8 action = ii_u8(r, action_off);
  PC_ADJUST(size, r);
  if (ok) {
    if (!SET_TF(kTfTrue, level, r)) ii_damage(c, r, "T/F level");
    return;
  }
  ii_fi_fail(c, r, level, status, action, cfi);
}

i32 velt::ii_fi_secr(const u8 *cfi) { return static_cast<i32>(get_u32le(cfi + cfi_rec::kSpecOff1)); }

void velt::ii_fi_report(ii_call *c, ii_regs *r, u32 status, u8 action, const u8 *cfi) {
  PCB *pcb = c->pcb;
  if (u8 *pdf6 = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfStatusCode + 4)) put_u32le(pdf6 + pdf::kPdfStatusCode, status);
  // The text buffer lies in the engine region: la_xlate's text is a ref32.
  static char *msg = nullptr;
  if (msg == nullptr) msg = static_cast<char *>(MM_ALLOC(ii_pool != nullptr ? ii_pool : mm_generic_pool(), kMsgLen));
  std::memset(msg, ' ', kMsgLen);
  len_str out{static_cast<u16>(kMsgLen), 0, msg};
  i32 cls = 0;
  la_xlate(status, &out, &cls);
  std::memcpy(ii_fi_msg, msg, kMsgLen);
  const u32 n = ut_buflen(msg, kMsgLen);
  // The message list's line takes the word of the failure action: a status
  // text that comes with a word of its own ("ERROR - ") is added without it.
  const u32 word = cls == 1 ? com->warning_len + 3 : cls == 2 || cls == 3 ? com->error_len + 3 : 0;
  const u32 skip = word < n ? word : 0;
  switch (action) {
    case kFailWarn:
      add_wrn_err(pcb, n - skip, msg + skip, kMsgWarning);
      break;
    case kFailError:
      add_wrn_err(pcb, n - skip, msg + skip, kMsgError);
      break;
    case kFailCancel:
      mini_scr(c, status, cfi);
      pcb_set_option_cancel(pcb);
      ii_end_ep(c, r);
      unwind_to_frame(kEndCancel);
    default:
      break;
  }
}

void velt::ii_lock_jump(ii_regs *r, u32 status, u32 size) {
  if (ii_lock_status(status) && r->timeout != nullptr) {
    r->pc = r->timeout;
    return;
  }
  PC_ADJUST(size, r);
}

void prep_path(PCB *pcb, FDB *fdb) {
  log_path &p = fdb->path;
  char *next_db = pdf_field(pcb, pdf::PDF4, pdf::kPdfNextDatabase, 3);
  char *next_ap = pdf_field(pcb, pdf::PDF4, pdf::kPdfNextApplication, 3);
  char *next_ver = pdf_field(pcb, pdf::PDF4, pdf::kPdfNextVersion, 2);
  const char *pdf5 = reinterpret_cast<const char *>(pcb_pdf(pcb, pdf::PDF5, pdf::kPdfDesignVersion + 2));
  if (is_app(p.app, "0AD")) {
    if (!take(next_ap, 3, p.src_app) && pdf5 != nullptr) std::memcpy(p.src_app, pdf5 + pdf::kPdfDesignApplication, 3);
    if (!take(next_ver, 2, p.src_ver) && pdf5 != nullptr) std::memcpy(p.src_ver, pdf5 + pdf::kPdfDesignVersion, 2);
    if (IS_ZOZ_AP(p.src_app)) std::memcpy(p.src_ver, "00", 2);
  } else if (!own_database(p.app)) {
    if ((fdb->options & kFoScopedTmp) == 0 && fdb->fi_class != kClassMemory) {
      if (!take(next_db, 3, p.db) && pdf5 != nullptr) std::memcpy(p.db, pdf5 + pdf::kPdfProcessDatabase, 3);
    } else {
      std::memset(p.db, ' ', 3);
    }
  }
  if (!blank(p.src_app, 3) && blank(p.src_ver, 2)) std::memcpy(p.src_ver, "00", 2);
  if (fdb->fi_class == kClassMemory) std::memset(p.db, ' ', 3);
  if (char *next_path = pdf_field(pcb, pdf::PDF4, pdf::kPdfNextPath, pdf::kPdfNextPathLen))
    std::memset(next_path, ' ', pdf::kPdfNextPathLen);
}

u32 velt::ii_size_hint(const FDB *fdb) {
  const log_path &p = fdb->path;
  u8 key[kSysdirLen];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key, p.db, 3);
  if (is_app(p.app, "0AD")) {
    std::memcpy(key + 3, p.src_app, 3);
    std::memcpy(key + 6, p.src_ver, 2);
  } else {
    std::memcpy(key + 3, p.app, 3);
    if (is_app(p.app, "0LA")) std::memcpy(key + 6, p.ver, 2);
  }
  std::memcpy(key + 8, p.file, 8);
  // The file manager's own SYSDIR access, open from its start.
  arb *a = fm_dsysdir_arb;
  if (a == nullptr) return 0;
  u8 *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kSysdirLen));
  std::memcpy(rec, key, sizeof key);
  a->rec = rec;
  a->max_len = kSysdirLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->key = len_str{};
  a->options = kAoEqual;
  const u32 hint = fm_read(a) ? get_u32le(rec + 16) : 0;
  a->rec = nullptr;
  mm_free(rec);
  return hint;
}

// ---- IF EXIST ----

void rloc_if_exist(ii_call *c, ii_regs *r) {
  // An unresolved file has no operand to relocate.
  if (ii_u8(r, 13) != 0) return ii_rloc_done(c, r);
  ii_rloc_ops(c, r, {8});
}

void inst_if_exist(ii_call *c, ii_regs *r) {
  const u32 level = ii_u32(r, 4);
  const u8 action = ii_u8(r, 12);
  if (ii_u8(r, 13) != 0) {
    PC_ADJUST(16, r);
    return ii_fi_fail(c, r, level, kNoDefinition, action, nullptr);
  }
  const fi_blk *fi = ii_fi_of(r, 8);
  const u8 *cfi = cfi_or_damage(c, r, fi);
  FDB fdb;
  ii_fi_fdb(c, fi, cfi, &fdb);
  ii_fi_done(c, r, fm_locate(&fdb) != 0, 16, 12, kIiNoFile, cfi);
}

// ---- OPEN ----

void rloc_open(ii_call *c, ii_regs *r) {
  // The OLDPATH operand is there for a 0DO file only.
  if (ii_u32(r, 12) != 0) return ii_rloc_ops(c, r, {8, 12});
  ii_rloc_ops(c, r, {8});
}

void inst_open(ii_call *c, ii_regs *r) {
  const u32 level = ii_u32(r, 4);
  fi_blk *fi = ii_fi_of(r, 8);
  const u8 *cfi = cfi_or_damage(c, r, fi);
  FDB fdb;
  std::memcpy(&fdb, cfi, sizeof fdb);
  fdb.struct_date[0] = fdb.struct_date[1] = kDateUnknown;
  u32 options = kFoJoin;
  if (is_app(fdb.path.app, "0DO")) {
    // The path of the OLDPATH record in hand, the structure date compiled.
    const fi_blk *old = ii_u32(r, 12) != 0 ? ii_fi_of(r, 12) : nullptr;
    const u8 *old_cfi = old != nullptr ? ii_fi_cfi(c, old) : nullptr;
    const u8 *path = old_cfi != nullptr ? rec_area(old_cfi) : nullptr;
    if (path == nullptr) ii_damage(c, r, "OPEN of a 0DO file without OLDPATH");
    std::memcpy(&fdb.path, path, sizeof fdb.path);
    // The record names the file (its six fields); it is a data file of no
    // scope, whatever the record's other bytes hold.
    fdb.path.scope = 0;
    fdb.path.kind = kPathData;
    std::memcpy(fdb.struct_date, cfi + offsetof(FDB, struct_date), sizeof fdb.struct_date);
  } else {
    prep_path(c->pcb, &fdb);
  }
  if (kept(cfi)) {
    options |= kFoScopedTmp;
    fdb.path.scope = fi->own_scope;
  }
  if (own_database(fdb.path.app)) options |= kFoSysdirOpt;
  u8 share = 0;
  shared_flags(ii_u8(r, 16), &share);
  fdb.fi_arb = fi->fi_arb.get();
  const bool ok = FM_OPEN(&fdb, fi->open_scope, options, fdb.access, share) != 0;
  if (ok) {
    opened(fi, cfi, fdb.fi_arb.get());
    // The process's own primary file, not open at its start: its stream
    // is attached now, so that the main routine reads it.
    if (c->pcb != nullptr && c->pcb->pcf_blk.get() == fi) velt::pi_open_pcf(c->pcb);
    if (cfi[cfi_rec::kUsage] != 0) {
      const char *next = pdf_field(c->pcb, pdf::PDF4, pdf::kPdfNextLanguage, 3);
      fm_set_lang(fi->fi_arb.get(), "ENG", next != nullptr && !blank(next, 3) ? next : com->lang);
    }
  }
  if (char *next = pdf_field(c->pcb, pdf::PDF4, pdf::kPdfNextLanguage, 3)) std::memset(next, ' ', 3);
  if (!ok && fdb.status == kFsLockFail) return lock_wait(c, r, level, cfi, 20);
  ii_fi_done(c, r, ok, 20, 17, fdb.status, cfi);
}

// ---- CLOSE ----

void rloc_close(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {4}); }

void inst_close(ii_call *, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 4);
  if (arb *a = fi->fi_arb.get()) {
    FM_CLOSE(a, ii_u8(r, 8) == '0' ? kCloseKeep : kCloseFull);
    // The close ends every hold: a REWRITE after the file is opened again
    // needs a new holding read.
    fi->held = nullptr;
  }
  PC_ADJUST(12, r);
}

// ---- CREATE ----

void rloc_create(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {8}); }

void inst_create(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 8);
  const u8 *cfi = cfi_or_damage(c, r, fi);
  FDB fdb;
  ii_fi_fdb(c, fi, cfi, &fdb);
  u32 options = kFoJoin | kFoCreateOpen;
  if (kept(cfi)) options |= kFoScopedTmp;
  if (is_app(fdb.path.app, "0SU") || is_app(fdb.path.app, "0SA") || is_app(fdb.path.app, "0DB"))
    options |= kFoSysdirOpt | kFoNoDict;
  u8 share = 0;
  shared_flags(ii_u8(r, 12), &share);
  const u32 hint = ii_size_hint(&fdb);
  fdb.fi_arb = fi->fi_arb.get();
  const bool ok = FM_CREATE(&fdb, fi->open_scope, hint, options, fdb.access, share) != 0;
  if (ok) opened(fi, cfi, fdb.fi_arb.get());
  if (!ok && fdb.status == kFsLockFail) return lock_wait(c, r, ii_u32(r, 4), cfi, 16);
  ii_fi_done(c, r, ok, 16, 13, fdb.status, cfi);
}

// ---- SCRATCH ----

void rloc_scratch(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {8}); }

void inst_scratch(ii_call *c, ii_regs *r) {
  const fi_blk *fi = ii_fi_of(r, 8);
  const u8 *cfi = cfi_or_damage(c, r, fi);
  if (arb *a = fi->fi_arb.get()) FM_CLOSE(a, kCloseFull);
  FDB fdb;
  ii_fi_fdb(c, fi, cfi, &fdb);
  const FDB image = fdb;
  bool ok = FM_SCRATCH(&fdb, fdb.options) != 0 || fdb.status == kFsNoFile;
  if (!ok && fdb.status == kFsNoStructFile) ok = no_data_file(image);
  ii_fi_done(c, r, ok, 16, 12, fdb.status, cfi);
}
