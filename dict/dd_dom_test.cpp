// Domains and work fields: references to other applications and to 0LA,
// token copies, the invalidation of a domain's users, the domain and
// work-field passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/testing/dd_files.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

using namespace dd_testing;

namespace {

// The tests build small dictionaries record by record, run velt::dd_compile on them, and judge it
// by its message numbers and by the records it leaves. The fixture gives each test an empty
// application TST with the standard domains. A file name passed to dd_compile compiles that file,
// "*" runs the work-field pass and "" the domain pass. Helpers write raw DOMAIN records to set up
// references or an unset compile date, and others read back records as bytes, so the tests depend
// on fixed record offsets.
class Domains : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DD_SUMMARY_FILE");
    ASSERT_NO_FATAL_FAILURE(empty_app("TST"));
    ASSERT_NO_FATAL_FAILURE(std_domains("TST"));
  }
};

// An empty record answers false, so a true answer also proves that the record was found.
bool unset_at(const std::vector<u8> &r, u16 off) {
  return !r.empty() && stamp_unset(reinterpret_cast<const u32 *>(r.data() + off));
}

// A file of one key field and one field of the domain.
void file_of(const char *app, const char *file, const char *dom) {
  // The two names must outlive the add_fields call, which is given pointers into them. File FREF
  // gets the key FREF K at sequence 1 and FREF V at sequence 2, so the field under test is the
  // second element.
  std::string k = std::string(file) + " K";
  std::string v = std::string(file) + " V";
  ASSERT_NO_FATAL_FAILURE(add_records(app, {{file}}));
  ASSERT_NO_FATAL_FAILURE(
      add_fields(app, {{k.c_str(), file, 1, kFcDomain, "N4", 1, 0, 0}, {v.c_str(), file, 2, kFcDomain, dom}}));
}

// Writes the DOMAIN record directly, so even a reference that cannot be resolved gets into the
// file. The application stands in bytes 279 to 281 and the referenced domain in bytes 282 to 303.
void a_reference(const char *app, const char *name, const char *ref_ap, const char *ref) {
  std::vector<u8> r = domain_rec({name, 0, 0});
  r[82] = 0;
  ut_cpy_fill(r.data() + 279, ref_ap, 3);
  ut_cpy_fill(r.data() + 282, ref, 22);
  velt::cat_file d(INIT_DDOM_FDB, app, "00");
  ASSERT_TRUE(d.open(com->base_scope, kFoNoDict, 0x0F, 0x0F));
  u8 *b = fm_testing::buf(kDomainLen);
  std::memcpy(b, r.data(), kDomainLen);
  ASSERT_TRUE(fm_testing::write_rec(d.file(), b, kDomainLen)) << d.file()->status;
}

// The match covers all 22 bytes of the padded domain name, so a longer name with the same
// beginning is not taken. The four bytes of a value are returned with their trailing blanks.
std::vector<std::string> tokens_of(const char *app, const char *dom) {
  std::vector<std::string> out;
  char n[22];
  ut_cpy_fill(n, dom, 22);
  for (const auto &r : all_of(app, "TOKEN"))
    if (r[0] == 0 && std::memcmp(r.data() + 1, n, 22) == 0)
      out.emplace_back(std::string(r.begin() + 28, r.begin() + 32));
  return out;
}

