// CALL: the routine name, the argument list built from the PASS list, the
// internal routine or the library entry, the result and the failure action;
// the argument accessor of the internal routines; the caller the password
// store and the transfer ask about.
#include "interp/ii_call.h"

#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "fms/ut_pass.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr const char *kModule = "IICTL";
constexpr u32 kNameKey = 22;

// The PCBs of the CALLs running a routine, innermost last.
constexpr u32 kCallDepth = 64;
PCB *g_callers[kCallDepth];
u32 g_depth = 0;

bool caller_of_call(char app[3], char user[3]) {
  PCB *p = ii_current_caller();
  if (p == nullptr) return false;
  std::memcpy(app, p->inv.ap, 3);
  std::memcpy(user, com->user_id, 3);
  return true;
}

bool is_alpha_type(u8 t) { return t == 1 || t == 2 || t == 13; }
bool is_copied_type(u8 t) {
  switch (t) {
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 15:
      return true;
    default:
      return false;
  }
}

// The copies of one CALL, in a pool of its own.
struct call_pool {
  mm_pool_rec *pool = nullptr;
  void *copy(const void *data, u32 n, bool nul) {
    if (pool == nullptr) pool = mm_create_pool(nullptr, com->mark_scope);
    auto *p = static_cast<u8 *>(MM_ALLOC(pool, n + 1));
    if (n > 0 && data != nullptr) std::memcpy(p, data, n);
    if (nul) p[n] = 0;
    return p;
  }
  ~call_pool() {
    if (pool != nullptr) mm_destroy_pool(pool);
  }
};

// The value of one PASS record: internal says how a file goes.
uintptr_t value_of(const ii_passed &p, bool internal, call_pool *pool) {
  if (p.kind == kPassFile) {
    arb *a = ii_passed_file(p);
    if (internal) return reinterpret_cast<uintptr_t>(a);
    len_str name{};
    if (a == nullptr || !fm_nam(a, &name) || !name.str) return reinterpret_cast<uintptr_t>(pool->copy("", 0, true));
    return reinterpret_cast<uintptr_t>(pool->copy(name.str.get(), name.len, true));
  }
  if (!pass_is_data(p.kind)) {
    sys_err(kModule, __LINE__, "iictl, inst_call entered default in outer switch");
    return 0;
  }
  if (p.by_addr != 0) return reinterpret_cast<uintptr_t>(p.data);
  if (!pass_is_typed(p.kind)) return p.len;
  if (p.data == nullptr) return 0;
  if (is_alpha_type(p.type)) return reinterpret_cast<uintptr_t>(pool->copy(p.data, p.len, true));
  if (is_copied_type(p.type)) return reinterpret_cast<uintptr_t>(pool->copy(p.data, p.len, false));
  if (p.type == 5) return p.len == 1 ? p.data[0] : p.len == 2 ? get_u16le(p.data) : get_u32le(p.data);
  if (p.type == 11) return p.data[0];
  sys_err(kModule, __LINE__, "iictl, inst_call entered default in switch");
  return 0;
}

// How the name resolves.
struct target {
  ii_ifn ifn = nullptr;   // an internal routine
  void *entry = nullptr;  // a library entry
  u8 conv = 0;            // its convention
  bool internal = false;  // files as access blocks, the library kept
  bool with_pcb = false;  // "," : the PCB first
  bool refused = false;   // a marked row and a caller of another application
  u16 row = 0xFFFF;
};

// Trailing blanks (and NULs) removed, leading blanks skipped.
void trim(const char **s, u32 *n) {
  while (*n > 0 && ((*s)[*n - 1] == ' ' || (*s)[*n - 1] == 0)) --*n;
  while (*n > 0 && **s == ' ') ++*s, --*n;
}

bool resolve_library(const char *s, u32 n, target *t) {
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), n + 1));
  std::memcpy(text, s, n);
  len_str l{static_cast<u16>(n), 0, text};
  const bool ok = ss_dyn_load(&l, &t->entry, &t->conv);
  mm_free(text);
  return ok;
}

