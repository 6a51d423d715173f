// The structure check of a data file: the verdicts over pairs of a STRUCT
// snapshot and a current dictionary that differ in one thing each, the old
// and new dictionary copies, and the numbers of area kind 0.
#include "dict/dd_struct.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "dict/mu.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

using namespace dd_testing;
using namespace velt::rs;

namespace {

constexpr u16 kStructLen = 1016;
constexpr u16 kElemLen = sizeof(DELEM);
constexpr u16 kInitLen = 1013;

using init_fn = void (*)(FDB *, KDB *, SDB *, const char *, const char *);

// A data file of the fixture application created from its compiled
// dictionary (its STRUCT file with it), and the changes a case makes to
// the snapshot and to the current dictionary before the check.
class StructCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DD_SUMMARY_FILE");
    unsetenv("VELT_VFY_RESTRUCT");
    ASSERT_NO_FATAL_FAILURE(empty_app("TST", true));
    ASSERT_NO_FATAL_FAILURE(std_domains("TST"));
    ASSERT_NO_FATAL_FAILURE(alltypes("TST"));
    ASSERT_NO_FATAL_FAILURE(big("TST"));
    ASSERT_NO_FATAL_FAILURE(message_files("TST", "00", &msg));
  }
  void TearDown() override { unsetenv("VELT_VFY_RESTRUCT"); }

  // Compiles the file and creates its data file.
  void create(const char *file = "ALLTYPES") {
    const velt::dd_outcome o = velt::dd_compile("TST", "00", file);
    ASSERT_TRUE(o.written) << numbers(o);
    fm_testing::add_sysdir("", "TST", file);
    FDB h = fm_fdb;
    INIT_DB_PATH(&h, "", "TST", "00", file, kPathData);
    path = h.path;
    FDB f = fm_fdb;
    ASSERT_TRUE(mu_bld_native_fdb(&f, &path, 1, nullptr, nullptr)) << f.status;
    ASSERT_TRUE(FM_CREATE(&f, com->base_scope, 0, 0, 0x0F, 0)) << f.status;
  }

  // One record of a design file by its key 0 (the key bytes in rec),
  // changed by fn and rewritten.
  template <class F>
  void change(init_fn init, u8 *rec, u16 room, F fn) {
    velt::cat_file d(init, "TST", "00");
    ASSERT_TRUE(d.open(com->base_scope, kFoNoDict, 0x0F, 0x0F)) << d.status();
    arb *a = d.file();
    a->rec = rec;
    a->max_len = room;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoHold;
    ASSERT_TRUE(fm_read(a)) << a->status;
    const u16 len = a->rec_len;
    fn(rec);
    a->rec = rec;
    a->rec_len = len;
    a->options = 0;
    ASSERT_TRUE(fm_rewrite(a)) << a->status;
  }
  template <class F>
  void elem(const char *name, F fn) {
    u8 *rec = fm_testing::buf(kElemLen);
    SET_BLANK(rec, kElemLen);
    ut_cpy_fill(rec + 5, name, 22);
    change(INIT_DELEM_FDB, rec, kElemLen, [&](u8 *r) { fn(*reinterpret_cast<DELEM *>(r)); });
  }
  template <class F>
  void file(F fn) {
    u8 *rec = fm_testing::buf(kFileRecLen);
    SET_BLANK(rec, kFileRecLen);
    std::memcpy(rec, path.file, 8);
    change(INIT_DFI_FDB, rec, kFileRecLen, fn);
  }
  // A new structure date, as a compile that changed the layout leaves.
  void new_date() {
    file([](u8 *fi) { put_u32le(fi + kFiStructDate + 4, get_u32le(fi + kFiStructDate + 4) + 1); });
  }
  // A byte of the null (kind 2) or initial (1) image in the current
  // INITIAL file.
  void image_byte(u8 kind, u16 at, u8 value) {
    u8 *rec = fm_testing::buf(kInitLen);
    SET_BLANK(rec, kInitLen);
    std::memcpy(rec, path.file, 8);
    rec[8] = kind;
    put_u32le(rec + 9, 1);
    change(INIT_DINIT_FDB, rec, kInitLen, [&](u8 *r) { r[13 + at] = value; });
  }
  // An element of the current dictionary removed, or added as a copy of
  // another with a new name and field identity.
  void elem_op(const char *name, const char *copy_as, bool keep_ident = false) {
    velt::cat_file d(INIT_DELEM_FDB, "TST", "00");
    ASSERT_TRUE(d.open(com->base_scope, kFoNoDict, 0x0F, 0x0F)) << d.status();
    arb *a = d.file();
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(kElemLen));
    SET_BLANK(e, kElemLen);
    ut_cpy_fill(e->elem_name, name, 22);
    a->rec = reinterpret_cast<u8 *>(e);
    a->max_len = kElemLen;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoHold;
    ASSERT_TRUE(fm_read(a)) << a->status;
    if (copy_as == nullptr) {
      a->options = 0;
      ASSERT_TRUE(fm_del(a)) << a->status;
      return;
    }
    if (keep_ident) {
      a->options = 0;
      ASSERT_TRUE(fm_del(a)) << a->status;
    } else {
      fm_release(a);
    }
    ut_cpy_fill(e->elem_name, copy_as, 22);
    if (!keep_ident) {
      e->add_stamp[1] = 777777;
      e->seq_no = 99;
    }
    ASSERT_TRUE(fm_testing::write_rec(a, e, kElemLen)) << a->status;
  }
  void rename(const char *from, const char *to) {
    // The record under its new name keeps its identity and sequence.
    ASSERT_NO_FATAL_FAILURE(elem_op(from, to, true));
  }
  // Record n (from 1) of the STRUCT file, changed by fn.
  template <class F>
  void snapshot(u32 n, F fn) {
    FDB s{};
    INIT_DSTRUCT_FDB(&s);
    s.path = path;
    s.path.kind = kPathStruct;
    ASSERT_TRUE(FM_OPEN(&s, com->base_scope, 0, 0x0F, 0x0F)) << s.status;
    arb *a = s.fi_arb.get();
    u8 *rec = fm_testing::buf(kStructLen);
    a->rec = rec;
    a->rrn = n;
    a->max_len = kStructLen;
    a->options = kAoHold;
    ASSERT_TRUE(fm_read(a)) << a->status;
    fn(rec);
    a->rec = rec;
    a->rec_len = kStructLen;
    a->options = 0;
    ASSERT_TRUE(fm_rewrite(a)) << a->status;
    FM_CLOSE(a, 0);
  }
  // The snapshot's element of a name.
  template <class F>
  void snap_elem(const char *name, F fn) {
    u32 counts[2] = {};
    ASSERT_NO_FATAL_FAILURE(snapshot(1, [&](u8 *r) { std::memcpy(counts, r, 8); }));
    char want[22];
    ut_cpy_fill(want, name, 22);
    for (u32 i = 0; i < counts[1]; ++i) {
      bool mine = false;
      ASSERT_NO_FATAL_FAILURE(snapshot(3 + counts[0] + i, [&](u8 *r) {
        auto *e = reinterpret_cast<DELEM *>(r);
        mine = std::memcmp(e->elem_name, want, 22) == 0;
        if (mine) fn(*e);
      }));
      if (mine) return;
    }
    ADD_FAILURE() << "no snapshot element " << name;
  }

  u32 check() {
    u32 status = 0;
    const u32 r = open_restruct_ctx(&path, &ctx, &status);
    if (r != 0) {
      ADD_FAILURE() << "open " << r << " " << status;
      return r;
    }
    return comp_struct_fi(&path, &ctx, msg.m1, msg.m2);
  }

  messages msg;
  log_path path{};
  restruct_ctx ctx{};
};

