// Whole-file operations: open, create, attach, close, detach, scratch,
// locate, the file's operating-system name and logical path, and the
// activation of a stream with the file process's open and close events.
//
// The open count of a physical file counts the logical opens made outside
// file events; the close event runs when the last counted open goes, so two
// opens give two open events and one close event.
#include <unistd.h>

#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss_path.h"
#include "fms/fm.h"

namespace velt {
namespace {

constexpr const char *kModule = "FMFI";
// How long a create waits for another process to fill the structure file
// it has just created: 1000 looks 10 ms apart.
constexpr int kStructWaitTries = 1000;
constexpr useconds_t kStructWaitUs = 10000;

bool disk_data(const FDB *fdb) { return fdb->path.kind == kPathData && fdb->fi_class != kClassMemory; }

// The stream's physical file block.
PFB *pfb_of(const STRM *s) { return s->lfb->pfb.get(); }

struct event_call {
  u8 *pcb;
  u16 point;
};

// Runs one event point of the file process inside a file-event frame and
// keeps its end status in the block.
void run_point(u8 *pcb, u16 point, u32 scope) {
  ++fm_recursion_lvl;
  com->subproc_scope = scope;
  event_call c{pcb, point};
  const u32 end = MARK(
      kMarkFileEvent,
      +[](event_call *e) {
        u32 call[4] = {};
        if (ii_proc_exec_point != nullptr) ii_proc_exec_point(e->pcb, call, e->point);
      },
      &c, ut_cleanup);
  reinterpret_cast<PCB *>(pcb)->inv.end_status = end;
  --fm_recursion_lvl;
}

// Releases a file process's debugger state, data areas and block.
void release_proc(u8 *pcb) {
  if (dbg_cleanup_point != nullptr) dbg_cleanup_point(pcb);
  if (pi_free_data_point != nullptr) pi_free_data_point(pcb, 1);
  mm_free(pcb);
}

// The open event: loads the file process and runs its event point 1.
void start_proc(arb *a) {
  STRM *s = fm_cur_strm(a);
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  const log_path &path = lfb->lfn->path;
  auto *pcb = static_cast<u8 *>(fm_zalloc(kPcbSize));
  PCB *block = reinterpret_cast<PCB *>(pcb);
  if (pi_invoc_point != nullptr) std::memcpy(&block->inv, pi_invoc_point, kInvocSize);
  SET_BLANK(block->language, 3);
  invoc &inv = block->inv;
  std::memcpy(inv.ap, path.app, 3);
  std::memcpy(inv.ver, path.ver, 2);
  inv.type = kProcFile;
  std::memcpy(inv.name, path.file, 8);
  void *em = pl_get_point != nullptr ? pl_get_point(pcb, 1) : nullptr;
  if (em == nullptr) {
    lfb->options &= ~kFoEvents;
    mm_free(pcb);
    return;
  }
  // A block this activation replaces is released as the close event
  // releases it, without its close event point.
  if (pfb->fproc) release_proc(static_cast<u8 *>(pfb->fproc.get()));
  pfb->shr_data = pi_shr_data_point != nullptr ? pi_shr_data_point(pcb, pfb->scope, com->level) : 0;
  pfb->fproc = pcb;
  if (pi_set_sys_point != nullptr) pi_set_sys_point(pcb, &path);
  if (pi_open_fi_point != nullptr) pi_open_fi_point(pcb);
  run_point(pcb, 1, pfb->scope);
}

// The close event: event point 6, then the process goes.
void end_proc(arb *a) {
  STRM *s = fm_cur_strm(a);
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  auto *pcb = static_cast<u8 *>(pfb->fproc.get());
  if (pi_set_sys_point != nullptr) pi_set_sys_point(pcb, &lfb->lfn->path);
  run_point(pcb, 6, pfb->scope);
  release_proc(pcb);
  pfb->fproc = nullptr;
}

// Runs an open or close event under a file-event frame with the event depth
// raised.
void run_event(arb *a, PFB *pfb, void (*fn)(arb *)) {
  ++pfb->event_depth;
  com->subproc_scope = pfb->scope;
  MARK(kMarkFileEvent, fn, a, ut_cleanup);
  --pfb->event_depth;
}

void count_open(LFB *lfb) {
  PFB *pfb = lfb->pfb.get();
  if (pfb->event_depth == 0 && !lfb->counted) {
    ++pfb->open_cnt;
    lfb->counted = 1;
  }
}

// The current stream of a new logical file; a missing one is an internal
// error after which the operation gives up.
STRM *need_stream(arb *a, const char *text) {
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) sys_err(kModule, __LINE__, "%s", text);
  return s;
}

// Allocates the logical file with the given option bits cleared for the
// allocation; its current stream, or null with no logical file left.
STRM *alloc_strm(FDB *fdb, u32 scope, u32 clear, const char *text, LFB **out) {
  const u32 saved = fdb->options;
  fdb->options &= ~clear;
  LFB *lfb = alloc_lfb(fdb, scope);
  fdb->options = saved;
  *out = lfb;
  if (lfb == nullptr) return nullptr;
  STRM *s = need_stream(lfb->lf_arb.get(), text);
  if (s == nullptr) {
    free_lfb(lfb, 0);
    *out = nullptr;
  }
  return s;
}

// Opens and checks a data file's structure file; 1 with its arb in *out.
u8 check_struct(FDB *fdb, u32 scope, arb **out, u32 *status) {
  FDB sf;
  fm_struct_fdb(fdb, &sf);
  *out = nullptr;
  if (!fm__open(&sf, scope)) {
    *status = sf.status == kFsNoFile ? kFsNoStructFile : sf.status;
    return 0;
  }
  *out = sf.fi_arb.get();
  if (!verify_struct(*out)) {
    *status = (*out)->status;
    return 2;
  }
  return 1;
}

}  // namespace
}  // namespace velt

