// The system-record readers, their caches, and each PCB's own copy of its
// security profile.
#include "runtime/pi_rd.h"

#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "runtime/pi_invoc.h"
#include "types/cnv.h"

namespace {

constexpr char kModule[] = "pi_rd";
constexpr u32 kReadOpen = 0x20;

// A reader's static record buffer (in the engine region, zeroed, so no
// real key matches it before the first read) and its validity flag.
struct cache {
  u16 len;
  u8 *rec = nullptr;
  bool valid = false;
  u8 *buf() {
    if (rec == nullptr) rec = static_cast<u8 *>(velt::region_static_alloc(len));
    return rec;
  }
  // Nothing read: zeroed again.
  void forget() {
    if (rec != nullptr) std::memset(rec, 0, len);
    valid = false;
  }
};
cache dap{kApplLen}, ddb{kDatabaseLen}, dbxap{velt::kDbxapLen}, dparm{velt::kParamLen}, dprof{velt::kProfLen},
    dsysparm{velt::kSysparmLen}, dusr{velt::kUserLen};

bool same(const u8 *a, const char *b, u32 n) { return std::memcmp(a, b, n) == 0; }

// Reads into the buffer through an open access block: by key 0 (the key
// already in the buffer) or, with rrn nonzero, by record number.
bool read_into(arb *a, u8 *rec, u16 len, u32 rrn) {
  a->rec = rec;
  a->max_len = len;
  a->rec_len = len;
  if (rrn != 0) {
    a->rrn = rrn;
    a->options = 0;
    return fm_read(a) != 0;
  }
  PROTO_FULL(a, 0, rec);
  a->options = kAoEqual;
  return fm_read(a) != 0;
}

// Opens the file at the current level for reading, reads, closes; a failed
// close is fatal with the text. -1 when the file did not open, else 1
// found, 0 not.
int read_file(void (*init)(FDB *, KDB *, SDB *), FDB *own, u8 *rec, u16 len, u32 rrn, const char *close_fail,
              bool (*second)(arb *, u8 *, u16) = nullptr) {
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
  FDB local{};
  FDB *fdb = own != nullptr ? own : &local;
  if (own == nullptr) init(fdb, kdb, sdb);
  if (!FM_OPEN(fdb, com->level, kReadOpen, 1, 0x0F)) return -1;
  arb *a = fdb->fi_arb.get();
  bool found = read_into(a, rec, len, rrn);
  if (!found && second != nullptr) found = second(a, rec, len);
  if (!FM_CLOSE(a, 0)) checkstat(a->status, close_fail, kModule, __LINE__);
  return found ? 1 : 0;
}

// The profile's all-databases record, when the pair has none.
bool prof_all_dbs(arb *a, u8 *rec, u16 len) {
  SET_BLANK(rec + 30, 3);
  return read_into(a, rec, len, 0);
}

}  // namespace

void INIT_DPARM_FDB(FDB *fdb, const char *app, const char *ver) {
  INIT_FDB(fdb, kClassDisk, velt::kParamLen, 0, nullptr, 0);
  fdb->org = kOrgRelative;
  INIT_SRC_PATH(fdb, app, ver, "PARAM   ", kPathData);
}

const u8 *pi_get_dap(const char *app, const char *ver) {
  u8 *b = dap.buf();
  if (same(b + 4, app, 3) && same(b + 7, ver, 2)) return b;
  std::memcpy(b + 4, app, 3);
  std::memcpy(b + 7, ver, 2);
  arb *a = fm_dap_arb;
  if (a != nullptr) {
    u8 *was = a->rec.get();
    const bool found = read_into(a, b, kApplLen, 0);
    a->rec = was;
    if (found) return b;
  }
  std::memset(b + 4, 0, 5);
  return nullptr;
}

namespace {

// The DATABASE rule over a read routine.
const u8 *get_ddb(const char *db, int (*read)(u8 *rec)) {
  if (db == nullptr || ut_is_all(db, ' ', 3)) return nullptr;
  u8 *b = ddb.buf();
  if (same(b, db, 3)) return ddb.valid ? b : nullptr;
  u8 *key = static_cast<u8 *>(velt::fm_zalloc(kDatabaseLen));
  std::memcpy(key, db, 3);
  const int r = read(key);
  if (r < 0) {
    mm_free(key);
    return nullptr;
  }
  std::memcpy(b, key, kDatabaseLen);
  std::memcpy(b, db, 3);
  ddb.valid = r == 1;
  mm_free(key);
  return ddb.valid ? b : nullptr;
}

int read_ddb_file(u8 *rec) { return read_file(INIT_DDB_FDB, nullptr, rec, kDatabaseLen, 0, "db close failed"); }

// Inside the file manager's own path building and file selection the
// reader does not open a file of its own: it reads through the DATABASE
// block the file manager keeps open.
int read_ddb_open(u8 *rec) {
  arb *a = fm_ddb_arb;
  if (a == nullptr) return -1;
  u8 *was = a->rec.get();
  const bool found = read_into(a, rec, kDatabaseLen, 0);
  a->rec = was;
  return found ? 1 : 0;
}

const u8 *ddb_point(const char *db) { return get_ddb(db, read_ddb_open); }

}  // namespace

