// Compile preparation: the descriptors of every module subfile, built once
// (pc_init), and the subfiles, temporary files and pool of one compile
// (pc_prep).
#include <cassert>
#include <cstring>

#include "core/com.h"
#include "core/region.h"
#include "core/ut.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/cnv.h"

namespace velt {
namespace {

constexpr const char *kModule = "PC";
// Memory file of the process, left open, no dictionary, no SYSDIR record.
constexpr u32 kEmCreate = 0x883;
static_assert(kEmCreate == (kFoSysdirOpt | kFoNoDict | kFoCreateOpen | kFoScopedTmp));

// A descriptor with room for the keys of any subfile.
struct pc_fd {
  FDB fdb;
  KDB kdb[kEmKeys];
  SDB sdb[kEmSegs];
};
// In the region's static area: the descriptors refer to one another by ref32.
pc_fd *g_fd = nullptr;

constexpr u32 kSums = pc_types({3, 4, 6, 7, 9});

// Where a created file's handle goes.
enum class slot : u8 { tdlf, sub, tdlu, pk, scan, sum_ref, toc, trap };

struct prep_step {
  pc_desc desc;
  const char *code;  // path code; the prefix is "EM" unless noted in prefix
  const char *prefix;
  slot where;
  em_sub sub;        // for slot::sub
  u32 when;          // process types, by bit
  const char *text;  // failure text; null: not checked
};

// The files of a compile, in the order they are made.
constexpr prep_step kSteps[] = {
    {kPdDlf, "LF", "EM", slot::tdlf, kEmLoc, kPcAll, "dlf file create failed"},
    {kPdCap, "AP", "EM", slot::sub, kEmCap, kPcAll, "cap file create failed"},
    {kPdCfi, "FI", "EM", slot::sub, kEmCfi, kPcAll, "cfi file create failed"},
    {kPdCfld, "FL", "EM", slot::sub, kEmCfld, kPcAll, "cfld file create failed"},
    {kPdCnst, "CN", "EM", slot::sub, kEmCnst, kPcAll, "cnst file create failed"},
    {kPdCchld, "CL", "EM", slot::sub, kEmCchld, kPcAll, "chld fi create failed"},
    {kPdClib, "LI", "EM", slot::sub, kEmClib, kPcAll, "clib file create failed"},
    {kPdKdb, "KD", "EM", slot::sub, kEmKdb, kPcAll, "kdbs file create failed"},
    {kPdSdb, "SD", "EM", slot::sub, kEmSdb, kPcAll, "sdbs file create failed"},
    {kPdPk, "PK", "EM", slot::pk, kEmLoc, kPcAll, "pcf key file create failed"},
    {kPdCtok, "CT", "EM", slot::sub, kEmCtok, kPcAll, "token file create failed"},
    {kPdScan, "SC", "EM", slot::scan, kEmLoc, kPcAll, "scan file create failed"},
    {kPdCfrm, "FR", "EM", slot::sub, kEmCfrm, kPcFrames, "cfrm file create failed"},
    {kPdCimg, "IM", "EM", slot::sub, kEmCimg, kPcImages, "cimg file create failed"},
    {kPdCitm, "IT", "EM", slot::sub, kEmCitm, kPcImages, "citm file create failed"},
    {kPdCdlu, "DL", "EM", slot::sub, kEmCdlu, kPcImages, "cdlu file create failed"},
    {kPdTdlu, "DL", "PC", slot::tdlu, kEmLoc, kPcImages, "tdlu file create failed"},
    {kPdCchr, "CR", "EM", slot::sub, kEmCchr, kPcImages, "cchr file create failed"},
    {kPdQslct, "QL", "EM", slot::sub, kEmQslct, kPcQuery, "qslct fi create failed"},
    {kPdQsort, "QO", "EM", slot::sub, kEmQsort, kPcQuery, "qsort fi create failed"},
    {kPdSumRef, "SR", "EM", slot::sum_ref, kEmLoc, kSums, "sum_ref  create failed"},
    {kPdToc, "TC", "DB", slot::toc, kEmLoc, kPcAll, nullptr},
    {kPdTrap, "TR", "DB", slot::trap, kEmLoc, kPcAll, nullptr},
};

// The header's handle a step fills; null for the compile block's files.
ref32<arb> *handle_of(pc_blk *pc, const prep_step &s) {
  em *m = pc->m;
  switch (s.where) {
    case slot::sub:
      return &m->sub[s.sub];
    case slot::pk:
      return &m->pk;
    case slot::scan:
      return &m->scan;
    case slot::sum_ref:
      return &m->sum_ref;
    case slot::toc:
      return &m->toc;
    case slot::trap:
      return &m->trap;
    default:
      return nullptr;
  }
}

// Runs one step: the temporary files always, a subfile only while its
// handle is null.
void run_step(pc_blk *pc, const prep_step &s) {
  em *m = pc->m;
  const u8 type = pc->dproc[dproc::kType];
  if (!pc_type_in(s.when, type)) return;
  if (s.where == slot::tdlu) pc->dlu_cnt = 0;
  if (s.where == slot::sum_ref) {
    m->sum_cnt = 0;
    m->tot_itm = 0;
  }
  ref32<arb> *h = handle_of(pc, s);
  if (h != nullptr && *h) return;
  FDB &fdb = g_fd[s.desc].fdb;
  INIT_UNIQUE_PATH(&fdb, s.prefix, s.code, 1);
  u8 ok = 0;
  u32 status = 0;
  arb *a = CREATE_EM_FI(fdb, &ok, &status);
  if (!ok && s.text != nullptr) checkstat(status, s.text, kModule, __LINE__);
  if (h != nullptr) *h = a;
  if (s.where == slot::tdlf) pc->tdlf = a;
  if (s.where == slot::tdlu) pc->tdlu = a;
  if (s.where == slot::toc) m->toc_cnt = 0;
  if (s.where == slot::trap) m->trap_cnt = 0;
}

}  // namespace

const FDB *pc_fdb(pc_desc d) {
  assert(g_fd != nullptr && d < kPdCount);
  return &g_fd[d].fdb;
}

}  // namespace velt

