/*
 * Checks segment comparison, key transfer between record and stored form, and the placing of
 * records and requested keys against restrictions, mostly through tables of cases. The first tests
 * call seg_cmp, fm_cpy, fm_cmp and fm_lsb_to_len on local arrays and need no open file. The others
 * run on a fixture that links an access block, a stream and a file's key descriptors by hand in a
 * memory pool. A test puts a record, a key number and a restriction into these shared blocks and
 * then calls the routine. Since cases share the blocks, the loops set again the fields that their
 * cases vary.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mm.h"
#include "fms/fms.h"
#include "fms/fms_int.h"
#include "types/pd.h"

namespace {
namespace fms_key_test {

// ---- Segment compare ----

struct bytes {
  // Wrapping the array in a struct lets a table row give a value in braces. Bytes a row leaves out
  // are zero, and four bytes cover the widest integer that seg_cmp reads.
  u8 b[4];
};

// The answers can be compared exactly because seg_cmp reduces its result to -1, 0 or 1 before it
// applies the order. Only '+' keeps the sign; '-' and blank both turn it round, so "abc" against
// "abd" gives -1, 1 and 1.
TEST(SegCmp, ByCompareTypeAndOrder) {
  // Two bytes of packed decimal hold three digits and a sign, so 45, -45 and 123 all fit.
  u8 pos[2], neg[2], big[2];
  pd_cvp(pos, 2, 45);
  pd_cvp(neg, 2, -45);
  pd_cvp(big, 2, 123);
  struct {
    const char *what;
    u8 type;
    bytes a, b;
    // For integers the bytes read are the smaller of this length and the type's width. With length
    // 3, FF FF FF is 16777215 under kCmpI32 and so above 1, but -1 under kCmpI32s. The fourth
    // bytes differ in those rows to show that they are not read.
    u16 len;
    u8 order;
    i32 want;
  } cases[] = {
      {"alpha", kCmpBytes, {{'a', 'b', 'c'}}, {{'a', 'b', 'd'}}, 3, '+', -1},
      {"alpha descending", kCmpBytes, {{'a', 'b', 'c'}}, {{'a', 'b', 'd'}}, 3, '-', 1},
      {"alpha, blank order inverts", kCmpBytes, {{'a', 'b', 'c'}}, {{'a', 'b', 'd'}}, 3, ' ', 1},
      {"alpha over its length only", kCmpBytes, {{'a', 'b', 'c'}}, {{'a', 'b', 'd'}}, 2, '+', 0},
      {"bytes are unsigned", kCmpBytes, {{0xE9}}, {{'z'}}, 1, '+', 1},
      {"empty alpha", kCmpBytes, {{'a'}}, {{'b'}}, 0, '+', 0},
      {"unsigned 8", kCmpU8, {{0xFF}}, {{0x01}}, 1, '+', 1},
      {"signed 8", kCmpI8, {{0xFF}}, {{0x01}}, 1, '+', -1},
      {"unsigned 16", kCmpU16, {{0x00, 0x80}}, {{0x01, 0x00}}, 2, '+', 1},
      {"signed 16", kCmpI16, {{0x00, 0x80}}, {{0x01, 0x00}}, 2, '+', -1},
      {"16-bit high byte decides", kCmpU16, {{0xFF, 0x01}}, {{0x00, 0x02}}, 2, '+', -1},
      {"32-bit is signed without the bit", kCmpI32, {{0xFF, 0xFF, 0xFF, 0xFF}}, {{1, 0, 0, 0}}, 4, '+', -1},
      {"32-bit signed", kCmpI32s, {{0xFF, 0xFF, 0xFF, 0xFF}}, {{1, 0, 0, 0}}, 4, '+', -1},
      {"32-bit descending", kCmpI32s, {{2, 0, 0, 0}}, {{1, 0, 0, 0}}, 4, '-', -1},
      {"3-byte binary unsigned, 4th byte ignored", kCmpI32, {{0xFF, 0xFF, 0xFF, 0x00}}, {{1, 0, 0, 0x7F}}, 3, '+', 1},
      {"3-byte binary signed", kCmpI32s, {{0xFF, 0xFF, 0xFF, 0x00}}, {{1, 0, 0, 0x7F}}, 3, '+', -1},
      {"packed", kCmpPacked, {{big[0], big[1]}}, {{pos[0], pos[1]}}, 2, '+', 1},
      {"packed negative", kCmpPacked, {{neg[0], neg[1]}}, {{pos[0], pos[1]}}, 2, '+', -1},
      {"packed descending", kCmpPacked, {{neg[0], neg[1]}}, {{pos[0], pos[1]}}, 2, '-', 1},
      {"packed equal", kCmpPacked, {{pos[0], pos[1]}}, {{pos[0], pos[1]}}, 2, '+', 0},
  };
  for (const auto &c : cases) EXPECT_EQ(seg_cmp(c.type, c.a.b, c.b.b, c.len, c.order), c.want) << c.what;
}

// An unknown type answers 0, the same as equal values, so only the message tells the two apart.
// Capturing has to start before the call for the message to be found.
TEST(SegCmp, UnknownTypeIsAnInternalError) {
  u8 a = 1, b = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(seg_cmp(9, &a, &b, 1, '+'), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("FMREC - fmrec, seg_cmp entered default in switch"),
            std::string::npos);
}

// ---- Transfer and compare of whole keys ----

// Three segments in record form: "ABC" at 0, "de" at 3 and a 16-bit value at
// 5, taken in the key order alpha, binary, alpha: stored form "ABC", the
// two bytes of the integer, "de".
const SSB kSegs[] = {{0, 3, kCmpBytes, '+'}, {5, 2, kCmpU16, '+'}, {3, 2, kCmpBytes, '+'}};

// Shows bytes as two upper-case hex digits each, so that unprintable key bytes can be read in a
// failure message. The four-byte buffer has room for the two digits and the terminator.
std::string hex(const u8 *p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// The limit counts bytes in key order, not record offsets. Limit 4 takes "ABC", leaves 1 and
// copies only the first integer byte, 02; limit 6 takes 3 and 2 bytes and leaves 1 for the 'd' of
// "de".
TEST(KeyTransfer, CopiesUpToTheLimit) {
  const u8 rec[8] = {'A', 'B', 'C', 'd', 'e', 0x02, 0x01, 0};
  struct {
    u8 limit;
    const char *stored;  // the stored form after the copy, over a key area of '.'
  } cases[] = {
      {0,
       "4142430201"
       "6465"},
      {7,
       "4142430201"
       "6465"},  // the whole length is the whole key
      {4,
       "41424302"
       "2E2E2E"},  // ends inside the integer
      {6,
       "4142430201"
       "642E"},  // ends inside the third segment
      {3,
       "414243"
       "2E2E2E2E"},
  };
  for (const auto &c : cases) {
    u8 key[7];
    // Filling with '.' (2E) makes bytes that the copy must leave alone visible in the hex text.
    std::memset(key, '.', sizeof key);
    // The first pointer is the destination and the second the source; the two flags after them say
    // which side is in stored form.
    seg_xfer x{key, rec, 1, 0, c.limit, 3, kSegs};
    fm_cpy(&x);
    EXPECT_EQ(hex(key, 7), c.stored) << "limit " << int(c.limit);
  }
  // Back into record form, the limit ending inside the third segment.
  const u8 key[7] = {'X', 'Y', 'Z', 0x09, 0x08, 'q', 'r'};
  u8 out[8];
  std::memset(out, '.', sizeof out);
  // With the flags exchanged, the stored bytes are spread to their record offsets: "XYZ" to 0, 09
  // 08 to 5 and, with 1 byte of the limit left, only 'q' to 3. Offset 4 lies beyond the limit and
  // offset 7 in no segment, so both keep 2E.
  seg_xfer x{out, key, 0, 1, 6, 3, kSegs};
  fm_cpy(&x);
  EXPECT_EQ(hex(out, 8),
            "58595A"
            "712E"
            "0908"
            "2E");
}

// The record's integer bytes 02 01 are the value 258 and the key's 01 02 are 513, so the record is
// lower, although a byte compare would call it higher. At limit 4 only one byte of the stored
// integer takes part; fm_cmp then skips that segment and answers 0.
TEST(KeyTransfer, ComparesUpToTheLimit) {
  const u8 rec[8] = {'A', 'B', 'C', 'd', 'e', 0x02, 0x01, 0};
  struct {
    const char *what;
    u8 key[7];
    u8 limit;
    i32 want;
  } cases[] = {
      {"equal", {'A', 'B', 'C', 0x02, 0x01, 'd', 'e'}, 0, 0},
      {"third segment differs", {'A', 'B', 'C', 0x02, 0x01, 'd', 'x'}, 0, -1},
      {"limit ends before the difference", {'A', 'B', 'C', 0x02, 0x01, 'd', 'x'}, 6, 0},
      {"limit of the whole length", {'A', 'B', 'C', 0x02, 0x01, 'd', 'x'}, 7, -1},
      {"integer compares as a value", {'A', 'B', 'C', 0x01, 0x02, 'd', 'e'}, 0, -1},
      {"integer cut by the limit takes no part", {'A', 'B', 'C', 0x01, 0x02, 'd', 'e'}, 4, 0},
      {"first segment", {'A', 'B', 'D', 0x02, 0x01, 'd', 'e'}, 2, 0},
  };
  for (const auto &c : cases) {
    // The cast is needed because seg_xfer also serves fm_cpy, which writes through its first
    // pointer; fm_cmp only reads there.
    seg_xfer x{const_cast<u8 *>(rec), c.key, 0, 1, c.limit, 3, kSegs};
    EXPECT_EQ(fm_cmp(&x), c.want) << c.what;
  }
  // Both in record form: the cut integer is there in full and is compared.
  u8 other[8] = {'A', 'B', 'C', 'd', 'e', 0x01, 0x02, 0};
  // The same limit of 4 now gives -1: with neither side stored, fm_cmp widens the cut segment to
  // its full 2 bytes and compares 258 with 513.
  seg_xfer x{const_cast<u8 *>(rec), other, 0, 0, 4, 3, kSegs};
  EXPECT_EQ(fm_cmp(&x), -1);

  // A descending segment inside an ascending key inverts only its own answer.
  const SSB mixed[] = {{0, 1, kCmpBytes, '+'}, {1, 1, kCmpBytes, '-'}, {2, 1, kCmpBytes, '+'}};
  struct {
    const char *a, *b;
    i32 want;
  } orders[] = {{"AAA", "BAA", -1}, {"AAA", "ABA", 1}, {"AAA", "AAB", -1}, {"ABA", "ABA", 0}};
  // The walk stops at the first segment that differs. "AAA" against "ABA" is equal in the first
  // byte, then 'A' below 'B' gives -1, which the descending order turns into 1.
  for (const auto &c : orders) {
    seg_xfer y{reinterpret_cast<u8 *>(const_cast<char *>(c.a)), reinterpret_cast<const u8 *>(c.b), 0, 0, 0, 3, mixed};
    EXPECT_EQ(fm_cmp(&y), c.want) << c.a << " " << c.b;
  }
}

// The length is the sum of the segments before the marked one in key order plus the position
// inside it, counting the marked byte. Offset 4 is the second byte of the third segment: 3 + 2 + 1
// + 1 = 7. Offset 5 comes later in the record but earlier in the key: 3 + 0 + 1 = 4.
TEST(KeyTransfer, PartialLengthOfAMarkedByte) {
  // Only addresses inside the record matter here; its contents are not looked at.
  const u8 rec[8] = {};
  struct {
    int mark;
    u16 want;
  } cases[] = {
      {0, 1},  // first byte of the first segment
      {2, 3},  // end of the first segment
      {5, 4},  // first byte of the integer
      {4, 7},  // second byte of the third segment
      {3, 6},  // first byte of the third segment
      {7, 7},  // in no segment: the whole key
  };
  for (const auto &c : cases) EXPECT_EQ(fm_lsb_to_len(rec, rec + c.mark, 3, kSegs), c.want) << c.mark;
}

// ---- Blocks of an open file, for the access-block routines ----

// A file of 8-byte records: field 1 at 0 (3 bytes), field 2 at 3 (2),
// field 3 at 5 (2). Key 0: fields 1, 2, unique. Key 1: fields 3, 1,
// duplicates allowed. Key 2: fields 1, 2, 3, unique.
class OpenFile : public testing::Test {
 public:
  // Builds the chain that the key routines follow: access block, owner, current stream, lfb, pfb,
  // and from there the key tables. A break in it makes them report a missing stream or an unknown
  // key.
  void SetUp() override {
    pool = mm_create_pool(" FMS TEST  ", com->base_scope);
    static const SDB sdbs[] = {{1, 0, 3, kStAlpha, '+'}, {2, 3, 2, kStAlpha, '+'},  // key 0
                               {3, 5, 2, kStAlpha, '+'}, {1, 0, 3, kStAlpha, '+'},  // key 1
                               {1, 0, 3, kStAlpha, '+'}, {2, 3, 2, kStAlpha, '+'}, {3, 5, 2, kStAlpha, '+'}};
    // Compare segments join neighbouring fields: key 0 covers fields 1 and 2 with one segment of 5
    // bytes, and key 2 covers all three fields with 7. Key 1 needs two segments, because field 3
    // comes before field 1 in the key but after it in the record. The lengths of a key's segments
    // must add up to its stored length, since that sum is taken as the whole key.
    static const SSB ssbs[] = {
        {0, 5, kCmpBytes, '+'}, {5, 2, kCmpBytes, '+'}, {0, 3, kCmpBytes, '+'}, {0, 7, kCmpBytes, '+'}};
    SDB *sdb = copy(sdbs, 7);
    SSB *ssb = copy(ssbs, 4);
    kdb = make<KDB>(3);
    // The segment descriptors of all keys lie in one array: key 0 starts at 0, key 1 at 2 and key
    // 2 at 4. Unlike the compare segments they stay one per field, which find_prefix needs to
    // match field numbers.
    kdb[0] = {0, '+', 5, 0, 2, {}, sdb};
    kdb[1] = {1, '+', 5, kKeyDups, 2, {}, sdb + 2};
    kdb[2] = {2, '+', 7, 0, 3, {}, sdb + 4};
    // The entries must stand in the same order as those of kdb, because one index is used for both
    // tables.
    PKB *pkb = make<PKB>(3);
    pkb[0] = {ssb, 1, 0};
    pkb[1] = {ssb + 1, 2, 0};
    pkb[2] = {ssb + 3, 1, 0};
    // Each key number maps to the index of the same value; entry 0 is already zero from make.
    u8 *map = make<u8>(3);
    map[1] = 1;
    map[2] = 2;
    pfb = make<PFB>();
    pfb->kdb = kdb;
    pfb->pkb = pkb;
    pfb->key_cnt = 3;
    pfb->key_map_size = 3;
    pfb->key_map = map;
    pfb->rec_len = 8;
    LFB *lfb = make<LFB>();
    lfb->pfb = pfb;
    strm = make<STRM>();
    strm->lfb = lfb;
    strm->state = kStrmOnRec;
    sarb = make<SARB>();
    sarb->cur = strm;
    a = make<arb>();
    a->owner = sarb;
    strm->sarb = sarb;
    // key_end stays null, so a request means the whole key until a test sets a mark or a key area.
    rec = make<u8>(8);
    a->rec = rec;
  }
  // Destroying the pool releases the blocks together, so tests free nothing themselves. The
  // pointers are not used afterwards, as the framework builds a new fixture object for each test.
  void TearDown() override { mm_destroy_pool(pool); }

  // Takes room for n objects from the pool and clears it without running constructors. The fixture
  // relies on this: untouched links read as null, lengths as 0 and the match's prefix cache as
  // empty.
  template <class T>
  T *make(u32 n = 1) {
    void *p = MM_ALLOC(pool, static_cast<u32>(sizeof(T) * n));
    std::memset(p, 0, sizeof(T) * n);
    return static_cast<T *>(p);
  }
  template <class T>
  T *copy(const T *from, u32 n) {
    T *p = make<T>(n);
    std::memcpy(p, from, sizeof(T) * n);
    return p;
  }
  // The length leaves out the terminator, so a bound or key area holds just the characters given.
  // The extra byte also keeps the allocation from being empty for an empty string.
  len_str text(const char *s) {
    u16 n = static_cast<u16>(std::strlen(s));
    char *p = make<char>(n + 1u);
    std::memcpy(p, s, n);
    return len_str{n, 0, p};
  }
  // Copies 8 bytes whatever the length of the text, so the literal has to be at least that long;
  // the tests pad with '.'.
  void set_rec(const char *s) { std::memcpy(rec, s, 8); }

  // Restrictions on key 0 for the requested-key table.
  fscb *std_range() { return range("BBB00", 0, "DDD99", 0); }
  // Both ends carry kRngExcl, so a whole key equal to either one lies outside.
  fscb *excl_range() { return range("BBB00", kRngExcl, "DDD99", kRngExcl); }
  // Without an upper bound, kRngSingle makes the lower value serve as the upper one too.
  fscb *single() { return range("CCC50", kRngSingle, nullptr, 0); }
  fscb *prefix() { return match({{1, "CCC"}}); }
  // Field 3 is no part of key 0, so find_prefix finds nothing for the key's first segment and
  // returns 0.
  fscb *no_prefix() { return match({{3, "XY"}}); }

  // A null bound stays empty from make, and the range is then open at that end.
  fscb *range(const char *lo, u8 lo_flags, const char *hi, u8 hi_flags, u8 key_num = 0) {
    fscb *f = make<fscb>();
    f->type = kRstRange;
    f->range.key_num = key_num;
    f->range.lo_flags = lo_flags;
    f->range.hi_flags = hi_flags;
    if (lo != nullptr) f->range.lo = text(lo);
    if (hi != nullptr) f->range.hi = text(hi);
    return f;
  }
  // A field match on the entries given as field number and value, in
  // field-number order.
  fscb *match(std::initializer_list<std::pair<u16, const char *>> ents) {
    // Entries, compare segments and values are kept in step: entry i describes the i-th piece of
    // the joined values, which are therefore a stored-form key over these segments. Ascending
    // field numbers are required, because find_prefix stops looking at the first larger one.
    fscb *f = make<fscb>();
    f->type = kRstMatch;
    fld_ent *e = make<fld_ent>(static_cast<u32>(ents.size()));
    SSB *s = make<SSB>(static_cast<u32>(ents.size()));
    std::string vals;
    u16 i = 0;
    for (const auto &[fld, v] : ents) {
      u16 off = fld == 1 ? 0 : fld == 2 ? 3 : fld == 3 ? 5 : 0;
      // The length comes from the value and not from the field, so a test can give only the first
      // bytes of a field, such as "5" for the two bytes of field 2.
      u16 len = static_cast<u16>(std::strlen(v));
      e[i] = {fld, off, len};
      s[i] = {off, len, kCmpBytes, '+'};
      vals += v;
      ++i;
    }
    f->match.ent_cnt = i;
    f->match.ents = e;
    f->match.ssb = s;
    // The values are copied into the pool because the local string ends with this function.
    f->match.val = reinterpret_cast<u8 *>(text(vals.c_str()).str.get());
    f->match.val_len = static_cast<u16>(vals.size());
    // find_prefix builds the prefix in this buffer and never writes more than val_len bytes to it.
    f->match.pfx = make<u8>(f->match.val_len + 1u);
    f->match.pfx_len = f->match.val_len;
    return f;
  }

  mm_pool_rec *pool = nullptr;
  KDB *kdb = nullptr;
  PFB *pfb = nullptr;
  STRM *strm = nullptr;
  SARB *sarb = nullptr;
  arb *a = nullptr;
  // The same memory as a->rec, so writing here changes the record that the access block sees.
  u8 *rec = nullptr;
};

// Takes one access block through the transfer and the compare in both directions, with a key whose
// field order differs from the record's.
TEST_F(OpenFile, StoredFormOfTheAccessKey) {
  // Key 1: field 3 then field 1, stored "XY" "CCC".
  set_rec("CCC50XY.");
  a->key_num = 1;
  EXPECT_EQ(fm_cmprs(a), 5);  // no key area: the requested length
  // Field 3 comes first in the key with 2 bytes, and the mark is on the second byte of field 1: 2
  // + 1 + 1 = 4.
  a->key_end = rec + 1;       // marked inside field 1, the second segment
  EXPECT_EQ(fm_cmprs(a), 4);
  a->key_end = nullptr;

  a->key = text(".....");
  EXPECT_EQ(fm_cmprs(a), 5);
  EXPECT_EQ(std::string(a->key.str.get(), 5), "XYCCC");
  EXPECT_EQ(fm_key_cmp(a), 0);
  // The key area now reads "XYCCD", and the record's "XYCCC" is below it.
  a->key.str.get()[4] = 'D';
  EXPECT_EQ(fm_key_cmp(a), -1);
  a->key.len = 4;  // the partial key ends before the difference
  EXPECT_EQ(fm_key_cmp(a), 0);

  // Four bytes are less than the whole key of 5: "ZW" goes to offset 5 and "AB" to offset 0, while
  // the third byte of field 1 keeps its old 'C'.
  a->key = text("ZWAB");
  fm_uncmprs(a);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec), 8), "ABC50ZW.");
}

// fm_key_cmp answers 0 here just as for equal keys, so the message is what shows the failure;
// chk_pos answers kPosOut.
TEST_F(OpenFile, KeyRoutinesNeedACurrentStream) {
  sarb->cur = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fm_cmprs(a), 0);
  EXPECT_EQ(fm_key_cmp(a), 0);
  EXPECT_EQ(chk_pos(a, 1), kPosOut);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fm_cmprs() - missing current stream"), std::string::npos);
  EXPECT_NE(err.find("fm_key_cmp() - missing current stream"), std::string::npos);
  EXPECT_NE(err.find("chk_pos() - missing current stream"), std::string::npos);
}

// A record above the range ends the read only when the stream reads in the range key's order,
// since all that follows is then above too. In another key's order a later record may still fit,
// so the answer is kPosLater. A bound shorter than the key is compared over its own length:
// "DDD99" equals the end "DDD", and "DDE00" lies beyond it.
TEST_F(OpenFile, RecordAgainstAKeyRange) {
  struct {
    const char *what;
    const char *record;
    const char *lo;
    u8 lo_flags;
    const char *hi;
    u8 hi_flags;
    u8 pos_key;  // the key the stream reads in
    // When set, a record below the range stays kPosLater whatever the options. When 0, a read by
    // record id, or an equal-key read of a whole key, can end with kPosOut because no other record
    // would answer it.
    u8 next;
    u16 options;
    u8 want;
  } cases[] = {
      {"inside", "CCC50...", "BBB00", 0, "DDD99", 0, 0, 1, 0, kPosIn},
      {"beyond the end, read in range order", "EEE00...", "BBB00", 0, "DDD99", 0, 0, 1, 0, kPosOut},
      {"beyond the end, read in another key's order", "EEE00...", "BBB00", 0, "DDD99", 0, 1, 1, 0, kPosLater},
      {"before the start", "AAA00...", "BBB00", 0, "DDD99", 0, 0, 1, 0, kPosLater},
      {"at the start", "BBB00...", "BBB00", 0, "DDD99", 0, 0, 1, 0, kPosIn},
      {"at an excluded start", "BBB00...", "BBB00", kRngExcl, "DDD99", 0, 0, 1, 0, kPosLater},
      {"at the end", "DDD99...", "BBB00", 0, "DDD99", 0, 0, 1, 0, kPosIn},
      {"at an excluded end", "DDD99...", "BBB00", 0, "DDD99", kRngExcl, 0, 1, 0, kPosOut},
      {"no start", "AAA00...", nullptr, 0, "DDD99", 0, 0, 1, 0, kPosIn},
      {"no end", "ZZZ99...", "BBB00", 0, nullptr, 0, 0, 1, 0, kPosIn},
      {"end shorter than the key", "DDD99...", "BBB00", 0, "DDD", 0, 0, 1, 0, kPosIn},
      {"beyond a short end", "DDE00...", "BBB00", 0, "DDD", 0, 0, 1, 0, kPosOut},
      {"single value", "CCC50...", "CCC50", kRngSingle, nullptr, 0, 0, 1, 0, kPosIn},
      {"single value, above", "CCC51...", "CCC50", kRngSingle, nullptr, 0, 0, 1, 0, kPosOut},
      {"single value, below", "CCC49...", "CCC50", kRngSingle, nullptr, 0, 0, 1, 0, kPosLater},
      {"read by record id", "AAA00...", "BBB00", 0, "DDD99", 0, 0, 0, kAoById, kPosOut},
      {"equal-key read of the whole key", "AAA00...", "BBB00", 0, "DDD99", 0, 1, 0, kAoEqual, kPosOut},
      {"equal-key read next", "AAA00...", "BBB00", 0, "DDD99", 0, 1, 1, kAoEqual, kPosLater},
      {"read, not equal-key", "AAA00...", "BBB00", 0, "DDD99", 0, 1, 0, 0, kPosLater},
  };
  for (const auto &c : cases) {
    set_rec(c.record);
    sarb->rst = range(c.lo, c.lo_flags, c.hi, c.hi_flags);
    strm->pos_key = c.pos_key;
    a->options = c.options;
    // The request uses the key the stream reads in, so the equal-key rows ask by key 1 while the
    // range is on key 0.
    a->key_num = c.pos_key;
    EXPECT_EQ(chk_pos(a, c.next), c.want) << c.what;
  }
}

TEST_F(OpenFile, EqualKeyReadBelowARange) {
  // A read below the range is final only for an equal-key read of the
  // whole key (a key area of the key's full length counts as the whole
  // key) on a range key without duplicates, or read in the range key's
  // order. Key 1 allows duplicates; the read asks by key 0.
  set_rec("CCC50AA.");
  a->key_num = 0;
  struct {
    const char *what;
    u8 range_key;
    u8 pos_key;
    u16 options;
    u16 key_len;  // with kAoKeyArea
    int mark;     // partial mark in the record, -1 none
    u8 want;
  } cases[] = {
      {"unique range key, whole key", 0, 1, kAoEqual, 0, -1, kPosOut},
      {"unique range key, key area of the whole length", 0, 1, kAoEqual | kAoKeyArea, 5, -1, kPosOut},
      {"unique range key, shorter key area", 0, 1, kAoEqual | kAoKeyArea, 3, -1, kPosLater},
      {"unique range key, partial mark", 0, 1, kAoEqual, 0, 2, kPosLater},
      {"duplicates, another key's order", 1, 0, kAoEqual, 0, -1, kPosLater},
      {"duplicates, key area, another key's order", 1, 0, kAoEqual | kAoKeyArea, 5, -1, kPosLater},
      {"duplicates, the range key's order", 1, 1, kAoEqual, 0, -1, kPosOut},
      {"duplicates, the range key's order, partial", 1, 1, kAoEqual, 0, 1, kPosLater},
  };
  for (const auto &c : cases) {
    // Key 0 stored "CCC50" lies below "DDD00"; key 1 stored "AACCC" below "BB".
    sarb->rst = c.range_key == 0 ? range("DDD00", 0, "EEE99", 0, 0) : range("BB", 0, "CC", 0, 1);
    strm->pos_key = c.pos_key;
    a->options = c.options;
    a->key = len_str{};
    if (c.options & kAoKeyArea) {
      a->key = text("CCC50");
      // Only the length is cut, the text stays: 3 of 5 bytes no longer count as the whole key, and
      // the answer changes from kPosOut to kPosLater.
      a->key.len = c.key_len;
    }
    a->key_end = c.mark < 0 ? nullptr : rec + c.mark;
    EXPECT_EQ(chk_pos(a, 0), c.want) << c.what;
  }
}

// With a prefix, key order decides: below it matching records may follow, above it none can.
// Without one, a mismatch says nothing about order and gives kPosLater. For {1 "CCC", 3 "XY"}
// under key 0 the prefix is "CCC"; record "CCC10ZZ." equals it but fails on field 3, so the read
// goes on.
TEST_F(OpenFile, RecordAgainstAFieldMatch) {
  struct {
    const char *what;
    std::initializer_list<std::pair<u16, const char *>> ents;
    u8 key_num;
    const char *record;
    u8 want;
  } cases[] = {
      {"whole unique key, equal", {{1, "CCC"}, {2, "50"}}, 0, "CCC50...", kPosIn},
      {"whole unique key, other", {{1, "CCC"}, {2, "50"}}, 0, "CCC51...", kPosOut},
      {"prefix, inside", {{1, "CCC"}}, 0, "CCC10...", kPosIn},
      {"prefix, below", {{1, "CCC"}}, 0, "BBB10...", kPosLater},
      {"prefix, above", {{1, "CCC"}}, 0, "DDD10...", kPosOut},
      {"prefix equal, other fields differ", {{1, "CCC"}, {3, "XY"}}, 0, "CCC10ZZ.", kPosLater},
      {"no prefix for the key, equal", {{1, "CCC"}}, 1, "CCC10XY.", kPosIn},
      {"no prefix for the key, other", {{1, "CCC"}}, 1, "DDD10XY.", kPosLater},
      // Key 1 takes field 3 before field 1; the prefix is compared in key order.
      {"key order differs from field order", {{1, "CCC"}, {3, "XY"}}, 1, "CCC10XY.", kPosIn},
      {"whole key with duplicates, above", {{1, "CCC"}, {3, "XY"}}, 1, "DDD10XY.", kPosOut},
      {"whole key with duplicates, below", {{1, "CCC"}, {3, "XY"}}, 1, "BBB10XY.", kPosLater},
  };
  for (const auto &c : cases) {
    set_rec(c.record);
    sarb->rst = match(c.ents);
    a->key_num = c.key_num;
    strm->pos_key = c.key_num;
    EXPECT_EQ(chk_pos(a, 1), c.want) << c.what;
  }
}

// The query entry has no effect on the answer, the range holds the record, and the match then
// decides: field 3 is "XY", which fails "XZ" and passes "XY". An unknown type later in the chain
// still forces kPosOut.
TEST_F(OpenFile, RestrictionsApplyInTurn) {
  set_rec("CCC50XY.");
  fscb *q = make<fscb>();
  q->type = kRstQuery;
  fscb *r = range("BBB00", 0, "DDD99", 0, 0);
  q->next = r;
  r->next = match({{3, "XZ"}});
  sarb->rst = q;
  EXPECT_EQ(chk_pos(a, 1), kPosLater);
  r->next = match({{3, "XY"}});
  EXPECT_EQ(chk_pos(a, 1), kPosIn);
  r->next->type = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(chk_pos(a, 1), kPosOut);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("chk_pos() - invalid fscb_type"), std::string::npos);
}

// The prefix grows segment by segment in key order and ends after the first segment not filled
// completely: "CCC" fills field 1, "5" fills one of field 2's two bytes, so "XY" is not added and
// the result is "CCC5".
TEST_F(OpenFile, PrefixOfAFieldMatch) {
  struct {
    const char *what;
    std::initializer_list<std::pair<u16, const char *>> ents;
    u8 key_num;
    const char *want;
  } cases[] = {
      {"first segment whole, second in part", {{1, "CCC"}, {2, "5"}, {3, "XY"}}, 2, "CCC5"},
      {"every segment", {{1, "CCC"}, {2, "50"}, {3, "XY"}}, 2, "CCC50XY"},
      {"first segment missing", {{2, "50"}, {3, "XY"}}, 2, ""},
      {"key order", {{1, "CCC"}, {3, "XY"}}, 1, "XYCCC"},
      {"field 257 is not field 1", {{257, "CCC"}}, 0, ""},
  };
  for (const auto &c : cases) {
    fscb *f = match(c.ents);
    len_str out{};
    u16 n = find_prefix(a, f, &out, c.key_num);
    EXPECT_EQ(std::string(out.str ? out.str.get() : "", n), c.want) << c.what;
    EXPECT_EQ(out.len, n) << c.what;
    // Built once per key number, then taken from the cache.
    if (n != 0) {
      // Spoils the source value so that a rebuilt prefix would show '#'; getting the old text back
      // proves that it came from the cache. An empty prefix is not cached, hence the condition.
      f->match.val.get()[0] = '#';
      len_str again{};
      EXPECT_EQ(find_prefix(a, f, &again, c.key_num), n) << c.what;
      EXPECT_EQ(std::string(again.str.get(), n), c.want) << c.what;
    }
  }
  sarb->cur = nullptr;
  len_str out{};
  // The match has to be a new one: a cached prefix is returned before the current stream is looked
  // up, and the missing stream would go unnoticed.
  EXPECT_EQ(find_prefix(a, match({{1, "CCC"}}), &out, 0), 0);
  EXPECT_EQ(a->status, kFsNoStream);
}

// Where a record is placed by its full key, a request may be partial. "DDD" marked in "DDD99"
// equals the first 3 bytes of the excluded end but is shorter than it, so it lies before the end
// and is inside. "CC" equals the first bytes of the prefix "CCC" and counts as below it, so
// reading starts at "CCC".
TEST_F(OpenFile, RequestedKeyAgainstARestriction) {
  struct {
    const char *what;
    fscb *(OpenFile::*make_rst)();
    const char *request;  // record form, or with kAoKeyArea the key area
    int mark;             // partial mark in the record, -1 none
    u16 options;
    u8 want;
    u32 status;       // when the answer is 0
    const char *key;  // the restriction's start, when the answer is 2
  } cases[] = {
      {"inside", &OpenFile::std_range, "CCC50", -1, 0, kPosIn, 0, nullptr},
      {"beyond the end", &OpenFile::std_range, "EEE00", -1, 0, kPosOut, kFsEof, nullptr},
      {"beyond the end, equal key", &OpenFile::std_range, "EEE00", -1, kAoEqual, kPosOut, kFsNotFound, nullptr},
      {"before the start", &OpenFile::std_range, "AAA00", -1, 0, kPosLater, 0, "BBB00"},
      {"at the start", &OpenFile::std_range, "BBB00", -1, 0, kPosIn, 0, nullptr},
      {"at an excluded start", &OpenFile::excl_range, "BBB00", -1, 0, kPosLater, 0, "BBB00"},
      {"at an excluded end", &OpenFile::excl_range, "DDD99", -1, 0, kPosOut, kFsEof, nullptr},
      {"partial key at an excluded end", &OpenFile::excl_range, "DDD99", 2, 0, kPosIn, 0, nullptr},
      {"stored key", &OpenFile::std_range, "AAA", -1, kAoKeyArea, kPosLater, 0, "BBB00"},
      {"single value, below", &OpenFile::single, "CCC40", -1, kAoEqual, kPosOut, kFsNotFound, nullptr},
      {"single value, equal", &OpenFile::single, "CCC50", -1, kAoEqual, kPosIn, 0, nullptr},
      {"single value, above", &OpenFile::single, "CCC60", -1, 0, kPosOut, kFsEof, nullptr},
      {"prefix, inside", &OpenFile::prefix, "CCC50", -1, 0, kPosIn, 0, nullptr},
      {"prefix, below", &OpenFile::prefix, "BBB00", -1, 0, kPosLater, 0, "CCC"},
      {"prefix, above", &OpenFile::prefix, "DDD00", -1, 0, kPosOut, kFsNotFound, nullptr},
      {"key shorter than the prefix", &OpenFile::prefix, "CC", -1, kAoKeyArea, kPosLater, 0, "CCC"},
      {"partial key shorter than the prefix, above", &OpenFile::prefix, "DD...", 1, 0, kPosOut, kFsNotFound, nullptr},
      {"no prefix for the key", &OpenFile::no_prefix, "ZZZ99", -1, 0, kPosIn, 0, nullptr},
  };
  for (const auto &c : cases) {
    fscb *f = (this->*c.make_rst)();
    a->key_num = 0;
    a->options = c.options;
    a->status = 0;
    a->key = len_str{};
    a->key_end = nullptr;
    // Set again for every case, so that the change to kStrmActive checked below can only come from
    // this call.
    strm->state = kStrmOnRec;
    std::memset(rec, '.', 8);
    if (c.options & kAoKeyArea) {
      a->key = text(c.request);
    } else {
      std::memcpy(rec, c.request, std::strlen(c.request));
      if (c.mark >= 0) a->key_end = rec + c.mark;
    }
    // Keeps the pointer and length of the request; a later starting point must come back through
    // start and leave a->key as it was.
    const len_str asked = a->key;
    len_str start{};
    EXPECT_EQ(verify_pos_req(a, f, &start), c.want) << c.what;
    EXPECT_EQ(a->key.str.get(), asked.str.get()) << c.what << ": the request stays the caller's";
    EXPECT_EQ(a->key.len, asked.len) << c.what;
    if (c.want == kPosOut) {
      EXPECT_EQ(a->status, c.status) << c.what;
      // Only a range sets the stream state when the request lies outside. A match leaves it alone
      // and reports kFsNotFound even without kAoEqual, where a range would report kFsEof.
      if (f->type == kRstRange) {
        EXPECT_EQ(strm->state, kStrmActive) << c.what;
      }
    }
    if (c.want == kPosLater) {
      EXPECT_EQ(std::string(start.str.get(), start.len), c.key) << c.what;
    }
  }
}

}  // namespace fms_key_test
}  // namespace