using namespace velt;

u8 fm_actv(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  if (!s->fn->open(a, s)) return 0;
  if (lfb->options & kFoEvents) run_event(a, pfb, start_proc);
  return 1;
}

u8 fm__open(FDB *fdb, u32 scope) {
  // A data file swapped with its STRUCT file by a run that a stop cut short.
  if (fdb->path.kind == kPathData) fm_settle_pair(fdb);
  if (disk_data(fdb) && date_unknown(fdb->struct_date) && !get_struct_date(fdb)) return 0;
  LFB *lfb;
  STRM *s = alloc_strm(fdb, scope, 0, "fm__open() - missing current stream", &lfb);
  if (s == nullptr) return 0;
  arb *a = lfb->lf_arb.get();
  if (s->state != kStrmIdle) {
    lfb->options &= ~(kFoNoActivate | kFoDriver);
    fdb->fi_arb = a;
    return 1;
  }
  if (chk_struct(fdb, lfb)) {
    arb *sa = nullptr;
    u32 status = 0;
    const u8 r = check_struct(fdb, scope, &sa, &status);
    if (r == 2) {
      fdb->status = status;
      FM_CLOSE(sa, 0);
      free_lfb(lfb, 0);
      return 0;
    }
    if (r == 0 && !(lfb->options & kFoNoActivate)) {
      fdb->status = status;
      free_lfb(lfb, 0);
      return 0;
    }
    if (sa != nullptr) FM_CLOSE(sa, 0);
  }
  if (!(lfb->options & kFoNoActivate) && !fm_actv(a, s)) {
    fdb->status = a->status;
    fdb->sub_status = a->sub_status;
    // A file that is not there leaves no physical file block either: kept,
    // it would hold the name to this description's record length and keys.
    free_lfb(lfb, fdb->status == kFsNoFile ? 1 : 0);
    // A file missing in the middle of a swap that a stop cut short.
    if (fdb->status == kFsNoFile && fm_settle_swap(fdb)) {
      fdb->status = fdb->sub_status = 0;
      return fm__open(fdb, scope);
    }
    return 0;
  }
  count_open(lfb);
  lfb->options &= ~(kFoNoActivate | kFoDriver);
  fdb->fi_arb = a;
  return 1;
}

