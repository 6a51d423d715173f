// The restructure's fixture file in two dictionary versions.
#include "dict/testing/dd_rest_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/mu.h"
#include "dict/testing/dd_files.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

namespace dd_testing {

namespace {

// Field identities stay the same from one version to the next.
enum : u32 { kCode = 7001, kName, kOld, kTags, kAmount, kD10, kD16, kNew };

// Swaps the whole field list of RST: the old FIELD records go, the given rows are added, and the
// compile date in the file's own record is cleared. The domains and the file record stay as
// rest_v1 wrote them, so that must have run for the application first. The name RST is fixed here,
// so each row must carry it as its file.
void replace_fields(const char *app, const std::vector<field_def> &rows) {
  {
    velt::cat_file d(INIT_DFLD_FDB, app, "00");
    ASSERT_TRUE(d.open(com->base_scope, kFoNoDict, 0x0F, 0x0F)) << d.status();
    u8 *proto = fm_testing::buf(kFieldLen);
    SET_BLANK(proto, kFieldLen);
    std::memcpy(proto + 56, "RST     ", 8);
    // The name fills bytes 56 to 63, the eight that del_prefix compares. The number after it lies
    // outside that prefix and is zero, not blanks (0x20202020), so that the delete starts at the
    // lowest position under the name.
    velt::put_u32le(proto + 64, 0);
    ASSERT_TRUE(velt::dd::del_prefix(d.file(), 3, proto, kFieldLen, 56, 8, "RST fields"));
  }
  // Added only after the delete: a field that the new rows lack, such as R OLDNAME in version 2,
  // would otherwise remain beside them.
  ASSERT_NO_FATAL_FAILURE(add_fields(app, rows));
  // The design changed: the file's compile is out of date, as the design
  // tools leave it.
  velt::cat_file fi(INIT_DFI_FDB, app, "00");
  ASSERT_TRUE(fi.open(com->base_scope, kFoNoDict, 0x0F, 0x0F)) << fi.status();
  u8 *r = fm_testing::buf(kFileRecLen);
  SET_BLANK(r, kFileRecLen);
  std::memcpy(r, "RST     ", 8);
  // The buffer holds just the key until this read fills in the rest. The reput below writes the
  // full record back, so without the read it would blank everything but the name and the date.
  ASSERT_TRUE(velt::dd::rd(fi.file(), r, kFileRecLen, 0, kAoEqual | kAoHold)) << fi.file()->status;
  stamp_clear(reinterpret_cast<u32 *>(r + kFiCmplDate));
  ASSERT_TRUE(velt::dd::reput(fi.file(), r, kFileRecLen)) << fi.file()->status;
}

}  // namespace

void rest_v1(const char *app) {
  // Domains that only version 2 uses (RS A20, N2, RS PK, DAY4) are written here too, because
  // rest_v2 adds none.
  ASSERT_NO_FATAL_FAILURE(add_domains(app, {
                                               {"N4", 1, 1, "9999999999"},
                                               {"N2", 1, 1, "999"},
                                               {"NAME10", 4, 1, "", "", 10},
                                               {"RS A20", 4, 1, "", "", 20},
                                               {"RS A16", 4, 1, "", "", 16},
                                               {"CODE3", 4, 1, "", "", 3},
                                               {"PACKED", 1, 2, "9999.99"},
                                               {"RS PK", 1, 2, "99.99"},
                                               {"DAY4", 2, 1, "08070605"},
                                           }));
  ASSERT_NO_FATAL_FAILURE(add_records(app, {{"RST"}}));
  // The lengths add up to kRstLen1: 4 + 10 + 3 + 4 x 3 + 4 + 10 + 16 = 59. rest_rec1 writes at
  // these offsets by hand, so a change of order or base here must be made there as well.
  ASSERT_NO_FATAL_FAILURE(add_fields(
      app, {
               {.name = "R CODE", .file = "RST", .seq = 1, .base = "N4", .key_type = 0, .key_no = 0, .ident = kCode},
               {.name = "R NAME", .file = "RST", .seq = 2, .base = "NAME10", .ident = kName},
               {.name = "R OLDNAME", .file = "RST", .seq = 3, .base = "CODE3", .ident = kOld},
               {.name = "R TAGS", .file = "RST", .seq = 4, .base = "CODE3", .occurs = 4, .ident = kTags},
               {.name = "R AMOUNT", .file = "RST", .seq = 5, .base = "PACKED", .ident = kAmount},
               {.name = "R D10", .file = "RST", .seq = 6, .base = "NAME10", .ident = kD10},
               {.name = "R D16", .file = "RST", .seq = 7, .base = "RS A16", .ident = kD16},
           }));
}

// R NEWNAME carries kOld, the identity of R OLDNAME, which makes it a rename and not a drop and an
// add; kNew has no counterpart in version 1.
void rest_v2(const char *app) {
  ASSERT_NO_FATAL_FAILURE(replace_fields(
      app, {
               {.name = "R CODE", .file = "RST", .seq = 1, .base = "N4", .key_type = 0, .key_no = 0, .ident = kCode},
               {.name = "R NAME", .file = "RST", .seq = 2, .base = "RS A20", .ident = kName},
               {.name = "R NEWNAME", .file = "RST", .seq = 3, .base = "CODE3", .ident = kOld},
               {.name = "R TAGS", .file = "RST", .seq = 4, .base = "CODE3", .occurs = 10, .ident = kTags},
               {.name = "R AMOUNT", .file = "RST", .seq = 5, .base = "RS PK", .ident = kAmount},
               {.name = "R D10", .file = "RST", .seq = 6, .base = "DAY4", .ident = kD10},
               {.name = "R D16", .file = "RST", .seq = 7, .base = "DAY4", .ident = kD16},
               {.name = "R NEW", .file = "RST", .seq = 8, .base = "N2", .ident = kNew},
           }));
}

// Only the key moves. Sequence and bases are those of rest_v1, so the bytes of rest_rec1 still fit
// the layout.
void rest_v1_keyed_by_name(const char *app) {
  ASSERT_NO_FATAL_FAILURE(replace_fields(
      app,
      {
          {.name = "R CODE", .file = "RST", .seq = 1, .base = "N4", .ident = kCode},
          {.name = "R NAME", .file = "RST", .seq = 2, .base = "NAME10", .ident = kName},
          {.name = "R OLDNAME", .file = "RST", .seq = 3, .base = "CODE3", .key_type = 0, .key_no = 0, .ident = kOld},
          {.name = "R TAGS", .file = "RST", .seq = 4, .base = "CODE3", .occurs = 4, .ident = kTags},
          {.name = "R AMOUNT", .file = "RST", .seq = 5, .base = "PACKED", .ident = kAmount},
          {.name = "R D10", .file = "RST", .seq = 6, .base = "NAME10", .ident = kD10},
          {.name = "R D16", .file = "RST", .seq = 7, .base = "RS A16", .ident = kD16},
      }));
}

std::vector<u8> rest_rec1(u32 i) {
  std::vector<u8> r(kRstLen1, ' ');
  velt::put_u32le(r.data(), i);
  char text[32];
  std::snprintf(text, sizeof text, "NAME%u", i);
  // From i = 1000000 the name passes its ten bytes, but the copies to 14 and 17 below overwrite
  // the excess, so this one must come first.
  std::memcpy(r.data() + 4, text, std::strlen(text));
  // Records 5 and 105 both get "O05", which gives duplicates when R OLDNAME is the key.
  std::snprintf(text, sizeof text, "O%02u", i % 100);
  std::memcpy(r.data() + 14, text, 3);
  for (int k = 0; k < 4; ++k) {
    std::snprintf(text, sizeof text, "T%d", k + 1);
    // Two characters of three are copied; the third stays blank from the initial fill.
    std::memcpy(r.data() + 17 + 3 * k, text, 2);
  }
  // Packed, 7 digits and the sign: i x 250 hundredths.
  u32 v = i * 250;
  u8 *p = r.data() + 29;
  u8 digits[8];
  // Filled from the last digit back. For i = 39, v is 9750 and the bytes become 00 09 75 0C, or
  // 97.50. From i = 40000 the value needs an eighth digit, and the leading one is lost.
  for (int d = 6; d >= 0; --d) {
    digits[d] = static_cast<u8>(v % 10);
    v /= 10;
  }
  digits[7] = 0x0C;
  for (int k = 0; k < 4; ++k) p[k] = static_cast<u8>(digits[2 * k] << 4 | digits[2 * k + 1]);
  // The remainder runs from 0 to 27, so the day is 01 to 28 and always valid: i = 39 gives
  // 2026-01-12, i = 28 gives 2026-01-01.
  std::snprintf(text, sizeof text, "2026-01-%02u", 1 + i % 28);
  std::memcpy(r.data() + 33, text, 10);
  // The universal form: century to hundredths.
  std::snprintf(text, sizeof text, "%04u%02u%02u00000000", 2026u, 1u, 1 + i % 28);
  std::memcpy(r.data() + 43, text, 16);
  return r;
}

// h serves only to build the path; the description starts afresh from fm_fdb. A failed build
// returns from this helper alone, with *path already set, so the caller must check for the failure
// before creating the file.
void rest_native_fdb(const char *db, const char *file, log_path *path, FDB *f) {
  fm_testing::add_sysdir(db, "TST", file);
  FDB h = fm_fdb;
  INIT_DB_PATH(&h, db, "TST", "00", file, kPathData);
  *path = h.path;
  *f = fm_fdb;
  ASSERT_TRUE(mu_bld_native_fdb(f, path, 1, nullptr, nullptr)) << f->status;
}

}  // namespace dd_testing