using namespace velt;

arb *CREATE_EM_FI(FDB fdb, u8 *result, u32 *status) {
  *result = FM_CREATE(&fdb, com->base_scope, 0, kEmCreate, 0x0F, 0x0F);
  if (status != nullptr) *status = fdb.status;
  return *result ? fdb.fi_arb.get() : nullptr;
}

void INIT_TRAP_FDB(FDB *fdb) {
  INIT_FDB(fdb, kClassMemory, kTrapLen, 0, nullptr, 0);
  INIT_UNIQUE_PATH(fdb, "DB", "TR", 1);
}

void INIT_TSTMT_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  INIT_DSTMT_FDB(fdb, kdb, sdb, "0AD", "00");
  fdb->fi_class = kClassMemory;
  INIT_UNIQUE_PATH(fdb, "PC", "ST", 1);
}

void INIT_TDLU_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(sdb, 1, tdlu_rec::kKey, 4, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  INIT_FDB(fdb, kClassMemory, tdlu_rec::kLen, 0, kdb, 1);
  INIT_UNIQUE_PATH(fdb, "PC", "DL", 1);
}

void pc_init() {
  if (g_fd == nullptr) g_fd = static_cast<pc_fd *>(region_static_alloc(sizeof(pc_fd) * kPdCount));
  auto keyed = [](pc_desc d, void (*init)(FDB *, KDB *, SDB *)) { init(&g_fd[d].fdb, g_fd[d].kdb, g_fd[d].sdb); };
  auto plain = [](pc_desc d, void (*init)(FDB *)) { init(&g_fd[d].fdb); };
  keyed(kPdCap, em_cap_fdb);
  keyed(kPdCfi, em_cfi_fdb);
  keyed(kPdCfld, em_cfld_fdb);
  keyed(kPdDlf, em_dlf_fdb);
  keyed(kPdCchld, em_cchld_fdb);
  keyed(kPdCchr, em_cchr_fdb);
  keyed(kPdCfrm, em_cfrm_fdb);
  keyed(kPdCimg, em_cimg_fdb);
  keyed(kPdCitm, em_citm_fdb);
  keyed(kPdClib, em_clib_fdb);
  keyed(kPdCdlu, em_cdlu_fdb);
  keyed(kPdTdlu, INIT_TDLU_FDB);
  keyed(kPdTstmt, INIT_TSTMT_FDB);
  keyed(kPdPk, em_pk_fdb);
  keyed(kPdCtok, em_ctok_fdb);
  keyed(kPdSumRef, em_sum_ref_fdb);
  keyed(kPdScan, em_scan_fdb);
  plain(kPdCnst, em_cnst_fdb);
  plain(kPdCnv, em_cnv_fdb);
  plain(kPdInst, INIT_INST_FDB);
  plain(kPdKdb, em_kdb_fdb);
  plain(kPdSdb, em_sdb_fdb);
  plain(kPdToc, INIT_TOC_FDB);
  plain(kPdTrap, INIT_TRAP_FDB);
  plain(kPdQslct, em_qslct_fdb);
  plain(kPdQsort, em_qsort_fdb);
  // 2. The sharing tables of the data locations.
  pc_fill_area_tables();
}

u8 pc_prep(pc_blk *pc) {
  // 1. The application's language, from its PARAM record.
  const u8 *parm = pi_get_dparm_point != nullptr ? pi_get_dparm_point(pc->ap, pc->ver) : nullptr;
  if (parm != nullptr)
    std::memcpy(pc->ap_lang, parm + dparm::kLang, 3);
  else
    SET_BLANK(pc->ap_lang, 3);
  // 2. The header's language and PCF reference.
  em *m = pc->m;
  std::memcpy(m->lang, pc->lang, 3);
  std::memcpy(m->pcf_ap, pc->dproc + dproc::kPcfAp, 3);
  std::memcpy(m->pcf_file, pc->dproc + dproc::kPcfFile, 8);
  // 3. The compile's level and pool.
  pc->level = com->level;
  pc->pool = mm_create_pool(nullptr, pc->level);
  // 4. The lookup caches of compiled frames, images and children.
  pc_reset_finds();
  pc_current = pc;
  // 5. The files.
  for (const prep_step &s : kSteps) run_step(pc, s);
  return 1;
}
