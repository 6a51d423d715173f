// The file manager's start-up: the drivers in their fixed order, the
// data-server override, the working tables (physical files, logical file
// names, structure dates, cached record images), the system-administration
// files every selection reads, and the structure-date cache of the system's
// own applications.
//
// The physical-file and logical-file tables, the image table, APPL and
// DATABASE are needed by every later open: a failure to make one of them
// ends the start-up. A missing structure-date table, SYSDIR or SYSDFLT is
// reported and the start-up goes on without it.
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/fm_xlate.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/ut_pass.h"

namespace velt {
namespace {

constexpr const char *kModule = "FMINIT";

// Opens one system-administration file at the base scope; its access block
// or null after the report.
arb *open_sys(void (*init)(FDB *, KDB *, SDB *), u32 options) {
  cat_file f(init);
  if (!f.open(com->base_scope, options, 0x0F, 0x0F)) {
    checkstat(f.status(), "open failed", kModule, __LINE__);
    return nullptr;
  }
  return f.release();
}

// The PROTO table: 18-byte headers keyed by application, version, file
// name and image kind, each record a block the cache owns.
arb *create_proto() {
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(fm_zalloc(sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(fm_zalloc(4 * sizeof(SDB)));
  init_sdb_func(&sdb[0], 1, 0, 3, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 2, 3, 2, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[2], 3, 5, 8, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[3], 4, 13, 1, kStAlpha, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 4);
  INIT_FDB(fdb, kClassMemory, 18, 0, kdb, 1);
  INIT_SA_PATH(fdb, "PROTO", kPathData);
  if (!FM_CREATE(fdb, 0, 0, kFoCreateOpen, 0x0F, 0x0F)) {
    checkstat(fdb->status, "create failed", kModule, __LINE__);
    return nullptr;
  }
  return fdb->fi_arb.get();
}

}  // namespace
}  // namespace velt

using namespace velt;

u8 fm_init() {
  fm_recursion_lvl = 0;
  // The token cache's files and the password store's USER file of an
  // earlier start went with its bookkeeping.
  cv_forget_files();
  ut_pass_forget_files();
  fm_dbg_register();
  if (!fms_init()) return 0;
  fm_set_data_server(std::getenv("VELT_DATA_SERVER"));
  fm_scope_register();
  fm_cache_point = fm_cache;
  fm_cache_free_point = fm_uncache;
  fm_xlate_fld_point = fm_xlate_fld;
  fm_xlate_forget();

  // The tables' own creation statuses stay inside the bookkeeping's
  // start-up; the report names the table.
  if (!fm_book_init()) {
    if (fm_pfb_arb == nullptr || fm_pfb_seq_arb == nullptr) {
      checkstat(0, "can't create PFB file", kModule, __LINE__);
      return 0;
    }
    if (fm_lfn_arb == nullptr || fm_lfn_seq_arb == nullptr) {
      checkstat(0, "can't create lfn file", kModule, __LINE__);
      return 0;
    }
    checkstat(0, "can't create cache file", kModule, __LINE__);
  }
  fm_proto_arb = create_proto();
  fm_dinit_arb = nullptr;
  if (fm_proto_arb == nullptr) return 0;

  constexpr u32 kSysdirOpen = kFoNoActivate | kFoDriver | kFoNoDict;
  constexpr u32 kSysOpen = kSysdirOpen | kFoSysdirOpt;
  fm_dsysdir_arb = open_sys(INIT_DSYSDIR_FDB, kSysdirOpen);
  fm_dsysdflt_arb = open_sys(INIT_DSYSDFLT_FDB, kSysOpen);
  fm_dap_arb = open_sys(INIT_DAP_FDB, kSysOpen);
  if (fm_dap_arb == nullptr) return 0;
  com->appl_arb = fm_dap_arb;
  fm_ddb_arb = open_sys(INIT_DDB_FDB, kSysOpen);
  if (fm_ddb_arb == nullptr) return 0;

  for (const char *app : {"0AD", "0SA", "0LA", "0DB"}) fill_date_cache(app);
  return 1;
}