void resolve(PCB *pcb, const char *s, u32 n, target *t) {
  if (n > 0 && (s[0] == ',' || s[0] == '.')) {
    t->internal = true;
    t->with_pcb = s[0] == ',';
    const char *k = s + 1;
    u32 kn = n - 1;
    trim(&k, &kn);
    char key[kNameKey];
    std::memset(key, ' ', sizeof key);
    std::memcpy(key, k, kn < kNameKey ? kn : kNameKey);
    u16 row = 0;
    if (kn <= kNameKey && ii_ifns_find(key, &row)) {
      t->row = row;
      // A row whose routine is not there is an unknown name, without a
      // library look-up.
      t->ifn = ii_ifn_point(row);
      if (t->ifn != nullptr && ii_ifn_zoz(row) && (pcb == nullptr || !IS_ZOZ_AP(pcb->inv.ap))) {
        t->refused = true;
        t->ifn = nullptr;
      }
      return;
    }
    resolve_library(s, n, t);
    return;
  }
  t->internal = std::memchr(s, '%', n) != nullptr;
  resolve_library(s, n, t);
}

void log_refusal(PCB *pcb, u16 row) {
  char line[160];
  std::snprintf(line, sizeof line, "CALL %s refused: it serves the system applications only, the caller is of %.3s",
                ii_ifn_name(row), pcb != nullptr ? pcb->inv.ap : "   ");
  if (la_sys_err_point != nullptr) {
    la_sys_err_point(line, 0);
  } else {
    la_sys_err(line, 0);
  }
}

// Runs the routine with the caller known to ii_caller_point: its result.
u32 run_routine(ii_call *c, const target &t, const ii_args &a) {
  if (g_depth >= kCallDepth) return 0;
  g_callers[g_depth++] = c->pcb;
  struct pop {
    ~pop() { --g_depth; }
  } popper;
  if (t.ifn != nullptr) return t.ifn(a);
  // A library entry: the list through os_call, PCB first for ",".
  uintptr_t argv[1 + kIiMaxArgs + 1] = {};
  u32 n = 0;
  if (t.with_pcb) argv[1 + n++] = reinterpret_cast<uintptr_t>(a.pcb);
  for (u32 i = 0; i < a.count; ++i) argv[1 + n++] = a.v[i];
  argv[0] = n;
  return static_cast<u32>(os_call(t.entry, argv, t.conv));
}

// Steps 4 to 6: false when the routine was not called.
// The record buffers of the files passed, given back when the routine
// returns or unwinds: a routine that writes records of its own into a
// file (the dictionary compile's messages) leaves the file's buffer at
// them, and the process's next read of the file would fill that buffer
// instead of the file's record area.
class kept_records {
 public:
  kept_records(const ii_passed *recs, u32 n) {
    for (u32 i = 0; i < n; ++i)
      if (arb *f = recs[i].kind == kPassFile ? ii_passed_file(recs[i]) : nullptr)
        files_[count_++] = {f, f->rec.get(), f->rec_len};
  }
  ~kept_records() {
    for (u32 i = 0; i < count_; ++i) {
      files_[i].file->rec = files_[i].rec;
      files_[i].file->rec_len = files_[i].len;
    }
  }
  kept_records(const kept_records &) = delete;
  kept_records &operator=(const kept_records &) = delete;

 private:
  struct kept {
    arb *file;
    u8 *rec;
    u16 len;
  };
  kept files_[kIiMaxArgs + 1] = {};
  u32 count_ = 0;
};

bool call_it(ii_call *c, const target &t, u32 *result, call_pool *pool) {
  ii_passed recs[kIiMaxArgs + 1];
  const u32 n = ii_pass_list(c->pcb, recs, kIiMaxArgs + 1);
  const u32 values = n + (t.with_pcb ? 1 : 0);
  if (values > kIiMaxArgs) {
    sys_err(kModule, __LINE__, "iictl, inst_call - %u values; at most %u can be passed", values, kIiMaxArgs);
    return false;
  }
  ii_args a;
  a.pcb = t.with_pcb ? c->pcb : nullptr;
  a.count = n;
  for (u32 i = 0; i < n; ++i) {
    a.rec[i] = recs[i];
    a.v[i] = value_of(recs[i], t.internal, pool);
  }
  const kept_records kept(recs, n);
  *result = run_routine(c, t, a);
  return true;
}

