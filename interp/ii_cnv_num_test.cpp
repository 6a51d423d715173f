// CNV TEXT of numeric fields compiled and run: the text keeps every
// decimal the field holds and reads back into the same value, and each
// number of a record takes the whole width of its mask in the text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing_ld.h"
#include "interp/testing/ii_testing_vfy.h"

namespace {
namespace ii_cnv_num_test {

using namespace velt;
using namespace ii_ld_testing;
using sc_testing::stmt;

constexpr u16 kVCnvText = 18;

// NEDIT, a numeric work field as the dictionary builds it: binary 4 bytes,
// 7.2, its edit mask "9,999,999.99-" as the storage mask and no display
// mask.
void write_edit_field() {
  cat_file el(INIT_DELEM_FDB, "TST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  *e = dd_testing::elem_rec({.name = "NEDIT", .ano = 4000900, .type = ET_BIN, .len = 4, .wrk = '1', .digits = 7});
  e->lo_digits = 2;
  e->fill_char = ' ';
  ut_cpy_fill(e->elem_msk, "9,999,999.99-", kMaskLen);
  SET_BLANK(e->elem_dspl_msk, kMaskLen);
  ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
}

stmt cnv_text(const char *ap1, const char *op1, const char *ap2, const char *op2) {
  stmt s(kVCnvText);
  s.ref(0, ap1, op1).ref(30, ap2, op2);
  return s;
}

// The statement's T/F at level 1.
char level1(const ii_testing::process &p) {
  const u32 tf = (p.call.tf >> 8) & 3;
  return tf == kTfTrue ? 'T' : tf == kTfFalse ? 'F' : '?';
}

std::string text_of(const fld &f) {
  std::string s(reinterpret_cast<const char *>(f.p), f.len);
  return s.substr(0, ut_buflen(s.data(), static_cast<u32>(s.size())));
}

class CnvNum : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_vfy_testing::start());
    ASSERT_NO_FATAL_FAILURE(write_edit_field());
  }
  void TearDown() override { ii_vfy_testing::stop(); }
};

// Each field into text and the text back into the field: the decimals, the
// sign and every integer digit the field holds survive.
TEST_F(CnvNum, NumbersIntoTextAndBackKeepTheirDecimals) {
  static const struct {
    const char *field, *value;  // the value in the field's storage form
    const char *text;           // the text without trailing blanks
  } kRows[] = {
      // binary 4 bytes, 7.2, the fixture's masks
      {"B4S", "-12345", "-123.45"},
      {"B4S", "5", " .05"},
      // binary 2 bytes unsigned, 3.1
      {"B2U", "125", " 12.5"},
      // packed 6.3 and 13.2
      {"P5D3", "-1.235", "-1.235"},
      {"P8", "12345678901.23", " 12345678901.23"},
      // no decimals: as before
      {"B1S", "-12", "-12"},
      // the edit mask stands for a missing display mask
      {"NEDIT", "-12345", "123.45-"},
      {"NEDIT", "123456789", "1,234,567.89"},
  };
  for (const auto &x : kRows) {
    SCOPED_TRACE(std::string(x.field) + " " + x.value);
    proc out({cnv_text("0LA", "TEMP ALPHA", "TST", x.field)});
    ASSERT_NE(out.p->m, nullptr);
    ASSERT_TRUE(put(out.f(x.field), x.value));
    EXPECT_EQ(out.run(), kEndNormal);
    EXPECT_EQ(text_of(out.f("TEMP ALPHA", "0LA")), x.text);
    EXPECT_EQ(level1(*out.p), 'T');

    proc in({cnv_text("TST", x.field, "0LA", "TEMP ALPHA")});
    ASSERT_NE(in.p->m, nullptr);
    ASSERT_TRUE(put(in.f("TEMP ALPHA", "0LA"), x.text));
    ASSERT_TRUE(put(in.f(x.field), "0"));
    EXPECT_EQ(in.run(), kEndNormal);
    EXPECT_EQ(level1(*in.p), 'T');
    EXPECT_EQ(show(in.f(x.field)), x.value);
  }
}

// A loaded process of one statement at event point 1 over the records of
// the files it names.
struct record_proc {
  explicit record_proc(const char *name, const stmt &s) {
    EXPECT_NO_FATAL_FAILURE(ii_vfy_testing::define_with_images(name, {ii_testing::at(name, 1, s)}));
    p = std::make_unique<ii_testing::process>(name);
    EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
    ii_vfy_testing::locations_inside_areas(*p);
  }
  fld f(const char *name, u8 type, bool sign = true, const char *ap = "TST") {
    fld out;
    out.p = p->field(ap, name, &out.len);
    out.type = type;
    out.sign = sign;
    return out;
  }
  std::unique_ptr<ii_testing::process> p;
};

// A record into text and back: the number takes the columns of its mask
// and the next field starts after them and a blank.
TEST_F(CnvNum, RecordNumbersTakeTheWidthOfTheirMask) {
  record_proc out("RECOUT", cnv_text("0LA", "TEMP ALPHA", "TST", "CTFILE"));
  ASSERT_NE(out.p->m, nullptr);
  ASSERT_TRUE(put(out.f("CTNUM", ET_BIN), "1234"));
  ASSERT_TRUE(put(out.f("CTCODE", ET_ALP), "ABCD"));
  ASSERT_TRUE(put(out.f("TEMP ALPHA", ET_ALP, false, "0LA"), ""));
  EXPECT_EQ(out.p->run(1), kEndNormal);
  EXPECT_EQ(level1(*out.p), 'T');
  // CTNUM: 2 bytes under "-9999999999", 11 columns.
  EXPECT_EQ(text_of(out.f("TEMP ALPHA", ET_ALP, false, "0LA")), " 1234       ABCD");

  record_proc in("RECIN", cnv_text("TST", "CTFILE", "0LA", "TEMP ALPHA"));
  ASSERT_NE(in.p->m, nullptr);
  ASSERT_TRUE(put(in.f("TEMP ALPHA", ET_ALP, false, "0LA"), " -987       WXYZ"));
  EXPECT_EQ(in.p->run(1), kEndNormal);
  EXPECT_EQ(level1(*in.p), 'T');
  EXPECT_EQ(show(in.f("CTNUM", ET_BIN)), "-987");
  EXPECT_EQ(show(in.f("CTCODE", ET_ALP)), "'WXYZ'");
}

}  // namespace ii_cnv_num_test
}  // namespace
