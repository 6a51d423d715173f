// The restructure and the verify of a data file: the structure check, the
// generated process's design files, its run, and the new file put in
// place together with its STRUCT file.
#include "dict/dd_rest.h"

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/mu.h"
#include "fms/fm.h"
#include "native/brf.h"
#include "native/vev.h"

using namespace velt::rs;
using namespace velt::dd;
using velt::fm_zalloc;

namespace {

constexpr const char *kModule = "DDREST";
constexpr u16 kProcLen = 440, kFrameLen = 976, kParamLen = 232, kApLen = 324, kSysdirLen = 576;
constexpr u16 kSysdirCheck = 567;
constexpr u8 kActionType = 4;
constexpr u32 kMarkKind = 5;
constexpr u16 kCloseAll = kAoCloseDel | kAoKeepId;
constexpr char kProcName[] = "RESTRUCTURE";

struct design_fdb {
  FDB fdb;
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
};

using init_fn = void (*)(FDB *, KDB *, SDB *, const char *, const char *);

bool is(const char *a, const char *b) { return std::memcmp(a, b, 3) == 0; }

void fatal(arb *a, const char *text) { checkstat(a->status, text, kModule, __LINE__); }

// A design memory file of a generated process, open; null after the
// fatal report.
arb *dsgn_mem(init_fn init, const char *app, const char *ver, u32 scope, const char *text) {
  design_fdb d{};
  init(&d.fdb, d.kdb, d.sdb, app, ver);
  d.fdb.fi_class = kClassMemory;
  if (!FM_CREATE(&d.fdb, scope, 0, kFoCreateOpen, 0x0F, 0x0F)) {
    checkstat(d.fdb.status, text, kModule, __LINE__);
    return nullptr;
  }
  return d.fdb.fi_arb.get();
}

arb *param_mem(const char *app, const char *ver, u32 scope) {
  FDB f{};
  INIT_FDB(&f, kClassMemory, kParamLen, 0, nullptr, 0);
  f.org = kOrgRelative;
  INIT_SRC_PATH(&f, app, ver, "PARAM   ", kPathData);
  if (!FM_CREATE(&f, scope, 0, kFoCreateOpen, 0x0F, 0x0F)) {
    checkstat(f.status, "Memory param file create", kModule, __LINE__);
    return nullptr;
  }
  return f.fi_arb.get();
}

void add_rec(arb *a, const void *rec, u16 len, const char *text) {
  if (a != nullptr && !put(a, rec, len)) fatal(a, text);
}

void put_name(u8 *at, const char *text, u32 width) {
  SET_BLANK(at, width);
  std::memcpy(at, text, strnlen(text, width));
}

// The PROCESS record of a generated process: the restructure's reads 0DO
// file, the verify's the file itself.
void proc_rec(u8 *r, const log_path *path, bool verify) {
  std::memset(r, 0, kProcLen);
  r[0] = kActionType;
  put_name(r + 1, kProcName, 30);
  r[31] = '1';
  if (verify) {
    const std::string title = "Verify " + std::string(path->file, 8);
    put_name(r + 39, title.c_str(), 30);
    os_velt_time(r + 80);
  } else {
    put_name(r + 39, kProcName, 30);
  }
  r[70] = '0';
  SET_BLANK(r + 90, 4);
  r[106] = r[107] = r[108] = '1';
  std::memcpy(r + 111, verify ? path->app : "0DO", 3);
  std::memcpy(r + 114, path->file, 8);
  SET_BLANK(r + 133, 22);
  SET_BLANK(r + 246, 60);
  r[246] = r[247] = '"';
  if (verify)
    std::memcpy(r + 368, path->file, 8);
  else
    std::memcpy(r + 368, "RESTRUCT", 8);
  r[376] = '0';
}

void frame_rec(u8 *r) {
  std::memset(r, 0, kFrameLen);
  r[0] = kActionType;
  put_name(r + 1, kProcName, 30);
  put_u32le(r + 32, 1);
  r[66] = 1;
}

void param_rec(u8 *r) {
  std::memset(r, 0, kParamLen);
  SET_BLANK(r + 169, 25);
}

// The design files of one generated process.
struct proc_files {
  arb *param = nullptr, *proc = nullptr, *frame = nullptr, *stmt = nullptr;
  // Adds the three design records.
  void fill(const log_path *path, bool verify) {
    u8 *r = static_cast<u8 *>(fm_zalloc(kFrameLen));
    param_rec(r);
    add_rec(param, r, kParamLen, "Param file write");
    proc_rec(r, path, verify);
    add_rec(proc, r, kProcLen, "Process file write ");
    frame_rec(r);
    add_rec(frame, r, kFrameLen, verify ? "Frame file write" : "Frame file write ");
    mm_free(r);
  }
  // Closes them with the scratch: the last close's result.
  u8 close(bool verify) {
    u8 r = 1;
    const struct {
      arb *a;
      const char *text;
    } order[] = {{param, "can't clear dparm"},
                 {proc, "can't clear dproc"},
                 {frame, "can't clear dfrm"},
                 {stmt, "can't clear dstmt"}};
    const int seq[2][4] = {{0, 1, 2, 3}, {1, 2, 3, 0}};
    for (int i : seq[verify ? 1 : 0]) {
      if (order[i].a == nullptr) continue;
      r = FM_CLOSE(order[i].a, kCloseAll);
      if (!r) fatal(order[i].a, order[i].text);
    }
    return r;
  }
};

// The generated process's invocation: a new family of the caller's.
invoc gen_invoc(PCB *caller, const char *ver) {
  invoc inv{};
  if (velt::pi_invoc_point != nullptr) std::memcpy(&inv, velt::pi_invoc_point, sizeof inv);
  std::memcpy(inv.ap, "0DN", 3);
  std::memcpy(inv.ver, ver, 2);
  inv.type = kActionType;
  put_name(reinterpret_cast<u8 *>(inv.name), kProcName, 30);
  inv.kind = 2;
  inv.parent = caller;
  inv.end_status = 0;
  return inv;
}

// The generated process starts a family of its own, whose database is the
// run's current one, not the caller's: with db that is the file's database
// while it runs.
void run_invoc(invoc *inv, const char *db) {
  if (velt::pi_exec_point == nullptr) return;
  char saved[3];
  std::memcpy(saved, com->db_id, 3);
  if (db != nullptr) std::memcpy(com->db_id, db, 3);
  MARK(kMarkKind, velt::pi_exec_point, inv, ut_cleanup);
  std::memcpy(com->db_id, saved, 3);
}

// STAT1 by the end status of the run.
void apply_end(entry_out *e, u32 end_status) {
  if (end_status == 2) return;
  if (end_status == 4) {
    e->stat1 = static_cast<i32>(kAborted);
    return;
  }
  if (end_status == 37) ss_reset_sig_handler();
  e->stat1 = static_cast<i32>(kBadFile);
  e->stat2 = 0;
}

// ---- The system directory for the run ----

struct sysdir_swap {
  arb *dir = nullptr;
  bool had = false;
  u8 old[kSysdirLen] = {};

