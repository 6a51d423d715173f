// The dictionary text: the design records it gives, and the faults of bad
// sources with their line and column.
#include <gtest/gtest.h>

#include <string>

#include "core/ut.h"
#include "data/reader/src.h"
#include "data/reader/testing/src_testing.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"

namespace {

using velt::src::dictionary;
using velt::src::fault;

// Cuts n bytes out of a record from byte off, without checking the record's size, so off + n must
// lie within it. Callers pass the expected text's own length: a match proves how the field begins,
// not that blanks follow it.
std::string at(const std::vector<u8> &r, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char *>(r.data() + off), n);
}

// One source with each kind of line is read once and its records are then checked list by list.
// The ASSERT on each list's size comes before that list is indexed, so a short list ends the test
// instead of being read past its end.
TEST(DictionaryText, GivesDomainsRecordsFieldsAndTokensInOrder) {
  // The order of the lines matters, as the reader checks names while it goes: a domain comes
  // before the fields that use it, a base field before its synonym or substring, and tokens after
  // their token domain with no other object between.
  const std::string text =
      "# a comment\n"
      "domain CODE3 alpha 3\n"
      "domain N4 numeric 9999999999 null 0\n"
      "domain \"MY COLOUR\" token **XXXX\n"
      "token 1 RED\n"
      "token 2 \"DARK\\x20GREEN\"\n"
      "\n"
      "file ORDERS disk keyed variable share 1 3\n"
      "field \"ORDER NO\" N4 key primary\n"
      "filler 2\n"
      "field TAGS CODE3 occurs 3 key alternate 2 duplicates descending\n"
      "synonym TAGSYN TAGS occurs 2\n"
      "substring TAGSUB TAGS 2 1\n"
      "work COUNT N4 share 2 3\n";
  dictionary d;
  fault f;
  ASSERT_TRUE(velt::src::read_dictionary("a.dict", text, &d, &f)) << f.text();
  // The filler's domain is made when the filler line is read, after the three written ones, so it
  // stands last, at index 3.
  ASSERT_EQ(d.domains.size(), 4u);  // the filler's domain added
  EXPECT_EQ(at(d.domains[2], 1, 9), "MY COLOUR");
  EXPECT_EQ(d.domains[2][85], 2);
  EXPECT_EQ(at(d.domains[3], 1, 6), "FILLER");
  ASSERT_EQ(d.tokens.size(), 2u);
  // The source holds the escape \x20 between quotes, and it arrives as one blank: DARK GREEN is 10
  // bytes. The text starts at byte 28, right after the four-byte token number at 24.
  EXPECT_EQ(at(d.tokens[1], 28, 10), "DARK GREEN");
  EXPECT_EQ(velt::get_u32le(d.tokens[1].data() + 24), 2u);
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.records[0][kFiClass], kClassDisk);
  EXPECT_EQ(d.records[0][kFiOrg], kOrgKeyed);
  EXPECT_EQ(d.records[0][kFiVarLen], '1');
  // From share 1 3 the reader takes r = 1 and c = 3. Without a third number the share byte s takes
  // r's value, so it is 1 here too.
  EXPECT_EQ(d.records[0][kFiShr + 2], 1);
  EXPECT_EQ(d.records[0][kFiShr + 1], 3);
  ASSERT_EQ(d.fields.size(), 6u);
  // The expected fields in source order. A filler is a field of the one-byte domain FILLER, so
  // filler 2 becomes occurs 2, and its name ends in its sequence number, 2. Key type 0 is primary,
  // 2 comes from "alternate 2", and 0xFF means no key option was given. A blank dup means neither
  // duplicates nor unique was written. The work field COUNT is not numbered in the file, so its
  // seq is 0.
  static const struct {
    const char *name;
    u8 kind;
    u32 seq;
    u16 occurs;
    u8 key_type;
    char dir, dup;
  } kFields[] = {
      {"ORDER NO", kFcDomain, 1, 1, 0, '+', ' '},  {"ORDERS FILLER 2", kFcDomain, 2, 2, 0xFF, '+', ' '},
      {"TAGS", kFcDomain, 3, 3, 2, '-', '1'},      {"TAGSYN", kFcSynonym, 4, 2, 0xFF, '+', ' '},
      {"TAGSUB", kFcSubstr, 5, 1, 0xFF, '+', ' '}, {"COUNT", kFcDomain, 0, 1, 0xFF, '+', ' '},
  };
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const auto *e = reinterpret_cast<const DELEM *>(d.fields[i].data());
    const auto &c = kFields[i];
    // The name lies in a fixed 22 bytes, so it is cut to its used length before the compare.
    EXPECT_EQ(std::string(e->elem_name, ut_buflen(e->elem_name, 22)), c.name);
    EXPECT_EQ(e->fld_class, c.kind) << c.name;
    EXPECT_EQ(e->seq_no, c.seq) << c.name;
    EXPECT_EQ(e->occurs, c.occurs) << c.name;
    EXPECT_EQ(e->key_type, c.key_type) << c.name;
    EXPECT_EQ(e->key_dir, c.dir) << c.name;
    EXPECT_EQ(e->dup_opt, c.dup) << c.name;
  }
  // For "TAGS 2 1" the offset holds the start just as written, 2, and not yet a place in the
  // record.
  const auto *sub = reinterpret_cast<const DELEM *>(d.fields[4].data());
  EXPECT_EQ(sub->elem_off, 2);
  EXPECT_EQ(sub->elem_len, 1);
  // The share numbers 2 and 3 differ, so r and c stored the wrong way round would show.
  const auto *work = reinterpret_cast<const DELEM *>(d.fields[5].data());
  EXPECT_EQ(work->wrk_flag, '1');
  EXPECT_EQ(work->shr_opt3, 2);
  EXPECT_EQ(work->shr_opt2, 3);
  EXPECT_TRUE(d.work);
  EXPECT_EQ(d.objects.at("TAGS").line, 11u);
}

