// The runtime services' start-up and the run-time error display.
#include "interp/ii_rt.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_cgi.h"
#include "interp/ii_err.h"
#include "process/pc_err.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_open.h"
#include "wm/wm.h"

arb *err_dspl_arb = nullptr;

using namespace velt;

namespace {

constexpr const char *kModule = "RT";
constexpr u32 kCreateOptions = 2;
constexpr u32 kEndFatal = 37;
constexpr u8 kTypeInput = 2;
constexpr u32 kRowWidth = 76;

// The record as written: the file's record buffer lies in the engine region.
u8 *g_rec = nullptr;
// Set while rt_err runs its display process.
bool g_showing = false;

// The text at off (608 characters) without its trailing blanks.
std::string text_at(const u8 *rec, u32 off) {
  const char *t = reinterpret_cast<const char *>(rec + off);
  return std::string(t, ut_buflen(t, kErrRecTextMax));
}

// Writes the record as record 1 of the display file: a rewrite once it
// exists.
void write_rec(const u8 *rec) {
  arb *a = err_dspl_arb;
  if (a == nullptr) return;
  std::memcpy(g_rec, rec, kErrRecLen);
  a->rrn = 1;
  const bool existed = fm_read_fast(a, kAoHold) != nullptr;
  a->rec = g_rec;
  a->rec_len = kErrRecLen;
  a->rrn = 1;
  a->options = 0;
  if (!(existed ? fm_rewrite(a) : fm_write(a))) checkstat(a->status, "can't upd err_dspl", kModule, __LINE__);
}

// The two texts in the message window, until a key: its key.
u16 show_texts(const u8 *rec) {
  std::string rows;
  for (u32 off : {kErrRecText, kErrRecText2}) {
    const std::string t = text_at(rec, off);
    for (size_t at = 0; at < t.size(); at += kRowWidth) {
      std::string row = t.substr(at, kRowWidth);
      row.resize(kRowWidth, ' ');
      rows += row;
    }
  }
  if (rows.empty()) rows.assign(kRowWidth, ' ');
  char prompt[132];
  len_str p{sizeof prompt, 0, prompt};
  const u32 pn = la_xlate(kMsgPrompt, &p, nullptr);
  return wm_show_msg(rows.data(), static_cast<u32>(rows.size() / kRowWidth), kRowWidth, prompt, pn);
}

// Clears the flag however the display ends.
struct showing {
  showing() { g_showing = true; }
  ~showing() { g_showing = false; }
};

// Runs the display process over record 1: its end status.
u32 run_display(PCB *pcb) {
  invoc inv = pi_invoc;
  inv.type = kTypeInput;
  inv.kind = 2;
  std::memcpy(inv.ap, "0LA", 3);
  std::memcpy(inv.ver, "00", 2);
  ut_cpy_fill(inv.name, "ERROR MESSAGE", sizeof inv.name);
  srf_desc d[2] = {{nullptr, 0, 0}, {nullptr, 0, 0}};
  for (srf_desc &s : d)
    if (!wm_create_srf(&s, com->mark_scope)) sys_err(kModule, __LINE__, "invoc_proc() - unable to create surface");
  inv.surface1 = d[0].handle.get();
  inv.surface2 = d[1].handle.get();
  inv.parent = pcb;
  {
    showing on;
    pi_exec_point(&inv);
  }
  if (inv.end_status == kEndFatal) unwind_to_frame(kEndFatal);
  for (srf_desc *s : {&d[1], &d[0]})
    if (srf *h = s->handle.get()) wm_destroy_srf(h);
  return inv.end_status;
}

}  // namespace

void rt_init() {
  if (g_rec == nullptr) g_rec = static_cast<u8 *>(fm_zalloc(kErrRecLen));
  if (err_dspl_arb == nullptr) {
    auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
    INIT_ERR_FDB(fdb);
    if (!FM_CREATE(fdb, com->base_scope, 1, kCreateOptions, 0x0F, 0x0F))
      checkstat(fdb->status, "can't create ERROR DISPLAY file", kModule, __LINE__);
    else
      err_dspl_arb = fdb->fi_arb.get();
  }
  // The compile-error list and its display invocation: one of each.
  pc_cmpl_err_init();
  // A new run reads its own web request.
  cgi_reset();
  rt_err_point = [](PCB *pcb, const u8 *rec, u32 len) -> u32 {
    u8 full[kErrRecLen];
    std::memset(full, ' ', sizeof full);
    std::memcpy(full, rec, std::min(len, kErrRecLen));
    return rt_err(pcb, full);
  };
  pi_open_register();
}

u16 rt_err(PCB *pcb, const u8 *rec) {
  if (rec == nullptr) return 0;
  if (g_showing) {
    const std::string t = text_at(rec, kErrRecText);
    sys_err(kModule, __LINE__, "%s", t.c_str());
    return 0;
  }
  if (g_rec == nullptr) g_rec = static_cast<u8 *>(fm_zalloc(kErrRecLen));
  write_rec(rec);
  if (pi_exec_point == nullptr || pi_type_has_main_point == nullptr || !pi_type_has_main_point(kTypeInput))
    return show_texts(g_rec);
  run_display(pcb);
  return 0;
}
