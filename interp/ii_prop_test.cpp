// The property statements compiled from fixtures and run over the keyed
// file ATTRFILE of the test application, whose properties live in TST's
// ATRIBUTE file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compile/testing/sc_items.h"
#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_ld.h"
#include "interp/testing/ii_testing_vfy.h"
#include "runtime/pi_prop.h"
#include "types/num.h"

namespace {
namespace ii_prop_test {

using namespace velt;
using namespace ii_vfy_testing;
using sc_testing::stmt;

constexpr u16 kVOverflow = 54;

// The event points of the fixture process.
enum : u16 {
  kPutText = 1,
  kGetText,
  kPutNumber,
  kGetNumber,
  kPutColour,
  kGetColour,
  kDelText,
  kMoveAll,
  kMoveFromNumber,
  kGetAll,
  kGetTextAsNumber,
};

std::vector<stmt> statements() {
  using namespace sc_testing;
  std::vector<stmt> s = {
      putattr_stmt(kVPutAttr, "TST", "ATTRFILE", "TEXT", "TST", "A10"),
      getattr_stmt("TST", "A10", "TST", "ATTRFILE", "TEXT"),
      putattr_stmt(kVPutAttr, "TST", "ATTRFILE", "NUMBER", "TST", "VNUM"),
      getattr_stmt("TST", "VNUM", "TST", "ATTRFILE", "NUMBER"),
      putattr_stmt(kVPutAttr, "TST", "ATTRFILE", "COLOUR", "TST", "BTOK"),
      getattr_stmt("TST", "BTOK", "TST", "ATTRFILE", "COLOUR"),
      delattr_stmt("TST", "ATTRFILE", "TEXT"),
      putattr_stmt(kVMoveAttr, "TST", "ATTRFILE", "", "TST", "A6"),
      putattr_stmt(kVMoveAttr, "TST", "ATTRFILE", "NUMBER", "TST", "A6"),
      attrs_stmt(kVGetAttrs, "TST", "AF", "TST", "ATTRFILE"),
  };
  for (size_t i = 0; i < s.size(); ++i) s[i] = ii_testing::at("PROPS", static_cast<u8>(i + 1), s[i]);
  // Under ON OVERFLOW: the error leaves the field and goes on at the label.
  for (stmt x : {ii_testing::label(kVOverflow, "L1"), getattr_stmt("TST", "VNUM", "TST", "ATTRFILE", "TEXT"),
                 ii_testing::label(ii_testing::kVLabel, "L1")})
    s.push_back(ii_testing::at("PROPS", kGetTextAsNumber, x));
  return s;
}

std::string padded(const char *t, size_t n) {
  std::string s(t);
  s.resize(n, ' ');
  return s;
}

u32 g_error = 0;

class Prop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start());
    ii_testing::catch_errors(&g_error);
    g_error = 0;
  }
  void TearDown() override {
    ii_testing::release_errors();
    stop();
  }
  void load(const char *name = "PROPS", std::vector<stmt> s = statements()) {
    ASSERT_NO_FATAL_FAILURE(define_with_images(name, std::move(s)));
    p = std::make_unique<ii_testing::process>(name);
    ASSERT_EQ(p->load(), 1) << p->pcb->inv.end_status;
    locations_inside_areas(*p);
    u8 *pdf5 = pcb_pdf(p->pcb, pdf::PDF5, pdf::kPdfProcessDatabase + 3);
    ASSERT_NE(pdf5, nullptr);
    std::memcpy(pdf5 + pdf::kPdfProcessDatabase, "   ", 3);
    key("K1");
  }
  u8 *at(const char *name) {
    u8 *f = p->field("TST", name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // The record's primary key, the object the properties belong to.
  void key(const char *k) { set_text("ATTRFILE ID", k, 6); }
  void set_text(const char *name, const char *t, size_t n) {
    if (u8 *f = at(name)) std::memcpy(f, padded(t, n).data(), n);
  }
  std::string text(const char *name, size_t n) {
    u8 *f = at(name);
    return f != nullptr ? std::string(reinterpret_cast<const char *>(f), n) : "";
  }
  i32 number() { return static_cast<i32>(get_u32le(at("VNUM"))); }
  u32 run(u16 ep) { return p->run(ep); }
  std::unique_ptr<ii_testing::process> p;
};

// PUT and GET of a text, a number and a token field; one never stored
// gives the field's blank conversion.
TEST_F(Prop, PutThenGetGivesTheValueBack) {
  ASSERT_NO_FATAL_FAILURE(make_property_file());
  ASSERT_NO_FATAL_FAILURE(load());
  set_text("A10", "XXXXXXXXXX", 10);
  put_u32le(at("VNUM"), 77);
  ASSERT_EQ(run(kGetText), kEndNormal);
  ASSERT_EQ(run(kGetNumber), kEndNormal);
  EXPECT_EQ(text("A10", 10), padded("", 10));
  EXPECT_EQ(number(), 0);
  EXPECT_TRUE(properties().empty());

  set_text("A10", "HELLO", 10);
  put_u32le(at("VNUM"), static_cast<u32>(-12345));
  put_u16le(at("BTOK"), 2);
  for (u16 ep : {kPutText, kPutNumber, kPutColour}) ASSERT_EQ(run(ep), kEndNormal) << ep;
  EXPECT_EQ(properties(), (std::vector<std::string>{"K1|COLOUR|GREEN", "K1|NUMBER|123.45-", "K1|TEXT|HELLO"}));
  set_text("A10", "", 10);
  put_u32le(at("VNUM"), 0);
  put_u16le(at("BTOK"), 0);
  for (u16 ep : {kGetText, kGetNumber, kGetColour}) ASSERT_EQ(run(ep), kEndNormal) << ep;
  EXPECT_EQ(text("A10", 10), padded("HELLO", 10));
  EXPECT_EQ(number(), -12345);
  EXPECT_EQ(get_u16le(at("BTOK")), 2);
  // Another record's key has none of them.
  key("K2");
  ASSERT_EQ(run(kGetText), kEndNormal);
  EXPECT_EQ(text("A10", 10), padded("", 10));
  EXPECT_EQ(g_error, 0u);
  // No T/F level and no status.
  EXPECT_EQ(p->call.tf, kTfBlank);
  EXPECT_EQ(get_u32le(pcb_pdf(p->pcb, pdf::PDF6, pdf::kPdfStatusCode + 4) + pdf::kPdfStatusCode), 0u);
}

// A blank display removes the property; DELETE of a missing one does
// nothing; GETATTRS fills a file's fields from the properties named after
// them.
TEST_F(Prop, BlankPutDeleteAndGetAll) {
  ASSERT_NO_FATAL_FAILURE(make_property_file());
  ASSERT_NO_FATAL_FAILURE(load());
  set_text("A10", "HELLO", 10);
  ASSERT_EQ(run(kPutText), kEndNormal);
  ASSERT_EQ(properties().size(), 1u);
  set_text("A10", "", 10);
  ASSERT_EQ(run(kPutText), kEndNormal);
  EXPECT_TRUE(properties().empty());
  ASSERT_EQ(run(kDelText), kEndNormal);
  EXPECT_TRUE(properties().empty());
  set_text("A10", "HELLO", 10);
  ASSERT_EQ(run(kPutText), kEndNormal);
  ASSERT_EQ(run(kDelText), kEndNormal);
  EXPECT_TRUE(properties().empty());

  arb *file = pi_get_prop_arb("TST", "00", "   ", com->base_scope);
  ASSERT_NE(file, nullptr);
  const std::string value = padded("ALL TEN CH", kPropValueLen), code = padded("AB12", kPropValueLen);
  ASSERT_EQ(pi_put_prop(file, "ATTRFILE", "K1    ", 6, "ABCDEFGHIJKLMN", value.data()), 1);
  ASSERT_EQ(pi_put_prop(file, "ATTRFILE", "K1    ", 6, "CODE          ", code.data()), 1);
  ASSERT_EQ(run(kGetAll), kEndNormal) << g_error;
  EXPECT_EQ(text("AF ABCDEFGHIJKLMNOPQRS", 10), "ALL TEN CH");
  EXPECT_EQ(text("AF CODE", 4), "AB12");
}

// MOVE carries the old key's properties to the record's key: with a blank
// name all of them, with a name those from it on.
TEST_F(Prop, MoveToTheNewKey) {
  ASSERT_NO_FATAL_FAILURE(make_property_file());
  ASSERT_NO_FATAL_FAILURE(load());
  set_text("A10", "HELLO", 10);
  put_u32le(at("VNUM"), 100);
  put_u16le(at("BTOK"), 3);
  for (u16 ep : {kPutText, kPutNumber, kPutColour}) ASSERT_EQ(run(ep), kEndNormal) << ep;
  key("K2");
  set_text("A6", "K1", 6);
  ASSERT_EQ(run(kMoveFromNumber), kEndNormal);
  EXPECT_EQ(properties(), (std::vector<std::string>{"K1|COLOUR|BLUE", "K2|NUMBER|1.00", "K2|TEXT|HELLO"}));
  key("K3");
  set_text("A6", "K2", 6);
  ASSERT_EQ(run(kMoveAll), kEndNormal);
  EXPECT_EQ(properties(), (std::vector<std::string>{"K1|COLOUR|BLUE", "K3|NUMBER|1.00", "K3|TEXT|HELLO"}));
}

// A text that is no number: the conversion's error, and the field as it
// was; ON OVERFLOW takes overflows only, so the error stands under it too.
TEST_F(Prop, AValueThatDoesNotConvert) {
  ASSERT_NO_FATAL_FAILURE(make_property_file());
  ASSERT_NO_FATAL_FAILURE(load());
  set_text("A10", "ABC", 10);
  ASSERT_EQ(run(kPutText), kEndNormal);
  for (u16 ep : {kGetNumber, kGetTextAsNumber}) {
    SCOPED_TRACE(ep);
    if (ep == kGetNumber) {
      arb *file = pi_get_prop_arb("TST", "00", "   ", com->base_scope);
      ASSERT_NE(file, nullptr);
      const std::string abc = padded("ABC", kPropValueLen);
      ASSERT_EQ(pi_put_prop(file, "ATTRFILE", "K1    ", 6, "NUMBER        ", abc.data()), 1);
    }
    put_u32le(at("VNUM"), 55);
    g_error = 0;
    EXPECT_EQ(run(ep), kErrOverflow);
    EXPECT_EQ(g_error, kCvNumText) << "the conversion's own status";
    EXPECT_EQ(number(), 55);
  }
}

// A conversion that fails stops its statement with the status its rules
// name: the target as it was, nothing stored, the event point ended with
// 300540. Under ON OVERFLOW an overflow (300540) goes on at the label
// without a message, any other status still ends the event point.
TEST_F(Prop, AFailedConversionStopsItsStatement) {
  using ii_ld_testing::fld;
  using ii_ld_testing::set;
  static const struct row {
    const char *what;
    stmt (*s)();
    const char *source;  // the field the value goes into first
    u8 type;
    u32 source_len;
    const char *value;
    const char *target;  // the field the statement must leave alone
    u32 len;
    u32 status;
  } kRows[] = {
      {"PUT of 20 digits under a 5-digit mask",
       [] { return sc_testing::putattr_stmt(sc_testing::kVPutAttr, "TST", "ATTRFILE", "BIG", "TST", "VBIG"); }, "VBIG",
       ET_PD, 11, "12345678901234567890", "VBIG", 11, kCvNumOvfl},
      {"SET of a number too large for a packed field", [] { return set("VP52", "VVAR"); }, "VVAR", ET_PD_VAR, 9,
       "1000000", "VP52", 4, kErrOverflow},
      {"GET of ABC into a number", [] { return sc_testing::getattr_stmt("TST", "VNUM", "TST", "ATTRFILE", "TEXT"); },
       "A10", ET_ALP, 10, "ABC", "VNUM", 4, kCvNumText},
      {"SET of ABC into a work variable", [] { return set("VVAR", "A10"); }, "A10", ET_ALP, 10, "ABC", "VVAR", 9,
       kErrOverflow},
      {"SET of a date text with month 13", [] { return set("VDPD", "A10"); }, "A10", ET_ALP, 10, "20241305", "VDPD", 5,
       102540},
  };
  // Row i: event point 2i + 1 the statement alone, 2i + 2 under ON
  // OVERFLOW.
  std::vector<stmt> s;
  for (u8 i = 0; i < std::size(kRows); ++i) {
    s.push_back(ii_testing::at("CONV", static_cast<u8>(2 * i + 1), kRows[i].s()));
    for (stmt x : {ii_testing::label(kVOverflow, "L1"), kRows[i].s(), ii_testing::label(ii_testing::kVLabel, "L1")})
      s.push_back(ii_testing::at("CONV", static_cast<u8>(2 * i + 2), x));
  }
  ASSERT_NO_FATAL_FAILURE(make_property_file());
  ASSERT_NO_FATAL_FAILURE(load("CONV", s));
  // GET reads the text its row puts in A10, stored as the property TEXT.
  arb *file = pi_get_prop_arb("TST", "00", "   ", com->base_scope);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(pi_put_prop(file, "ATTRFILE", "K1    ", 6, "TEXT          ", padded("ABC", kPropValueLen).data()), 1);
  auto bytes = [&](const char *name, u32 n) { return std::string(reinterpret_cast<const char *>(at(name)), n); };
  for (u8 i = 0; i < std::size(kRows); ++i) {
    const row &x = kRows[i];
    const fld source{at(x.source), x.source_len, x.type, 0, true};
    for (const bool overflow : {false, true}) {
      SCOPED_TRACE(std::string(x.what) + (overflow ? " under ON OVERFLOW" : ""));
      ASSERT_TRUE(ii_ld_testing::put(source, x.value));
      const std::string before = bytes(x.target, x.len);
      const std::vector<std::string> stored = properties();
      g_error = 0;
      const bool taken = overflow && x.status == kErrOverflow;
      EXPECT_EQ(run(static_cast<u16>(2 * i + (overflow ? 2 : 1))), taken ? kEndNormal : kErrOverflow);
      EXPECT_EQ(g_error, taken ? 0u : x.status);
      EXPECT_EQ(bytes(x.target, x.len), before);
      EXPECT_EQ(properties(), stored);
    }
  }
}

// A number is stored with every decimal it holds and read back whole,
// whatever its mask shows.
TEST_F(Prop, ANumberKeepsItsDecimals) {
  // PUT and GET of B4S at event points 1 and 2, of P5D3 at 3 and 4: masks
  // without decimals.
  std::vector<stmt> s;
  u8 ep = 1;
  for (const char *f : {"B4S", "P5D3"}) {
    s.push_back(
        ii_testing::at("PROPN", ep++, sc_testing::putattr_stmt(sc_testing::kVPutAttr, "TST", "ATTRFILE", f, "TST", f)));
    s.push_back(ii_testing::at("PROPN", ep++, sc_testing::getattr_stmt("TST", f, "TST", "ATTRFILE", f)));
  }
  ASSERT_NO_FATAL_FAILURE(make_property_file());
  ASSERT_NO_FATAL_FAILURE(load("PROPN", s));
  static const struct {
    const char *field;
    u16 put, get;
    u8 type, dec;
    const char *value, *stored;
  } kRows[] = {
      {"B4S", 1, 2, ET_BIN, 2, "-12345", "K1|B4S|-123.45"},
      {"B4S", 1, 2, ET_BIN, 2, "7", "K1|B4S| .07"},
      {"P5D3", 3, 4, ET_PD, 3, "-1.235", "K1|P5D3|-1.235"},
  };
  for (const auto &x : kRows) {
    SCOPED_TRACE(std::string(x.field) + " " + x.value);
    ii_ld_testing::fld f;
    f.p = at(x.field);
    f.len = x.type == ET_BIN ? 4 : 5;
    f.type = x.type;
    f.dec = x.dec;
    f.sign = true;
    ASSERT_TRUE(ii_ld_testing::put(f, x.value));
    ASSERT_EQ(run(x.put), kEndNormal);
    const std::vector<std::string> all = properties();
    EXPECT_NE(std::find(all.begin(), all.end(), x.stored), all.end()) << ::testing::PrintToString(all);
    ASSERT_TRUE(ii_ld_testing::put(f, "0"));
    ASSERT_EQ(run(x.get), kEndNormal);
    EXPECT_EQ(ii_ld_testing::show(f), x.value);
  }
  EXPECT_EQ(g_error, 0u);
}

// Without an ATRIBUTE file GET gives blanks and the others do nothing.
TEST_F(Prop, NoPropertyFile) {
  ASSERT_NO_FATAL_FAILURE(load());
  set_text("A10", "XXXXXXXXXX", 10);
  ASSERT_EQ(run(kGetText), kEndNormal);
  EXPECT_EQ(text("A10", 10), padded("", 10));
  set_text("A10", "HELLO", 10);
  set_text("A6", "K1", 6);
  for (u16 ep : {kPutText, kDelText, kMoveAll}) EXPECT_EQ(run(ep), kEndNormal) << ep;
  EXPECT_EQ(g_error, 0u);
}

// The first instruction of the opcode pair within the event point's first
// bytes.
u8 *find_op(ii_testing::process &p, u16 ep, u16 even) {
  const inst_addr e = p.m->ep[ep - 1];
  u8 *first = p.inst(e.page, e.off);
  for (u32 off = 0; first != nullptr && off < 64; off += 4)
    if ((ii_opcode(first + off) | 1) == (even | 1)) return first + off;
  return nullptr;
}

// An object name longer than the property record's (the compiler refuses
// such a key): GET blanks, PUT writes nothing.
TEST_F(Prop, AKeyLongerThanTheObjectName) {
  ASSERT_NO_FATAL_FAILURE(make_property_file());
  ASSERT_NO_FATAL_FAILURE(load());
  u8 *get = find_op(*p, kGetText, 190);
  u8 *put = find_op(*p, kPutText, 192);
  ASSERT_NE(get, nullptr);
  ASSERT_NE(put, nullptr);
  put_u32le(get + 32, 200);
  put_u32le(put + 32, 200);
  set_text("A10", "HELLO", 10);
  ASSERT_EQ(run(kPutText), kEndNormal);
  EXPECT_TRUE(properties().empty());
  ASSERT_EQ(run(kGetText), kEndNormal);
  EXPECT_EQ(text("A10", 10), padded("", 10));
}

}  // namespace ii_prop_test
}  // namespace