// A file kept at a share category carries the mark and the category's two
// bytes; any other file neither.
TEST(DictionaryText, AKeptFileCarriesItsCategory) {
  dictionary d;
  fault f;
  // The key fields have different names because the reader keeps one set of field names for the
  // whole source, not one for each file.
  ASSERT_TRUE(velt::src::read_dictionary("a.dict",
                                         "domain A alpha 3\n"
                                         "file SPEC memory keyed kept 2 3\nfield K A key primary unique\n"
                                         "file PLAIN memory keyed share 2 2\nfield P A key primary unique\n",
                                         &d, &f))
      << f.text();
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_EQ(d.records[0][kFiOption], '1');
  EXPECT_EQ(d.records[0][kFiShr2], 2);
  EXPECT_EQ(d.records[0][kFiShr2 + 1], 3);
  // PLAIN's share 2 2 must not reach the kept bytes, which stay 0.
  EXPECT_EQ(d.records[1][kFiOption], '0');
  EXPECT_EQ(d.records[1][kFiShr2], 0);
  EXPECT_EQ(d.records[1][kFiShr2 + 1], 0);
}

// A file's description (what a scan's list of files shows) lies at byte
// 23 of its RECORD record, blank-padded; a file without one keeps blanks.
TEST(DictionaryText, AFileCarriesItsDescription) {
  dictionary d;
  fault f;
  ASSERT_TRUE(velt::src::read_dictionary("a.dict",
                                         "domain A alpha 3\n"
                                         "file F disk keyed description \"Our cities\"\nfield K A key primary unique\n"
                                         "file G disk keyed\nfield L A key primary unique\n",
                                         &d, &f))
      << f.text();
  ASSERT_EQ(d.records.size(), 2u);
  // All 30 bytes are compared, so the padding is checked too: 10 of text and 20 blanks. The reader
  // refuses a description longer than 30.
  EXPECT_EQ(std::string(d.records[0].begin() + kFiDesc, d.records[0].begin() + kFiDesc + 30),
            "Our cities" + std::string(20, ' '));
  EXPECT_EQ(std::string(d.records[1].begin() + kFiDesc, d.records[1].begin() + kFiDesc + 30), std::string(30, ' '));
}

// A field marked path gives option code "1", which offers its key as an
// access path; an unmarked field keeps the blank code its domain fills.
TEST(DictionaryText, APathFieldCarriesOptionCodeOne) {
  dictionary d;
  fault f;
  ASSERT_TRUE(velt::src::read_dictionary("a.dict",
                                         "domain A alpha 3\n"
                                         "file F disk keyed\nfield K A key primary unique\n"
                                         "field N A key alternate duplicates path\n",
                                         &d, &f))
      << f.text();
  ASSERT_EQ(d.fields.size(), 2u);
  EXPECT_EQ(d.fields[0][offsetof(DELEM, opt_code)], ' ');
  EXPECT_EQ(d.fields[1][offsetof(DELEM, opt_code)], '1');
}

