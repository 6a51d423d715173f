// The fixture's processes: PROCESS design records (subroutine processes
// for COPY and external GOSUB), a second application, and work fields
// with domain and field range limits for VERIFY.
#include <gtest/gtest.h>

#include <cstring>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/num.h"

namespace sc_testing {

using namespace velt;

namespace {

// The dictionary's entry of the PROCESS design file, once.
void dictionary_process() {
  cat_file fi(INIT_DFI_FDB, "0AD", "00");
  ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
  u8 *r = fm_testing::buf(kFileRecLen);
  SET_BLANK(r, kFileRecLen);
  ut_cpy_fill(r, "PROCESS", 8);
  // An entry already there is left alone, so write_procs can be called again without adding
  // PROCESS twice.
  if (pc_read_key(fi.file(), 0, r, kFileRecLen)) return;
  fi.close();
  ASSERT_NO_FATAL_FAILURE(dictionary_entry("PROCESS", 951));
}

}  // namespace

// Writes one design record for each name, all of the given type. The dictionary entry and the
// application's system directory entry come first, as the design file is opened through that
// directory.
void write_procs(const std::vector<std::string> &names, u8 type, const char *ap, const char *ver) {
  ASSERT_NO_FATAL_FAILURE(dictionary_process());
  ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir(ap, ver, "PROCESS"));
  cat_file f(INIT_DPROC_FDB, ap, ver);
  // The file is created only when it does not open, so a later call for the same application adds
  // to the processes already written.
  if (!f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
    ASSERT_TRUE(f.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << f.status();
  }
  ASSERT_NE(f.file(), nullptr);
  u32 n = 0;
  for (const std::string &name : names) {
    u8 *r = fm_testing::buf(dproc::kLen);
    SET_BLANK(r, dproc::kLen);
    r[dproc::kType] = type;
    ut_cpy_fill(r + dproc::kName, name.c_str(), 30);
    // A stamp of its own for each process.
    put_u32le(r + dproc::kModStamp, 1000 + ++n);
    // The upper half of the stamp is the same for all; the lower half tells them apart, 1001 for
    // the first name, 1002 for the second. The count starts over with each call.
    put_u32le(r + dproc::kModStamp + 4, 7);
    ASSERT_TRUE(fm_testing::write_rec(f.file(), r, dproc::kLen)) << name << " " << f.file()->status;
  }
}

void second_application() {
  // The application must be there before a design can be written into it.
  ASSERT_NO_FATAL_FAILURE(dd_testing::application("TS2", "00"));
  ASSERT_NO_FATAL_FAILURE(
      dd_testing::write_design("TS2", "00", {}, {{.name = "T2A", .ano = 4000001, .len = 4, .wrk = '1'}}));
}

void range_fields() {
  struct rng {
    const char *name;
    u8 lo_op, hi_op, d1_op;
    const char *lo, *hi, *d1;
    const char *label;
  };
  // An operator of 0xFF goes with an empty limit. RHIGH thus has a high limit of 100 and nothing
  // else, RNONE has none, and RALL has 10 and 90 as its field limits and 50 as its domain limit.
  static const rng kFields[] = {
      {"RHIGH", 0xFF, 4, 0xFF, "", "100", "", "HIGH LIMIT"},
      {"RNONE", 0xFF, 0xFF, 0xFF, "", "", "", "NO LIMITS"},
      {"RALL", 2, 4, 6, "10", "90", "50", "ALL LIMITS"},
  };
  // The element file is opened but not created here, so TST's design must have been written before
  // this is called.
  cat_file el(INIT_DELEM_FDB, "TST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  // Numbers run on from here, RHIGH 4000100 to RALL 4000102, clear of HUE's 4000200 in the same
  // application.
  u32 ano = 4000100;
  for (const rng &f : kFields) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec({.name = f.name, .ano = ano++, .type = ET_PD, .len = 5, .wrk = '1', .digits = 7});
    // These must follow the assignment from elem_rec, which replaces the whole record and would
    // undo them.
    e->elem_type = ET_PD;
    e->hi_digits = 7;
    e->lo_digits = 0;
    e->signed_flag = '1';
    e->wrap_flag = '0';
    e->fill_char = ' ';
    e->lo_rng_op = f.lo_op;
    e->hi_rng_op = f.hi_op;
    e->dom_rng_op1 = f.d1_op;
    // The second domain condition is unused in all three fields: its operator is 0xFF and its
    // value blank.
    e->dom_rng_op2 = 0xFF;
    ut_cpy_fill(e->lo_rng_val, f.lo, 30);
    ut_cpy_fill(e->hi_rng_val, f.hi, 30);
    ut_cpy_fill(e->dom_rng_val1, f.d1, 30);
    SET_BLANK(e->dom_rng_val2, 30);
    ut_cpy_fill(e->label, f.label, 30);
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << f.name << " " << el.file()->status;
  }
}

}  // namespace sc_testing