struct verdict_case {
  const char *name;
  void (*apply)(StructCheck *t);
  u32 want;
};
void PrintTo(const verdict_case &c, std::ostream *os) { *os << c.name; }

class Verdicts : public StructCheck, public ::testing::WithParamInterface<verdict_case> {
 public:
  // The fixture's helpers for the table's functions.
  using StructCheck::elem;
  using StructCheck::elem_op;
  using StructCheck::file;
  using StructCheck::image_byte;
  using StructCheck::new_date;
  using StructCheck::rename;
  using StructCheck::snap_elem;
  using StructCheck::snapshot;
  // An edit mask for A NAME on both sides, and the change on the current
  // side.
  void masked(void (*change)(DELEM &e)) {
    auto mask = [](DELEM &e) { std::memcpy(e.elem_msk, "XXXXXXXXXX", 10); };
    snap_elem("A NAME", mask);
    elem("A NAME", [&](DELEM &e) {
      mask(e);
      change(e);
    });
    new_date();
  }
};

// Each case: the change, then whether the dates differ.
#define T(...)                            \
  [](StructCheck *s) {                    \
    auto *t = static_cast<Verdicts *>(s); \
    __VA_ARGS__;                          \
  }
const verdict_case kVerdicts[] = {
    {"Unchanged", T((void)t), kUnchanged},
    {"EqualDatesHideChanges", T(t->elem("A NAME", [](DELEM &e) { e.elem_len = 12; })), kUnchanged},
    {"OnlyTheDate", T(t->new_date()), kNoEffect},
    {"Widened", T(t->elem("A NAME", [](DELEM &e) { e.elem_len = 12; }); t->new_date()), kRewrite},
    {"Moved", T(t->elem("A FLAG", [](DELEM &e) { e.elem_off = 200; }); t->new_date()), kRewrite},
    {"KeyNumber", T(t->elem("A NAME", [](DELEM &e) { e.key_no = 5; }); t->new_date()), kRewrite},
    {"Duplicates", T(t->elem("A NAME", [](DELEM &e) { e.dup_opt = ' '; }); t->new_date()), kRewrite},
    {"Occurrences", T(t->elem("A TAGS", [](DELEM &e) { e.occurs = 4; }); t->new_date()), kRewrite},
    {"ElementType", T(t->elem("A NAME", [](DELEM &e) { e.elem_type = ET_ALP_ITEM; }); t->new_date()), kRewrite},
    {"Mask", T(t->elem("A AMOUNT", [](DELEM &e) { e.elem_msk[0] = '8'; }); t->new_date()), kRewrite},
    {"Signed", T(t->elem("A CODE", [](DELEM &e) { e.signed_flag ^= 1; }); t->new_date()), kRewrite},
    {"Decimals", T(t->elem("A AMOUNT", [](DELEM &e) { ++e.lo_digits; }); t->new_date()), kRewrite},
    {"IntegerDigits", T(t->elem("A AMOUNT", [](DELEM &e) { ++e.hi_digits; }); t->new_date()), kRewrite},
    // An alpha field with a blank edit mask: only the wrap byte matters.
    {"BlankMaskAlignment", T(t->elem("A NAME", [](DELEM &e) { e.alignment ^= 1; }); t->new_date()), kNoEffect},
    {"BlankMaskFill", T(t->elem("A NAME", [](DELEM &e) { e.fill_char ^= 1; }); t->new_date()), kNoEffect},
    {"BlankMaskWrap", T(t->elem("A NAME", [](DELEM &e) { e.wrap_flag ^= 1; }); t->new_date()), kRewrite},
    // With an edit mask alignment and fill matter, the wrap byte does not.
    {"MaskAlignment", T(t->masked([](DELEM &e) { e.alignment ^= 1; })), kRewrite},
    {"MaskFill", T(t->masked([](DELEM &e) { e.fill_char ^= 1; })), kRewrite},
    {"MaskWrap", T(t->masked([](DELEM &e) { e.wrap_flag ^= 1; })), kNoEffect},
    // The conversion flag: to '1' always rewrites, from '1' does not.
    {"ConversionOn",
     T(t->snap_elem("A NAME", [](DELEM &e) { e.alp_cnv_flag = '0'; });
       t->elem("A NAME", [](DELEM &e) { e.alp_cnv_flag = '1'; }); t->new_date()),
     kRewrite},
    {"ConversionOff",
     T(t->snap_elem("A NAME", [](DELEM &e) { e.alp_cnv_flag = '1'; });
       t->elem("A NAME", [](DELEM &e) { e.alp_cnv_flag = '0'; }); t->new_date()),
     kNoEffect},
    {"RenamedSameIdentity", T(t->rename("A NOTE", "A REMARK"); t->new_date()), kNoEffect},
    {"NewDomainField", T(t->elem_op("A NOTE", "A EXTRA"); t->new_date()), kRewrite},
    {"NewGroupHeader", T(t->elem_op("A GROUP", "A GROUP2"); t->new_date()), kNoEffect},
    // A rename noted before a change that rewrites does not take it back.
    {"RenameThenWiden",
     T(t->rename("A CODE", "A CODE2"); t->elem("A NOTE", [](DELEM &e) { e.elem_len = 40; }); t->new_date()), kRewrite},
    {"KindChanged", T(t->elem("A NOTE", [](DELEM &e) { e.fld_class = kFcGroup; }); t->new_date()), kRewrite},
    // Two fields without storage and without keys are not compared.
    {"SynonymNowSubstring", T(t->elem("A TAGSYN", [](DELEM &e) { e.fld_class = kFcSubstr; }); t->new_date()),
     kNoEffect},
    {"RecordLength", T(t->file([](u8 *fi) { put_u16le(fi + kFiRecLen, 113); }); t->new_date()), kRewrite},
    {"KeyCount", T(t->file([](u8 *fi) { fi[kFiKeyCnt] = 3; }); t->new_date()), kRewrite},
    {"SegmentsOfAnUnusedSlot", T(t->file([](u8 *fi) { fi[kFiKeySegs + 16] = 1; }); t->new_date()), kRewrite},
    {"FileFlags", T(t->file([](u8 *fi) { fi[20] ^= 1; }); t->new_date()), kRewrite},
    {"RelativeToSequential",
     T(t->snapshot(2, [](u8 *fi) { fi[kFiOrg] = kOrgRelative; }); t->file([](u8 *fi) { fi[kFiOrg] = kOrgSequential; });
       t->new_date()),
     kNoEffect},
    {"SequentialToRelative",
     T(t->snapshot(2, [](u8 *fi) { fi[kFiOrg] = kOrgSequential; }); t->file([](u8 *fi) { fi[kFiOrg] = kOrgRelative; });
       t->new_date()),
     kRewrite},
    {"NullImage", T(t->image_byte(2, 16, 'Q'); t->new_date()), kRewrite},
    {"InitialImage", T(t->image_byte(1, 16, 'Q'); t->new_date()), kNoEffect},
    {"NotCompiled", T(t->file([](u8 *fi) { put_u32le(fi + kFiCmplDate + 4, kStampUnset); })), kNotCompiled},
    {"ElementStampDiffers", T(t->elem("A CODE", [](DELEM &e) { ++e.cmpl_stamp[1]; })), kNotCompiled},
};
#undef T

