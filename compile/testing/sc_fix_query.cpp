// The runtime application's query files in the fixture's dictionary, so
// that a query process compiles them.
#include <iterator>

#include "compile/testing/sc_testing.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms_cat.h"

namespace sc_testing {

void query_files() {
  // Each as long as the catalogue makes it; areas 1000101 to 1000108.
  const dd_testing::file_def files[] = {
      {.name = "QPARM", .rec_len = velt::cat_rec_len("QPARM"), .rec_ano = 1000101, .ctl_ano = 1000102},
      {.name = "QSLCT", .rec_len = velt::cat_rec_len("QSLCT"), .rec_ano = 1000103, .ctl_ano = 1000104},
      {.name = "QSORT", .rec_len = velt::cat_rec_len("QSORT"), .rec_ano = 1000105, .ctl_ano = 1000106},
      {.name = "QTAG", .rec_len = velt::cat_rec_len("QTAG"), .rec_ano = 1000107, .ctl_ano = 1000108},
  };
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("0LA", "00", {std::begin(files), std::end(files)}, {}));
  // An alpha token element of domain COLOUR, which keeps the token's text
  // (COLOUR itself is binary and keeps the token's number).
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design(
      "TST", "00", {}, {{.name = "HUE", .ano = 4000200, .base = "COLOUR", .len = 10, .token_len = 10, .wrk = '1'}}));
}

}  // namespace sc_testing