  static void key(u8 *r, const log_path *p, const char *app) {
    std::memcpy(r, p->db, 3);
    std::memcpy(r + 3, app, 3);
    SET_BLANK(r + 6, 2);
    std::memcpy(r + 8, p->file, 8);
  }
  bool read(u8 *r, const log_path *p, const char *app) {
    key(r, p, app);
    return rd(dir, r, kSysdirLen, 0, kAoEqual | kAoHold) != 0;
  }
  // The old file's record with the structure check off, and the same
  // record for application 0DN.
  void set(const log_path *p) {
    u8 *r = static_cast<u8 *>(fm_zalloc(kSysdirLen));
    if (read(r, p, p->app)) {
      had = true;
      std::memcpy(old, r, kSysdirLen);
      r[kSysdirCheck] = '0';
      if (!reput(dir, r, kSysdirLen)) fatal(dir, "can't update sysdir");
      u8 *n = static_cast<u8 *>(fm_zalloc(kSysdirLen));
      const bool there = read(n, p, "0DN");
      std::memcpy(r + 3, "0DN", 3);
      if (!(there ? reput(dir, r, kSysdirLen) : put(dir, r, kSysdirLen))) fatal(dir, "can't update sysdir");
      mm_free(n);
    }
    mm_free(r);
  }
  // Both back as they were.
  void restore(const log_path *p) {
    u8 *r = static_cast<u8 *>(fm_zalloc(kSysdirLen));
    if (had && read(r, p, p->app) && !reput(dir, old, kSysdirLen)) fatal(dir, "can't restore sysdir");
    if (read(r, p, "0DN") && !del(dir)) fatal(dir, "can't restore sysdir");
    mm_free(r);
  }
};

// ---- Putting the new file in place ----

void struct_of(const FDB *data, FDB *out) {
  INIT_DSTRUCT_FDB(out);
  out->path = data->path;
  out->path.kind = kPathStruct;
}

// The native name (without extension) of an open file on disk, or "".
std::string native_name(const FDB *f, arb *a) {
  len_str os;
  if (f->fi_class != kClassDisk || !fm_nam(a, &os)) return "";
  return std::string(os.str.get(), os.len);
}

// The records of a file, or -1 when it cannot be read to its end.
i64 count_recs(const FDB *f) {
  FDB d = *f;
  d.fi_arb = nullptr;
  if (!FM_OPEN(&d, com->level, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) return -1;
  arb *a = d.fi_arb.get();
  u8 *rec = static_cast<u8 *>(fm_zalloc(d.rec_len + 16u));
  i64 n = 0;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    a->rec = rec;
    a->max_len = d.rec_len;
    a->options = 0;
    while (fm_rdnxt(a)) {
      ++n;
      a->rec = rec;
      a->options = 0;
    }
  }
  if (a->status != kFsEof && a->status != kFsNotFound && a->status != 0) n = -1;
  // A record the index does not reach is read by no process, the copy
  // included: on a native file the data file's own count must agree.
  if (const std::string path = n >= 0 ? native_name(f, a) : ""; !path.empty()) {
    const i64 live = brflive(path.c_str());
    if (live >= 0 && live != n) n = -1;
  }
  // Its own open only: the restructure holds the old file open still.
  FM_CLOSE(a, 0);
  mm_free(rec);
  return n;
}

void scratch(FDB *f) {
  FDB d = *f;
  d.fi_arb = nullptr;
  FM_SCRATCH(&d, kFoScratch);
}

// The new data file and its STRUCT file take the old ones' places, as one:
// the old STRUCT file is copied aside first, so that a failure of either
// replace leaves both old files in place. 0, or the failing status.
u32 replace_both(FDB *old_fdb, FDB *new_fdb) {
  FDB os{}, ns{}, aside{};
  struct_of(old_fdb, &os);
  struct_of(new_fdb, &ns);
  aside = os;
  aside.path.file[0] = '~';
  std::memcpy(aside.path.file + 1, os.path.file, 7);
  scratch(&aside);
  FDB src = os;
  if (!fm_copy(&aside, &src)) {
    const u32 st = aside.status != 0 ? aside.status : src.status;
    scratch(&aside);
    scratch(new_fdb);
    scratch(&ns);
    return st != 0 ? st : kBadFile;
  }
  FDB o1 = os, n1 = ns;
  if (!fm_replace(&o1, &n1, 0)) {
    scratch(&aside);
    scratch(new_fdb);
    scratch(&ns);
    return o1.status != 0 ? o1.status : n1.status != 0 ? n1.status : kBadFile;
  }
  FDB o2 = *old_fdb, n2 = *new_fdb;
  if (!fm_replace(&o2, &n2, 0)) {
    const u32 st = o2.status != 0 ? o2.status : n2.status != 0 ? n2.status : kBadFile;
    FDB o3 = os, a3 = aside;
    if (!fm_replace(&o3, &a3, 0)) {
      checkstat(o3.status, "Bad file copy", kModule, __LINE__);
      checkstat(a3.status, "Bad file copy", kModule, __LINE__);
    }
    scratch(new_fdb);
    return st;
  }
  scratch(&aside);
  return 0;
}

// Step 10: the new file in place, or gone.
void apply_run(entry_out *e, FDB *old_fdb, FDB *new_fdb) {
  bool keep = e->stat1 != static_cast<i32>(kDone);
  if (!keep) {
    // A run that stopped before the last record leaves a partial file.
    const i64 o = count_recs(old_fdb), n = count_recs(new_fdb);
    if (o < 0 || o != n) {
      e->stat1 = static_cast<i32>(kNotWritten);
      e->stat2 = 0;
      keep = true;
    }
  }
  FDB os{};
  struct_of(old_fdb, &os);
  os.struct_date[0] = os.struct_date[1] = 0;
  if (FM_OPEN(&os, com->level, kFoNoDict, 1, 0x0F) && !FM_CLOSE(os.fi_arb.get(), kAoKeepId))
    checkstat(os.status, "Bad close ", kModule, __LINE__);
  if (keep) {
    FDB ns{};
    struct_of(new_fdb, &ns);
    scratch(new_fdb);
    scratch(&ns);
    return;
  }
  const u32 st = replace_both(old_fdb, new_fdb);
  if (st != 0) {
    e->stat1 = static_cast<i32>(kBadFile);
    e->stat2 = static_cast<i32>(st);
  }
}

u8 *cfi_key(const char *app, const char *file) {
  u8 *k = static_cast<u8 *>(fm_zalloc(160));
  SET_BLANK(k, 160);
  std::memcpy(k + 4, app, 3);
  std::memcpy(k + 9, file, 8);
  return k;
}

// A zeroed PCB naming the generated process, for the loader.
void *gen_pcb(const char *ver) {
  auto *p = static_cast<PCB *>(fm_zalloc(velt::kPcbSize));
  std::memcpy(p->inv.ap, "0DN", 3);
  std::memcpy(p->inv.ver, ver, 2);
  p->inv.type = kActionType;
  put_name(reinterpret_cast<u8 *>(p->inv.name), kProcName, 30);
  return p;
}

bool write_msg1(const log_path *path, arb *m1) {
  dd_msg1 r{};
  const bool design = is(path->app, "0AD");
  std::memcpy(r.app, design ? path->src_app : path->app, 3);
  std::memcpy(r.ver, design ? path->src_ver : path->ver, 2);
  std::memcpy(r.name, path->file, 8);
  std::memcpy(r.unset, path->db, 3);
  u8 *b = static_cast<u8 *>(fm_zalloc(sizeof r));
  std::memcpy(b, &r, sizeof r);
  const bool ok = put(m1, b, sizeof r) || m1->status == kFsDupKey;
  if (!ok) fatal(m1, "Bad message write ");
  mm_free(b);
  return ok;
}

}  // namespace

