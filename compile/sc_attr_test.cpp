// Tests of the attribute statements: the property instructions of the
// single statements, and the record statements over the fields of a file.
#include "compile/sc_attr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/testing/sc_items.h"
#include "compile/testing/sc_suite.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_items.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "types/cnv.h"

namespace {

using namespace sc_testing;

class Attr : public compiled {
 protected:
  void SetUp() override {
    compiled::SetUp();
    ASSERT_NO_FATAL_FAILURE(dd_testing::attr_files());
  }
  // The bytes of the instruction.
  std::vector<u8> bytes(const inst &i) const {
    const u8 *page = MADDR(h->m->sub[kEmInst].get(), i.at.page);
    return std::vector<u8>(page + i.at.off, page + i.at.off + i.size);
  }
  // The attribute names of the property instructions, "|" after each.
  std::string names() const {
    std::string out;
    for (const inst &i : code)
      for (const field &f : i.fields)
        if (f.name == "name") out += f.text + "|";
    return out;
  }
};

TEST_F(Attr, SingleStatements) {
  static const struct {
    stmt s;
    const char *code;  // up to END
    const char *errors;
  } cases[] = {
      // The target into register 1, the primary key into register 2.
      {getattr_stmt("TST", "A10", "TST", "ATTRFILE", "COLOUR"),
       "IRA_1 ira=1; IRA_2 ira=2; GETPROP ap=\"TST\" file=\"ATTRFILE\" name=\"COLOUR        \" keylen=6 ilen=10 "
       "ctype=1",
       ""},
      // No primary key: no register 2, length 0.
      {getattr_stmt("TST", "B4S", "TST", "AF", "NUM"),
       "IRA_1 ira=1; GETPROP ap=\"TST\" file=\"AF      \" name=\"NUM           \" keylen=0 ilen=4 ctype=5", ""},
      {getattr_stmt("", "TEXT", "TST", "ATTRFILE", "COLOUR"), "", "102360"},
      // A literal is a source.
      {putattr_stmt(kVPutAttr, "TST", "ATTRFILE", "COLOUR", "", "RED"),
       "CNST_1 cnst=1; IRA_2 ira=1; PUTPROP ap=\"TST\" file=\"ATTRFILE\" name=\"COLOUR        \" keylen=6 ilen=3 "
       "ctype=1",
       ""},
      {delattr_stmt("TST", "ATTRFILE", "COLOUR"),
       "IRA_2 ira=1; DELPROP ap=\"TST\" file=\"ATTRFILE\" name=\"COLOUR        \" keylen=6", ""},
      // The blank name of MOVEATTR moves every attribute.
      {putattr_stmt(kVMoveAttr, "TST", "ATTRFILE", "", "TST", "A6"),
       "IRA_1 ira=1; IRA_2 ira=2; MOVEPROP ap=\"TST\" file=\"ATTRFILE\" name=\"              \" keylen=6", ""},
      // An application not installed aborts at run time.
      {getattr_stmt("TST", "A10", "XXX", "ATTRFILE", "COLOUR"), "IRA_1 ira=1; ABORT msg=102260", ""},
      {getattr_stmt("ZZZ", "A10", "TST", "ATTRFILE", "COLOUR"), "ABORT msg=101910", ""},
      {delattr_stmt("TST", "NOFILE", "COLOUR"), "", "102450"},
      // The key of 130 bytes does not fit the attribute's key.
      {getattr_stmt("TST", "A10", "TST", "BIGKEY", "COLOUR"), "IRA_1 ira=1; IRA_2 ira=2", "103991"},
      {delattr_stmt("TST", "BIGKEY", "COLOUR"), "IRA_2 ira=1", "103991"},
  };
  for (const auto &c : cases) {
    pages({c.s});
    EXPECT_EQ(brief(), c.code) << c.code;
    EXPECT_EQ(h->errors(), c.errors) << c.code;
    EXPECT_EQ(ok, std::string(c.errors).empty()) << c.code;
  }
}

TEST_F(Attr, TheInstructionsAndTheirConversionBlock) {
  pages({getattr_stmt("TST", "COLOUR", "TST", "ATTRFILE", "SHADE"), delattr_stmt("TST", "ATTRFILE", "SHADE")});
  const inst *get = find("GETPROP");
  const inst *del = find("DELPROP");
  ASSERT_NE(get, nullptr);
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(get->size, 240u);
  EXPECT_EQ(del->size, 36u);
  const std::vector<u8> b = bytes(*get);
  // Bytes between the name and the key length stay 0.
  EXPECT_EQ(b[29] | b[30] | b[31], 0);
  // Compiled, not loaded: no addresses; the token group as compiled.
  cnv_blk got;
  std::memcpy(&got, b.data() + 36, sizeof got);
  EXPECT_EQ(velt::get_u32le(b.data() + 36), 0u);
  EXPECT_EQ(velt::get_u32le(b.data() + 40), 0u);
  EXPECT_EQ(velt::get_u32le(b.data() + 44), 0u);
  EXPECT_EQ(velt::get_u32le(b.data() + 36 + 20), 0u);
  EXPECT_EQ(got.sec.alp.token_grp, 1u);
  EXPECT_EQ(std::string(got.sec.alp.token_ap, 3), "TST");
}

TEST_F(Attr, RecordStatementsNameTheAttributesAfterTheFields) {
  static const struct {
    stmt s;
    const char *op;
    const char *names;
    const char *loads;  // the field and key loads, in order
  } cases[] = {
      // An 8-character file: the 13 characters after its name and blank;
      // group header, group end, substring and synonym skipped.
      {attrs_stmt(kVGetAttrs, "TST", "ATTRFILE", "TST", "AF"), "GETPROP",
       "ID            |ABCDEFGHIJKLM |NUM           |NOTE          |", "IRA_1 IRA_1 IRA_1 IRA_1 "},
      // A 2-character file: the first 14 of 19.
      {attrs_stmt(kVGetAttrs, "TST", "AF", "TST", "ATTRFILE"), "GETPROP", "ABCDEFGHIJKLMN|CODE          |",
       "IRA_1 IRA_2 IRA_1 IRA_2 "},
      {attrs_stmt(kVPutAttrs, "TST", "ATTRFILE", "TST", "AF"), "PUTPROP", "ABCDEFGHIJKLMN|CODE          |",
       "IRA_1 IRA_2 IRA_1 IRA_2 "},
      {attrs_stmt(kVPutAttrs, "TST", "AF", "TST", "ATTRFILE"), "PUTPROP",
       "ID            |ABCDEFGHIJKLM |NUM           |NOTE          |", "IRA_1 IRA_1 IRA_1 IRA_1 "},
      // DELATTRS passes names that meet.
      {attrs_stmt(kVDelAttrs, "TST", "ATTRFILE", "TST", "CLASHF"), "DELPROP", "ATTRIBUTENAMES|ATTRIBUTENAMES|",
       "IRA_2 IRA_2 "},
  };
  for (const auto &c : cases) {
    pages({c.s});
    EXPECT_TRUE(ok) << c.names;
    EXPECT_EQ(h->errors(), "") << c.names;
    EXPECT_EQ(names(), c.names);
    std::string loads;
    for (const inst &i : code) {
      if (i.name.rfind("IRA_", 0) == 0) loads += i.name + " ";
      if (i.name.find("PROP") != std::string::npos) {
        EXPECT_EQ(i.name, c.op) << c.names;
      }
    }
    EXPECT_EQ(loads, c.loads) << c.names;
  }
}

TEST_F(Attr, RecordStatementsFailWithTheirGeneratedStatements) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::application("TS3", "00"));
  static const struct {
    stmt s;
    const char *errors;
    const char *names;
  } cases[] = {
      // Names that meet in 14 characters: the second field is refused.
      {attrs_stmt(kVGetAttrs, "TST", "CLASHF", "TST", "ATTRFILE"), "103990@100", "ATTRIBUTENAMES|"},
      {attrs_stmt(kVPutAttrs, "TST", "ATTRFILE", "TST", "CLASHF"), "103990@100", "ATTRIBUTENAMES|"},
      // The key does not fit: reported once.
      {attrs_stmt(kVGetAttrs, "TST", "AF", "TST", "BIGKEY"), "103991@100", ""},
      {attrs_stmt(kVPutAttrs, "TST", "BIGKEY", "TST", "AF"), "103991@100", ""},
      // Every generated statement fails, and so does the statement.
      {attrs_stmt(kVGetAttrs, "TST", "AF", "TST", "NOFILE"), "102450@100 102450@100", ""},
      {attrs_stmt(kVDelAttrs, "TST", "NOFILE", "TST", "AF"), "102450@100 102450@100", ""},
      // The field-giving file's application.
      {attrs_stmt(kVGetAttrs, "ZZZ", "AF", "TST", "ATTRFILE"), "101910@100", ""},
      {attrs_stmt(kVPutAttrs, "TST", "ATTRFILE", "ZZZ", "AF"), "101910@100", ""},
      // No ELEMENT file: the compile records the file that does not open.
      {attrs_stmt(kVPutAttrs, "TST", "ATTRFILE", "TS3", "AF"), "200640 102070@100", ""},
  };
  for (const auto &c : cases) {
    pages({c.s});
    EXPECT_FALSE(ok) << c.errors;
    EXPECT_EQ(h->errors(true), c.errors);
    EXPECT_EQ(names(), c.names) << c.errors;
  }
}

TEST_F(Attr, ScdumpFixture) {
  int status = 0;
  const std::string out = scdump_fixture(VELT_SCDUMP, "attrs", &status);
  EXPECT_EQ(status, 0) << out;
  for (const char *has : {"GETPROP ap=\"TST\" file=\"ATTRFILE\" name=\"COLOUR        \" keylen=6 ilen=10 ctype=1\n",
                          "MOVEPROP ap=\"TST\" file=\"ATTRFILE\" name=\"              \" keylen=6\n",
                          "GETPROP ap=\"TST\" file=\"AF      \" name=\"ABCDEFGHIJKLM \" keylen=0",
                          "PUTPROP ap=\"TST\" file=\"AF      \" name=\"NOTE          \" keylen=0", "RESULT compiled\n"})
    EXPECT_NE(out.find(has), std::string::npos) << has << "\n" << out;
}

}  // namespace