TEST_F(Domains, ReferencesThroughAFileCompile) {
  ASSERT_NO_FATAL_FAILURE(ref_domains("TST"));
  ASSERT_NO_FATAL_FAILURE(add_domains("OTH", {{"OREF", 4, 1, "", "", 4}}));
  ASSERT_NO_FATAL_FAILURE(a_reference("OTH", "OREFREF", "OTH", "ODOM"));
  ASSERT_NO_FATAL_FAILURE(a_reference("TST", "SELF", "TST", "N2"));
  ASSERT_NO_FATAL_FAILURE(a_reference("TST", "NOAPP", "ZZZ", "ODOM"));
  ASSERT_NO_FATAL_FAILURE(a_reference("TST", "NODOM", "OTH", "NOWHERE"));
  // OREFREF is itself a reference, so TWICE would need two steps to reach ODOM; one step is the
  // limit and message 100190 is expected.
  ASSERT_NO_FATAL_FAILURE(a_reference("TST", "TWICE", "OTH", "OREFREF"));
  const struct {
    const char *file;
    const char *dom;
    // The padding numbers are those of the strict table, so VELT_ALLOW_MISALIGNS must not be set.
    // With a key length divisible by 4, an alpha 6 leaves a remainder of 2, and the 2 bytes
    // missing give 100055.
    std::string msgs;
  } rows[] = {
      {"FREF", "REFDOM", "100055 "},  {"FCOL", "REFCOL", "100065 "},          {"FLA", "REFLA", "100055 "},
      {"FSELF", "SELF", "100540 "},   {"FNOAPP", "NOAPP", "100730 "},         {"FNODOM", "NODOM", "100740 "},
      {"FTWICE", "TWICE", "100190 "}, {"FNONE", "NO SUCH DOMAIN", "100230 "},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.file);
    ASSERT_NO_FATAL_FAILURE(file_of("TST", r.file, r.dom));
    velt::dd_outcome o = velt::dd_compile("TST", "00", r.file);
    EXPECT_EQ(numbers(o), r.msgs);
    // The padding messages fail nothing.
    EXPECT_EQ(o.written, r.msgs.empty() || r.msgs == "100055 " || r.msgs == "100065 ");
  }
  // The reference takes the referenced domain's attributes: alpha 6.
  std::vector<DELEM> els = elems_of("TST", "FREF");
  ASSERT_EQ(els.size(), 2u);
  EXPECT_EQ(els[1].elem_type, ET_ALP);
  EXPECT_EQ(els[1].elem_len, 6);
  std::vector<u8> d = domain_of("TST", 0, "REFDOM");
  ASSERT_FALSE(d.empty());
  // Byte 83 is the domain class, the byte cmpl_dom_fld passes to fi_usage_type.
  EXPECT_EQ(d[83], 4);
  // 0LA's domain without an APPL record: binary 2.
  els = elems_of("TST", "FLA");
  ASSERT_EQ(els.size(), 2u);
  EXPECT_EQ(els[1].elem_type, ET_BIN);
  // The token domain's values under the referencing name.
  EXPECT_EQ(tokens_of("TST", "REFCOL"), (std::vector<std::string>{"BLUE", "GREY", "PINK"}));
  // The copy made for REFCOL must leave the tokens of TST's own COLOUR as they were.
  EXPECT_EQ(tokens_of("TST", "COLOUR"), (std::vector<std::string>{"RED ", "GREE"}));
}

TEST_F(Domains, ATokenReferenceFromAnApplicationWithoutTokenFile) {
  ASSERT_NO_FATAL_FAILURE(ref_domains("TST"));
  ASSERT_NO_FATAL_FAILURE(application("TS2", "00"));
  // TOKEN is left out of the list, yet the values expected at the end are read from TS2's TOKEN
  // file.
  for (const char *f : {"ELEMENT", "DOMAIN", "FIELD", "FILE", "RECORD", "BITMAP"})
    ASSERT_NO_FATAL_FAILURE(design_file("TS2", "00", f));
  ASSERT_NO_FATAL_FAILURE(sysdir("TS2", "00", "INITIAL"));
  // TS2 needs an N4 of its own because file_of gives its key field that domain.
  ASSERT_NO_FATAL_FAILURE(add_domains("TS2", {{"N4", 1, 1, "9999999999"}}));
  ASSERT_NO_FATAL_FAILURE(a_reference("TS2", "REFCOL", "OTH", "OCOL"));
  ASSERT_NO_FATAL_FAILURE(file_of("TS2", "FCOL", "REFCOL"));
  velt::dd_outcome o = velt::dd_compile("TS2", "00", "FCOL");
  EXPECT_TRUE(o.written) << numbers(o);
  EXPECT_FALSE(o.fatal);
  EXPECT_EQ(tokens_of("TS2", "REFCOL"), (std::vector<std::string>{"BLUE", "GREY", "PINK"}));
}