// ---- The run's outcome in ENTRY ---------------------------------------------

namespace velt::rs {

namespace {
// Record 1 of ENTRY read (hold: for the rewrite) into buf.
arb *entry_rec(u8 *buf, bool hold) {
  FDB f{};
  INIT_ENTRY_FDB(&f);
  if (!FM_OPEN(&f, com->level, kFoSysdirOpt, 0x0F, 0x0F)) {
    checkstat(f.status, "Can't read ENTRY", kModule, __LINE__);
    return nullptr;
  }
  arb *a = f.fi_arb.get();
  a->rec = buf;
  a->rrn = 1;
  a->max_len = kEntryLen;
  a->options = hold ? kAoHold : 0;
  if (!fm_read(a)) {
    checkstat(a->status, "Can't read ENTRY", kModule, __LINE__);
    FM_CLOSE(a, 0);
    return nullptr;
  }
  return a;
}
}  // namespace

bool entry_read(entry_out *e) {
  u8 *b = static_cast<u8 *>(fm_zalloc(kEntryLen));
  arb *a = entry_rec(b, false);
  if (a != nullptr) {
    e->stat1 = static_cast<i32>(get_u32le(b + kEntryStat1));
    e->stat2 = static_cast<i32>(get_u32le(b + kEntryStat2));
    FM_CLOSE(a, 0);
  }
  mm_free(b);
  return a != nullptr;
}

bool entry_write(const entry_out &e) {
  u8 *b = static_cast<u8 *>(fm_zalloc(kEntryLen));
  arb *a = entry_rec(b, true);
  bool ok = a != nullptr;
  if (ok) {
    put_u32le(b + kEntryStat1, static_cast<u32>(e.stat1));
    put_u32le(b + kEntryStat2, static_cast<u32>(e.stat2));
    a->rec = b;
    a->rec_len = kEntryLen;
    a->options = 0;
    ok = fm_rewrite(a) != 0;
    if (!ok) fatal(a, "Can't read ENTRY");
    FM_CLOSE(a, 0);
  }
  mm_free(b);
  return ok;
}

}  // namespace velt::rs

