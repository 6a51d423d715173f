// Process invocation: families and PCBs, the defaults, hooks and language
// of an invocation, the run of a process and a starting process's file
// failure.
#include "runtime/pi_exec.h"

#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_img.h"
#include "interp/ii_rt.h"
#include "process/em.h"
#include "process/pc_err.h"
#include "process/pc_pcb_scr.h"
#include "process/pl.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_open.h"
#include "runtime/pi_prop.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_shr.h"
#include "runtime/pi_types.h"
#include "wm/wm.h"

using namespace velt;

namespace {

constexpr char kModule[] = "pi_exec";

// The 36 bytes of a process's identity: application, version, type, name.
constexpr u32 kIdentity = 36;
// USER record fields of the start-up defaults.
constexpr u32 kUsrStartDb = 153;
constexpr u32 kUsrStartAp = 156;
constexpr u32 kUsrStartType = 159;
constexpr u32 kUsrStartName = 160;
// DATABASE: the application and version of the database.
constexpr u32 kDbAp = 3;
constexpr u32 kDbVer = 6;
// DBXAP: the operational phase (binary 1, 2 or 3).
constexpr u32 kDbxapPhase = 6;
// PARAM: the default menu, and the menus of phases 1 and 3.
constexpr u32 kParmMenu = 38;
constexpr u32 kParmMenu1 = 68;
constexpr u32 kParmMenu3 = 98;
// MHOOK: the selectors and the target.
constexpr u32 kHookDb = 36;
constexpr u32 kHookTarget = 42;
constexpr u32 kHookTargetDb = 78;
constexpr u8 kHookLookup = 3;
// The error display record of a file failure.
constexpr u32 kErrClass = 0;
constexpr u32 kErrFileAp = 1;
constexpr u32 kErrFile = 4;
constexpr u32 kErrFileDb = 12;
constexpr u32 kErrProcAp = 15;
constexpr u32 kErrProcName = 18;
constexpr u32 kErrText2 = kErrRecText + kErrRecTextMax;
static_assert(kErrText2 + kErrRecTextMax == kErrRecLen);
// Trace records of the invocation (record type 1; with time, push, pop
// before, pop after).
constexpr u32 kTraceTime = 0x800, kTracePush = 0x400, kTracePopBefore = 0x200, kTracePopAfter = 0x100;
constexpr u32 kTraceStart = 600000, kTraceSubmit = 600200, kTraceEnd = 602500;
constexpr u8 kEventStart = 1, kEventEnd = 6;

bool blank(const void *p, u32 n) { return ut_is_all(static_cast<const char *>(p), ' ', n); }
// A language value counts when its first character is neither blank nor 0.
bool lang_set(const char *l) { return l[0] != ' ' && l[0] != 0; }

// A predefined field of the process, null when its module has none.
char *pdf_at(PCB *pcb, pdf::rec r, u32 off, u32 len) {
  u8 *rec = pcb != nullptr ? pcb_pdf(pcb, r, off + len) : nullptr;
  return rec != nullptr ? reinterpret_cast<char *>(rec + off) : nullptr;
}

void set_identity(PCB *img, const char *ap, const char *ver, u8 type, const char *name) {
  std::memcpy(img->inv.ap, ap, 3);
  std::memcpy(img->inv.ver, ver, 2);
  img->inv.type = type;
  ut_cpy_fill(img->inv.name, name, 30);
}

void runtime_menu(PCB *img) { set_identity(img, "0LA", "00", kTypeMenu, "VELT MENU"); }

// ---- The PCB table ----

PCB *read_pcb(PCB *key) {
  PROTO_FULL(pi_pcb_arb, 0, reinterpret_cast<u8 *>(key));
  return reinterpret_cast<PCB *>(fm_read_fast(pi_pcb_arb, kAoEqual));
}

void free_pcb(PCB *pcb) {
  if (em *m = pcb->module.get(); m != nullptr) pl_release(m);
  pi_free_dprof(pcb);
  mm_free(pcb);
}

// The module's IRA table takes the PCB's values, and the PCB owns it.
void install_ira(PCB *pcb, em *m, u32 *values) {
  u32 *table = m != nullptr ? m->ira.get() : nullptr;
  if (table == nullptr || values == nullptr) return;
  if (table != values) std::memmove(table, values, (static_cast<size_t>(m->dlf_cnt) + 1) * sizeof(u32));
  m->pcb = pcb;
}

// ---- Loading the module of a new PCB ----

struct load_args {
  PCB *pcb;
  u8 ok;
};

void load_module(load_args *a) { a->ok = pl_get(a->pcb, 1); }

// ---- The invocation's run ----

u32 trace(u32 flags, u32 serial, u32 msg, PCB *pcb, void *datum) {
  return trace_velt_point != nullptr ? trace_velt_point(flags, serial, msg, pcb, static_cast<ii_call *>(datum)) : 0;
}

// The process-end record (closing every level opened inside the process)
// and the pop of the process level; nothing when the start wrote none.
void trace_end(u32 serial, PCB *pcb) {
  if (serial == 0) return;
  trace(kTraceTime | kTracePopBefore | 1, serial + 1, kTraceEnd, pcb, nullptr);
  trace(kTracePopBefore, 0, 0, pcb, nullptr);
}

u32 run_event(PCB *pcb, u16 ep) {
  ii_call call{};
  ii_proc_args args{pcb, &call, ep, false};
  return MARK(kMarkNested, ii_proc_exec, &args, ut_cleanup);
}

bool batch_type(u8 type) { return type == kTypeAction || type == kTypeUpdate || type == kTypeJob; }

bool runs_end_event(u32 st) {
  switch (st) {
    case kEndEnd:
    case kEndCancel:
    case kEndAbort:
    case kEndPrevious:
    case kEndChained:
    case kEndLogout:
    case kEndLogoutExit:
    case kEndFatal:
      return true;
    default:
      return false;
  }
}

// The surfaces of the run: a child's from its invocation, else two new.
void take_surfaces(PCB *pcb) {
  show_blk *sb = pcb_show(pcb);
  if (pcb->inv.kind == 0) {
    sb->phy = static_cast<srf *>(pcb->inv.surface1.get());
    sb->log = static_cast<srf *>(pcb->inv.surface2.get());
  }
  if (sb->phy.get() != nullptr) return;
  srf_desc d[2] = {{nullptr, 0, 0}, {nullptr, 0, 0}};
  for (srf_desc &s : d)
    if (!wm_create_srf(&s, com->mark_scope)) sys_err(kModule, __LINE__, "invoc_proc() - unable to create surface");
  sb->phy = d[0].handle;
  sb->log = d[1].handle;
  pcb->inv.surface1 = d[0].handle.get();
  pcb->inv.surface2 = d[1].handle.get();
}

// A submitted process leaves for its background run and ends here.
[[noreturn]] void submit(PCB *pcb, u32 serial) {
  const char *field = pdf_at(pcb, pdf::PDF0, pdf::kPdfSubmitProcess, 1);
  trace(kTracePush | 1, 0, kTraceSubmit, pcb, nullptr);
  trace(kTracePopAfter | 9, 0, 0, pcb, const_cast<char *>(field));
  u32 st = kEndEnd;
  if (pi_suspend_point != nullptr) {
    st = pi_suspend_point(pcb);
  } else {
    sys_err(kModule, __LINE__, "invoc_proc() - no background run for a submitted process");
    st = kEndAbort;
  }
  trace_end(serial, pcb);
  const u32 family = pcb->family;
  if (pcb->owner != 0) discard_family(family, 0);
  unwind_to_frame(st);
}

}  // namespace

