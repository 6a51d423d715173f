// The named statement fixtures of velt_scdump and the tests.
#include "compile/testing/sc_fix_file.h"
#include "compile/testing/sc_items.h"
#include "compile/testing/sc_testing.h"

namespace sc_testing {

namespace {

std::vector<stmt> traps_of(std::initializer_list<const char *> cols) {
  std::vector<stmt> out;
  for (const char *c : cols) out.emplace_back(kVTrap, c);
  return out;
}

}  // namespace

// Built once, on the first call, and kept for the rest of the run, so the returned reference stays
// valid. The calls work from the inside out: with_arith gets the fixtures below, and with_screen
// appends its own last. A fixture's statements are made when its stmts is called.
const std::vector<named> &fixtures() {
  static const std::vector<named> all = with_screen(with_files(with_items(with_arith({
      {"trap-blank-t-blank", "TRAP statements under blank, T, blank",
       [] {
         return traps_of({"     ", "T    ", "     "});
       }},
      {"trap-t-f", "TRAP statements under T, F",
       [] {
         return traps_of({"T    ", "F    "});
       }},
      {"trap-t-tt-t", "TRAP statements under T, TT, T",
       [] {
         return traps_of({"T    ", "TT   ", "T    "});
       }},
      {"comment-unknown", "TRAP under T, a comment, TRAP under ?????",
       [] {
         // The other two are appended by hand because traps_of can make nothing but TRAP
         // statements.
         std::vector<stmt> s = traps_of({"T    "});
         s.emplace_back(kVComment, "     ");
         s.emplace_back(kVTrap, "?????");
         return s;
       }},
  }))));
  return all;
}

}  // namespace sc_testing