TEST_P(Verdicts, OfOnePair) {
  ASSERT_NO_FATAL_FAILURE(create());
  GetParam().apply(this);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(check(), GetParam().want);
  // The old dictionary is made once the dictionary is found compiled.
  if (GetParam().want != kNotCompiled) {
    EXPECT_NE(ctx.slot[kOldElem], nullptr);
  } else {
    EXPECT_EQ(ctx.slot[kOldElem], nullptr);
  }
}
INSTANTIATE_TEST_SUITE_P(Pairs, Verdicts, ::testing::ValuesIn(kVerdicts),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(StructCheck, EveryCompiledFileIsRewrittenWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(create());
  setenv("VELT_VFY_RESTRUCT", "", 1);
  EXPECT_EQ(check(), kRewrite);
}

// A snapshot whose counts or records disagree with its own FILE record is
// refused with a message, and no copy is made.
TEST_F(StructCheck, ASnapshotThatDisagreesWithItsFileRecord) {
  struct bad {
    const char *name;
    u32 rec;
    void (*spoil)(u8 *r);
  };
  const bad cases[] = {
      {"init count", 1, [](u8 *r) { put_u32le(r, get_u32le(r) + 2); }},
      {"element count", 1, [](u8 *r) { put_u32le(r + 4, get_u32le(r + 4) + 1); }},
      {"no elements", 1, [](u8 *r) { put_u32le(r + 4, 0); }},
      {"record length", 2, [](u8 *r) { put_u16le(r + kFiRecLen, 1001); }},
      {"image kind", 3, [](u8 *r) { r[8] = 2; }},
      {"element of another file", 6, [](u8 *r) { std::memcpy(r + 56, "OTHER   ", 8); }},
  };
  ASSERT_NO_FATAL_FAILURE(create());
  for (const bad &b : cases) {
    SCOPED_TRACE(b.name);
    std::vector<u8> keep;
    ASSERT_NO_FATAL_FAILURE(snapshot(b.rec, [&](u8 *r) {
      keep.assign(r, r + kStructLen);
      b.spoil(r);
    }));
    size_t seen = read_msg2(msg.m2).size();
    EXPECT_EQ(check(), kBadFile);
    EXPECT_EQ(ctx.slot[kOldElem], nullptr);
    EXPECT_EQ(ctx.slot[kOldFile], nullptr);
    EXPECT_EQ(new_msgs(msg.m2, &seen), "200860 ");
    ASSERT_NO_FATAL_FAILURE(snapshot(b.rec, [&](u8 *r) { std::memcpy(r, keep.data(), kStructLen); }));
  }
}

TEST(InitialSnapshot, RecordLengthsByImage) {
  struct row {
    u32 rec_len;
    std::vector<u16> lengths;
  };
  const row rows[] = {
      {2500, {1013, 1013, 513, 1013, 1013, 513}},
      {2000, {1013, 1013, 1013, 1013}},
      {112, {125, 125}},
      {1000, {1013, 1013}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.rec_len);
    const u32 n = static_cast<u32>(r.lengths.size());
    EXPECT_EQ(2 * init_chunks(r.rec_len), n);
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(init_rec_len(i, n, r.rec_len), r.lengths[i]) << i;
  }
}

// The old copies of a 2500-byte file hold its six INITIAL records at their
// stored lengths, the FILE record with offset 172 cleared, and every
// element with its field identity as stored.
TEST_F(StructCheck, TheOldDictionaryOfABigFile) {
  ASSERT_NO_FATAL_FAILURE(create("BIG"));
  ASSERT_NO_FATAL_FAILURE(new_date());
  ASSERT_EQ(check(), kNoEffect);
  std::vector<u16> lengths;
  arb *in = ctx.slot[kOldInit];
  ASSERT_TRUE(velt::dd::first(in, 0));
  u8 *rec = fm_testing::buf(kInitLen);
  while (velt::dd::next(in, rec, kInitLen)) lengths.push_back(in->rec_len);
  EXPECT_EQ(lengths, (std::vector<u16>{1013, 1013, 513, 1013, 1013, 513}));
  u8 *fi = fm_testing::buf(kFileRecLen);
  SET_BLANK(fi, kFileRecLen);
  std::memcpy(fi, "BIG     ", 8);
  ASSERT_TRUE(velt::dd::rd(ctx.slot[kOldFile], fi, kFileRecLen, 0, kAoEqual));
  EXPECT_EQ(get_u32le(fi + 172), 0u);
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(kElemLen));
  SET_BLANK(e, kElemLen);
  ut_cpy_fill(e->elem_name, "B TEXT", 22);
  ASSERT_TRUE(velt::dd::rd(ctx.slot[kOldElem], e, kElemLen, 0, kAoEqual));
  auto *c = reinterpret_cast<DELEM *>(fm_testing::buf(kElemLen));
  std::memcpy(c, e, kElemLen);
  ASSERT_TRUE(velt::dd::rd(ctx.slot[kCurElem], c, kElemLen, 0, kAoEqual));
  EXPECT_EQ(std::memcmp(e->add_stamp, c->add_stamp, 8), 0);
}

