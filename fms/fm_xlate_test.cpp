// Tests of field translation: the case pseudo-languages, the bounds of the
// XLATE areas, language maps built from a structure file and applied to
// the records read (FmXlateMap holds on disk too: its class-1 driver comes
// from bind_disk alone), and the translation process with its log.
#include "fms/fm_xlate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/com.h"
#include "core/testing/test_files.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "types/date.h"

namespace {
namespace fm_xlate_test {

using fm_testing::buf;
using fm_testing::write_rec;

// Runs one text through fm_xlate_fld in a block of exactly its size, without a terminator, and
// returns all its bytes. The function shares its name with the namespace, but xlate:: still finds
// the namespace, as functions are ignored before a double colon.
std::string xlate(const char *derived, std::string text, const char *base = "ENG") {
  char *t = static_cast<char *>(velt::fm_zalloc(static_cast<u32>(text.size())));
  std::memcpy(t, text.data(), text.size());
  EXPECT_EQ(fm_xlate_fld(base, derived, t, static_cast<u32>(text.size()), "TST", "00", "NAME", "BTOD", 3), 1);
  std::string out(t, text.size());
  mm_free(t);
  return out;
}

class FmXlate : public ::testing::Test {
 protected:
  void SetUp() override {
    fm_testing::bind_disk();
    ASSERT_EQ(fm_testing::fresh_init(), 1);
  }
};

TEST_F(FmXlate, CasePseudoLanguagesWithoutTheProcess) {
  // The literals are split after \xE9 and \xC9 because a hex escape would take a following f or F
  // as one more digit. \xF7 stays as it is under "SWP", since it is a sign and not a letter. "FRA"
  // comes back unchanged because the result area is preset with the source.
  struct {
    const char *derived;
    const char *base;
    const char *text;
    const char *want;
  } cases[] = {
      {"UPC", "ENG",
       "abc D\xE9"
       "f 12!",
       "ABC D\xC9"
       "F 12!"},
      {"LWC", "ENG",
       "ABC D\xC9"
       "f 12!",
       "abc d\xE9"
       "f 12!"},
      {"SWP", "ENG",
       "aBc D\xE9"
       "F 1\xF7",
       "AbC d\xC9"
       "f 1\xF7"},
      {"UPC", "UPC", "abc", "abc"},  // equal languages
      {"UPC", "   ", "abc", "abc"},  // a blank base
      {"   ", "ENG", "abc", "abc"},  // a blank derived language
      {"FRA", "ENG", "abc", "abc"},  // no process to translate
  };
  for (auto &c : cases) EXPECT_EQ(xlate(c.derived, c.text, c.base), c.want) << c.derived << "/" << c.base;
}

TEST_F(FmXlate, ATextLongerThanTheAreaIsTranslatedOnlyAsFarAsItGoes) {
  // 2048 bytes fit the area and are changed; the remaining 952 must survive untouched.
  const std::string got = xlate("UPC", std::string(3000, 'a'));
  EXPECT_EQ(got, std::string(2048, 'A') + std::string(952, 'a'));
}

// ---- Language maps ----

// An ELEMENT record of a structure file.
u8 *element(const char *name, u8 kind, u16 offset, u16 len, u8 type, char xl, u16 occurs = 1, u16 token = 0) {
  u8 *r = buf(kStructRecLen);
  // Fields not set below hold blanks. The token width and the occurrence count are thus always
  // written, since two blanks would read as 0x2020 and not as 0 or 1.
  SET_BLANK(r, kStructRecLen);
  ut_cpy_fill(r + 5, name, 22);
  r[27] = kind;
  velt::put_u16le(r + 50, offset);
  velt::put_u16le(r + 52, len);
  velt::put_u16le(r + 54, occurs);
  r[302] = type;
  ut_cpy_fill(r + 396, "0807-06-05", 60);
  velt::put_u16le(r + 578, token);
  r[587] = 8;
  r[588] = 2;
  r[591] = static_cast<u8>(xl);
  return r;
}

// Gives the data file a structure file whose elements each exercise one rule of the map. The
// structure file is complete and closed before the data file is made, and it is read only when a
// test calls fm_set_lang.
class FmXlateMap : public FmXlate {
 protected:
  void SetUp() override {
    FmXlate::SetUp();
    data = fm_testing::disk_fdb("CUST", 50, 1, 4);
    SET_BLANK(data->path.db, 3);
    FDB sf;
    velt::fm_struct_fdb(data, &sf);
    ASSERT_TRUE(FM_CREATE(&sf, com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoStructFile, 0x0F, 0x0F)) << sf.status;
    arb *s = sf.fi_arb.get();
    u8 *counts = buf(kStructRecLen);
    // One INITIAL record, which puts the first element at record 4. The 8 equals the number of
    // elements below; building the map does not use it.
    velt::put_u32le(counts, 1);
    velt::put_u32le(counts + 4, 8);
    const u8 *recs[] = {
        counts,
        buf(kStructRecLen),                      // the FILE record
        buf(kStructRecLen),                      // one INITIAL record
        element("CODE", 1, 0, 4, 1, '0'),        // not translatable
        element("NAME", 1, 4, 10, 1, '1'),       // translated
        element("TAGS", 1, 14, 3, 1, '1', 3),    // three occurrences
        element("GROUP", 3, 0, 0, 0, '1'),       // a kind that makes no entry
        element("DAY", 1, 23, 8, 6, '0'),        // a date
        element("AMT", 1, 31, 8, 8, '0'),        // packed
        element("TOK", 1, 39, 4, 1, '1', 1, 4),  // a token element
        element("FAR", 1, 45, 10, 1, '1'),       // ends beyond the record
    };
    for (const u8 *r : recs) ASSERT_TRUE(write_rec(s, r, kStructRecLen));
    ASSERT_TRUE(FM_CLOSE(s, 0));
    a = fm_testing::make(data);
    ASSERT_NE(a, nullptr);
  }