u32 velt::pi_merge_end(u32 status, u32 ep6) {
  for (u32 v : {kEndFatal, kEndAbort, kEndCancel, kEndLogout, kEndLogoutExit})
    if (status == v || ep6 == v) return v;
  return status;
}

const u8 *velt::pi_dflt_menu(const u8 *parm, u8 phase) {
  const u8 *menu = parm + (phase == 1 ? kParmMenu1 : phase == 3 ? kParmMenu3 : kParmMenu);
  if (blank(menu, 30)) menu = parm + kParmMenu;
  return blank(menu, 30) ? nullptr : menu;
}

bool db_required(const char *app) { return IS_ZOZ_AP(app) == 0 && std::memcmp(app, "0DN", 3) != 0; }

// ---- Defaults ----

bool dflt_proc(PCB *img, invoc *inv, PCB *parent) {
  bool ap_blank = blank(inv->ap, 3);
  bool name_blank = blank(inv->name, 30);
  char *db = nullptr;
  if (parent != nullptr) {
    if (inv->kind != 0) db = pdf_at(parent, pdf::PDF3, pdf::kPdfSelectedDatabase, 3);
    if (db == nullptr || blank(db, 3)) db = pdf_at(parent, pdf::PDF5, pdf::kPdfProcessDatabase, 3);
    char *next_ap = pdf_at(parent, pdf::PDF4, pdf::kPdfNextApplication, 3);
    if (ap_blank && next_ap != nullptr && !blank(next_ap, 3)) {
      std::memcpy(img->inv.ap, next_ap, 3);
      SET_BLANK(next_ap, 3);
      ap_blank = false;
    }
  } else {
    db = com->db_id;
  }
  if (db != nullptr && blank(db, 3)) db = nullptr;
  const u8 *user = com->user_rec.get();
  if (db == nullptr && db_required(img->inv.ap)) {
    if (user == nullptr || blank(user + kUsrStartDb, 3)) {
      runtime_menu(img);
      return true;
    }
    std::memcpy(com->db_id, user + kUsrStartDb, 3);
    db = com->db_id;
  }
  if (ap_blank) {
    name_blank = true;
    if (db != nullptr) {
      const u8 *ddb = pi_get_ddb(db);
      if (ddb == nullptr) return false;
      std::memcpy(img->inv.ap, ddb + kDbAp, 3);
      std::memcpy(img->inv.ver, ddb + kDbVer, 2);
    } else {
      if (user == nullptr || blank(user + kUsrStartAp, 3)) {
        runtime_menu(img);
        return true;
      }
      std::memcpy(img->inv.ap, user + kUsrStartAp, 3);
      std::memcpy(img->inv.name, user + kUsrStartName, 30);
      img->inv.type = user[kUsrStartType];
      std::memcpy(com->db_id, user + kUsrStartDb, 3);
      name_blank = blank(user + kUsrStartName, 30);
    }
  }
  const u8 *ddb = db != nullptr && db_required(img->inv.ap) ? pi_get_ddb(db) : nullptr;
  if (ddb != nullptr)
    std::memcpy(img->inv.ver, ddb + kDbVer, 2);
  else if (std::memcmp(img->inv.ap, "0DN", 3) == 0)
    std::memcpy(img->inv.ver, inv->ver, 2);
  else
    std::memcpy(img->inv.ver, "00", 2);
  if (name_blank) {
    const u8 *parm = pi_get_dparm(img->inv.ap, img->inv.ver);
    if (parm == nullptr) return false;
    const u8 *dbxap = db != nullptr ? pi_get_ddbxap(db, img->inv.ap) : nullptr;
    const u8 *menu = pi_dflt_menu(parm, dbxap != nullptr ? dbxap[kDbxapPhase] : 2);
    if (menu == nullptr) return false;
    img->inv.type = kTypeMenu;
    std::memcpy(img->inv.name, menu, 30);
  }
  hook_proc(img, kHookLookup, db);
  dflt_lang(img, parent, db);
  return true;
}

