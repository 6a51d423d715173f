// The restructure's test kit beside the runtime: the statements of a STMT
// file as the statement editor shows them, and the batch processes that
// run the generated processes, with the action log's texts recorded.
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
#include "fms/testing/fm_fail_read.h"
#include "process/pc_err.h"
#include "proctypes/ap.h"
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

// The message texts of the run's action log, in order, as the log's
// process found them in STDALOG.
inline std::vector<std::string> &rest_run_log() {
  static std::vector<std::string> log;
  return log;
}

// The read next of the generated process's primary file that fails (with
// a file status other than the end of the file); 0: none.
inline u32 &rest_fail_read() {
  static u32 n = 0;
  return n;
}

// The action processes' main routine: the batch processes' own, but that
// the process that shows a log (0LA's CONSTRAIN ALOG ID) records the
// texts of ALOGID's log instead, and that the generated process's read
// fails as rest_fail_read says.
inline void rest_log_recorder(PCB *pcb) {
  const std::string name(pcb->inv.name, 30);
  if (std::memcmp(pcb->inv.ap, "0LA", 3) == 0 && rest_detail::trimmed(name) == "CONSTRAIN ALOG ID") {
    auto *id = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), velt::kAlogIdLen));
    auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), velt::kStdAlogLen));
    u32 log = 0;
    if (velt::dd::first(velt::ap_fi.id, 0) && velt::dd::next(velt::ap_fi.id, id, velt::kAlogIdLen)) log = get_u32le(id);
    if (velt::dd::first(velt::ap_fi.log, 0))
      while (velt::dd::next(velt::ap_fi.log, rec, velt::kStdAlogLen))
        if (get_u32le(rec + velt::stdalog_rec::kLogId) == log)
          rest_run_log().push_back(rest_detail::trimmed(
              std::string(reinterpret_cast<char *>(rec) + velt::stdalog_rec::kText, velt::stdalog_rec::kTextLen)));
    mm_free(rec);
    mm_free(id);
    velt::unwind_to_frame(2);
  }
  if (rest_fail_read() != 0 && std::memcmp(pcb->inv.ap, "0DN", 3) == 0) {
    fm_testing::failing_rdnxt::at = rest_fail_read();
    fm_testing::failing_rdnxt::fail = kFsSvcResource;
    if (!fm_testing::failing_rdnxt::lay_over(pcb->pcf_arb.get())) velt::unwind_to_frame(1);
  }
  ap_exec(pcb);
}

// The batch processes registered and their log's files made, with the
// routine above as the action processes'.
inline void rest_action_register() {
  velt::ap_register();
  ap_init();
  velt::pi_types[velt::kTypeAction].exec = rest_log_recorder;
}

}  // namespace dd_testing