u8 fm__create(FDB *fdb, u32 scope) {
  // A swap that a stop cut short ends before a new file can take the name.
  fm_settle_swap(fdb);
  if (fdb->path.kind == kPathStruct) {
    const u32 saved[2] = {fdb->struct_date[0], fdb->struct_date[1]};
    fdb->struct_date[0] = fdb->struct_date[1] = kDateUnknown;
    LFB *lfb;
    STRM *s = alloc_strm(fdb, scope, 0, "fm__create() - missing current stream", &lfb);
    fdb->struct_date[0] = saved[0];
    fdb->struct_date[1] = saved[1];
    if (s == nullptr) return 0;
    arb *a = lfb->lf_arb.get();
    PFB *pfb = lfb->pfb.get();
    if (date_unknown(pfb->struct_date)) {
      pfb->struct_date[0] = fdb->struct_date[0];
      pfb->struct_date[1] = fdb->struct_date[1];
    }
    lfb->options |= kFoCreateOpen;
    u8 ok;
    if (!pfb->open) {
      if (!s->fn->create(a, s)) {
        fdb->status = a->status;
        fdb->sub_status = a->sub_status;
        free_lfb(lfb, 0);
        return 0;
      }
      ok = 1;
      if (!(fdb->options & kFoStructFile)) {
        const bool existed = a->status == kFsExisted;
        ok = existed ? verify_struct(a) : create_struct(a);
        // An empty structure file that no other process has open was left
        // by a creator that stopped before writing it: it is built now,
        // where waiting for its records would wait for nobody.
        if (!ok && existed && a->status == kFsNoStructRec && MADDR(a, 1) == nullptr && s->fn->ctl_arb != nullptr &&
            s->fn->ctl_arb(a, s, kCtlOpenAlone))
          ok = create_struct(a);
        if (!ok) {
          fdb->status = a->status;
          fdb->sub_status = a->sub_status;
          // A structure file that failed to be built goes; one that
          // existed is kept as it was.
          a->options = existed ? 0 : kAoCloseDel;
          if (!s->fn->close(a, s)) sys_err(kModule, __LINE__, "fm__create() - fms_close failed");
          if (!free_lfb(lfb, 1)) sys_err(kModule, __LINE__, "fm__create() - free_lfb failed");
          return 0;
        }
      }
    } else {
      if (!s->fn->open(a, s)) {
        fdb->status = a->status;
        fdb->sub_status = a->sub_status;
        if (!free_lfb(lfb, 0)) sys_err(kModule, __LINE__, "fm__create() - free_lfb failed");
        return 0;
      }
      ok = verify_struct(a);
    }
    fdb->status = a->status;
    fdb->sub_status = a->sub_status;
    if (ok && (fdb->options & kFoCreateOpen)) {
      fdb->fi_arb = a;
      return 1;
    }
    FM_CLOSE(a, 0);
    return ok;
  }

  if ((fdb->path.kind == kPathData || fdb->path.kind == kPathNewdata) && fdb->fi_class != kClassMemory &&
      !(fdb->options & (kFoScopedTmp | kFoNoDict))) {
    if (date_unknown(fdb->struct_date) && !get_struct_date(fdb)) return 0;
    FDB sf;
    fm_struct_fdb(fdb, &sf);
    // A structure file that another process has just created may not hold
    // its records yet: it is looked at again until its creator has written
    // them (for a while at most).
    bool made = fm__create(&sf, scope) != 0;
    for (int tries = 0; !made && sf.status == kFsNoStructRec && tries < kStructWaitTries; ++tries) {
      usleep(kStructWaitUs);
      fm_struct_fdb(fdb, &sf);
      made = fm__create(&sf, scope) != 0;
    }
    if (!made) {
      fdb->status = sf.status;
      fdb->sub_status = sf.sub_status;
      return 0;
    }
  }
  LFB *lfb;
  STRM *s = alloc_strm(fdb, scope, (fdb->options & kFoCreateOpen) ? 0 : kFoJoin,
                       "fm__create() - missing current stream", &lfb);
  if (s == nullptr) return 0;
  arb *a = lfb->lf_arb.get();
  PFB *pfb = lfb->pfb.get();
  if (s->state == kStrmIdle) {
    u8 ok = 1;
    a->status = 0;
    if (!pfb->open)
      ok = s->fn->create(a, s);
    else if (lfb->options & kFoCreateOpen)
      ok = s->fn->open(a, s);
    fdb->status = a->status;
    fdb->sub_status = a->sub_status;
    if (!ok) {
      free_lfb(lfb, 0);
      return 0;
    }
    if (!(lfb->options & kFoCreateOpen)) {
      lfb->options &= ~kFoJoin;
      free_lfb(lfb, 0);
      return 1;
    }
    if ((lfb->options & kFoEvents) && pfb->fproc) run_event(a, pfb, start_proc);
    count_open(lfb);
    fdb->fi_arb = a;
    return 1;
  }
  if (!(lfb->options & kFoCreateOpen))
    free_lfb(lfb, 0);
  else
    fdb->fi_arb = a;
  return 1;
}

