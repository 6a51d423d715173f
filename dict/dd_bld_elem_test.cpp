// The elements of fields: domain fields, group headers, substrings and
// synonyms, and the special roles of a file's fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/testing/dd_testing.h"

namespace {

// Checks how elements are made from raw records. field_rec and domain lay out a FIELD and a domain
// record, bld_elem merges the two into a dd_elem, and cpy_elem then lays a substring, synonym,
// group header or group end over the base field's element. A last test drives fi_usage_type, which
// stores a field's sequence number in the role slots of a FILE record. The tests compare the
// element or record and the message numbers new_msgs() returns since its previous call.
constexpr u16 kFldLen = 604;

// The fields of a FIELD record the tests set; the rest is as the design
// application leaves a new field.
struct field {
  // Has no default, so an initializer must give it: field_rec copies from this pointer.
  const char *name;
  u8 cls = kFcDomain;
  u16 pos = 0;  // the offset; a substring's start position
  // Stays 0 for a domain field, whose element length comes from the domain (12 in the table
  // below).
  u16 len = 0;
  u16 occurs = 1;
  const char *label = "";
  const char *lkp_fi = "";
  const char *init = "";
  u8 lo_op = kRngNone;
  const char *lo = "";
};

// Starts from blanks so that texts not set here read as empty. Binary parts must then be set one
// by one, because a u16 left blank would read as 0x2020, that is 8224.
std::vector<u8> field_rec(const field &f) {
  std::vector<u8> r(kFldLen, ' ');
  auto *d = reinterpret_cast<DELEM *>(r.data());
  d->elem_no = 0;
  d->wrk_flag = '0';
  ut_cpy_fill(d->elem_name, f.name, 22);
  d->fld_class = f.cls;
  // A domain field names its domain here, matching the record that domain() builds; the other
  // classes name their base field.
  ut_cpy_fill(d->base_name, f.cls == kFcDomain ? "DOM" : "BASE", 22);
  d->elem_off = f.pos;
  d->elem_len = f.len;
  d->occurs = f.occurs;
  d->seq_no = 7;
  stamp_now(d->add_stamp);
  stamp_now(d->chg_stamp);
  stamp_clear(d->cmpl_stamp);
  d->fld_opt1 = d->fld_opt2 = 0;
  ut_cpy_fill(d->label, f.label, 30);
  d->shr_opt1 = d->shr_opt2 = d->shr_opt3 = 0;
  d->usage_type = 0;
  // 0xFF in key_type marks a field outside any key; elem_kept in dd_cmpl.cpp tests for the same
  // value.
  d->key_type = d->key_no = 0xFF;
  d->lo_rng_op = f.lo_op;
  d->hi_rng_op = kRngNone;
  ut_cpy_fill(d->lo_rng_val, f.lo, 30);
  ut_cpy_fill(d->lkp_fi, f.lkp_fi, 8);
  ut_cpy_fill(r.data() + 423, f.init, 60);
  // The option bytes get distinct values so that a mix-up shows: 525 is expected in fld_opt4, 529
  // in fld_opt3 and 531 in fld_opt5.
  r[525] = 4;
  r[529] = 3;
  r[530] = 0;
  r[531] = 5;
  return r;
}

// An alpha domain of 12 characters with the texts given.
struct domain_texts {
  const char *label = "";
  const char *head1 = "";
  const char *lkp_fi = "";
  const char *init = "";
  const char *null = "";
};
// Patches the kit's record by byte offset. The last parts adjoin: TST at 366, the lookup file at
// 369 to 376, DLKP at 377 to 398 and the initial value from 399, so a wrong width would overwrite
// its neighbour.
std::vector<u8> domain(const domain_texts &t) {
  std::vector<u8> r = dd_testing::domain_rec({"DOM", 4, 1, "", t.null, 12});
  ut_cpy_fill(r.data() + 23, t.label, 30);
  ut_cpy_fill(r.data() + 207, t.head1, 30);
  ut_cpy_fill(r.data() + 366, "TST", 3);
  ut_cpy_fill(r.data() + 369, t.lkp_fi, 8);
  ut_cpy_fill(r.data() + 377, "DLKP", 22);
  ut_cpy_fill(r.data() + 399, t.init, 60);
  ut_cpy_fill(r.data() + 146, "DISPLAY", 60);
  return r;
}

std::string str(const char *p, size_t n) { return std::string(p, n); }
// Record texts are blank-filled to a fixed width without a terminator, so an expected text is
// widened the same way. A text longer than n would be cut.
std::string padded(const char *s, size_t n) {
  std::string t(s);
  t.resize(n, ' ');
  return t;
}

using Elements = dd_testing::compile_test;

TEST_F(Elements, FieldAndDomainRowsGiveTheirElementBlocks) {
  // The element expected: label, heading lines, lookup file, initial and
  // null values, occurrences and offset (the base field's is 20).
  struct want {
    // The defaults describe a field with no texts at all: its name stands in for the label, and
    // the second heading is that label with the join character appended.
    const char *label = "F", *head1 = "", *head2 = "F_", *lkp_fi = "", *init = "", *null = "";
    u16 occurs = 1, off = 0;
  };
  // Fills the label's whole width, so the join character has to take the place of the last letter
  // in the second heading.
  const char *l30 = "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL";
  // A substring's offset is the base's plus its start less one: start 5 gives 20 + 5 - 1 = 24, and
  // start 0 counts as 1 and gives 20. A synonym ignores its own 99s and takes the base's place and
  // length. A group header keeps its own offset 8 and loses the base's null text. Occurrences of 0
  // come out as 1.
  const struct {
    const char *name;
    field fld;
    domain_texts dom;
    want w;
  } rows[] = {
      {"no occurrences", {.name = "F", .occurs = 0}, {}, {}},
      {"labels blank everywhere", {.name = "F"}, {}, {}},
      {"the domain's label",
       {.name = "F"},
       {.label = "DOMAIN LABEL"},
       {.label = "DOMAIN LABEL", .head2 = "DOMAIN LABEL_"}},
      {"a label of 30", {.name = "F", .label = l30}, {}, {.label = l30, .head2 = "LLLLLLLLLLLLLLLLLLLLLLLLLLLLL_"}},
      {"the domain's headings",
       {.name = "F", .label = "MINE"},
       {.head1 = "DOM HEAD"},
       {.label = "MINE", .head1 = "DOM HEAD", .head2 = ""}},
      {"the domain's lookup", {.name = "F"}, {.lkp_fi = "DOMFILE"}, {.lkp_fi = "DOMFILE"}},
      {"one lookup part of its own", {.name = "F", .lkp_fi = "MYFILE"}, {.lkp_fi = "DOMFILE"}, {.lkp_fi = "MYFILE"}},
      {"the domain's values", {.name = "F"}, {.init = "DINIT", .null = "DNULL"}, {.init = "DINIT", .null = "DNULL"}},
      {"its own initial value",
       {.name = "F", .init = "MINE"},
       {.init = "DINIT", .null = "DNULL"},
       {.init = "MINE", .null = "DNULL"}},
      {"substring at 1",
       {.name = "S", .cls = kFcSubstr, .pos = 1, .len = 3},
       {},
       {.label = "S", .head2 = "S", .null = "DNULL", .off = 20}},
      {"substring at 5",
       {.name = "S", .cls = kFcSubstr, .pos = 5, .len = 3, .occurs = 0},
       {},
       {.label = "S", .head2 = "S", .null = "DNULL", .off = 24}},
      {"substring at 0",
       {.name = "S", .cls = kFcSubstr, .pos = 0, .len = 3},
       {},
       {.label = "S", .head2 = "S", .null = "DNULL", .off = 20}},
      {"synonym",
       {.name = "Y", .cls = kFcSynonym, .pos = 99, .len = 99, .occurs = 9},
       {},
       {.label = "Y", .head2 = "Y", .null = "DNULL", .off = 20}},
      {"group header",
       {.name = "G", .cls = kFcGroup, .pos = 8, .len = 9, .occurs = 0},
       {},
       {.label = "G", .head2 = "G", .off = 8}},
  };
  // The expected headings are spelled with an underscore, so they hold only while this is the join
  // character.
  ASSERT_EQ(com->join_char, '_');
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<u8> fld = field_rec(r.fld);
    dd_elem e;
    if (r.fld.cls == kFcDomain) {
      const std::vector<u8> dom = domain(r.dom);
      ASSERT_TRUE(bld_elem(&b, dom.data(), fld.data(), &e));
      EXPECT_EQ(e.elem.elem_type, ET_ALP);
      EXPECT_EQ(e.elem.elem_len, 12);
      EXPECT_EQ(str(e.elem.elem_dspl_msk, kMaskLen), padded("DISPLAY", kMaskLen));
      EXPECT_EQ(e.elem.fld_opt3, 3);
      EXPECT_EQ(e.elem.fld_opt4, 4);
      EXPECT_EQ(e.elem.fld_opt5, 5);
    } else {
      // The base field's element, placed at offset 20 by the caller.
      const std::vector<u8> dom = domain({.null = "DNULL"});
      // The base is called BASE and has a blank label, so a name or label left over from it would
      // differ from the S, Y or G expected.
      const std::vector<u8> base = field_rec({.name = "BASE"});
      ASSERT_TRUE(bld_elem(&b, dom.data(), base.data(), &e));
      // bld_elem does not place the element; the caller does. A part count of 1 lets the group
      // header row show that cpy_elem resets it.
      e.elem.elem_off = 20;
      e.part_cnt = 1;
      ASSERT_TRUE(cpy_elem(fld.data(), &e));
      // A substring brings its own length, a synonym inherits the 12 of the domain, and a group
      // header has none.
      EXPECT_EQ(e.elem.elem_len, r.fld.cls == kFcSubstr ? r.fld.len : r.fld.cls == kFcSynonym ? 12 : 0);
      if (r.fld.cls == kFcGroup) {
        EXPECT_EQ(e.elem.elem_type, ET_ALP);
        EXPECT_EQ(e.elem.signed_flag, '0');
        EXPECT_EQ(e.elem.elem_len, 0);
        EXPECT_EQ(e.part_cnt, 0);
        EXPECT_EQ(e.elem.dom_rng_op1, kRngNone);
      }
      EXPECT_EQ(str(e.elem.elem_name, 22), padded(r.fld.name, 22));
      EXPECT_EQ(e.elem.fld_class, r.fld.cls);
    }
    EXPECT_EQ(str(e.elem.label, 30), padded(r.w.label, 30));
    EXPECT_EQ(str(e.elem.head1, 30), padded(r.w.head1, 30));
    EXPECT_EQ(str(e.elem.head2, 30), padded(r.w.head2, 30));
    EXPECT_EQ(str(e.elem.lkp_fi, 8), padded(r.w.lkp_fi, 8));
    EXPECT_EQ(str(e.elem.init_val, 60), padded(r.w.init, 60));
    EXPECT_EQ(str(e.elem.null_text, 33), padded(r.w.null, 33));
    EXPECT_EQ(e.elem.occurs, r.w.occurs);
    EXPECT_EQ(e.elem.elem_off, r.w.off);
  }
  // Read once after the loop, so a message from any row fails here, outside the row's trace.
  EXPECT_EQ(new_msgs(), "");
}

