// The layout compile of files through dd_compile: offsets, field numbers,
// keys, groups, the record images and the findings, on the stored records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"

using namespace dd_testing;

namespace {

// empty_app and std_domains set up TST anew for each test, so none meets the records of another.
// The tests add field definitions, run dd_compile on one file and read the stored records back;
// the findings are compared as one string of numbers, in order.
class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DD_SUMMARY_FILE");
    unsetenv("VELT_ALLOW_MISALIGNS");
    // A fatal failure inside a helper only leaves that helper. The macro ends SetUp as well, so no
    // test compiles on half-made records.
    ASSERT_NO_FATAL_FAILURE(empty_app("TST"));
    ASSERT_NO_FATAL_FAILURE(std_domains("TST"));
  }
  void TearDown() override {
    // The test of the failed compile ends with DD_SUMMARY_FILE still set, so it is taken away
    // here, also when an assertion has cut a test short.
    unsetenv("DD_SUMMARY_FILE");
    unsetenv("VELT_ALLOW_MISALIGNS");
  }
};

// The compare runs over all 22 bytes of elem_name, so the name is first filled up to that length.
// The result points into els and lasts only while that vector is unchanged.
const DELEM *find(const std::vector<DELEM> &els, const char *name) {
  char n[22];
  ut_cpy_fill(n, name, 22);
  for (const DELEM &e : els)
    if (std::memcmp(e.elem_name, n, 22) == 0) return &e;
  return nullptr;
}

