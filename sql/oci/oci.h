// The 14 entries of the database call interface that the SQL driver's
// second build (driver type 5) loads at run time as "ociw32", as this
// system calls them. Two libraries give them: the stand-in (ociw32.cpp,
// running on PostgreSQL through libpq) and the scripted fake of the tests
// (testing/oci_fake.cpp). The driver declares only the entries' types.
//
// Data areas are the caller's: the logon data area (64 bytes), the host
// data area (256 bytes) and one cursor data area (64 bytes) per cursor. A
// call's return code is the u16 at offset 12 of the area it used, and the
// rows processed the u32 at offset 4; the calls return the same code.
#pragma once

#include <cstdint>
#include <cstring>

namespace velt::oci {

inline constexpr int kAreaSize = 64;
inline constexpr int kHostAreaSize = 256;
inline constexpr int kRcAt = 12;
inline constexpr int kRowsAt = 4;

// Return codes the driver knows.
inline constexpr int kRcDuplicate = 1;
inline constexpr int kRcBusy = 54;
inline constexpr int kRcNoTable = 942;
inline constexpr int kRcTableExists = 955;
inline constexpr int kRcNoSpace = 1105;
inline constexpr int kRcNoData = 1403;
inline constexpr int kRcNoColumn = 1007;
inline constexpr int kRcNullFetched = 1405;
inline constexpr int kRcTruncated = 1406;
inline constexpr int kRcNotLoggedOn = 1012;
inline constexpr int kRcNoCursor = 1001;
inline constexpr int kRcBadBind = 1008;
// Any other error of the database.
inline constexpr int kRcOther = 20000;

// External data types of values defined and bound.
inline constexpr int kExtChar = 1;
inline constexpr int kExtInt = 3;
inline constexpr int kExtString = 97;

// Internal types odescr reports.
inline constexpr int kIntVarchar = 1;
inline constexpr int kIntNumber = 2;
inline constexpr int kIntDate = 12;
inline constexpr int kIntChar = 96;

inline uint16_t area_rc(const uint8_t *area) {
  uint16_t v;
  std::memcpy(&v, area + kRcAt, 2);
  return v;
}
inline uint32_t area_rows(const uint8_t *area) {
  uint32_t v;
  std::memcpy(&v, area + kRowsAt, 4);
  return v;
}
inline void set_area(uint8_t *area, int rc, uint32_t rows) {
  const auto v = static_cast<uint16_t>(rc);
  std::memcpy(area + kRcAt, &v, 2);
  std::memcpy(area + kRowsAt, &rows, 4);
}

// What a library keeps of a value bound to a marker (obndrn) and of a
// buffer defined for a column (odefin) until the cursor runs or fetches.
struct bind {
  const void *value;
  int len;
  int type;
  int16_t *ind;
};
struct define {
  void *buf;
  int len;
  int type;
  int16_t *ind;
  uint16_t *rlen;
  uint16_t *rcode;
};

// The entries' types, in the driver's order of binding.
using oopen_fn = int (*)(uint8_t *cda, uint8_t *lda, const char *dbn, int dbnl, int arsize, const char *uid, int uidl);
using odefin_fn = int (*)(uint8_t *cda, int pos, void *buf, int bufl, int ftype, int scale, int16_t *indp,
                          const char *fmt, int fmtl, int fmtt, uint16_t *rlen, uint16_t *rcode);
using ofetch_fn = int (*)(uint8_t *cda);
using oparse_fn = int (*)(uint8_t *cda, const char *sql, int32_t sqll, int defflg, uint32_t lngflg);
using oexec_fn = int (*)(uint8_t *cda);
using orlon_fn = int (*)(uint8_t *lda, uint8_t *hda, const char *uid, int uidl, const char *pswd, int pswdl, int audit);
using ocon_fn = int (*)(uint8_t *lda);
using oerhms_fn = int (*)(uint8_t *lda, int16_t rcode, char *buf, int bufsiz);
using odescr_fn = int (*)(uint8_t *cda, int pos, int32_t *dbsize, int16_t *dbtype, char *cbuf, int32_t *cbufl,
                          int32_t *dsize, int16_t *prec, int16_t *scale, int16_t *nullok);
using ocan_fn = int (*)(uint8_t *cda);
using obndrn_fn = int (*)(uint8_t *cda, int sqlvn, const void *progv, int progvl, int ftype, int scale, int16_t *indp,
                          const char *fmt, int fmtl, int fmtt);
using ocof_fn = int (*)(uint8_t *lda);
using ocom_fn = int (*)(uint8_t *lda);
using orol_fn = int (*)(uint8_t *lda);

}  // namespace velt::oci
