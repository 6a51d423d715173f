// The driver registry: the driver vectors by type, driver start-up,
// binding a physical file to its driver, commit and release over every
// driver, the descriptor templates and constructors, the status table and
// the two fatal-report routines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ss.h"
#include "fms/fms.h"
#include "fms/fms_damage.h"
#include "fms/fms_int.h"

FDB fm_fdb;
KDB fm_kdb;
SDB fm_sdb;

namespace velt {
namespace {

// The table of each driver type, 1 to 7.
constexpr u16 kTypeMax = kDrvRemote;
const fms_fn *g_drivers[kTypeMax + 1] = {};

// Region copies of the vectors files are bound to, one per source vector
// and type. A copy is refreshed at every binding, so a file bound to a
// driver sees the driver's vector as it was last bound.
constexpr int kBoundMax = 16;
struct bound_vec {
  const fms_fn *src;
  u16 type;
};
bound_vec g_bound[kBoundMax];
fms_fn *g_copies = nullptr;

// A vector with no slot filled belongs to no driver.
bool filled(const fms_fn *v) {
  static const fms_fn empty{};
  return v != nullptr &&
         std::memcmp(reinterpret_cast<const u8 *>(v) + sizeof(void *),
                     reinterpret_cast<const u8 *>(&empty) + sizeof(void *), sizeof(fms_fn) - sizeof(void *)) != 0;
}

struct status_row {
  u32 number;
  const char *meaning;
};
#define FMS_STATUS_ROW(name, number, meaning) {number, meaning},
constexpr status_row kStatusTable[] = {FMS_STATUSES(FMS_STATUS_ROW)};
#undef FMS_STATUS_ROW

}  // namespace

fms_fn *fms_region_vector(const fms_fn *v, u16 type) {
  if (v == nullptr) return nullptr;
  if (g_copies == nullptr) g_copies = static_cast<fms_fn *>(region_static_alloc(kBoundMax * sizeof(fms_fn)));
  auto take = [&](int i) {
    g_bound[i] = {v, type};
    g_copies[i] = *v;
    g_copies[i].type = type;
    return &g_copies[i];
  };
  for (int i = 0; i < kBoundMax; ++i) {
    if (g_bound[i].src == nullptr || (g_bound[i].src == v && g_bound[i].type == type)) return take(i);
  }
  // Every slot taken: one of this type whose vector the type is no longer
  // bound to goes to the new one (a driver bound again and again, as its
  // tests do, would otherwise use them all up).
  for (int i = 0; i < kBoundMax; ++i) {
    if (g_bound[i].type == type && g_bound[i].src != fms_driver(type)) return take(i);
  }
  return nullptr;
}

const char *fms_status_text(u32 status) {
  for (const status_row &r : kStatusTable)
    if (r.number == status) return r.meaning;
  return nullptr;
}

namespace {
std::string g_damaged;  // the data file of the last refused open, or empty
u32 g_damaged_status = 0;
}  // namespace

void fms_note_damaged(const char *path, u32 status) {
  g_damaged = path != nullptr ? path : "";
  g_damaged_status = path != nullptr ? status : 0;
}

const char *fms_damaged(u32 *status) {
  if (status != nullptr) *status = g_damaged_status;
  return g_damaged.empty() ? nullptr : g_damaged.c_str();
}

namespace {
std::vector<std::string> g_mended;  // in the order they were mended
size_t g_mend_shown = 0, g_mend_told = 0;
}  // namespace

void fms_note_mended(const char *path) {
  for (const std::string &p : g_mended)
    if (p == path) return;
  if (g_mended.empty()) std::atexit(fms_tell_mended);
  g_mended.emplace_back(path);
}

const char *fms_mend_notice() {
  if (g_mend_shown == g_mended.size()) return nullptr;
  g_mend_shown = g_mended.size();
  return kMendNotice;
}

void fms_tell_mended() {
  for (; g_mend_told < g_mended.size(); ++g_mend_told)
    std::fprintf(stderr, "velt: %s was damaged and has been mended: its index was built again from its data\n",
                 g_mended[g_mend_told].c_str());
  std::fflush(stderr);
}

void fm_fill_templates() {
  std::memset(&fm_fdb, 0, sizeof fm_fdb);
  std::memset(&fm_fdb.path, ' ', sizeof fm_fdb.path);
  fm_fdb.path.scope = 0;
  std::memcpy(fm_fdb.path.ver, "00", 2);
  std::memcpy(fm_fdb.path.src_ver, "00", 2);
  fm_fdb.path.kind = kPathData;
  fm_fdb.key_cnt = 1;
  fm_fdb.fi_class = kClassDisk;
  fm_fdb.org = kOrgKeyed;
  fm_fdb.access = 0x0F;
  fm_fdb.share = 0x0F;
  fm_fdb.struct_date[0] = kDateUnknown;
  fm_fdb.struct_date[1] = kDateUnknown;

  std::memset(&fm_kdb, 0, sizeof fm_kdb);
  fm_kdb.dir = kAscending;
  fm_kdb.seg_cnt = 1;

  std::memset(&fm_sdb, 0, sizeof fm_sdb);
  fm_sdb.type = kStAlpha;
  fm_sdb.order = kKeyOrder;
}

void check_fi(u32 result, const FDB *fdb, const char *text, const char *module, u32 line) {
  if ((result & 0xFF) != 0) return;
  std::printf("CHECK_FI - %s\n", text != nullptr ? text : "");
  const log_path &p = fdb->path;
  if (std::memcmp(p.app, "0AD", 3) == 0) {
    std::printf("SRC AP : %.*s\nSRC VER: %.*s\nNAME   : %.*s\n", 3, p.src_app, 2, p.src_ver, 8, p.file);
  } else if (std::memcmp(p.app, "0LA", 3) == 0 || std::memcmp(p.app, "0SA", 3) == 0) {
    std::printf("AP  : %.*s\nVER : %.*s\nNAME: %.*s\n", 3, p.app, 2, p.ver, 8, p.file);
  } else {
    std::printf("DB  : %.*s\nAP  : %.*s\nVER : %.*s\nNAME: %.*s\n", 3, p.db, 3, p.app, 2, p.ver, 8, p.file);
    std::fflush(stdout);
    std::snprintf(ut_dbg, sizeof ut_dbg, "%s", ss_msg(static_cast<int>(fdb->status)));
    os_sys_err(module, line);
    return;
  }
  std::fflush(stdout);
}

}  // namespace velt

