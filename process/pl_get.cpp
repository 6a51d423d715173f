// The module loader: start-up, the module of an invocation, the PROCESS
// record, the internal functions and the cache listing.
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/pl_int.h"
#include "wm/wm.h"

namespace velt {
namespace {

constexpr const char *kModule = "PL";
constexpr u32 kCacheHit = 202;
constexpr u8 kCached = 7;

mm_pool_rec *g_pool = nullptr;
u8 *g_appl = nullptr;

bool is_restructure(const char *ap, const char *name) {
  return std::memcmp(ap, "0DN", 3) == 0 && std::memcmp(name, "RESTRUCTURE                   ", 30) == 0;
}

void gen_nam_point(char out[8], const u32 stamp[2], u8) { pl_gen_nam(nullptr, stamp, out); }

void *get_point(void *pcb, u32 mode) {
  auto *p = static_cast<PCB *>(pcb);
  return pl_get(p, static_cast<u8>(mode)) ? p->module.get() : nullptr;
}

void step(const char *what, PCB *pcb) {
  if (pl_step_point != nullptr) pl_step_point(what, pcb->module.get());
}

constexpr u32 kMsgCompiling = 300560;
constexpr u32 kMsgSaving = 300570;

// The one-line window of steps 5 to 8 while the module is compiled or
// saved: the message centred on row 3 across the screen, naming the
// process by its title (its name when that is blank) and its type, gone
// again when the object ends. Nothing is shown before the screen is, nor
// without the message.
class loader_window {
 public:
  loader_window(const u8 *dproc, u32 number) {
    const i32 cols = wm_cols();
    if (os_ready != 1 || cols <= 0 || cols > 0xFFFF - 30) return;
    const char *title = reinterpret_cast<const char *>(dproc + dproc::kTitle);
    if (ut_is_all(title, ' ', 30)) title = reinterpret_cast<const char *>(dproc + dproc::kName);
    // The title and the line, in the loader's pool: the texts are handed on
    // by their engine-region references.
    buf_ = static_cast<char *>(MM_ALLOC(pl_pool(), static_cast<u32>(cols) + 30));
    std::memcpy(buf_, title, 30);
    char *line = buf_ + 30;
    std::memset(line, ' ', static_cast<size_t>(cols));
    len_str name{static_cast<u16>(ut_buflen(buf_, 30)), 0, buf_};
    const u8 type = dproc[dproc::kType];
    len_str kind = type < 13 ? com->proc_types[type] : len_str{};
    len_str out{static_cast<u16>(cols), 0, line};
    i32 cls = 0;
    la_center(5, &out, number, &cls, &name, &kind);
    if (!ut_is_all(line, ' ', static_cast<u32>(cols))) win_ = wm_add_stat(&out);
  }
  // The window goes, and the screen is shown again as it was under it.
  ~loader_window() {
    if (win_ != nullptr) wm_del_stat(win_);
    if (buf_ != nullptr) mm_free(buf_);
  }
  loader_window(const loader_window &) = delete;
  loader_window &operator=(const loader_window &) = delete;

 private:
  char *buf_ = nullptr;
  reg *win_ = nullptr;
};

// Compiles the process; with a load that did not wait out a busy file, and
// the save rules' consent, saves it.
u8 compile(u8 *dproc, PCB *pcb, u8 show, bool may_save) {
  {
    loader_window shown(dproc, kMsgCompiling);
    if (!build_em(dproc, pcb, show)) return 0;
  }
  step("compiled", pcb);
  if (!may_save || !dflt_save_em(dproc, pcb)) return 1;
  u8 r;
  {
    loader_window shown(dproc, kMsgSaving);
    r = pl_put(pcb->module.get());
  }
  if (r) step("saved", pcb);
  return r;
}

// Steps 6 and 7: the module from its file or a compile.
u8 find_module(u8 *dproc, PCB *pcb, u8 show, bool *loaded) {
  *loaded = false;
  if (dproc[dproc::kSave] == '0') return compile(dproc, pcb, show, false);
  if (load_em(dproc, pcb)) {
    *loaded = true;
    step("loaded", pcb);
    return 1;
  }
  // A file another process kept busy past the bound: compiled, not saved.
  return compile(dproc, pcb, show, pcb->inv.end_status != kFsBusy);
}

}  // namespace

mm_pool_rec *pl_pool() {
  if (g_pool == nullptr) g_pool = mm_create_pool(" PL_POOL   ", com->base_scope);
  return g_pool;
}

const u8 *pl_read_appl(const char *ap, const char *ver) {
  arb *dap = open_dap();
  if (dap == nullptr) return nullptr;
  if (g_appl == nullptr) g_appl = static_cast<u8 *>(region_static_alloc(kApplLen));
  SET_BLANK(g_appl, kApplLen);
  std::memcpy(g_appl + dappl::kAp, ap, 3);
  std::memcpy(g_appl + dappl::kVer, ver, 2);
  return pc_read_key(dap, 0, g_appl, kApplLen) ? g_appl : nullptr;
}

}  // namespace velt