// A field marked scan gives field option 2 the value 1: a scan of its file
// shows it; any other field 0.
TEST(DictionaryText, AScanFieldCarriesOptionTwo) {
  dictionary d;
  fault f;
  ASSERT_TRUE(velt::src::read_dictionary(
      "a.dict", "domain A alpha 3\nfile F disk keyed\nfield K A key primary unique\nfield N A scan\n", &d, &f))
      << f.text();
  ASSERT_EQ(d.fields.size(), 2u);
  EXPECT_EQ(d.fields[0][offsetof(DELEM, fld_opt2)], 0);
  // N has no key, as scan does not need one. The value is the number 1, unlike the character '1'
  // that path gives.
  EXPECT_EQ(d.fields[1][offsetof(DELEM, fld_opt2)], 1);
}

TEST(DictionaryText, BadSourcesNameLineAndColumn) {
  // Each case is a source, the line and column of its fault, and a part of the reason. A word that
  // is missing is reported at the last word present: "domain A alpha" gives column 10, where alpha
  // starts. In "key sideways" the word key itself is refused, at column 11, because neither
  // primary nor alternate follows it. Work X clashes with field X, as both share one set of names.
  static const src_testing::bad kCases[] = {
      {"domain A alpha 3\ndomain A alpha 4\n", 2, 8, "given twice"},
      {"domain A beta\n", 1, 10, "unknown domain kind"},
      {"domain A alpha 0\n", 1, 16, "number from 1"},
      {"domain A alpha x3\n", 1, 16, "number from 1"},
      {"domain A alpha 3 more\n", 1, 18, "unexpected \"more\""},
      {"file F memory keyed kept 0 2\n", 1, 26, "number from 1 to 3"},
      {"file F memory keyed kept 2\n", 1, 26, "missing kept class c"},
      {"file F memory keyed description\n", 1, 21, "missing description"},
      {"file F memory keyed description ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE\n", 1, 33, "1 to 30 characters"},
      {"domain ABCDEFGHIJKLMNOPQRSTUVW alpha 3\n", 1, 8, "1 to 22 characters"},
      {"domain A alpha\n", 1, 10, "missing length"},
      {"token 1 RED\n", 1, 1, "outside a token domain"},
      {"domain T token\ntoken 1 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE\n", 2, 9, "1 to 30 characters"},
      {"field A B\n", 1, 1, "before any file"},
      {"file LONGNAME1 disk keyed\n", 1, 6, "1 to 8 characters"},
      {"file F tape keyed\n", 1, 8, "area, disk or memory"},
      {"file F disk heap\n", 1, 13, "relative, sequential or keyed"},
      {"file F disk keyed\nfield X NOPE\n", 2, 9, "unknown domain NOPE"},
      {"domain A alpha 3\nfile F disk keyed\nsynonym S T\n", 3, 11, "unknown base field T"},
      {"domain A alpha 3\nfile F disk keyed\nfield X A key sideways\n", 3, 11, "unexpected \"key\""},
      {"domain A alpha 3\nfile F disk keyed\nfield X A\nwork X A\n", 4, 6, "given twice"},
      {"domain A alpha 3\nwork W A share 4 0\n", 2, 16, "number from 0 to 3"},
      {"domain \"A alpha 3\n", 1, 8, "not closed"},
      {"domain A\\q alpha 3\n", 1, 9, "backslash"},
      {"domain A\xe9 alpha 3\n", 1, 9, "outside printable ASCII"},
      {"domain A alpha 3 \n", 1, 17, "blank at the end"},
      {"frobnicate\n", 1, 1, "unknown line"},
  };
  src_testing::expect_faults(kCases, [](const char *text, velt::src::fault *f) {
    dictionary d;
    const bool ok = velt::src::read_dictionary("x.dict", text, &d, f);
    // The file name is set before the first line is read, so it must be there whatever the fault.
    EXPECT_EQ(f->file, "x.dict");
    return ok;
  });
}

}  // namespace
