// The template invocation, the runtime's in-memory tables and its start-up.
#include "runtime/pi_invoc.h"

#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_shr.h"
#include "runtime/pi_susp.h"

// Turns constant descriptions of record layouts and keys into file manager definitions, and uses
// them at start-up to create the runtime's memory tables. One shared builder expands each
// description, and the INIT functions wrap it so that the table creator can take any of them as a
// callback. pi_init ties this together: pool, default invocation, tables, then the active hooks
// copied from disk, and last the points of the other runtime modules. The results stay in the
// globals below, which the rest of the runtime reads, so pi_init has to run before anything uses
// them.
invoc pi_invoc;
mm_pool_rec *pi_pool = nullptr;
arb *pi_pcb_arb = nullptr;
arb *pi_saa_arb[velt::kShareCats] = {};
arb *pi_saa_sarb[velt::kShareCats] = {};
arb *pi_prop_cache = nullptr;
arb *mhook_arb = nullptr;
u16 pi_nxt_family = 1;
u8 use_subproc_for_related = 0;
u8 access_all_files = 0;

namespace {

constexpr char kModule[] = "pi_invoc";

// One table's description: class, record length, its keys, each a list of
// segments {field, offset, length, type}.
struct seg {
  u16 fld, off, len;
  u8 type;
};
// The segment array has a fixed size; just the first seg_cnt entries count, and the rest are zero.
struct key {
  u8 num, flags, seg_cnt;
  seg segs[velt::kPiMaxSegs];
};
struct table {
  u8 fi_class;
  u16 rec_len;
  u8 key_cnt;
  key keys[velt::kPiMaxKeys];
};

constexpr u8 A = kStAlpha, B = kStBinary;

constexpr table kPcb{
    kClassMemory,
    velt::kPcbSize,
    1,
    {{0,
      0,
      7,
      {{1, 0, 4, B}, {2, 4, 3, A}, {3, 7, 2, A}, {4, 9, 1, B}, {5, 10, 30, A}, {26, 148, 2, A}, {27, 150, 1, A}}}}};
// The key leads with the holder's four bytes, so pi_free.cpp can seek with the holder and zeros
// and land on that holder's first record. Bytes 4 to 7 belong to no segment.
constexpr table kSaa{kClassMemory, velt::kSaaLen, 1, {{0, 0, 3, {{1, 0, 4, B}, {2, 8, 3, A}, {3, 11, 2, A}}}}};
constexpr table kPropCache{kClassMemory,
                           velt::kPropCacheLen,
                           2,
                           {{0, 0, 3, {{1, 0, 3, A}, {2, 3, 2, A}, {3, 5, 3, A}}}, {1, 0, 1, {{4, 8, 4, B}}}}};
constexpr key kHookKey0{
    0, 0, 6, {{1, 0, 3, A}, {2, 3, 2, A}, {3, 5, 1, B}, {4, 6, 30, A}, {5, 36, 3, A}, {6, 39, 3, A}}};
// Repeats the last three bytes of key 0 as a key of its own; many hooks can share them, hence the
// duplicates flag.
constexpr key kHookKey1{1, kKeyDups, 1, {{6, 39, 3, A}}};
constexpr table kMhook{kClassMemory, velt::kHookLen, 2, {kHookKey0, kHookKey1}};
constexpr table kDhook{kClassDisk, velt::kHookLen, 2, {kHookKey0, kHookKey1}};

// The segment index n runs on across the keys and is not reset. For the hook tables key 0 takes
// sdb[0] to sdb[5] and key 1 starts at sdb[6], so the caller's array must hold the segments of all
// keys together, not just of the longest one.
void build(const table &t, FDB *fdb, KDB *kdb, SDB *sdb) {
  INIT_FDB(fdb, t.fi_class, t.rec_len, 0, kdb, t.key_cnt);
  u32 n = 0;
  for (u8 i = 0; i < t.key_cnt; ++i) {
    const key &k = t.keys[i];
    INIT_KDB(&kdb[i], k.num, kAscending, k.flags, &sdb[n], k.seg_cnt);
    for (u8 s = 0; s < k.seg_cnt; ++s, ++n)
      init_sdb_func(&sdb[n], k.segs[s].fld, k.segs[s].off, k.segs[s].len, k.segs[s].type, kAscending);
  }
}

// Creates a memory table at the base scope level on a path made unique to
// this run; a failure goes to the file manager's check with the text (none:
// the table is left out silently).
arb *create_table(void (*init)(FDB *, KDB *, SDB *), const char *code, const char *fail) {
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(velt::kPiMaxKeys * sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(velt::kPiMaxSegs * sizeof(SDB)));
  init(fdb, kdb, sdb);
  INIT_UNIQUE_PATH(fdb, "PI", code, kPathData);
  arb *a = nullptr;
  if (FM_CREATE(fdb, com->base_scope, 20, kFoCreateOpen, 0x0F, 0x0F))
    a = fdb->fi_arb.get();
  else if (fail != nullptr)
    checkstat(fdb->status, fail, kModule, __LINE__);
  // The definition blocks serve the create alone; the access block returned outlives them.
  mm_free(sdb);
  mm_free(kdb);
  mm_free(fdb);
  return a;
}

}  // namespace