// A group end is built without a base element, and the position, length, occurrences and label
// given in its record must all be dropped.
TEST_F(Elements, AGroupEndKeepsNothing) {
  std::vector<u8> fld = field_rec({.name = "END", .cls = kFcGroupEnd, .pos = 9, .len = 9, .occurs = 4, .label = "L"});
  dd_elem e;
  // Fills the element with a byte that none of the expected values contains, so a member that
  // cpy_elem leaves untouched shows up.
  std::memset(&e, 0x5A, sizeof e);
  ASSERT_TRUE(cpy_elem(fld.data(), &e));
  EXPECT_EQ(str(e.elem.elem_name, 22), padded("END", 22));
  EXPECT_EQ(e.elem.elem_no, 0u);
  EXPECT_EQ(e.elem.elem_type, 0);
  EXPECT_EQ(e.elem.occurs, 1);
  EXPECT_EQ(e.elem.elem_off + e.elem.elem_len, 0);
  EXPECT_EQ(e.elem.key_type, 0xFF);
  // field_rec stores 0xFF in both key members; here the key number becomes 0 while the key type
  // stays 0xFF.
  EXPECT_EQ(e.elem.key_no, 0);
  EXPECT_EQ(str(e.elem.label, 30), std::string(30, ' '));
  EXPECT_EQ(str(e.elem.elem_msk, kMaskLen), std::string(kMaskLen, ' '));
  EXPECT_EQ(e.elem.signed_flag, '0');
  EXPECT_EQ(e.part_cnt, 0);
}