// ---- Driver start-up and binding ----

u8 sb_fm_init(const fms_fn **vec) {
  *vec = nullptr;
  return 1;
}

namespace velt {
namespace {

// Starts the driver of a type through its initialiser and binds the table
// it hands back; an initialiser the program lacks leaves the type as it is.
bool start(u16 type, u8 (*init)(const fms_fn **)) {
  if (init == nullptr) return true;
  const fms_fn *table = nullptr;
  const u8 ok = init(&table);
  fms_bind(type, table);
  return ok != 0;
}

}  // namespace
}  // namespace velt

void fms_bind(u16 type, const fms_fn *table) {
  if (type >= 1 && type <= velt::kTypeMax) velt::g_drivers[type] = table;
}

const fms_fn *fms_driver(u16 type) { return type >= 1 && type <= velt::kTypeMax ? velt::g_drivers[type] : nullptr; }

u8 fms_init() {
  using namespace velt;
  if (!mm_init()) return 0;
  mm_bind();
  if (unix_fm_init_point != nullptr && !unix_fm_init_point()) return 0;
  if (!start(kDrvSql, sb_fm_init)) return 0;
  if (!start(kDrvOracle, or_fm_init_point)) return 0;
  if (!start(kDrvRemote, net_fm_init_point)) return 0;
  if (!start(kDrvOdbc, od_fm_init_point)) return 0;
  if (pb_init_point != nullptr && !pb_init_point()) return 0;
  return 1;
}