TEST_F(Layout, EveryStorageTypeWithOccurrencesGroupsAndKeys) {
  ASSERT_NO_FATAL_FAILURE(alltypes("TST"));
  // The domains start uncompiled: the file's one call compiles them, every
  // FIELD rewrite on the way succeeding (no message).
  const std::vector<u8> before = domain_of("TST", 0, "N4");
  ASSERT_EQ(before.size(), kDomainLen);
  // The loop below tests a stamp at byte 72. The 0xFF there shows that N4 is not compiled yet,
  // without which a stamp found later would prove nothing.
  EXPECT_EQ(before[72], 0xFF);
  velt::dd_outcome o = velt::dd_compile("TST", "00", "ALLTYPES");
  EXPECT_EQ(numbers(o), "");
  ASSERT_TRUE(o.written);
  for (const char *d : {"N4", "WHEN8", "PACKED", "NAME10", "CODE3", "FLAG", "NNEG", "COLOUR", "A44", "DAY4"}) {
    const std::vector<u8> after = domain_of("TST", 0, d);
    ASSERT_EQ(after.size(), kDomainLen) << d;
    EXPECT_FALSE(stamp_unset(reinterpret_cast<const u32 *>(after.data() + 72))) << d;
  }
  std::vector<u8> f = file_rec_of("TST", "ALLTYPES");
  ASSERT_EQ(f.size(), kFileRecLen);
  EXPECT_EQ(velt::get_u16le(f.data() + kFiRecLen), 112);
  ASSERT_EQ(f[kFiKeyCnt], 4);
  // The entries follow the order of the fields, not the key numbers: entry 1 with 10 bytes is A
  // NAME, whose key_no below is 2, and entry 2 with 24 bytes is A GROUP, whose key_no is 1. The
  // group has 6 segments: A GNUM fills 36 to 44 with two occurrences of 4 bytes, and A GWHEN fills
  // 44 to 60 with two of 8 bytes, each counting as two, so 2 + 4.
  const u8 segs[] = {1, 1, 6, 1};
  const u16 lens[] = {4, 10, 24, 2};
  const u32 seqs[] = {1, 4, 9, 12};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f[kFiKeySegs + i], segs[i]);
    EXPECT_EQ(velt::get_u16le(f.data() + kFiKeyLen + 2 * i), lens[i]);
    EXPECT_EQ(velt::get_u32le(f.data() + kFiKeySeq + 4 * i), seqs[i]);
  }
  // Plain fields (usage 0): not every field is of usage 1.
  EXPECT_EQ(f[kFiUsageFlag], '0');
  EXPECT_FALSE(stamp_unset(reinterpret_cast<const u32 *>(f.data() + kFiCmplDate)));
  EXPECT_FALSE(stamp_unset(reinterpret_cast<const u32 *>(f.data() + kFiStructDate)));
  const u32 ano = velt::get_u32le(f.data() + kFiElemNo1);
  EXPECT_EQ(ano / 1000000, 2u) << ano;  // share bytes (1, 1)
  std::vector<DELEM> els = elems_of("TST", "ALLTYPES");
  ASSERT_EQ(els.size(), 16u);
  // Field numbers count occurrences and date parts. A WHEN holds a date and a time and takes 2 and
  // 3, so A AMOUNT is 4; A TAGS occurs three times from 26 to 35 and takes 6 to 8, so A FLAG is 9.
  // A synonym or substring shows the number of its base, as A NAMESUB does with 5. A key_no of
  // 0xFF means that the element is no key.
  const struct {
    const char *name;
    u16 off, len, fld_no;
    cnv_type type;
    u8 key_no;
  } want[] = {
      {"A CODE", 0, 4, 1, ET_BIN, 0},
      {"A WHEN", 4, 8, 2, ET_DATE_BIN, 0xFF},
      {"A AMOUNT", 12, 4, 4, ET_PD, 0xFF},
      {"A NAME", 16, 10, 5, ET_ALP, 2},
      {"A TAGS", 26, 3, 6, ET_ALP, 0xFF},
      {"A TAGSYN", 26, 3, 6, ET_ALP, 0xFF},
      {"A NAMESUB", 17, 3, 5, ET_ALP, 0xFF},
      {"A FLAG", 35, 1, 9, ET_LOG, 0xFF},
      {"A GROUP", 36, 24, 6, ET_ALP, 1},
      {"A GNUM", 36, 4, 10, ET_BIN, 0xFF},
      {"A GWHEN", 44, 8, 12, ET_DATE_BIN, 0xFF},
      {"A NEG", 60, 2, 16, ET_BIN, 3},
      {"A COLOUR", 62, 1, 17, ET_BIN, 0xFF},
      {"A PAD", 63, 1, 18, ET_LOG, 0xFF},
      {"A NOTE", 64, 44, 19, ET_ALP, 0xFF},
      {"A DAY", 108, 4, 20, ET_DATE_BIN, 0xFF},
  };
  for (const auto &w : want) {
    SCOPED_TRACE(w.name);
    const DELEM *e = find(els, w.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->elem_off, w.off);
    EXPECT_EQ(e->elem_len, w.len);
    EXPECT_EQ(e->fld_no, w.fld_no);
    EXPECT_EQ(e->elem_type, w.type);
    EXPECT_EQ(e->key_no, w.key_no);
    EXPECT_EQ(e->elem_no, ano);
    EXPECT_EQ(std::memcmp(e->cmpl_stamp, f.data() + kFiCmplDate, 8), 0);
    // The FIELD record carries the key number the compile gave.
    EXPECT_EQ(field_of("TST", w.name)[kFldKeyNo], w.key_no);
  }
  // The images: the null value -1 of A NEG; blanks for the texts; the
  // tags three times.
  std::vector<init_chunk> in = inits_of("TST", "ALLTYPES");
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].kind, kImgInitial);
  EXPECT_EQ(in[1].kind, kImgNull);
  ASSERT_EQ(in[1].bytes.size(), 112u);
  EXPECT_EQ(in[1].bytes[60], 0xFF);
  EXPECT_EQ(in[1].bytes[61], 0xFF);
  // Bytes 16 to 35 are the 10 bytes of A NAME and the three A TAGS of 3 bytes each, 19 in all.
  EXPECT_EQ(std::string(in[1].bytes.begin() + 16, in[1].bytes.begin() + 35), std::string(19, ' '));
}

// A file of the fields given, the names made unique by the row's number.
struct row {
  const char *what;
  std::vector<field_def> fields;
  // Each number is followed by a blank, so an empty string means no finding at all.
  std::string msgs;
  bool written;
  u8 org = kOrgKeyed;
  bool misaligns = false;
};

std::string tag(int i, const char *name) { return std::to_string(i) + " " + name; }