const u8 *pi_get_ddb(const char *db) { return get_ddb(db, read_ddb_file); }

const u8 *pi_get_ddbxap(const char *db, const char *app) {
  u8 *b = dbxap.buf();
  if (db == nullptr) {
    std::memset(b, 0, 6);
    return nullptr;
  }
  if (same(b, db, 3) && same(b + 3, app, 3)) return b;
  u8 was[6];
  std::memcpy(was, b, sizeof was);
  std::memcpy(b, db, 3);
  std::memcpy(b + 3, app, 3);
  const int r = read_file(INIT_DDBXAP_FDB, nullptr, b, velt::kDbxapLen, 0, "ddbxap close failed");
  if (r == 1) return b;
  std::memcpy(b, was, sizeof was);
  if (r == 0) std::memset(b, 0, 6);
  return nullptr;
}

const u8 *pi_get_dparm(const char *app, const char *ver) {
  FDB fdb{};
  INIT_DPARM_FDB(&fdb, app, ver);
  u8 *b = dparm.buf();
  return read_file(nullptr, &fdb, b, velt::kParamLen, 1, "dparm close failed") == 1 ? b : nullptr;
}

const u8 *pi_get_dprof(const char *prof, const char *db) {
  u8 *b = dprof.buf();
  if (same(b, prof, 30) && same(b + 30, db, 3)) return dprof.valid ? b : nullptr;
  u8 was[33];
  std::memcpy(was, b, sizeof was);
  std::memcpy(b, prof, 30);
  std::memcpy(b + 30, db, 3);
  const int r = read_file(INIT_DPROF_FDB, nullptr, b, velt::kProfLen, 0, "dprof close failed", prof_all_dbs);
  if (r < 0) {
    // The file did not open: the cache stays as it was.
    std::memcpy(b, was, sizeof was);
    return nullptr;
  }
  std::memcpy(b + 30, db, 3);
  dprof.valid = r == 1;
  return dprof.valid ? b : nullptr;
}

const u8 *pi_get_dsysparm() {
  u8 *b = dsysparm.buf();
  if (dsysparm.valid) return b;
  FDB fdb{};
  INIT_DSYSPARM_FDB(&fdb);
  dsysparm.valid = read_file(nullptr, &fdb, b, velt::kSysparmLen, 1, "sysparm close failed") == 1;
  return dsysparm.valid ? b : nullptr;
}

const u8 *pi_get_dusr(const char *usr) {
  u8 *b = dusr.buf();
  if (same(b, usr, 3)) return b;
  u8 was[3];
  std::memcpy(was, b, sizeof was);
  std::memcpy(b, usr, 3);
  const int r = read_file(INIT_DUSR_FDB, nullptr, b, velt::kUserLen, 0, "dusr close failed");
  if (r == 1) return b;
  std::memcpy(b, was, sizeof was);
  if (r == 0) std::memset(b, 0, 3);
  return nullptr;
}

void velt::pi_attach_dprof(PCB *pcb, const char *prof, const char *db) {
  if (ut_is_all(prof, ' ', 30)) {
    pi_free_dprof(pcb);
    return;
  }
  u8 *own = pcb->prof.get();
  if (own != nullptr && same(own, prof, 30) && same(own + 30, db, 3)) return;
  if (own == nullptr) {
    own = static_cast<u8 *>(MM_ALLOC(pi_pool != nullptr ? pi_pool : fm_pool_id, kProfLen));
    pcb->prof = own;
  }
  const u8 *rec = pi_get_dprof(prof, db);
  if (rec != nullptr) {
    std::memcpy(own, rec, kProfLen);
  } else {
    // Named but not found, or the file unreadable: no class is allowed.
    std::memset(own, 0, kProfLen);
  }
  std::memcpy(own, prof, 30);
  std::memcpy(own + 30, db, 3);
}

void velt::pi_free_dprof(PCB *pcb) {
  if (pcb->prof.get() != nullptr) mm_free(pcb->prof.get());
  pcb->prof = nullptr;
}

void velt::pi_set_points() {
  // A start of the runtime reads every record again: those of an earlier
  // start came from the files as they were then.
  for (cache *c : {&dap, &ddb, &dbxap, &dparm, &dprof, &dsysparm, &dusr}) c->forget();
  pi_get_dap_point = pi_get_dap;
  pi_get_dsysparm_point = pi_get_dsysparm;
  pi_get_dparm_point = pi_get_dparm;
  pi_get_ddb_point = ddb_point;
  pi_invoc_point = reinterpret_cast<const u8 *>(&pi_invoc);
}