// The new dictionary: the FILE record's second share bytes 0xFF and its
// element numbers of area kind 0, every element of the file numbered so,
// the INITIAL records, and the tokens in both TOKEN copies.
TEST_F(StructCheck, TheNewDictionary) {
  ASSERT_NO_FATAL_FAILURE(create());
  ASSERT_NO_FATAL_FAILURE(new_date());
  ASSERT_EQ(check(), kNoEffect);
  ASSERT_TRUE(bld_new_src_fi(&path, &ctx));
  u8 *fi = fm_testing::buf(kFileRecLen);
  SET_BLANK(fi, kFileRecLen);
  std::memcpy(fi, path.file, 8);
  ASSERT_TRUE(velt::dd::rd(ctx.slot[kNewFile], fi, kFileRecLen, 0, kAoEqual));
  EXPECT_EQ(fi[kFiShr2], 0xFF);
  EXPECT_EQ(fi[kFiShr2 + 1], 0xFF);
  const u32 n1 = get_u32le(fi + kFiElemNo1), n2 = get_u32le(fi + kFiElemNo2);
  EXPECT_EQ(n1, 1u);
  EXPECT_EQ(n2, 2u);
  u32 count = 0;
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(kElemLen));
  ASSERT_TRUE(velt::dd::first(ctx.slot[kNewElem], 0));
  while (velt::dd::next(ctx.slot[kNewElem], e, kElemLen)) {
    ++count;
    EXPECT_EQ(e->elem_no, n1);
  }
  EXPECT_EQ(count, 16u);
  u32 inits = 0;
  u8 *rec = fm_testing::buf(kInitLen);
  ASSERT_TRUE(velt::dd::first(ctx.slot[kNewInit], 0));
  while (velt::dd::next(ctx.slot[kNewInit], rec, kInitLen)) ++inits;
  EXPECT_EQ(inits, 2u);
  for (u32 s : {kNewToken, kOldToken}) {
    u32 tokens = 0;
    ASSERT_TRUE(velt::dd::first(ctx.slot[s], 0));
    while (velt::dd::next(ctx.slot[s], rec, 60)) ++tokens;
    EXPECT_EQ(tokens, 2u) << s;
  }
  close_restruct_copies(&ctx);
  EXPECT_EQ(ctx.slot[kNewElem], nullptr);
}

// Numbers of area kind 0: the first from an empty bitmap is 1, the 401st
// is 401 in a second block.
TEST_F(StructCheck, NumbersOfAreaKindZero) {
  ASSERT_NO_FATAL_FAILURE(create());
  u32 status = 0;
  ASSERT_EQ(open_restruct_ctx(&path, &ctx, &status), 0u);
  u32 n = 0;
  ASSERT_TRUE(bit_search(&ctx, &n));
  EXPECT_EQ(n, 1u);
  for (int i = 2; i <= 401; ++i) ASSERT_TRUE(bit_search(&ctx, &n));
  EXPECT_EQ(n, 401u);
  auto *b = reinterpret_cast<dd_bitmap *>(fm_testing::buf(sizeof(dd_bitmap)));
  b->area_kind = 0;
  b->block = 2;
  ASSERT_TRUE(velt::dd::rd(ctx.slot[kBitmap], b, sizeof *b, 0, kAoEqual));
  EXPECT_EQ(b->bits[0], 1);
  b->block = 1;
  ASSERT_TRUE(velt::dd::rd(ctx.slot[kBitmap], b, sizeof *b, 0, kAoEqual));
  EXPECT_EQ(b->hwm, 401u);
}

}  // namespace