bool hook_proc(PCB *img, u8 kind, char *db) {
  if (kind != kHookLookup || mhook_arb == nullptr) return false;
  u8 key[kHookLen];
  SET_BLANK(key, sizeof key);
  std::memcpy(key, img->inv.ap, kIdentity);
  const char *dbs[2] = {db != nullptr ? db : com->blanks, com->blanks};
  const char *users[2] = {com->user_id, com->blanks};
  for (const auto &[d, u] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
    std::memcpy(key + kHookDb, dbs[d], 3);
    std::memcpy(key + kHookUser, users[u], 3);
    PROTO_FULL(mhook_arb, 0, key);
    if (const u8 *hook = fm_read_fast(mhook_arb, kAoEqual)) return use_hook(img, hook, db);
  }
  return false;
}

bool use_hook(PCB *img, const u8 *hook, char *db) {
  const u8 *t = hook + kHookTarget;
  std::memcpy(img->inv.ap, t, 3);
  std::memcpy(img->inv.ver, t + 3, 2);
  img->inv.type = t[5];
  std::memcpy(img->inv.name, t + 6, 30);
  if (db != nullptr && !blank(hook + kHookTargetDb, 3)) std::memcpy(db, hook + kHookTargetDb, 3);
  return true;
}

namespace {

// The languages dflt_lang keeps for the run.
struct langs {
  char usr[3], sys[3], db[3], dbxap[3];
  char last_db[3], last_dbxap[6];
  bool have_db, have_dbxap;
} g_lang{};

void read_lang(const char *cls, const char *obj, u32 len, char *out) {
  pi_get_sa_prop(cls, obj, len, "DEF LANG ID", out, 3);
}

}  // namespace