using namespace velt;

void pl_init() {
  g_pool = nullptr;
  pl_pool();
  pl_cache_cnt = 0;
  FDB fdb;
  KDB kdb[kEmKeys];
  SDB sdb[kEmSegs];
  em_ca_fdb(&fdb, kdb, sdb);
  INIT_UNIQUE_PATH(&fdb, "PL", "CA", 1);
  pl_cache_arb = nullptr;
  if (!FM_CREATE(&fdb, com->base_scope, 20, kFoCreateOpen, 0x0F, 0x0F))
    checkstat(fdb.status, "pl_init() - EM cache create failed", kModule, __LINE__);
  else
    pl_cache_arb = fdb.fi_arb.get();
  // The cache starts empty, as its count does: a start of the loader again
  // in the same process joins the memory file the earlier one made.
  if (pl_cache_arb != nullptr && !fm_del_all(pl_cache_arb) && pl_cache_arb->status != kFsEof &&
      pl_cache_arb->status != kFsNotFound)
    checkstat(pl_cache_arb->status, "pl_init() - EM cache not emptied", kModule, __LINE__);
  if (pl_vfy_fp != nullptr) std::fclose(pl_vfy_fp);
  pl_vfy_fp = nullptr;
  if (const char *path = std::getenv("VELT_DBG_VFY"); path != nullptr && *path != '\0')
    pl_vfy_fp = ss_open_log(path, true);
  pl_get_point = get_point;
  // The restructure gives its generated module back: its use count goes
  // and it leaves the cache, so that the next restructure compiles afresh.
  pl_discard_point = [](void *module) {
    auto *m = static_cast<em *>(module);
    if (m == nullptr) return;
    if (m->use_cnt != 0) --m->use_cnt;
    pl_discard(m);
  };
  pl_gen_nam_point = gen_nam_point;
  pl_dump_point = pl_dump;
}

u8 pl_get(PCB *pcb, u8 show_err) {
  // 1.
  if (pcb == nullptr) {
    sys_err(kModule, __LINE__, "pl_get() - got a NULL pcb pointer");
    return 0;
  }
  // 2.
  u8 dproc[dproc::kLen];
  if (!get_dproc(pcb, dproc)) {
    pcb->inv.end_status = kPlNoProc;
    return 0;
  }
  // 3.
  if (cache_get(pcb, dproc, 1)) {
    pcb->inv.end_status = kCacheHit;
    step("cache hit", pcb);
    return 1;
  }
  // 4.
  if (pcb->inv.kind == 0 && !get_dproc(pcb, dproc)) {
    pcb->inv.end_status = kPlNoProc;
    return 0;
  }
  // 5. to 8.
  bool loaded = false;
  if (!find_module(dproc, pcb, show_err, &loaded)) return 0;
  // 9. A loaded module whose references name nothing is damaged: its file
  // goes and the process is compiled.
  if (!pl_rloc(pcb)) {
    em *bad = pcb->module.get();
    bad->use_cnt = 0;
    pl_drop_damaged(bad);
    pcb->module = nullptr;
    if (!loaded || !compile(dproc, pcb, show_err, true) || !pl_rloc(pcb)) {
      if (em *m = pcb->module.get(); m != nullptr) {
        m->use_cnt = 0;
        pl_free(m, 1);
      }
      pcb->module = nullptr;
      pcb->inv.end_status = kPlNoProc;
      return 0;
    }
  }
  if (!cache_put(pcb)) {
    em *m = pcb->module.get();
    m->use_cnt = 0;
    pl_free(m, 1);
    pcb->module = nullptr;
    return 0;
  }
  return 1;
}