TEST_F(Layout, Findings) {
  // A key_type of 0xFF makes no key, 0 the primary key and 1 a further key. A key_no of 0xFF
  // leaves the number to the compile.
  auto f = [](const char *name, const char *dom, u8 key_type = 0xFF, u8 key_no = 0xFF, u16 occurs = 1) {
    return field_def{
        .name = name, .cls = kFcDomain, .base = dom, .occurs = occurs, .key_type = key_type, .key_no = key_no};
  };
  auto k0 = [&](const char *name, const char *dom) { return f(name, dom, 0, 0); };
  auto sub = [](const char *name, const char *base, u16 start, u16 len) {
    return field_def{.name = name, .cls = kFcSubstr, .base = base, .start = start, .len = len};
  };
  auto syn = [](const char *name, const char *base, u16 occurs = 1) {
    return field_def{.name = name, .cls = kFcSynonym, .base = base, .occurs = occurs};
  };
  auto grp = [](const char *name, const char *last, u8 key_type = 0xFF) {
    return field_def{.name = name, .cls = kFcGroup, .base = last, .key_type = key_type};
  };
  static const char *const kKeys[] = {"K1",  "K2",  "K3",  "K4",  "K5",  "K6",  "K7",  "K8", "K9",
                                      "K10", "K11", "K12", "K13", "K14", "K15", "K16", "K17"};
  std::vector<field_def> keys18 = {k0("K0", "N1")};
  for (const char *k : kKeys) keys18.push_back(f(k, "N1", 1));
  // N4 behind N1 stands at 1 and needs 3 bytes to reach 4; WHEN8 passes at 4, but at 6 it needs 2.
  // In a base of 10 bytes a substring of 3 from position 8 ends at 10 and fits, one of 4 ends at
  // 11. At 2498 bytes each, 27 occurrences behind an N2 make 67448, above 65535, and 14 put the
  // next field at 34974, above 32767. Findings such as 100065 come with a written layout, so a
  // message alone does not mean refusal.
  const row rows[] = {
      {"1 then 4 needs 3 bytes", {k0("A", "N1"), f("B", "N4")}, "100065 100065 ", true},
      {"allowed misaligns", {k0("A", "N1"), f("B", "N4")}, "100060 100060 ", true, kOrgKeyed, true},
      {"4 at 3 needs 1", {k0("A", "CODE3"), f("B", "N4"), f("C", "N1")}, "100045 ", true},
      {"8 at 4 is aligned", {k0("A", "N4"), f("B", "WHEN8")}, "", true},
      {"8 at 6 needs 2", {k0("A", "N4"), f("B", "N2"), f("C", "WHEN8"), f("D", "N2")}, "100055 ", true},
      {"same key number twice", {k0("A", "N2"), f("B", "N2", 1, 3), f("C", "N2", 1, 3)}, "100240 100055 ", false},
      {"no primary key", {f("A", "N2"), f("B", "N2", 1)}, "100670 ", false},
      {"eighteen keys", keys18, "100800 100055 ", false},
      {"a key of 256 bytes", {k0("A", "N4"), f("B", "A256", 1)}, "100660 ", false},
      {"substring past its base", {k0("A", "N2"), f("B", "NAME10"), sub("C", "B", 8, 4)}, "100580 ", false},
      {"substring at its base's end", {k0("A", "N2"), f("B", "NAME10"), sub("C", "B", 8, 3)}, "", true},
      {"substring of occurrences",
       {k0("A", "N2"), f("B", "CODE3", 0xFF, 0xFF, 2), sub("C", "B", 1, 1)},
       "100590 ",
       false},
      {"synonym of a later field", {k0("A", "N2"), syn("B", "C"), f("C", "N2")}, "100180 ", false},
      {"synonym of a substring",
       {k0("A", "N2"), f("B", "NAME10"), sub("C", "B", 1, 2), syn("D", "C")},
       "100600 ",
       false},
      {"synonym with more occurrences", {k0("A", "N2"), f("B", "N2"), syn("C", "B", 2)}, "100610 ", false},
      {"synonym of no field", {k0("A", "N2"), syn("B", "NOWHERE")}, "100710 100055 ", false},
      {"group whose last field is missing", {k0("A", "N2"), grp("G", "NOWHERE"), f("B", "N2")}, "100290 ", false},
      {"group ending at a group header",
       {k0("A", "N2"), grp("G", "H"), grp("H", "B"), f("B", "N2")},
       "100370 100630 ",
       false},
      {"groups that overlap",
       {k0("A", "N2"), grp("G", "C"), f("B", "N2"), grp("H", "D"), f("C", "N2"), f("D", "N2")},
       "100280 100630 ",
       false},
      {"groups ending together",
       {k0("A", "N2"), grp("G", "C"), f("B", "N2"), grp("H", "C"), f("C", "N2")},
       "100055 ",
       true},
      {"group open after the last field", {k0("A", "N2"), grp("G", "A"), f("B", "N2")}, "100630 ", false},
      {"group key of 300 bytes",
       {k0("A", "N2"), grp("G", "C", 1), f("B", "A150"), f("C", "A150")},
       "100270 100630 ",
       false},
      {"synonym into its group",
       {k0("A", "N2"), grp("G", "C"), f("B", "N2"), syn("S", "B"), f("C", "N2")},
       "100210 100055 ",
       false},
      {"substring inside a group",
       {k0("A", "N2"), grp("G", "C"), f("B", "NAME10"), sub("S", "B", 1, 2), f("C", "N2")},
       "100570 100055 ",
       false},
      {"a field of no known kind", {k0("A", "N2"), field_def{.name = "B", .cls = 9}}, "102660 100055 ", false},
      {"a record past 65535 bytes", {k0("A", "N2"), f("B", "TEXT2498", 0xFF, 0xFF, 27)}, "100870 ", false},
      {"a field past offset 32767",
       {k0("A", "N2"), f("B", "TEXT2498", 0xFF, 0xFF, 14), f("C", "N2")},
       "100690 100055 ",
       false},
      {"a key number above 16", {k0("A", "N2"), f("B", "N2", 1, 20)}, "", true},
      {"sequential without keys", {f("A", "N2"), f("B", "N2")}, "", true, 1},
  };
  int i = 0;
  for (const row &r : rows) {
    ++i;
    SCOPED_TRACE(r.what);
    const std::string file = "F" + std::to_string(i);
    std::vector<field_def> fields = r.fields;
    std::vector<std::string> names;
    // d.name and d.base point into these strings. The loop adds at most two per field, so the
    // vector stays within the reserve; a reallocation would move the strings and leave the
    // pointers of earlier fields dangling.
    names.reserve(fields.size() * 2);
    u32 seq = 0;
    for (field_def &d : fields) {
      names.push_back(tag(i, d.name));
      d.name = names.back().c_str();
      // A domain keeps its name, as the rows share the standard domains. The base of the other
      // kinds is a field of the same file and needs the row's number too.
      if (d.cls != kFcDomain) {
        names.push_back(tag(i, d.base));
        d.base = names.back().c_str();
      }
      d.file = file.c_str();
      d.seq = ++seq;
    }
    ASSERT_NO_FATAL_FAILURE(add_records("TST", {{.name = file.c_str(), .org = r.org}}));
    ASSERT_NO_FATAL_FAILURE(add_fields("TST", fields));
    if (r.misaligns) setenv("VELT_ALLOW_MISALIGNS", "1", 1);
    velt::dd_outcome o = velt::dd_compile("TST", "00", file.c_str());
    unsetenv("VELT_ALLOW_MISALIGNS");
    EXPECT_EQ(numbers(o), r.msgs);
    EXPECT_EQ(o.written, r.written);
    EXPECT_FALSE(o.fatal);
    // Each row has a file name of its own, so nothing from an earlier row can turn up here. A
    // refused compile must leave neither a FILE record nor a single element.
    EXPECT_EQ(file_rec_of("TST", file.c_str()).empty(), !r.written);
    EXPECT_EQ(elems_of("TST", file.c_str()).empty(), !r.written);
  }
}