void velt::dflt_lang_forget() { g_lang = langs{}; }

void dflt_lang(PCB *img, PCB *parent, const char *db) {
  langs &l = g_lang;
  if (l.usr[0] == 0) read_lang("USER    ", com->user_id, 3, l.usr);
  if (l.sys[0] == 0) read_lang("SYSPARM ", "", 0, l.sys);
  if (db != nullptr) {
    if (!l.have_db || std::memcmp(l.last_db, db, 3) != 0) {
      read_lang("DATABASE", db, 3, l.db);
      std::memcpy(l.last_db, db, 3);
      l.have_db = true;
    }
    char pair[6];
    std::memcpy(pair, db, 3);
    std::memcpy(pair + 3, img->inv.ap, 3);
    if (!l.have_dbxap || std::memcmp(l.last_dbxap, pair, 6) != 0) {
      read_lang("DBXAP   ", pair, 6, l.dbxap);
      std::memcpy(l.last_dbxap, pair, 6);
      l.have_dbxap = true;
    }
  }
  char lang[3];
  std::memcpy(lang, com->blanks, 3);
  char *next = pdf_at(parent, pdf::PDF4, pdf::kPdfNextLanguage, 3);
  if (next != nullptr && lang_set(next))
    std::memcpy(lang, next, 3);
  else if (lang_set(l.usr))
    std::memcpy(lang, l.usr, 3);
  else if (db != nullptr && l.dbxap[0] != ' ' && l.dbxap[0] != 0)
    std::memcpy(lang, l.dbxap, 3);
  else if (db != nullptr && l.db[0] != ' ' && l.db[0] != 0)
    std::memcpy(lang, l.db, 3);
  else if (lang_set(l.sys))
    std::memcpy(lang, l.sys, 3);
  if (next != nullptr) SET_BLANK(next, 3);
  std::memcpy(img->language, lang, 3);
  std::memcpy(com->lang, lang, 3);
}

// ---- Families ----

arb *velt::pi_family_stream(u32 family, u32 **key) {
  SCB scb{};
  scb.type = kScbRange;
  scb.range.key_num = 0;
  *key = static_cast<u32 *>(MM_ALLOC(mm_generic_pool(), sizeof(u32)));
  **key = family;
  scb.range.lo = len_str{4, 0, reinterpret_cast<char *>(*key)};
  scb.range.hi = scb.range.lo;
  fm_att_req req{};
  req.scb = &scb;
  arb *s = FM_ATTACH(pi_pcb_arb, &req, com->level);
  if (s == nullptr) return nullptr;
  s->key_num = 0;
  s->key_end = nullptr;
  s->options = kAoFirst;
  return s;
}

void discard_family(u32 family, u32 release) {
  u32 *key = nullptr;
  arb *s = pi_family_stream(family, &key);
  if (s == nullptr) {
    mm_free(key);
    checkstat(pi_pcb_arb->status, "invoc_proc() - attach", kModule, __LINE__);
    return;
  }
  if (fm_start(s)) {
    while (PCB *p = reinterpret_cast<PCB *>(fm_rdnxt_fast(s, kAoHold))) {
      pi_free_data(p, release);
      // The message lists are the PCB's own: they go with it, with or
      // without the release of its storage.
      pi_free_msgs(p);
      pi_free_dprof(p);
      s->options = 0;
      if (!fm_del(s)) checkstat(s->status, "invoc_proc() - PCB delete", kModule, __LINE__);
    }
  }
  fm_detach(s);
  mm_free(key);
}

// ---- The run ----