void inst_call_body(ii_call *c, ii_regs *r, bool *called, u32 *result) {
  call_pool pool;
  const char *s = static_cast<const char *>(from_off(r->r[0]));
  u32 n = s != nullptr ? ii_u32(r, 12) & 0xFFFF : 0;
  trim(&s, &n);
  target t;
  if (n > 0) resolve(c->pcb, s, n, &t);
  if (t.refused) log_refusal(c->pcb, t.row);
  if (t.ifn == nullptr && t.entry == nullptr) return;
  *called = call_it(c, t, result, &pool);
  // A library routine of the plain form is let go unless resident.
  if (*called && t.entry != nullptr && !t.internal && ii_u8(r, 8) == 0) {
    len_str l{static_cast<u16>(n), 0, const_cast<char *>(s)};
    ss_dyn_free(&l);
  }
}

}  // namespace

namespace velt {

PCB *ii_current_caller() { return g_depth > 0 ? g_callers[g_depth - 1] : nullptr; }

void ii_call_init() { ii_caller_point = caller_of_call; }

u8 *pcb_call_result(PCB *pcb) {
  u8 *pdf2 = pcb_pdf(pcb, pdf::PDF2, pdf::kPdfCallResult + 4);
  return pdf2 != nullptr ? pdf2 + pdf::kPdfCallResult : nullptr;
}

void ii_fail_action(ii_call *c, ii_regs *r, u32 L, u8 action, const char *text) {
  SET_TF(kTfFalse, L, r);
  switch (action) {
    case 1:
      add_wrn_err(c->pcb, static_cast<u32>(std::strlen(text)), text, kMsgWarning);
      break;
    case 2:
      add_wrn_err(c->pcb, static_cast<u32>(std::strlen(text)), text, kMsgError);
      break;
    case 3:
      pcb_set_option_cancel(c->pcb);
      ii_end_ep(c, r);
      unwind_to_frame(kEndCancel);
    default:
      break;
  }
}

// ---- The accessor ----

const u8 *ii_args::in(u32 i, u32 need) const {
  if (i >= count || !pass_is_data(rec[i].kind) || rec[i].data == nullptr || rec[i].len < need) return nullptr;
  return rec[i].data;
}

u8 *ii_args::out(u32 i, u32 *room) const {
  if (i >= count || !pass_is_data(rec[i].kind) || rec[i].by_addr == 0 || rec[i].data == nullptr) return nullptr;
  if (room != nullptr) *room = rec[i].len;
  return rec[i].data;
}

u32 ii_args::write(u32 i, const void *src, u32 n) const {
  u32 room = 0;
  u8 *p = out(i, &room);
  if (p == nullptr) return 0;
  const u32 w = n < room ? n : room;
  std::memmove(p, src, w);
  return w;
}

u32 ii_args::num(u32 i) const {
  if (i >= count || !pass_is_data(rec[i].kind)) return 0;
  const ii_passed &p = rec[i];
  // A binary or logic value, or an untyped length, is the value itself; a
  // typed field passed by value as a copy is read as by address.
  if (p.by_addr == 0 && (!pass_is_typed(p.kind) || p.type == 5 || p.type == 11)) return static_cast<u32>(v[i]);
  if (p.data == nullptr || p.len == 0) return 0;
  return p.len == 1 ? p.data[0] : p.len < 4 ? get_u16le(p.data) : get_u32le(p.data);
}

u32 ii_args::text(u32 i, char *buf, u32 room) const {
  if (room == 0) return 0;
  const u8 *d = in(i);
  u32 n = d != nullptr ? rec[i].len : 0;
  if (n > room - 1) n = room - 1;
  if (n > 0) std::memcpy(buf, d, n);
  buf[n] = 0;
  return n;
}

arb *ii_args::file(u32 i, u32 need) const {
  if (i >= count || rec[i].kind != kPassFile) return nullptr;
  arb *a = ii_passed_file(rec[i]);
  if (a == nullptr || a->max_len < need) return nullptr;
  return a;
}

}  // namespace velt

// ---- The instruction ----

void inst_call(ii_call *c, ii_regs *r) {
  const u32 L = ii_u32(r, 4);
  const u8 action = ii_u8(r, 10);
  bool called = false;
  u32 result = 0;
  try {
    inst_call_body(c, r, &called, &result);
  } catch (...) {
    ii_pass_clear(c->pcb);
    throw;
  }
  ii_pass_clear(c->pcb);
  if (called) {
    if (u8 *field = pcb_call_result(c->pcb)) put_u32le(field, result);
  }
  if (!called || result == 0) {
    ii_fail_action(c, r, L, action, "CALL FAILED");
  } else {
    SET_TF(kTfTrue, L, r);
  }
  PC_ADJUST(16, r);
}