TEST_F(Layout, KeysPresetAboveTheCountAreNumberedAgainInNameOrder) {
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"RENUM"}}));
  // With three keys the numbers run from 0 to 2, so the 5 of R B is out of range. Putting it right
  // changes R Z as well, which had a valid 1: by name R B comes first and gets 1, and R Z gets 2,
  // although R Z has the lower sequence.
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {
                                                {"R K", "RENUM", 1, kFcDomain, "N2", 1, 0, 0},
                                                {"R Z", "RENUM", 2, kFcDomain, "N2", 1, 1, 1},
                                                {"R B", "RENUM", 3, kFcDomain, "N2", 1, 1, 5},
                                            }));
  velt::dd_outcome o = velt::dd_compile("TST", "00", "RENUM");
  ASSERT_TRUE(o.written) << numbers(o);
  EXPECT_EQ(field_of("TST", "R B")[kFldKeyNo], 1);
  EXPECT_EQ(field_of("TST", "R Z")[kFldKeyNo], 2);
  EXPECT_EQ(file_rec_of("TST", "RENUM")[kFiKeyCnt], 3);
}

TEST_F(Layout, AFailedCompileLeavesTheStoredRecordsByteForByte) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  // A good compile comes first, so that there are stored records which the failing one could
  // damage.
  ASSERT_TRUE(velt::dd_compile("TST", "00", "ORDERS").written);
  const auto before = std::vector{all_of("TST", "ELEMENT"), all_of("TST", "FILE"), all_of("TST", "INITIAL")};
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {{"ORDER BAD", "ORDERS", 3, kFcSynonym, "NO SUCH FIELD"}}));
  setenv("DD_SUMMARY_FILE", "1", 1);
  velt::dd_outcome o = velt::dd_compile("TST", "00", "ORDERS");
  EXPECT_EQ(numbers(o), "100710 ");
  EXPECT_FALSE(o.written);
  EXPECT_EQ(before, (std::vector{all_of("TST", "ELEMENT"), all_of("TST", "FILE"), all_of("TST", "INITIAL")}));
}

}  // namespace