void invoc_proc(PCB *first) {
  la_get_dec_sep_cur();
  first->next_pcb = nullptr;
  PCB *pcb = first;
  // Only the invocation that started the family discards it: a child that
  // runs again on the head's own PCB keeps its owner flag, and its end
  // must not take the family from under the head. A chained child of
  // such an invocation takes its place.
  bool starts_family = first->inv.kind != 0 || first->inv.submit != 0 || first->inv.parent.get() == nullptr;
  u32 st = kEndNormal;
  for (;;) {
    PCB *parent = pcb->inv.parent.get();
    if (parent != nullptr && batch_type(parent->inv.type) && parent->batch_wnd.get() != nullptr &&
        parent->batch_show.get() != nullptr && parent->pcf_arb.get() == nullptr) {
      wm_actv(static_cast<reg *>(parent->batch_wnd.get()));
      wm_show(static_cast<show_blk *>(parent->batch_show.get()), nullptr);
    }
    pi_shr_data(pcb, com->proc_scope, com->mark_scope);
    const u32 serial = trace(kTraceTime | kTracePush | 1, 0, kTraceStart, pcb, nullptr);
    // The module's table takes this PCB's addresses before the SUBMIT
    // PROCESS field is read through it: until then it holds the last
    // runner's, or none.
    install_ira(pcb, pcb->module.get(), pcb->ira.get());
    if (pcb->inv.submit != 0) {
      const char *field = pdf_at(pcb, pdf::PDF0, pdf::kPdfSubmitProcess, 1);
      if (field != nullptr && *field == '1') submit(pcb, serial);
    }
    std::memset(pcb->run_state, 0, sizeof pcb->run_state);
    pcb->rt_timeout = 0;
    // The ELEMENT file a run opened went with its scope: a process run
    // again on its kept PCB opens its own.
    pcb->elem_arb = nullptr;
    take_surfaces(pcb);
    const u32 opened = MARK(kMarkNested, pi_open_fi, pcb, ut_cleanup);
    if (opened == kEndAbort || opened == kEndFatal || opened == kEndLogout || opened == kEndLogoutExit) {
      // A file failure (or a fault, or LOGOUT in a file event) ends the
      // process before its set-up, with that status.
      st = opened;
      break;
    }
    pcb->inv.end_status = opened;
    void *work = nullptr;
    pi_type_setup(pcb, &work);
    if (parent != nullptr && pcb->inv.chain == 2 && pcb->inv.kind != 0) {
      // The chained process takes the place of its parent.
      pcb->inv.parent = parent->inv.parent;
      if (parent->owner != 0) {
        discard_family(parent->family, 1);
      } else if (mm_pool_rec *sub = parent->sub_pool.get(); sub != nullptr) {
        mm_destroy_pool(sub);
        parent->sub_pool = nullptr;
      }
    }
    pcb->dbg = nullptr;
    if (dbg_ctl_point != nullptr) dbg_ctl_point(1);
    if (!(pcb->inv.type == kTypeOutput && pcb->inv.auto_mode == 1)) pcb->inv.end_status = run_event(pcb, kEventStart);
    if (pcb->inv.end_status == kEndNormal) pcb->inv.end_status = MARK(kMarkNested, pi_type_main, pcb, ut_cleanup);
    if (runs_end_event(pcb->inv.end_status))
      pcb->inv.end_status = pi_merge_end(pcb->inv.end_status, run_event(pcb, kEventEnd));
    if (dbg_cleanup_point != nullptr) dbg_cleanup_point(pcb);
    if (dbg_ctl_point != nullptr) dbg_ctl_point(2);
    if (auto *pf = static_cast<fi_blk *>(pcb->pcf_blk.get()); pf != nullptr && pf->held.get() == pcb->pcf_arb.get())
      pf->held = nullptr;
    const u32 cleaned = pi_type_cleanup(pcb, work);
    if (cleaned == kEndAbort || cleaned == kEndFatal) pcb->inv.end_status = cleaned;
    trace_end(serial, pcb);
    st = pcb->inv.end_status;
    PCB *next = pcb->next_pcb.get();
    if (next == nullptr) break;
    pcb->next_pcb = nullptr;
    pcb = next;
    pcb->next_pcb = nullptr;
    starts_family = pcb->inv.kind != 0 || pcb->inv.submit != 0 || starts_family;
  }
  // The status and family are taken before the discard frees the PCBs.
  if (st == 0) st = kEndNormal;
  if (pcb->owner != 0 && starts_family) discard_family(pcb->family, 0);
  unwind_to_frame(st);
}