u8 fm__attach(arb *a, fm_att_req *req, u32 scope) {
  if (a == nullptr) return 0;
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) {
    a->status = kFsNoStream;
    return 0;
  }
  LFB *lfb = s->lfb.get();
  lfb->lf_arb = a;
  if (!create_strm(lfb, req, scope)) {
    a->status = lfb->status;
    a->sub_status = lfb->sub_status;
    return 0;
  }
  return 1;
}

u8 fm__close(arb *a) {
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) {
    a->status = kFsNoStream;
    return 1;
  }
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  const u16 options = a->options;
  if (!(options & kAoCloseOnly) && lfb->counted) {
    if (pfb->open_cnt != 0) --pfb->open_cnt;
    lfb->counted = 0;
    if (pfb->open_cnt == 0 && pfb->fproc) run_event(a, pfb, end_proc);
  }
  const u8 r = s->fn->close(a, s);
  if (!(options & kAoCloseOnly)) {
    // The caller of a failed close reads its status from the access block.
    if (r == 0) fm_failed_close_sarb = a->owner.get();
    free_lfb(lfb, (options & kAoCloseDel) ? 1 : 0);
    fm_failed_close_sarb = nullptr;
  }
  return r;
}

u8 fm_detach(arb *a) {
  SARB *sarb = a->owner.get();
  MARB *marb = sarb->marb.get();
  if (lst_first<SARB>(marb->sarbs) == sarb) {
    a->status = kFsNotAttached;
    return 0;
  }
  // A logical file last attached through this path names its master again.
  arb *master = lst_first<SARB>(marb->sarbs)->ap.get();
  for (STRM *s = lst_first<STRM>(sarb->strms); s != nullptr; s = lst_next(s, &STRM::sarb_link))
    if (s->lfb->lf_arb.get() == a) s->lfb->lf_arb = master;
  while (STRM *s = lst_first<STRM>(sarb->strms)) {
    if (s->fn->detach != nullptr && !s->fn->detach(a, s)) return 0;
    fm_free_strm(s);
  }
  fm_free_sarb(sarb);
  return 1;
}

u8 fm__scratch(FDB *fdb) {
  const bool quick = fdb->options & kFoScratch;
  if (!quick && disk_data(fdb) && date_unknown(fdb->struct_date) && !get_struct_date(fdb)) return 0;
  LFB *lfb;
  STRM *s = alloc_strm(fdb, fdb->path.scope, kFoJoin, "fm__scratch() - missing current stream", &lfb);
  if (s == nullptr) return 0;
  arb *a = lfb->lf_arb.get();
  arb *sa = nullptr;
  if (fdb->path.kind == kPathData && fdb->fi_class != kClassMemory && !(fdb->options & (kFoScopedTmp | kFoNoDict))) {
    u32 status = 0;
    const u8 r = check_struct(fdb, 0, &sa, &status);
    if (r != 1 && !quick) {
      fdb->status = status;
      if (sa != nullptr) FM_CLOSE(sa, 0);
      free_lfb(lfb, 0);
      return 0;
    }
  }
  const u8 r = s->fn->scratch(a, s);
  if (!r) {
    fdb->status = a->status;
    fdb->sub_status = a->sub_status;
  }
  if (sa != nullptr) FM_CLOSE(sa, (r || quick) ? kAoKeepId | kAoCloseDel : 0);
  free_lfb(lfb, 0);
  return r;
}