  // The length of the text becomes the length of the record, so a short text gives a record that
  // ends inside a later field.
  void put(const std::string &text) {
    u8 *r = buf(50);
    std::memcpy(r, text.data(), text.size());
    ASSERT_TRUE(write_rec(a, r, static_cast<u16>(text.size())));
  }

  // Reads by an equal match on key 0 and returns just rec_len bytes, so a changed record length
  // shows in the comparison. A failed read gives "#" and the status, which cannot be taken for a
  // record here.
  std::string read(const char *key) {
    u8 *r = buf(50);
    std::memcpy(r, key, 4);
    a->rec = r;
    a->max_len = 50;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    if (!fm_read(a)) return "#" + std::to_string(a->status);
    return std::string(reinterpret_cast<const char *>(a->rec.get()), a->rec_len);
  }

  // Null until fm_set_lang has built a map for the physical file.
  lang_map *map() { return static_cast<lang_map *>(velt::fm_cur_strm(a)->lfb->pfb->lang_map.get()); }

  FDB *data = nullptr;
  arb *a = nullptr;
};

TEST_F(FmXlateMap, EntriesFollowTheStructureWithOccurrencesAndBounds) {
  ASSERT_EQ(fm_set_lang(a, "ENG", "UPC"), 1);
  lang_map *m = map();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->translate, 1);
  std::string got;
  for (u16 i = 0; i < m->cnt; ++i) {
    const lang_ent *e = m->ents[i];
    EXPECT_EQ(e->ordinal, i);
    // One word per entry: four characters of the name, the offset, the occurrence, then T if
    // translated and C if it has a conversion block.
    got += std::string(e->name, 4) + "@" + std::to_string(e->offset) + "#" + std::to_string(e->occurrence) +
           (e->translate ? "T" : "") + (e->cnv != nullptr ? "C" : "") + " ";
  }
  // GROUP is missing and takes no ordinal, so DAY is entry 5 and AMT entry 6. TOK has no T because
  // of its token width, and FAR has none because 45 + 10 goes beyond the 50-byte record.
  EXPECT_EQ(got, "CODE@0#0 NAME@4#0T TAGS@14#0T TAGS@17#1T TAGS@20#2T DAY @23#0C AMT @31#0C TOK @39#0 FAR @45#0 ");
  // The occurrences share their field's conversion block; the packed block
  // holds the length and the decimal places.
  const u8 *packed = static_cast<const u8 *>(m->ents[6]->cnv);
  EXPECT_EQ(packed[4], 8);
  EXPECT_EQ(packed[5], 2);
  EXPECT_EQ(static_cast<const date_blk *>(m->ents[5]->cnv)->type, 6);
}

TEST_F(FmXlateMap, RecordsAreTranslatedAsTheyAreRead) {
  // Only NAME (4 to 13) and the three TAGS (14 to 22) change to capitals. "tok " at 39 is a token
  // element and keeps its case.
  put("C001john smithabcdefghiDDDDDDDDAAAAAAAAtok ");
  // Eight bytes, ending inside NAME: its text is "jo" and two blanks. The result "JO" ends the
  // record at 6, and the TAGS behind it, empty before and after, do not lengthen it again.
  put("C002jo  ");
  ASSERT_EQ(fm_set_lang(a, "ENG", "UPC"), 1);
  EXPECT_EQ(read("C001"), "C001JOHN SMITHABCDEFGHIDDDDDDDDAAAAAAAAtok ");
  // A read next translates as a read does.
  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a)) << a->status;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->rec.get()), a->rec_len), "C002JO");
  // A record that ends inside a translated field ends after its text.
  EXPECT_EQ(read("C002"), "C002JO");
  // Equal languages leave the record as stored.
  ASSERT_EQ(fm_set_lang(a, "ENG", "ENG"), 1);
  // The map is still attached to the file, but equal codes bypass it. The small letters also show
  // that the earlier translated reads left the stored record alone.
  EXPECT_EQ(read("C001"), "C001john smithabcdefghiDDDDDDDDAAAAAAAAtok ");
}