// Sets a domain's compile date to -1.
void uncompile(const char *name) {
  velt::cat_file d(INIT_DDOM_FDB, "TST", "00");
  ASSERT_TRUE(d.open(com->base_scope, kFoNoDict, 0x0F, 0x0F));
  u8 *r = fm_testing::buf(kDomainLen);
  SET_BLANK(r, kDomainLen);
  r[0] = 0;
  ut_cpy_fill(r + 1, name, 22);
  // The record is found by its zero first byte and padded name, and is held because reput follows.
  ASSERT_TRUE(velt::dd::rd(d.file(), r, kDomainLen, 0, kAoEqual | kAoHold));
  std::memset(r + 72, 0xFF, 8);
  ASSERT_TRUE(velt::dd::reput(d.file(), r, kDomainLen));
}

TEST_F(Domains, CompilingADomainSendsItsFilesAndWorkFieldsBackToAFullCompile) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  ASSERT_NO_FATAL_FAILURE(varlen("TST"));
  ASSERT_NO_FATAL_FAILURE(work_fields("TST"));
  // LATER is written here but left out of the loop below. Its first compile is what brings NAME10
  // to be compiled again.
  ASSERT_NO_FATAL_FAILURE(file_of("TST", "LATER", "NAME10"));
  for (const char *n : {"ORDERS", "VARLEN", "*"}) ASSERT_TRUE(velt::dd_compile("TST", "00", n).written) << n;
  EXPECT_FALSE(unset_at(file_rec_of("TST", "ORDERS"), kFiCmplDate));
  EXPECT_FALSE(unset_at(field_of("TST", "WNAME"), 84));
  ASSERT_NO_FATAL_FAILURE(uncompile("NAME10"));
  // Compiling LATER compiles the uncompiled NAME10, which must unset the dates of ORDERS, VARLEN
  // and WNAME. WCOUNT must keep its date.
  ASSERT_TRUE(velt::dd_compile("TST", "00", "LATER").written);
  EXPECT_TRUE(unset_at(file_rec_of("TST", "ORDERS"), kFiCmplDate));
  EXPECT_TRUE(unset_at(file_rec_of("TST", "VARLEN"), kFiCmplDate));
  EXPECT_TRUE(unset_at(field_of("TST", "WNAME"), 84));
  EXPECT_FALSE(unset_at(field_of("TST", "WCOUNT"), 84));
  EXPECT_FALSE(unset_at(domain_of("TST", 0, "NAME10"), 72));
  // The work-field pass compiles WNAME again and leaves WCOUNT alone.
  const std::vector<u8> wcount = field_of("TST", "WCOUNT");
  velt::dd_outcome o = velt::dd_compile("TST", "00", "*");
  EXPECT_TRUE(o.written) << numbers(o);
  EXPECT_EQ(field_of("TST", "WCOUNT"), wcount);
  EXPECT_FALSE(unset_at(field_of("TST", "WNAME"), 84));
}