TEST_F(Elements, ABadMaskAndABadRangeRunEveryStepAndReportBoth) {
  // More digits than a binary number holds, and a low range that is not a
  // number.
  std::vector<u8> dom = dd_testing::domain_rec({"DOM", 1, 1, "9999999999999999"});
  ut_cpy_fill(dom.data() + 146, "DISPLAY", 60);
  const std::vector<u8> fld = field_rec({.name = "F", .lo_op = kRngAtLeast, .lo = "X"});
  dd_elem e;
  EXPECT_FALSE(bld_elem(&b, dom.data(), fld.data(), &e));
  // Two numbers from one call show that the first failure does not end the build.
  EXPECT_EQ(new_msgs(), "102150 100490 ");
  // The display mask and the option byte are still copied although the call returns false.
  EXPECT_EQ(str(e.elem.elem_dspl_msk, kMaskLen), padded("DISPLAY", kMaskLen));
  EXPECT_EQ(e.elem.fld_opt5, 5);
}

// The steps share one FILE record, so each outcome depends on the roles taken before it. LOGIC4 is
// refused because LOGIC2 holds the logical slot, although their usages differ. NUM4, the sixth
// step, writes 6 at both 148 and 152, and NUM3 is then refused.
TEST_F(Elements, ASecondFieldOfOneRoleIsReported) {
  static const struct {
    const char *name;
    u8 cls, usage;
    bool ok;
    u16 slot;  // 0: the record stays as it was
    const char *msgs;
  } steps[] = {
      {"ALPHA1", 4, 2, true, 164, ""},     {"ALPHA2", 4, 2, false, 0, "100640 "}, {"DATE4", 2, 4, true, 0, ""},
      {"LOGIC2", 3, 2, true, 140, ""},     {"LOGIC4", 3, 4, false, 0, "100390 "}, {"NUM4", 1, 4, true, 148, ""},
      {"NUM3", 1, 3, false, 0, "100450 "},
  };
  // A zero slot means that no field has the role yet.
  std::vector<u8> fi(kFileRecLen, 0);
  u32 seq = 0;
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    dd_elem e{};
    ut_cpy_fill(e.elem.elem_name, s.name, 22);
    e.elem.usage_type = s.usage;
    // Counts refused steps too, so the number stored tells which step wrote the slot.
    e.elem.seq_no = ++seq;
    // A refused field, or a role without a slot such as DATE4, must leave the whole record as it
    // was.
    const std::vector<u8> before = fi;
    EXPECT_EQ(fi_usage_type(&b, fi.data(), &e, s.cls), s.ok);
    EXPECT_EQ(new_msgs(), s.msgs);
    if (s.slot == 0) {
      EXPECT_EQ(fi, before);
    } else {
      EXPECT_EQ(velt::get_u32le(fi.data() + s.slot), seq);
    }
  }
  EXPECT_EQ(velt::get_u32le(fi.data() + 152), 6u);  // the numeric usage 4 took both slots
  const auto m = dd_testing::read_msg2(f.msg.m2);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0].obj, padded("ALPHA2", 22));
  EXPECT_EQ(m[0].kind, kDdField);
}

}  // namespace