void pi_exec(invoc *inv) {
  pi_exec_chld(inv);
  if (inv->end_status == kEndLogout || inv->end_status == kEndLogoutExit) unwind_to_frame(inv->end_status);
}

void pi_exec_chld(invoc *inv) {
  PCB *parent = inv->parent.get();
  u32 *parent_ira = parent != nullptr ? parent->ira.get() : nullptr;
  em *parent_m = parent != nullptr ? parent->module.get() : nullptr;
  PCB img;
  std::memset(static_cast<void *>(&img), 0, sizeof img);
  std::memcpy(img.inv.ap, inv->ap, kIdentity);
  // dflt_proc makes the process's language the run's current one: once
  // the process has ended, or did not start, the current language is its
  // parent's again.
  const auto parents_language = [parent] {
    if (parent != nullptr) std::memcpy(com->lang, parent->language, 3);
  };
  if (!dflt_proc(&img, inv, parent)) {
    inv->end_status = kEndNoProc;
    parents_language();
    return;
  }
  const bool new_family = inv->kind != 0 || inv->submit != 0 || parent == nullptr;
  PCB *pcb = nullptr;
  if (new_family) {
    img.family = pi_nxt_family++;
  } else {
    img.family = parent->family;
    pcb = read_pcb(&img);
    if (pcb != nullptr && (inv->chain == 2 || pcb->reentry != 0)) {
      img.instance = pcb->reentry;
      if (inv->chain == 2 && std::memcmp(inv->ap, pcb->inv.ap, kIdentity) == 0)
        img.toggle = parent->toggle == 0 ? 1 : 0;
      pcb = read_pcb(&img);
    }
  }
  if (pcb != nullptr) {
    // Reuse: the data areas, lists and arrays stay; the module is not
    // loaded and security not checked again.
    pcb->inv = *inv;
    std::memcpy(pcb->inv.ap, img.inv.ap, kIdentity);
    std::memcpy(pcb->language, img.language, 3);
    if (iscroll *sc = pcb_scroll(pcb); sc != nullptr) {
      std::memset(reinterpret_cast<u8 *>(sc) + sizeof sc->frame, 0, 20);
      if (frm_ent *e = sc->frame.get(); e != nullptr && e->holder.get() != nullptr)
        std::memset(e->holder.get(), 0, sizeof(u32));
    }
  } else {
    pcb = static_cast<PCB *>(MM_ALLOC(pi_pool, sizeof(PCB)));
    std::memset(static_cast<void *>(pcb), 0, sizeof(PCB));
    pcb->inv = *inv;
    std::memcpy(pcb->inv.ap, img.inv.ap, kIdentity);
    std::memcpy(pcb->language, img.language, 3);
    pcb->family = img.family;
    pcb->instance = img.instance;
    pcb->toggle = img.toggle;
    pcb->owner = new_family ? 1 : inv->chain == 2 ? parent->owner : 0;
    // The loader reports a damaged module file and unwinds: in a scope of
    // its own, so that only this invocation ends.
    load_args la{pcb, 0};
    if (MARK(kMarkNested, load_module, &la, ut_cleanup) != kEndNormal || la.ok == 0 || pcb->module.get() == nullptr) {
      // The loader gave no module to hold.
      inv->end_status = kEndAbort;
      pcb->module = nullptr;
      free_pcb(pcb);
      parents_language();
      return;
    }
    if (pcb->module->exec_secr != -1 && chk_exec_secr(pcb, parent) == 0) {
      inv->end_status = kEndRefused;
      free_pcb(pcb);
      parents_language();
      if (parent != nullptr) la_add_msg(3, parent->msg_lists[0].get(), kMsgRefused, 0);
      return;
    }
    pi_pcb_arb->rec = reinterpret_cast<u8 *>(pcb);
    pi_pcb_arb->rec_len = sizeof(PCB);
    pi_pcb_arb->options = kAoFast;
    if (!fm_write(pi_pcb_arb)) checkstat(pi_pcb_arb->status, "pi_exec() - bad pcb_arb write", kModule, __LINE__);
  }
  if (pcb->inv.chain == 2 && parent != nullptr) {
    parent->next_pcb = pcb;
    unwind_to_frame(kEndChained);
  }
  u8 saved_invoc[kInvocSize];
  std::memcpy(saved_invoc, os_invoc, sizeof saved_invoc);
  os_err_set_invoc(&pcb->inv);
  const u16 saved_family = pi_nxt_family;
  int kind = kMarkFamily;
  if (inv->submit == 0) {
    switch (inv->kind) {
      case 0:
        kind = kMarkSubprocess;
        break;
      case 1:
        kind = use_subproc_for_related != 0 ? kMarkSubprocess : kMarkFamily;
        break;
      case 2:
        break;
      default:
        sys_err(kModule, __LINE__, "bad invoc type");
        kind = 0;
    }
  }
  inv->end_status = MARK(kind, invoc_proc, pcb, ut_cleanup);
  os_err_set_invoc(saved_invoc);
  pi_nxt_family = saved_family;
  parents_language();
  if (parent_m != nullptr && parent_m->dlf_cnt != 0 && parent_m->pcb.get() != parent)
    install_ira(parent, parent_m, parent_ira);
}