u8 read_dproc(const char *ap, const char *ver, u8 type, const char *name, u8 *rec, u8 *path, u32 *status) {
  const char a[4] = {ap[0], ap[1], ap[2], 0};
  const char v[3] = {ver[0], ver[1], 0};
  cat_file f(INIT_DPROC_FDB, a, v);
  if (is_restructure(ap, name)) f.fdb()->fi_class = kClassMemory;
  u8 got = 0;
  if (f.open(com->mark_scope, kFoSysdirOpt, 1, 0x0F) == 1) {
    SET_BLANK(rec, dproc::kLen);
    rec[dproc::kType] = type;
    std::memcpy(rec + dproc::kName, name, 30);
    got = pc_read_key(f.file(), 0, rec, dproc::kLen) ? 1 : 0;
    *status = got ? 0 : f.file()->status;
    if (f.close() != 1) checkstat(f.status(), "proc close failed", kModule, __LINE__);
  } else {
    *status = f.status();
  }
  if (!got && path != nullptr) std::memcpy(path, &f.fdb()->path, sizeof(log_path));
  return got;
}

u8 get_dproc(PCB *pcb, u8 *rec) {
  const invoc &inv = pcb->inv;
  u32 status = 0;
  FDB fdb{};
  if (read_dproc(inv.ap, inv.ver, inv.type, inv.name, rec, reinterpret_cast<u8 *>(&fdb.path), &status)) return 1;
  pcb->owner = 0;
  if (inv.type == kProcFile) return 0;
  if (pi_fi_err_point != nullptr) return pi_fi_err_point(pcb, &fdb, kPlNoProc, status);
  checkstat(status, "process record read failed", kModule, __LINE__);
  return 0;
}

u8 pl_bld(PCB *, const char *ap, const char *ver, u8 type, const char *name, const char *show) {
  PCB pcb;
  std::memset(static_cast<void *>(&pcb), 0, sizeof pcb);
  std::memcpy(pcb.inv.ap, ap, 3);
  std::memcpy(pcb.inv.ver, ver, 2);
  pcb.inv.type = type;
  std::memcpy(pcb.inv.name, name, 30);
  SET_BLANK(pcb.language, 3);
  if (cache_get(&pcb, nullptr, 0)) {
    --pcb.module->use_cnt;
    return kCached;
  }
  const u8 r = pl_get(&pcb, show != nullptr && show[0] == '1');
  if (r) {
    em *m = pcb.module.get();
    --m->use_cnt;
    pl_discard(m);
  }
  return r;
}

void dump_fi_nam(std::FILE *out, arb *a, const char *label) {
  const STRM *s = a != nullptr ? fm_cur_strm(a) : nullptr;
  const char *name = s != nullptr ? s->lfb->lfn->path.file : nullptr;
  if (name == nullptr || ut_buflen(name, 8) == 0) {
    std::fprintf(out, "  %s\t NULL\n", label);
    return;
  }
  const int n = static_cast<int>(ut_buflen(name, 8));
  std::fprintf(out, "  %s\t %*.*s\n", label, n, n, name);
}

void pl_dump(std::FILE *out) {
  arb *ca = pl_cache_arb;
  if (ca == nullptr || !pl_start(ca)) return;
  while (u8 *r = fm_rdnxt_fast(ca, 0)) {
    em *m = reinterpret_cast<em *>(r);
    std::fprintf(out, "EM - %d %3.3s/%2.2s/%30.30s\n", m->type, m->ap, m->ver, m->name);
    const struct {
      const char *label;
      arb *a;
    } subs[] = {{"CAP", m->sub[kEmCap].get()},
                {"CFI", m->sub[kEmCfi].get()},
                {"CFLD", m->sub[kEmCfld].get()},
                {"INST", m->sub[kEmInst].get()},
                {"CIMG", m->sub[kEmCimg].get()},
                {"CFRM", m->sub[kEmCfrm].get()},
                {"CCHR", m->sub[kEmCchr].get()},
                {"CCHLD", m->sub[kEmCchld].get()},
                {"CITM", m->sub[kEmCitm].get()},
                {"CTOK", m->sub[kEmCtok].get()},
                {"CLIB", m->sub[kEmClib].get()},
                {"RECURSE", m->sub[kEmRecurse].get()},
                {"LOC", m->sub[kEmLoc].get()},
                {"CNST", m->sub[kEmCnst].get()},
                {"KDB", m->sub[kEmKdb].get()},
                {"SDB", m->sub[kEmSdb].get()},
                {"CDLU", m->sub[kEmCdlu].get()},
                {"QSLCT", m->sub[kEmQslct].get()},
                {"QSORT", m->sub[kEmQsort].get()},
                {"SUM", m->sum_ref.get()},
                {"SCAN", m->scan.get()},
                {"SCANB", m->scanb.get()},
                {"TOC", m->toc.get()},
                {"TRAP", m->trap.get()}};
    for (const auto &s : subs) dump_fi_nam(out, s.a, s.label);
  }
}