u8 fms_slct(LFB *lfb, u16 type) {
  PFB *pfb = lfb != nullptr ? lfb->pfb.get() : nullptr;
  if (pfb == nullptr || pfb->fi_class == 0) return 0;
  u16 bound_type = type;
  if (pfb->fi_class == kClassMemory) {
    bound_type = kDrvMemory;
  } else if (type != kDrvSql && type != kDrvOracle && type != kDrvOdbc && type != kDrvRemote) {
    bound_type = kDrvNative;
  }
  const fms_fn *v = fms_driver(bound_type);
  if (!velt::filled(v)) return 0;
  fms_fn *copy = velt::fms_region_vector(v, bound_type);
  if (copy == nullptr) return 0;
  pfb->fn = copy;
  return 1;
}

u8 fms_commit(u32 mode) {
  u8 ok = 1;
  for (u16 t : {kDrvSql, kDrvOracle, kDrvOdbc}) {
    const fms_fn *v = fms_driver(t);
    if (v != nullptr && v->transact != nullptr && v->transact(1, mode, nullptr) != 1) ok = 0;
  }
  const fms_fn *native = fms_driver(kDrvNative);
  if (native == nullptr || native->transact == nullptr || native->transact(1, mode, nullptr) != 1) ok = 0;
  return ok;
}

void fms_release_all() {
  // The remote driver releases all its holds on null blocks too.
  for (u16 t : {kDrvSql, kDrvOracle, kDrvOdbc, kDrvRemote, kDrvNative}) {
    const fms_fn *v = fms_driver(t);
    if (v != nullptr && v->release != nullptr) v->release(nullptr, nullptr);
  }
}

// ---- Descriptor constructors ----

void INIT_FDB(FDB *fdb, u8 fi_class, u16 rec_len, u8 var_len, KDB *kdb, u8 key_cnt) {
  *fdb = fm_fdb;
  fdb->kdb = kdb;
  fdb->key_cnt = key_cnt;
  fdb->fi_class = fi_class;
  fdb->rec_len = rec_len;
  fdb->var_len = var_len;
  if (key_cnt == 0) fdb->org = kOrgSequential;
}

void INIT_KDB(KDB *kdb, u8 key_num, u8 dir, u8 flags, SDB *sdb, u8 seg_cnt) {
  *kdb = fm_kdb;
  kdb->key_num = key_num;
  kdb->dir = dir;
  kdb->flags = flags;
  kdb->sdb = sdb;
  kdb->seg_cnt = seg_cnt;
}

void init_sdb_func(SDB *sdb, u16 fld_num, u16 offset, u16 length, u8 type, u8 order) {
  sdb->fld_num = fld_num;
  sdb->offset = offset;
  sdb->length = length;
  sdb->type = type;
  sdb->order = order;
}

// ---- Fatal reports ----

void checkstat(u32 status, const char *text, const char *module, u32 line) {
  constexpr u16 kRoom = 132;
  static char *buf = static_cast<char *>(velt::region_static_alloc(kRoom));
  u32 n;
  if (velt::la_xlate_point != nullptr) {
    len_str out{kRoom, 0, buf};
    n = velt::la_xlate_point(status, &out, nullptr);
  } else {
    const char *meaning = velt::fms_status_text(status);
    int w = meaning != nullptr ? std::snprintf(buf, kRoom, "%u %s", status, meaning)
                               : std::snprintf(buf, kRoom, "%u", status);
    n = static_cast<u32>(w);
  }
  if (n > kRoom) n = kRoom;
  std::snprintf(ut_dbg, sizeof ut_dbg, "%s - %.*s", text != nullptr ? text : "", static_cast<int>(n), buf);
  os_sys_err(module, line);
}
