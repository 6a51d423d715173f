// The subfiles of an executable module: one row per subfile (code, record
// length, its key segments) and one constructor per subfile built from it.
#include <cstring>
#include <span>

#include "process/em.h"

namespace velt {
namespace {

// Describes the record layout and keys of each module subfile as constant tables, and turns a row
// into the descriptors a caller supplies. A segment list feeds a row, the row is checked against
// the array limits while compiling, and build walks it at run time without any check of its own.
// The constructors at the end only pair a row with the caller's arrays. Segment offsets are plain
// numbers, so a change to a record's layout must be carried into its list by hand.
constexpr u8 A = kStAlpha;
constexpr u8 B = kStBinary;
// Key flags: 8 on every key unless a row says otherwise; 9 adds duplicates.
constexpr u8 F8 = kKeyLazy;
constexpr u8 F9 = kKeyLazy | kKeyDups;

// One key segment: key number, the key's flags, offset, length, type.
struct em_seg {
  // A change of key number is what starts a new key, so the segments of one key must stand next to
  // each other.
  u8 key, flags;
  u16 off, len;
  u8 type;
};

struct em_row {
  const char *code;
  u16 rec_len;
  u8 var_len;
  std::span<const em_seg> segs;  // in key order, each key's segments in order
};

// The offsets are those of em: key 0 is type, ap, ver, name and lang in that order, and key 1 is
// residency, which many modules can share, hence duplicates. Moving one of these header fields
// means changing this list too.
constexpr em_seg kCa[] = {{0, F8, 13, 1, B},  {0, F8, 8, 3, A},  {0, F8, 11, 2, A},
                          {0, F8, 14, 30, A}, {0, F8, 44, 3, A}, {1, F9, 48, 1, B}};
constexpr em_seg kCap[] = {{0, F8, 0, 3, A}};
constexpr em_seg kCfi[] = {{0, F8, 4, 3, A},  {0, F8, 9, 8, A}, {1, F8, 72, 2, B}, {2, F8, 4, 3, A},
                           {2, F8, 92, 4, B}, {3, F8, 4, 3, A}, {3, F8, 96, 4, B}};
// Keys 1 to 3 open with the same two segments; key 2 then adds byte 44 and key 3 the two bytes at
// 40.
constexpr em_seg kCfld[] = {{0, F8, 0, 3, A},  {0, F8, 3, 22, A}, {1, F9, 0, 3, A},  {1, F9, 36, 4, B},
                            {2, F9, 0, 3, A},  {2, F9, 36, 4, B}, {2, F9, 44, 1, B}, {3, F9, 0, 3, A},
                            {3, F9, 36, 4, B}, {3, F9, 40, 2, B}};
// Segment order sets the sort order, not the offset: byte 20 is compared before the four bytes at
// 8.
constexpr em_seg kDlf[] = {{0, F8, 0, 1, B}, {0, F8, 1, 3, A}, {0, F8, 4, 4, B}, {0, F8, 20, 1, B}, {0, F8, 8, 4, B}};
constexpr em_seg kCchld[] = {{0, F8, 0, 4, B},  {1, F9, 4, 4, B}, {1, F9, 8, 4, B},  {2, F9, 12, 4, B},
                             {2, F9, 16, 1, B}, {3, F9, 4, 4, B}, {3, F9, 12, 4, B}, {3, F9, 62, 4, A}};
constexpr em_seg kCchr[] = {{0, F8, 0, 4, B}, {0, F8, 4, 4, B},  {0, F8, 8, 4, B},
                            {1, F9, 0, 4, B}, {1, F9, 28, 4, B}, {1, F9, 32, 4, B}};
constexpr em_seg kCdlu[] = {{0, F8, 0, 2, B}};
// The middle segments of key 2 are one unbroken run, bytes 73 to 99, split because their types
// differ or their fields do; the number at 4 comes last.
constexpr em_seg kCfrm[] = {{0, F8, 8, 4, B},  {1, F8, 0, 1, B},   {1, F8, 4, 4, B},  {2, F8, 0, 1, B},
                            {2, F8, 73, 3, A}, {2, F8, 76, 22, A}, {2, F8, 98, 2, B}, {2, F8, 4, 4, B}};
constexpr em_seg kCimg[] = {{0, F8, 144, 4, B}, {1, F8, 0, 4, B}, {1, F8, 4, 1, B}};
// The largest list: 3 + 6 + 2 + 2 = 13 segments in 4 keys, exactly kEmSegs and kEmKeys. One more
// of either needs the limit raised, and with it the arrays of the callers.
constexpr em_seg kCitm[] = {{0, F8, 0, 4, B},   {0, F8, 4, 4, B},    {0, F8, 8, 4, B},   {1, F8, 0, 4, B},
                            {1, F8, 253, 3, A}, {1, F8, 256, 22, A}, {1, F8, 278, 2, B}, {1, F8, 4, 4, B},
                            {1, F8, 8, 4, B},   {2, F9, 280, 4, B},  {2, F9, 253, 3, A}, {3, F9, 0, 4, B},
                            {3, F9, 292, 2, B}};
constexpr em_seg kClib[] = {{0, F8, 36, 4, B}, {1, F8, 0, 3, A}, {1, F8, 3, 30, A}};
constexpr em_seg kRecurse[] = {{0, F8, 0, 3, A}, {0, F8, 3, 30, A}};
// These keys carry no flags at all, neither F8's lazy flag nor duplicates.
constexpr em_seg kCtok[] = {{0, 0, 0, 3, A}, {0, 0, 3, 1, B}, {0, 0, 4, 22, A}};
constexpr em_seg kPk[] = {{0, kKeyNoNull, 0, 2, B}, {0, kKeyNoNull, 2, 2, B}};
constexpr em_seg kScan[] = {{0, F8, 0, 2, B}, {0, F8, 2, 1, B}, {0, F8, 4, 4, B}, {1, F9, 0, 2, B}, {1, F9, 8, 1, B}};
constexpr em_seg kSumRef[] = {
    {0, F8, 4, 4, B}, {0, F8, 8, 2, B}, {1, F8, 11, 3, A}, {1, F8, 16, 4, B}, {1, F8, 20, 4, B}};

// Every key's segments fit the row's descriptor arrays and its record.
constexpr bool fits(std::span<const em_seg> segs, u16 rec_len) {
  // build writes one sdb entry per segment, so a longer list would run past the caller's array.
  if (segs.size() > kEmSegs) return false;
  u8 keys = 0;
  for (size_t i = 0; i < segs.size(); ++i) {
    // The sum is done in int, so it cannot wrap at 16 bits. A segment may end exactly at the
    // record's end: in kSumRef 20 + 4 = 24 passes for a 24-byte record.
    if (segs[i].off + segs[i].len > rec_len) return false;
    // Counts changes of key number just as build does, so a key split into two runs would count
    // twice in both.
    if (i == 0 || segs[i].key != segs[i - 1].key) ++keys;
  }
  return keys <= kEmKeys;
}

// Fills a memory-file descriptor from a row: keys numbered as the row
// gives them, segments numbered 1 up in their order.
void build(const em_row &r, FDB *fdb, KDB *kdb, SDB *sdb) {
  u8 key_cnt = 0;
  for (size_t i = 0; i < r.segs.size(); ++i) {
    const em_seg &s = r.segs[i];
    // Segment numbers run on through the whole row and do not restart with each key: the only
    // segment of key 1 in kCa gets number 6.
    init_sdb_func(&sdb[i], static_cast<u16>(i + 1), s.off, s.len, s.type, kAscending);
    if (i == 0 || s.key != r.segs[i - 1].key) {
      // The key points at its first segment in the shared array and relies on the rest following
      // it there.
      INIT_KDB(&kdb[key_cnt++], s.key, kAscending, s.flags, &sdb[i], 0);
    }
    // key_cnt has already moved past the current key, hence the minus 1. The first segment is
    // counted here too, so kCa ends with 5 segments for key 0 and 1 for key 1.
    ++kdb[key_cnt - 1].seg_cnt;
  }
  // A row without segments never enters the loop, so kdb and sdb may be null and the file is set
  // up with no keys.
  INIT_FDB(fdb, kClassMemory, r.rec_len, r.var_len, key_cnt != 0 ? kdb : nullptr, key_cnt);
  // The code tells one subfile's path from another's, so no two rows may share it.
  INIT_UNIQUE_PATH(fdb, "EM", r.code, 1);
}

// The code must be a string literal, as it is joined into the assertion's message. A row that
// breaks a limit stops the compile, which is why build needs no failure path.
#define EM_ROW(row, code, len, var, list)     \
  constexpr em_row row{code, len, var, list}; \
  static_assert(fits(row.segs, row.rec_len), "a key of " code " does not fit");

// The cache record is the header itself, so its length follows kEmSize.
EM_ROW(kCaRow, "CA", kEmSize, 0, kCa)
EM_ROW(kCapRow, "AP", 124, 0, kCap)
EM_ROW(kCfiRow, "FI", 160, 0, kCfi)
EM_ROW(kCfldRow, "FL", 88, 0, kCfld)
EM_ROW(kDlfRow, "LF", 28, 0, kDlf)
EM_ROW(kCchldRow, "CL", 176, 0, kCchld)
EM_ROW(kCchrRow, "CR", 40, 0, kCchr)
EM_ROW(kCdluRow, "DL", 24, 0, kCdlu)
EM_ROW(kCfrmRow, "FR", 140, 0, kCfrm)
EM_ROW(kCimgRow, "IM", 200, 0, kCimg)
EM_ROW(kCitmRow, "IT", 392, 0, kCitm)
EM_ROW(kClibRow, "LI", 48, 0, kClib)
EM_ROW(kRecurseRow, "RC", 40, 0, kRecurse)
EM_ROW(kCtokRow, "CT", 28, 0, kCtok)
EM_ROW(kPkRow, "PK", 8, 0, kPk)
EM_ROW(kScanRow, "SC", 12, 0, kScan)
EM_ROW(kSumRefRow, "SR", 24, 0, kSumRef)
EM_ROW(kCnstRow, "CN", 32767, 1, {})
EM_ROW(kCnvRow, "CV", 204, 1, {})
EM_ROW(kKdbRow, "KD", 2024, 1, {})
EM_ROW(kSdbRow, "SD", 2024, 1, {})
EM_ROW(kQslctRow, "QL", 112, 0, {})
EM_ROW(kQsortRow, "QO", 92, 0, {})
EM_ROW(kScanbRow, "SB", 4, 1, {})
#undef EM_ROW

}  // namespace
}  // namespace velt

