// The frame processor's start-up: the three work files through which the
// engine hands values to the runtime application's own processes, the
// invocations of those processes and of the terminal emulator's hooks,
// and the dynamic-key switch.
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "proctypes/fp.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"

using namespace velt;

namespace {

constexpr char kModule[] = "fp_init";
// SYSPARM: the terminal emulator's application and version, the two
// hooks' process names, the hook database.
constexpr u32 kSysparmHookAp = 380;
constexpr u32 kSysparmHookVer = 383;
constexpr u32 kSysparmSoiHook = 415;
constexpr u32 kSysparmAfterHook = 445;
constexpr u32 kSysparmDb = 30;
constexpr u32 kNameLen = 30;

// A memory file of 0LA, version "00": its descriptor.
void memory_fdb(FDB *fdb, u16 len, KDB *kdb, u8 keys, const char *name) {
  INIT_FDB(fdb, kClassMemory, len, 0, kdb, keys);
  if (keys == 0) fdb->org = kOrgRelative;
  INIT_LA_PATH(fdb, "00", name, kPathData);
}

// Creates the file at the base scope level and keeps it open: its access
// block, null after the report of a failure.
arb *create(FDB *fdb, const char *fail) {
  if (FM_CREATE(fdb, com->base_scope, 1, kFoCreateOpen, 0x0F, 0x0F) && fdb->fi_arb.get() != nullptr)
    return fdb->fi_arb.get();
  checkstat(fdb->status, fail, kModule, __LINE__);
  return nullptr;
}

// ENTRY's record 1 of blanks.
void blank_entry(arb *a) {
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kEntryLen));
  std::memset(rec, ' ', kEntryLen);
  a->rec = rec;
  a->rec_len = a->max_len = kEntryLen;
  a->rrn = 1;
  a->options = 0;
  if (!fm_write(a)) checkstat(a->status, "can't write ENTRY file", kModule, __LINE__);
}

void service(invoc *v, const char *ap, u8 type, const char *name, u8 kind) {
  *v = pi_invoc;
  std::memcpy(v->ap, ap, 3);
  std::memcpy(v->ver, "00", 2);
  v->type = type;
  ut_cpy_fill(v->name, name, kNameLen);
  v->kind = kind;
}

}  // namespace

void INIT_HELP_ITM_FDB(FDB *fdb) { memory_fdb(fdb, kHelpLen, nullptr, 0, "HELP    "); }
void INIT_HELP_OPT_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  memory_fdb(fdb, kHelpOptLen, kdb, 1, "HELPOPT ");
  fdb->org = kOrgKeyed;
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  init_sdb_func(sdb, 1, 0, 1, kStBinary, kAscending);
}

void fp_init() {
  fp_no_dynakeys = std::getenv("VELT_DISABLE_DYNAKEYS") != nullptr;
  FDB fdb{};
  INIT_ENTRY_FDB(&fdb);
  fp_entry_arb = create(&fdb, "can't create ENTRY file");
  if (fp_entry_arb != nullptr) blank_entry(fp_entry_arb);
  fdb = FDB{};
  INIT_HELP_ITM_FDB(&fdb);
  fp_help_arb = create(&fdb, "can't create HELP file");
  fdb = FDB{};
  KDB kdb{};
  SDB sdb{};
  INIT_HELP_OPT_FDB(&fdb, &kdb, &sdb);
  fp_helpopt_arb = create(&fdb, "can't create HELPOPT file");

  if (fp_inv == nullptr) fp_inv = static_cast<fp_invocs *>(MM_ALLOC(mm_generic_pool(), sizeof(fp_invocs)));
  fp_invocs &v = *fp_inv;
  service(&v.entry, "0LA", kTypeInput, "SET ENTRY ATTRIBUTES", 0);
  service(&v.select, "0LA", kTypeInput, "SELECT ACCESS PATH", 0);
  service(&v.help, "0LA", kTypeInput, "HELP", 0);
  service(&v.helpopt, "0LA", kTypeInput, "HELP OPTION", 0);
  const char *scan = std::getenv("VELT_SCAN_PROC");
  service(&v.scan, "0LA", kTypeSubr, scan != nullptr ? scan : "SCAN", 0);
  v.scan.query_opt = 1;  // backup allowed
  if (const u8 *parm = pi_get_dsysparm()) {
    service(&v.soi, "   ", kTypeSubr, "", 2);
    service(&v.after, "   ", kTypeSubr, "", 2);
    for (invoc *h : {&v.soi, &v.after}) {
      std::memcpy(h->ap, parm + kSysparmHookAp, 3);
      std::memcpy(h->ver, parm + kSysparmHookVer, 2);
    }
    std::memcpy(v.soi.name, parm + kSysparmSoiHook, kNameLen);
    std::memcpy(v.after.name, parm + kSysparmAfterHook, kNameLen);
    std::memcpy(v.hook_db, parm + kSysparmDb, 3);
  } else {
    service(&v.soi, "0AD", kTypeSubr, "ZOBTERM (START OF IMAGE)", 2);
    service(&v.after, "0AD", kTypeSubr, "ZOBTERM (AFTER CHILD)", 2);
    std::memset(v.hook_db, ' ', 3);
  }
}
