// The editor's child processes (help, the toolbox): one routine runs each
// one scope level deeper, with what the editor holds kept around it.
#include <cstring>

#include "core/com.h"
#include "core/invoc.h"
#include "core/mark.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"

namespace {

// The seam, when set, takes the place of pi_exec and gets the same invoc. se_run_child hands this
// function to MARK instead of calling it directly.
void run(invoc *inv) {
  if (velt::se_child_seam != nullptr)
    velt::se_child_seam(inv);
  else
    pi_exec(inv);
}

}  // namespace

sei::kept_globals::kept_globals(bool clear_files)
    : context(se_context),
      pcb(the_pcb),
      slate(clean_slate),
      phy(phy_srf),
      files{cur_delem_arb, lang_delem_arb, cur_dtoken_arb, lang_dtoken_arb},
      warn{unknown_ap_reg, unknown_fi_reg},
      help(help_msg),
      checking(edit_checking),
      old(old_version),
      scan(se_scan),
      range_line(respecify_line),
      range_row(respecify_row),
      range_sno(respecify_sno),
      xcopy(xcopy_opt) {
  std::memcpy(app, se_app, 3);
  std::memcpy(ver, se_ver, 2);
  std::memcpy(prompt_text, prompt, sizeof prompt_text);
  // The member initializers have already saved the four pointers, so restore can still bring them
  // back.
  if (clear_files) cur_delem_arb = lang_delem_arb = cur_dtoken_arb = lang_dtoken_arb = nullptr;
}

// Callers run this by hand once the child has returned. The slots of files and warn must keep the
// order in which the constructor filled them, or values come back swapped.
void sei::kept_globals::restore() const {
  se_context = context;
  std::memcpy(se_app, app, 3);
  std::memcpy(se_ver, ver, 2);
  the_pcb = pcb;
  clean_slate = slate;
  phy_srf = phy;
  cur_delem_arb = files[0];
  lang_delem_arb = files[1];
  cur_dtoken_arb = files[2];
  lang_dtoken_arb = files[3];
  unknown_ap_reg = warn[0];
  unknown_fi_reg = warn[1];
  help_msg = help;
  edit_checking = checking;
  std::memcpy(prompt, prompt_text, sizeof prompt);
  old_version = old;
  se_scan = scan;
  respecify_line = range_line;
  respecify_row = range_row;
  respecify_sno = range_sno;
  xcopy_opt = xcopy;
}

u32 velt::se_run_child(PCB *pcb, const char *name, void *surface1, void *surface2, char option, const char *app,
                       u8 type) {
  // The child starts from a copy of the current invocation, so fields not set below carry over,
  // and the assignments leave pi_invoc alone.
  invoc inv = pi_invoc;
  std::memcpy(inv.ap, app, 3);
  std::memcpy(inv.ver, "00", 2);
  inv.type = type;
  ut_cpy_fill(inv.name, name, sizeof inv.name);
  inv.kind = 0;
  inv.chain = 1;
  inv.parent = pcb;
  inv.surface1 = surface1;
  inv.surface2 = surface2;
  // Zero keeps the query_opt copied from pi_invoc; toolbox passes '1' to replace it.
  if (option != 0) inv.query_opt = static_cast<u8>(option);
  // The copy may hold an older status, so it is cleared before the child can set its own.
  inv.end_status = 0;
  const u32 st = MARK(kMarkNested, run, &inv, ut_cleanup);
  return st != kEndNormal ? st : inv.end_status;
}

// Saves just the cursor mode and position, not the editor's globals, and returns true whatever
// status the child ended with.
bool help(se_ctx *c, PCB *pcb) {
  const u8 mode = c->show.curs_mode;
  const ut_point pos = c->show.phy_pos;
  velt::se_run_child(pcb, "DRL EDITOR (HELP)", pcb != nullptr ? pcb->inv.surface1.get() : nullptr,
                     pcb != nullptr ? pcb->inv.surface2.get() : nullptr, 0);
  c->show.curs_mode = mode;
  c->show.phy_pos = pos;
  return true;
}

bool toolbox(se_ctx *c, PCB *pcb) {
  // A nested editor opens dictionary files of its own.
  const sei::kept_globals kept(true);
  velt::se_run_child(pcb, "DRL EDITOR (TOOLBOX)", c->srf, pcb != nullptr ? pcb->inv.surface2.get() : nullptr, '1');
  kept.restore();
  return true;
}

// Without keep the child works directly on the editor's globals, and what it changes there stays
// changed after it returns.
u32 sei::run_drl_editor(PCB *pcb, const char *name, u8 type, bool keep) {
  void *s1 = pcb != nullptr ? pcb->inv.surface1.get() : nullptr;
  void *s2 = pcb != nullptr ? pcb->inv.surface2.get() : nullptr;
  if (!keep) return velt::se_run_child(pcb, name, s1, s2, 0, "0AD", type);
  const kept_globals kept(true);
  const u32 st = velt::se_run_child(pcb, name, s1, s2, 0, "0AD", type);
  kept.restore();
  return st;
}