void INIT_PCB_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(kPcb, fdb, kdb, sdb); }
void INIT_SAA_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(kSaa, fdb, kdb, sdb); }
void INIT_PROP_CACHE_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(kPropCache, fdb, kdb, sdb); }
void INIT_MHOOK_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(kMhook, fdb, kdb, sdb); }
// The memory tables get their path from create_table; this one gets its fixed path here, so a
// caller can open it directly.
void INIT_DHOOK_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  build(kDhook, fdb, kdb, sdb);
  INIT_SA_PATH(fdb, "HOOK    ", kPathData);
}

// Callers copy this template and overwrite what they need. Text fields are filled with blanks
// after the clearing, since zero bytes would not compare equal to a blank name. com must already
// be set up.
void pi_fill_invoc() {
  invoc &v = pi_invoc;
  std::memset(&v, 0, sizeof v);
  std::memcpy(v.ap, com->blanks, sizeof v.ap);
  std::memcpy(v.ver, "00", 2);
  v.type = 1;
  std::memcpy(v.name, com->blanks, sizeof v.name);
  v.kind = 2;
  v.chain = 1;
  v.can_cancel = 1;
  std::memcpy(v.invoc_code, com->blanks, sizeof v.invoc_code);
  v.flag64 = 0xFF;
  v.key_no = 0xFF;
  std::memcpy(v.query_ap, com->blanks, sizeof v.query_ap);
  std::memcpy(v.query_name, com->blanks, sizeof v.query_name);
  std::memcpy(v.cns_ap, com->blanks, sizeof v.cns_ap);
}

void fill_mhook(arb *hooks) {
  FDB fdb{};
  KDB kdb[velt::kPiMaxKeys];
  SDB sdb[velt::kPiMaxSegs];
  INIT_DHOOK_FDB(&fdb, kdb, sdb);
  // Without a memory table or a disk file that opens, there are simply no hooks. The null test
  // comes first, so no stream is left open on that path.
  if (hooks == nullptr || !FM_OPEN(&fdb, com->level, 0, 1, 0x0F)) return;
  arb *h = fdb.fi_arb.get();
  u8 *rec = static_cast<u8 *>(velt::fm_zalloc(velt::kHookLen));
  u8 *out = static_cast<u8 *>(velt::fm_zalloc(velt::kHookLen));
  h->rec = rec;
  h->rec_len = velt::kHookLen;
  h->key_num = 0;
  h->key_end = nullptr;
  h->options = kAoFirst;
  const bool started = fm_start(h);
  // started never changes inside the loop; a failed start skips it, and the first failed read ends
  // it.
  while (started) {
    h->rec = rec;
    h->max_len = velt::kHookLen;
    h->options = 0;
    if (!fm_rdnxt(h)) break;
    if (rec[velt::kHookActive] != '1') continue;
    const u8 *user = rec + velt::kHookUser;
    // A blank user means the hook applies to everybody. Otherwise it must match the current user:
    // a hook for "ABC" is skipped when "XYZ" is running. The choice is made once, at load.
    if (std::memcmp(user, com->blanks, 3) != 0 && std::memcmp(user, com->user_id, 3) != 0) continue;
    // The last byte is not taken from disk but starts at zero in the memory copy.
    std::memcpy(out, rec, velt::kHookLen - 1);
    out[velt::kHookLen - 1] = 0;
    hooks->rec = out;
    hooks->rec_len = velt::kHookLen;
    hooks->options = 0;
    fm_write(hooks);
  }
  FM_CLOSE(h, 0);
  mm_free(out);
  mm_free(rec);
}

void pi_init() {
  pi_pool = mm_create_pool(" PIPOOL    ", com->base_scope);
  pi_fill_invoc();
  pi_tbl_init();
  for (int i = 0; i < velt::kShareCats; ++i) {
    pi_saa_arb[i] = create_table(INIT_SAA_FDB, "SA", "pi_init() - bad SAA create");
    // A second access block on the same table, or null when the create gave none.
    pi_saa_sarb[i] = pi_saa_arb[i] != nullptr ? FM_ATTACH(pi_saa_arb[i], fm_fad, com->base_scope) : nullptr;
  }
  pi_pcb_arb = create_table(INIT_PCB_FDB, "PC", "PCB file creation/open failed");
  // Presence alone counts for both variables, so a value of "0" also switches them on.
  use_subproc_for_related = std::getenv("VELT_184_IPC") != nullptr;
  access_all_files = std::getenv("VELT_ACCESS_ALL_FILES") != nullptr;
  pi_prop_cache = create_table(INIT_PROP_CACHE_FDB, "PR", "Can't create properties cache");
  mhook_arb = create_table(INIT_MHOOK_FDB, "HK", nullptr);
  if (mhook_arb != nullptr) fill_mhook(mhook_arb);
  velt::pi_set_points();
  velt::pi_exec_set_points();
  velt::pi_susp_set_points();
}
