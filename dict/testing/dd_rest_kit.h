// The restructure's test kit beside the runtime: the statements of a STMT
// file as the statement editor shows them, and a stand-in for the action
// process's record loop, which runs the generated processes.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/mark.h"
#include "dict/dd_int.h"
#include "dict/dd_rest.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "process/pc_err.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"

namespace dd_testing {

namespace rest_detail {
inline std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
}  // namespace rest_detail

// The statements of the STMT file, one a line: event point, sequence and
// the editor's line.
inline std::string rest_listing(arb *stmt) {
  constexpr u16 kLineLen = 212;
  se_init();
  std::string out;
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), velt::rs::kStmtLen));
  if (velt::dd::first(stmt, 0)) {
    while (velt::dd::next(stmt, rec, velt::rs::kStmtLen)) {
      u8 ctx[1296] = {};
      char line[kLineLen];
      std::memset(line, ' ', sizeof line);
      len_str text{kLineLen, 0, line};
      velt::se_gen_stmt_point(ctx, &text, rec, 0, 0);
      char head[16];
      std::snprintf(head, sizeof head, "%u %3u ", rec[velt::rs::kStEp], get_u32le(rec + velt::rs::kStSeq));
      out += rest_detail::trimmed(head + rest_detail::trimmed(std::string(line, kLineLen))) + "\n";
    }
  }
  mm_free(rec);
  return out;
}

// The messages each record of the run left, in order.
inline std::vector<std::string> &rest_run_log() {
  static std::vector<std::string> log;
  return log;
}

// The number of records after which the loop ends as after a failed read
// (end status 2 all the same); 0: none.
inline u32 &rest_stop_after() {
  static u32 n = 0;
  return n;
}

// The action process's record loop as far as the generated processes need
// it: the primary file read to its end, each record's messages kept, then
// END.
inline void rest_action_main(PCB *pcb) {
  u32 done = 0;
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 600));
  while ((rest_stop_after() == 0 || done++ < rest_stop_after()) && pi_rdnxt(pcb, 0)) {
    arb *list = pcb->msg_lists[0].get();
    if (list == nullptr || !velt::dd::first(list, 0)) continue;
    while (velt::dd::next(list, rec, 600))
      rest_run_log().push_back(std::string(reinterpret_cast<char *>(rec) + 8, get_u16le(rec + 6)));
    fm_del_all(list);
  }
  mm_free(rec);
  velt::unwind_to_frame(2);
}

// The stand-in as the action type's main routine.
inline void rest_action_register() {
  velt::pi_types[velt::kTypeAction] = velt::pi_type_fns{nullptr, rest_action_main, nullptr, nullptr, nullptr};
}

}  // namespace dd_testing
