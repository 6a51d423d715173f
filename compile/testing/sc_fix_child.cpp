// A query process with a constrained child, as a named process of the
// fixture application for build_em, the module's save and load, and
// velt_scdump --build.
#include <cstdio>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_query.h"
#include "dict/testing/dd_select.h"
#include "process/testing/pc_procs.h"

namespace sc_testing {

std::vector<u8> child_query_process(const char *name, u32 day) {
  using dd_query::select;
  using dd_screen::le16;
  using dd_screen::le32;
  using pc_procs::operator+;
  const dd_screen::owner frm{5, name, 1, 1, 0};
  // Child 1 of frame 1/1 reads CHF by its unique key: CHF A from the
  // second occurrence of the parent's PAR OCC (carrying the entry flag),
  // CHF B the constant "7".
  EXPECT_NO_FATAL_FAILURE(dd_testing::select_files());
  const dd_screen::patch of_child = {{0x20, le32(1)}, {0x28, le32(1)}};
  EXPECT_NO_FATAL_FAILURE(
      pc_procs::put("FRAME", {pc_procs::frame(5, name, 1, 1, {{velt::dfrm::kSortLimit, le32(1)}})}));
  EXPECT_NO_FATAL_FAILURE(pc_procs::put("CHILD", {dd_query::child(frm, 0, 1, 1, "TST", "ORDER LINES")}));
  EXPECT_NO_FATAL_FAILURE(pc_procs::put("SELECT", {select(5, name, 1, "TST", "CHF A", "",
                                                          dd_query::second_field("TST", "PAR OCC") + of_child +
                                                              pc_procs::patch{{0x30, "1"}, {0x6e, le16(2)}}),
                                                   select(5, name, 2, "TST", "CHF B", "7", of_child),
                                                   // The query's own default selection (frame 0) and sort.
                                                   select(5, name, 1, "TST", "ORD NO", "A100")}));
  EXPECT_NO_FATAL_FAILURE(pc_procs::put("SORT", {dd_query::sort(frm, 1, "TST", "ORD LINE")}));
  const std::vector<u8> d = pc_procs::proc(5, name,
                                           {{velt::dproc::kSave, "1"},
                                            {velt::dproc::kFileStamp, pc_procs::le32(day) + pc_procs::le32(1)},
                                            {velt::dproc::kModStamp, pc_procs::le32(day) + pc_procs::le32(2)}});
  EXPECT_NO_FATAL_FAILURE(pc_procs::put("PROCESS", {d}));
  return d;
}

std::string scdump_build(const char *program, u8 type, const char *name) {
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  const std::string cmd =
      std::string(program) + " --build " + root + " TST 00 " + std::to_string(type) + " '" + name + "' 2>&1";
  return dd_testing::run_command(cmd).out;
}

}  // namespace sc_testing