u8 fm_locate(FDB *fdb) {
  if (disk_data(fdb) && date_unknown(fdb->struct_date) && !get_struct_date(fdb)) return 0;
  LFB *lfb;
  STRM *s = alloc_strm(fdb, fdb->path.scope, kFoJoin, "fm_locate() - missing current stream", &lfb);
  if (s == nullptr) return 0;
  if (lfb->pfb->open) {
    free_lfb(lfb, 0);
    return 1;
  }
  arb *a = lfb->lf_arb.get();
  if (chk_struct(fdb, lfb)) {
    arb *sa = nullptr;
    u32 status = 0;
    const u8 c = check_struct(fdb, 0, &sa, &status);
    if (sa != nullptr) FM_CLOSE(sa, 0);
    if (c != 1) {
      fdb->status = status;
      free_lfb(lfb, 0);
      return 0;
    }
  }
  const u8 r = s->fn->locate(a, s);
  if (!r) {
    fdb->status = a->status;
    fdb->sub_status = a->sub_status;
  }
  free_lfb(lfb, 0);
  return r;
}

u8 fm_nam(arb *a, len_str *name) {
  *name = len_str{};
  if (a == nullptr || !a->owner) return 0;
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) return 0;
  STRM copy = *s;
  const fms_fn *fn = pfb_of(s)->fn.get();
  if (fn->nam == nullptr || !fn->nam(a, &copy)) return 0;
  std::memcpy(name, &copy.name_word, sizeof *name);
  return 1;
}

u8 fm_put_driver_text(arb *a, const char *path, size_t len) {
  u8 *rec = a->rec.get();
  if (rec == nullptr || a->max_len < kSysdirPathOff + kCatPathLen || len > kCatPathLen) {
    a->status = kFsUnexpected;
    return 0;
  }
  std::memcpy(rec + kSysdirPathOff, path, len);
  return 1;
}

log_path *fm_path(arb *a) {
  static log_path *cur = nullptr;
  if (a == nullptr || !a->owner) return fm_err_path;
  if (cur == nullptr) cur = static_cast<log_path *>(region_static_alloc(sizeof(log_path)));
  STRM *s = fm_cur_strm(a);
  LFB *lfb = s != nullptr ? s->lfb.get() : lst_first<LFB>(a->owner->marb->lfbs);
  if (lfb == nullptr) return fm_err_path;
  *cur = lfb->lfn->path;
  return cur;
}

// ---- Wrappers ----

u8 FM_OPEN(FDB *fdb, u32 scope, u32 options, u8 access, u8 share) {
  fdb->options = options;
  fdb->access = access;
  fdb->share = share;
  return fm__open(fdb, scope);
}

u8 FM_CREATE(FDB *fdb, u32 scope, u32 size_hint, u32 options, u8 access, u8 share) {
  fdb->size_hint = size_hint;
  fdb->options = options;
  fdb->access = access;
  fdb->share = share;
  return fm__create(fdb, scope);
}

arb *FM_ATTACH(arb *a, fm_att_req *req, u32 scope) {
  if (!fm__attach(a, req, scope)) return nullptr;
  return req->ap.get();
}

u8 FM_CLOSE(arb *a, u16 options) {
  a->options = options;
  return fm__close(a);
}

u8 FM_SCRATCH(FDB *fdb, u32 options) {
  fdb->options = options;
  return fm__scratch(fdb);
}