// ---- The restructure ------------------------------------------------------------

void add_dap(const char *a, const char *v) {
  design_fdb d{};
  INIT_DAP_FDB(&d.fdb, d.kdb, d.sdb);
  if (!FM_OPEN(&d.fdb, com->proc_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
    checkstat(d.fdb.status, "Bad appl file open ", kModule, __LINE__);
    return;
  }
  arb *f = d.fdb.fi_arb.get();
  u8 *r = static_cast<u8 *>(fm_zalloc(kApLen));
  SET_BLANK(r, 4);
  std::memcpy(r + 4, a, 3);
  std::memcpy(r + 7, v, 2);
  SET_BLANK(r + 188, 60);
  const bool found = rd(f, r, kApLen, 0, kAoEqual | kAoHold) != 0;
  os_velt_time(r + 296);
  if (found)
    reput(f, r, kApLen);
  else
    put(f, r, kApLen);
  FM_CLOSE(f, 0);
  mm_free(r);
}

namespace {

// The old file held from before the copy until it has been replaced,
// letting other processes only read it. The generated process's CLOSE of
// the old file closes it physically, and an update another process
// slipped in between that and the replace would be lost with the old file;
// so the hold is a handle of its own on the old data file, which announces
// a reader that denies every update as another process's open would (an
// open of this process that has the file open for update refuses it too).
struct old_hold {
  int slot = -1;
  ~old_hold() {
    if (slot >= 0) velt_close(slot);
  }
  // False when another open of the file has it for update.
  bool take(const log_path *path) {
    FDB f = fm_fdb;
    if (!mu_bld_native_fdb(&f, path, 2, nullptr, nullptr)) return true;
    f.fi_arb = nullptr;
    if (!FM_OPEN(&f, com->base_scope, kFoNoDict, 1, 0x0F)) return f.status != kFsBusy;
    arb *a = f.fi_arb.get();
    const std::string name = native_name(&f, a);
    FM_CLOSE(a, 0);
    if (name.empty()) return true;
    slot = velt_open((name + ".dat").c_str(), kVevRdWr);
    if (slot < 0) return true;
    if (vev_share_set(slot, 0x01, 0x0E)) return true;
    velt_close(slot);
    slot = -1;
    return false;
  }
};

}  // namespace

bool bld_proc(const log_path *path, restruct_ctx *c, PCB *caller) {
  old_hold hold;
  if (!hold.take(path)) {
    entry_write(entry_out{static_cast<i32>(kNoOldFile), static_cast<i32>(kFsBusy)});
    return false;
  }
  sysdir_swap sd;
  {
    design_fdb d{};
    INIT_DSYSDIR_FDB(&d.fdb, d.kdb, d.sdb);
    if (!FM_OPEN(&d.fdb, com->base_scope, 0x500 | kFoSysdirOpt, 0x0F, 0x0F)) {
      checkstat(d.fdb.status, "open failed", kModule, __LINE__);
      return false;
    }
    sd.dir = d.fdb.fi_arb.get();
  }
  proc_files pf;
  pf.param = param_mem("0DN", "00", com->level);
  pf.proc = dsgn_mem(INIT_DPROC_FDB, "0DN", "00", com->level, "Memory process file create ");
  pf.frame = dsgn_mem(INIT_DFRM_FDB, "0DN", "00", com->level, "Memory process file create ");
  pf.stmt = dsgn_mem(INIT_DSTMT_FDB, "0DN", "00", com->level, "Memory statement file create ");
  if (pf.param == nullptr || pf.proc == nullptr || pf.frame == nullptr || pf.stmt == nullptr) return pf.close(false);
  pf.fill(path, false);
  auto *b = static_cast<stmt_buf *>(fm_zalloc(sizeof(stmt_buf)));
  b->stmt = pf.stmt;
  bld_restruct_stmts(b, path, c);
  mm_free(b);

  sd.set(path);
  invoc inv = gen_invoc(caller, "00");
  // A run that never reaches its own outcome fails.
  entry_write(entry_out{static_cast<i32>(kBadFile), 0});
  // Its copy of the system directory record is the file's database's.
  run_invoc(&inv, path->db);
  entry_out e{};
  entry_read(&e);
  apply_end(&e, inv.end_status);

  void *m = velt::pl_get_point != nullptr ? velt::pl_get_point(gen_pcb("00"), 0) : nullptr;
  if (m == nullptr) {
    if (e.stat1 == static_cast<i32>(kDone)) e.stat1 = static_cast<i32>(kBadFile);
    entry_write(e);
    sd.restore(path);
    pf.close(false);
    return false;
  }
  const u8 *oc = velt::pi_get_cfi_point != nullptr ? velt::pi_get_cfi_point(m, cfi_key("0DO", path->file)) : nullptr;
  const u8 *nc = velt::pi_get_cfi_point != nullptr ? velt::pi_get_cfi_point(m, cfi_key("0DN", path->file)) : nullptr;
  if (oc == nullptr || nc == nullptr) {
    checkstat(kFsNotFound, "Bad compiled file read ", kModule, __LINE__);
    if (e.stat1 == static_cast<i32>(kDone)) e.stat1 = static_cast<i32>(kBadFile);
  } else {
    FDB old_fdb, new_fdb;
    std::memcpy(&old_fdb, oc, sizeof old_fdb);
    std::memcpy(&new_fdb, nc, sizeof new_fdb);
    std::memcpy(old_fdb.path.app, path->app, 3);
    std::memcpy(old_fdb.path.ver, path->ver, 2);
    std::memcpy(old_fdb.path.src_app, path->src_app, 3);
    std::memcpy(old_fdb.path.src_ver, path->src_ver, 2);
    std::memcpy(old_fdb.path.db, path->db, 3);
    std::memcpy(new_fdb.path.db, path->db, 3);
    old_fdb.options &= ~kFoJoin;
    new_fdb.options &= ~kFoJoin;
    old_fdb.fi_arb = nullptr;
    new_fdb.fi_arb = nullptr;
    apply_run(&e, &old_fdb, &new_fdb);
  }
  entry_write(e);
  sd.restore(path);
  if (velt::pl_discard_point != nullptr) velt::pl_discard_point(m);
  return pf.close(false);
}

bool restruct_fi(const log_path *path, restruct_ctx *c, PCB *caller) {
  add_dap("0DN", "00");
  add_dap("0DO", "00");
  if (bld_new_src_fi(path, c)) bld_proc(path, c, caller);
  return true;
}

namespace {

// The routines read the names of a path only: a DRL caller's 28 bytes may
// carry text where the scope word and the kind are. The names go back to
// the caller, the version as the routine settled it.
template <class Fn>
u32 on_names(log_path *path, Fn fn) {
  log_path own = *path;
  own.scope = 0;
  own.kind = kPathData;
  const u32 r = fn(&own);
  std::memcpy(path->ver, own.ver, 2);
  return r;
}

u32 restruct(PCB *caller, log_path *path, arb *m1, arb *m2) {
  if (is(path->app, "0SA")) std::memcpy(path->ver, "00", 2);
  write_msg1(path, m1);
  auto *c = static_cast<restruct_ctx *>(fm_zalloc(sizeof(restruct_ctx)));
  u32 status = 0;
  const u32 opened = open_restruct_ctx(path, c, &status);
  if (opened != 0) {
    db_err(status, path, m1, m2);
    return opened;
  }
  u32 result = comp_struct_fi(path, c, m1, m2);
  if (result == kRewrite) {
    FM_CLOSE(c->slot[kStruct], 0);
    c->slot[kStruct] = nullptr;
    restruct_fi(path, c, caller);
    entry_out e{static_cast<i32>(kBadFile), 0};
    entry_read(&e);
    result = static_cast<u32>(e.stat1);
    if (result != kDone) db_err(e.stat2 != 0 ? static_cast<u32>(e.stat2) : result, path, m1, m2);
  } else if (result == kUnchanged || result == kNoEffect) {
    FM_CLOSE(c->slot[kStruct], kAoCloseDel);
    c->slot[kStruct] = nullptr;
    if (velt::rt_create_point != nullptr) velt::rt_create_point(nullptr, path, m1, m2, "0");
    // The file create writes the new STRUCT file before it finds the data
    // file there: a data file left without one is a failure.
    FDB s{};
    INIT_DSTRUCT_FDB(&s);
    s.path = *path;
    s.path.kind = kPathStruct;
    s.options = kFoNoDict | kFoSysdirOpt;
    if (!fm_locate(&s)) {
      db_err(kBadFile, path, m1, m2);
      result = kBadFile;
    }
  }
  close_restruct_copies(c);
  mm_free(c);
  return result;
}

}  // namespace

u32 db_restruct(PCB *caller, log_path *path, arb *m1, arb *m2) {
  return on_names(path, [&](log_path *p) { return restruct(caller, p, m1, m2); });
}

// ---- The verify -------------------------------------------------------------------

void create_src_fi(const char *app, const char *ver, arb **proc, arb **frame, arb **stmt, arb **param) {
  *proc = dsgn_mem(INIT_DPROC_FDB, app, ver, com->level, "Memory process file create ");
  *frame = dsgn_mem(INIT_DFRM_FDB, app, ver, com->level, "Memory process file create ");
  *stmt = dsgn_mem(INIT_DSTMT_FDB, app, ver, com->level, "Memory statement file create ");
  dsgn_mem(INIT_DTOKEN_FDB, app, ver, com->proc_scope, "Memory token file create");
  *param = param_mem(app, ver, com->proc_scope);
}

namespace {

u32 vfy(PCB *caller, log_path *path, const u8 *byte_a, const u8 *byte_b, u8 *pdf5) {
  add_dap("0DN", std::string(path->ver, 2).c_str());
  proc_files pf;
  const std::string ver(path->ver, 2);
  create_src_fi("0DN", ver.c_str(), &pf.proc, &pf.frame, &pf.stmt, &pf.param);
  if (pf.param == nullptr || pf.proc == nullptr || pf.frame == nullptr || pf.stmt == nullptr) {
    pf.close(true);
    return kBadFile;
  }
  pf.fill(path, true);
  auto *b = static_cast<stmt_buf *>(fm_zalloc(sizeof(stmt_buf)));
  b->stmt = pf.stmt;
  bld_vfy_ep(b, path, byte_a != nullptr ? *byte_a : '0', byte_b != nullptr ? *byte_b : '1');
  mm_free(b);

  invoc inv = gen_invoc(caller, std::string(path->ver, 2).c_str());
  // The calling process looks at the file's data while the verify runs:
  // the generated process, a family of its own, takes the caller's current
  // application and version as its own when it starts, and the run's
  // current database for its database.
  const bool design = is(path->app, "0AD");
  u8 saved[5] = {};
  if (pdf5 != nullptr) {
    if (design) {
      std::memcpy(saved, pdf5 + kPdf5CurAp, 5);
      std::memcpy(pdf5 + kPdf5CurAp, path->src_app, 3);
      std::memcpy(pdf5 + kPdf5CurAp + 3, path->src_ver, 2);
    } else {
      std::memcpy(saved, pdf5 + kPdf5Db, 3);
      std::memcpy(pdf5 + kPdf5Db, path->db, 3);
    }
  }
  run_invoc(&inv, design ? nullptr : path->db);
  if (pdf5 != nullptr) std::memcpy(pdf5 + (design ? kPdf5CurAp : kPdf5Db), saved, design ? 5 : 3);
  // The module goes, as the restructure's does: the next verify, of this
  // file or another, is compiled from its own statements.
  if (velt::pl_get_point != nullptr && velt::pl_discard_point != nullptr) {
    if (void *m = velt::pl_get_point(gen_pcb(ver.c_str()), 0); m != nullptr) velt::pl_discard_point(m);
  }
  entry_out e{static_cast<i32>(kBadFile), 0};
  entry_read(&e);
  apply_end(&e, inv.end_status);
  pf.close(true);
  return e.stat1 == -1 ? 0 : static_cast<u32>(e.stat1);
}

}  // namespace

u32 db_vfy(PCB *caller, log_path *path, const u8 *byte_a, const u8 *byte_b, u8 *pdf5) {
  return on_names(path, [&](log_path *p) { return vfy(caller, p, byte_a, byte_b, pdf5); });
}