TEST_F(Domains, WorkFieldsKeepTheirElementNumbers) {
  ASSERT_NO_FATAL_FAILURE(work_fields("TST"));
  ASSERT_TRUE(velt::dd_compile("TST", "00", "*").written);
  // The blank after the name stops WNAME from matching a longer name such as WNAME2; the name must
  // therefore be shorter than its field. A missing element gives a default DELEM, whose number the
  // deletion check below compares with.
  auto elem = [](const char *name) {
    for (const auto &r : all_of("TST", "ELEMENT")) {
      const auto *e = reinterpret_cast<const DELEM *>(r.data());
      if (std::string(e->elem_name, std::strlen(name)) == name && e->elem_name[std::strlen(name)] == ' ') return *e;
    }
    return DELEM{};
  };
  const DELEM w1 = elem("WCOUNT");
  const DELEM w2 = elem("WNAME");
  // The division keeps the millions: 2000001 gives 2, so work-field numbers must lie between
  // 2000000 and 2999999.
  EXPECT_EQ(w1.elem_no / 1000000, 2u);
  EXPECT_NE(w1.elem_no, w2.elem_no);
  // The first four bytes of the FIELD record and the ELEMENT record must carry the same number,
  // and both must carry the same stamp.
  EXPECT_EQ(velt::get_u32le(field_of("TST", "WCOUNT").data()), w1.elem_no);
  EXPECT_EQ(std::memcmp(w1.cmpl_stamp, field_of("TST", "WCOUNT").data() + 84, 8), 0);
  // A second pass finds them up to date.
  const auto before = all_of("TST", "ELEMENT");
  velt::dd_outcome o = velt::dd_compile("TST", "00", "*");
  EXPECT_TRUE(o.written);
  EXPECT_EQ(all_of("TST", "ELEMENT"), before);
  // A work field whose element has gone is compiled again, with a number
  // of its own; the other stays as it was.
  {
    velt::cat_file d(INIT_DELEM_FDB, "TST", "00");
    ASSERT_TRUE(d.open(com->base_scope, kFoNoDict, 0x0F, 0x0F));
    // The copy of w1 serves as the search key; the read must hold the record for the delete that
    // follows.
    DELEM e = w1;
    ASSERT_TRUE(velt::dd::rd(d.file(), &e, sizeof e, 0, kAoEqual | kAoHold));
    ASSERT_TRUE(velt::dd::del(d.file()));
  }
  ASSERT_EQ(elem("WCOUNT").elem_no, DELEM{}.elem_no);
  o = velt::dd_compile("TST", "00", "*");
  EXPECT_TRUE(o.written) << numbers(o);
  const DELEM again = elem("WCOUNT");
  // The new number is not compared with the deleted one, so either reuse or a fresh number passes.
  // It must stay in the range and differ from that of WNAME.
  EXPECT_EQ(again.elem_no / 1000000, 2u);
  EXPECT_NE(again.elem_no, w2.elem_no);
  EXPECT_EQ(velt::get_u32le(field_of("TST", "WCOUNT").data()), again.elem_no);
  EXPECT_EQ(std::memcmp(elem("WNAME").cmpl_stamp, w2.cmpl_stamp, 8), 0);
}

TEST_F(Domains, TheDomainPassRefreshesReferencesAndCompilesUnusedDomains) {
  ASSERT_NO_FATAL_FAILURE(ref_domains("TST"));
  ASSERT_NO_FATAL_FAILURE(a_reference("TST", "SELF", "TST", "N2"));
  ASSERT_NO_FATAL_FAILURE(a_reference("TST", "NOAPP", "ZZZ", "ODOM"));
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  velt::dd_outcome o = velt::dd_compile("TST", "00", "");
  // SELF against its reference (application and name), NOAPP against
  // itself; both left as they are.
  EXPECT_EQ(numbers(o), "100730 100540 ");
  ASSERT_GE(o.msgs.size(), 2u);
  // The object of the message is the three-character application followed directly by the domain
  // name, hence TST and N2 without a gap.
  EXPECT_EQ(std::string(o.msgs[1].obj, 5), "TSTN2");
  // A refreshed reference holds its base's attributes, still uncompiled.
  std::vector<u8> d = domain_of("TST", 0, "REFDOM");
  // Bytes 80 and 81 hold the length, 6 as in the alpha 6 that the file compile takes from the same
  // reference.
  EXPECT_EQ(velt::get_u16le(d.data() + 80), 6);
  EXPECT_TRUE(unset_at(d, 72));
  // Domains no field uses are compiled; those ORDERS uses wait for it.
  EXPECT_FALSE(unset_at(domain_of("TST", 0, "PACKED"), 72));
  EXPECT_TRUE(unset_at(domain_of("TST", 0, "N2"), 72));
  // A second pass rewrites no unchanged reference.
  const auto doms = all_of("TST", "DOMAIN");
  velt::dd_compile("TST", "00", "");
  const auto again = all_of("TST", "DOMAIN");
  ASSERT_EQ(again.size(), doms.size());
  for (size_t i = 0; i < doms.size(); ++i)
    for (size_t j = 0; j < doms[i].size(); ++j)
      EXPECT_TRUE(doms[i][j] == again[i][j]) << std::string(doms[i].begin() + 1, doms[i].begin() + 23) << " at " << j;
}

}  // namespace