TEST_F(FmXlateMap, EqualOrBlankLanguagesBuildNoMap) {
  for (const char *derived : {"ENG", "   "}) {
    ASSERT_EQ(fm_set_lang(a, "ENG", derived), 1);
    // The codes are checked before the structure file is opened, so no map appears although one
    // could be built.
    EXPECT_EQ(map(), nullptr) << derived;
  }
}

// ---- The translation process ----

std::string g_calls;
u8 *g_area = nullptr;

using velt_test::read_file;

TEST_F(FmXlate, TheProcessTranslatesAndItsCallsAreLogged) {
  char log[] = "/tmp/velt_xlate_XXXXXX";
  const int fd = mkstemp(log);
  ASSERT_GE(fd, 0);
  close(fd);
  // Has to be set before the first translation, since the log is opened during the load that this
  // triggers.
  setenv("VELT_XLATE_LOG", log, 1);
  g_area = buf(xlate::kSize);
  // The load only tests this result for null, so any address will do to make the program count as
  // found.
  velt::pl_get_point = [](void *, u32) -> void * { return g_area; };
  velt::pi_find_rec_point = [](void *, const char *app, const char *file) -> u8 * {
    return std::memcmp(app, "0LA", 3) == 0 && std::memcmp(file, "XLATE   ", 8) == 0 ? g_area : nullptr;
  };
  velt::ii_proc_exec_point = [](void *pcb, void *, u16 point) -> u32 {
    const std::string func(reinterpret_cast<const char *>(g_area), 4);
    g_calls += func + std::to_string(point) + std::string(static_cast<const PCB *>(pcb)->inv.name, 15) + " ";
    // Answers "bonjour" to each call but INIT, whatever the languages are. Its seven bytes fill
    // the field of the seven-byte texts used here exactly.
    if (func != "INIT") std::memcpy(g_area + xlate::kResult, "bonjour", 7);
    return 0;
  };
  EXPECT_EQ(xlate("FRA", "hello  "), "bonjour");
  // The process runs here too and leaves "bonjour", but the case code then rebuilds the field from
  // the source, trailing blanks included.
  EXPECT_EQ(xlate("UPC", "hello  "), "HELLO  ");
  // INIT appears once, from the load during the first text; then comes one BTOD for each text, all
  // at event point 1.
  EXPECT_EQ(g_calls, "INIT1TRANSLATE FIELD BTOD1TRANSLATE FIELD BTOD1TRANSLATE FIELD ");
  const std::string text = read_file(log);
  // The field length counts all seven bytes, the text length only "hello" without its two blanks.
  EXPECT_NE(text.find("BTOD - record    - fld_len = 7, txt_len = 5\n"), std::string::npos) << text;
  // The file name is blank, as fm_xlate_fld is given none, and the field name is padded to 22
  // characters.
  EXPECT_NE(text.find("  TST/00/        /NAME                  \n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Base = ENG, Derived = FRA\n  Source = hello\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Result = bonjour\n  status = 0\n"), std::string::npos) << text;
  unsetenv("VELT_XLATE_LOG");
  std::remove(log);
  // The hooks are global; left set, they would let a later test find a process whose area belongs
  // to this one.
  velt::pl_get_point = nullptr;
  velt::pi_find_rec_point = nullptr;
  velt::ii_proc_exec_point = nullptr;
}

}  // namespace fm_xlate_test
}  // namespace