using velt::build;

// Here and in the constructors below that take three arguments, kdb and sdb must have room for the
// row's keys and segments; arrays of kEmKeys and kEmSegs suit every row.
void em_ca_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCaRow, fdb, kdb, sdb); }
void em_cap_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCapRow, fdb, kdb, sdb); }
void em_cfi_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCfiRow, fdb, kdb, sdb); }
void em_cfld_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCfldRow, fdb, kdb, sdb); }
void em_dlf_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kDlfRow, fdb, kdb, sdb); }
void em_cchld_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCchldRow, fdb, kdb, sdb); }
void em_cchr_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCchrRow, fdb, kdb, sdb); }
void em_cdlu_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCdluRow, fdb, kdb, sdb); }
void em_cfrm_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCfrmRow, fdb, kdb, sdb); }
void em_cimg_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCimgRow, fdb, kdb, sdb); }
void em_citm_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCitmRow, fdb, kdb, sdb); }
void em_clib_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kClibRow, fdb, kdb, sdb); }
void em_recurse_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kRecurseRow, fdb, kdb, sdb); }
void em_ctok_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kCtokRow, fdb, kdb, sdb); }
void em_pk_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kPkRow, fdb, kdb, sdb); }
void em_scan_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kScanRow, fdb, kdb, sdb); }
void em_sum_ref_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { build(velt::kSumRefRow, fdb, kdb, sdb); }
// This row and those below have no segments, so null arrays are never written through. Giving one
// of them a key means adding the kdb and sdb parameters as well.
void em_cnst_fdb(FDB *fdb) { build(velt::kCnstRow, fdb, nullptr, nullptr); }
void em_cnv_fdb(FDB *fdb) { build(velt::kCnvRow, fdb, nullptr, nullptr); }
void em_kdb_fdb(FDB *fdb) { build(velt::kKdbRow, fdb, nullptr, nullptr); }
void em_sdb_fdb(FDB *fdb) { build(velt::kSdbRow, fdb, nullptr, nullptr); }
void em_qslct_fdb(FDB *fdb) { build(velt::kQslctRow, fdb, nullptr, nullptr); }
void em_qsort_fdb(FDB *fdb) { build(velt::kQsortRow, fdb, nullptr, nullptr); }
void em_scanb_fdb(FDB *fdb) { build(velt::kScanbRow, fdb, nullptr, nullptr); }