// ---- File failures ----

namespace {

struct rec_buf {
  u8 *p = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kErrRecLen));
  rec_buf() = default;
  rec_buf(const rec_buf &) = delete;
  rec_buf &operator=(const rec_buf &) = delete;
  ~rec_buf() { mm_free(p); }
};

// The message's text into the record (at most 608 characters); its class.
i32 xlate_into(u8 *at, u32 msg) {
  len_str out{static_cast<u16>(kErrRecTextMax), 0, reinterpret_cast<char *>(at)};
  i32 cls = 0;
  la_xlate(msg, &out, &cls);
  return cls;
}

}  // namespace

void pi_fi_err(PCB *pcb, const FDB *fdb, u32 msg, u32 msg2) {
  rec_buf b;
  u8 *rec = b.p;
  std::memset(rec, ' ', kErrRecLen);
  const log_path &p = fdb->path;
  std::memcpy(rec + kErrFile, p.file, 8);
  if (std::memcmp(p.app, "0AD", 3) == 0) {
    std::memcpy(rec + kErrFileAp, p.src_app, 3);
  } else if (std::memcmp(p.app, "0LA", 3) == 0) {
    std::memcpy(rec + kErrFileAp, "---", 3);
  } else if (std::memcmp(p.app, "0SA", 3) == 0) {
    std::memcpy(rec + kErrFileAp, "0SA", 3);
  } else {
    std::memcpy(rec + kErrFileAp, p.app, 3);
    std::memcpy(rec + kErrFileDb, p.db, 3);
  }
  std::memcpy(rec + kErrProcAp, pcb->inv.ap, 3);
  std::memcpy(rec + kErrProcName, pcb->inv.name, 30);
  rec[kErrRecKind] = pcb->inv.type;
  i32 cls = xlate_into(rec + kErrRecText, msg);
  if (msg2 != 0) cls = xlate_into(rec + kErrText2, msg2);
  rec[kErrClass] = static_cast<u8>(cls);
  if (rt_err_point != nullptr) rt_err_point(pcb->inv.parent.get(), rec, kErrRecLen);
  pcb->inv.end_status = kEndAbort;
  unwind_to_frame(kEndAbort);
}

void velt::pi_exec_set_points() {
  pi_exec_point = pi_exec;
  pi_get_cfi_point = [](const void *m, const u8 *key) { return pi_get_cfi(static_cast<const em *>(m), key); };
  pi_fi_err_point = [](PCB *pcb, const FDB *fdb, u32 msg, u32 status) -> u8 { pi_fi_err(pcb, fdb, msg, status); };
  pi_chk_secr_point = [](PCB *pcb, i32 cls) { return pi_chk_secr(cls, pcb); };
  pi_type_stat_point = pi_type_upd_stat;
  pi_type_has_main_point = [](u8 type) { return pi_known_type(type) && pi_types[type].exec != nullptr; };
}
