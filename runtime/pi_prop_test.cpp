// Properties: key building, the five operations, the property-file cache
// and the refused object-name length.
#include "runtime/pi_prop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "dict/testing/dd_testing.h"
#include "runtime/pi_invoc.h"
#include "runtime/testing/rt_root.h"
#include "runtime/testing/rt_testing.h"

namespace {
namespace pi_prop_test {

class PiProp : public ::testing::Test {
 protected:
  arb *writer = nullptr;  // the 0SA ATRIBUTE file as the test made it
  void SetUp() override {
    // The ATRIBUTE file an earlier test of the process made would be found.
    ASSERT_NO_FATAL_FAILURE(dd_testing::empty_scratch_root());
    fm_testing::bind_disk();
    ASSERT_TRUE(velt::fm_book_init());
    rt_testing::open_system_files();
    pi_init();
  }
  arb *make_file() {
    writer = rt_testing::make_sa("ATRIBUTE", [](FDB *f, KDB *k, SDB *s) {
      INIT_DPROP_FDB(f, k, s);
      INIT_SA_PATH(f, "ATRIBUTE", kPathData);
    });
    return pi_get_prop_arb("0SA", "00", "   ", com->base_scope);
  }
};

std::string val(const char *text) {
  std::string v(velt::kPropValueLen, ' ');
  v.replace(0, std::strlen(text), text);
  return v;
}

std::string get(arb *a, const char *cls, const char *obj, const char *prop, u8 *r = nullptr) {
  char out[velt::kPropValueLen];
  const u8 got = pi_get_prop(a, cls, obj, obj != nullptr ? static_cast<u32>(std::strlen(obj)) : 0, prop, out);
  if (r != nullptr) *r = got;
  return std::string(out, sizeof out);
}

u8 put(arb *a, const char *cls, const char *obj, const char *prop, const char *text) {
  const std::string v = val(text);
  return pi_put_prop(a, cls, obj, static_cast<u32>(std::strlen(obj)), prop, v.data());
}

TEST_F(PiProp, KeyBuilding) {
  arb *a = make_file();
  ASSERT_NE(a, nullptr);
  // The property name stops at its NUL for GET; the other operations take
  // all 14 characters.
  ASSERT_EQ(put(a, "USER    ", "AAA", "DEF LANG ID   ", "ENG"), 1);
  struct row {
    const char *obj;
    const char *prop;
    bool found;
  } rows[] = {
      {"AAA", "DEF LANG ID", true},     // NUL-terminated, blank-filled
      {"AAA", "DEF LANG ID   ", true},  // all 14
      {"AAAB", "DEF LANG ID", false},   // another object
      {"AA", "DEF LANG ID", false},     // a prefix is not the object
      {nullptr, "DEF LANG ID", false},  // the class-level property
  };
  for (const row &r : rows) {
    u8 found = 9;
    const std::string v = get(a, "USER    ", r.obj, r.prop, &found);
    EXPECT_EQ(found, r.found ? 1 : 0) << (r.obj ? r.obj : "(none)") << "/" << r.prop;
    EXPECT_EQ(v, r.found ? val("ENG") : val("")) << (r.obj ? r.obj : "(none)");
  }
  // A class-level property has a blank object name.
  const std::string v = val("X");
  ASSERT_EQ(pi_put_prop(a, "USER    ", "", 0, "CLASS PROP    ", v.data()), 1);
  EXPECT_EQ(get(a, "USER    ", nullptr, "CLASS PROP"), v);
}

TEST_F(PiProp, EdgeCases) {
  arb *a = make_file();
  ASSERT_NE(a, nullptr);
  // PUT of a blank value for a property that is not there: success.
  EXPECT_EQ(put(a, "USER    ", "AAA", "NONE          ", ""), 1);
  // Trailing blanks come back padded to 256.
  ASSERT_EQ(put(a, "USER    ", "AAA", "P1            ", "v  "), 1);
  EXPECT_EQ(get(a, "USER    ", "AAA", "P1"), val("v"));
  // A blank PUT deletes; DELETE of what is gone reports 1.
  EXPECT_EQ(put(a, "USER    ", "AAA", "P1            ", ""), 1);
  u8 found = 9;
  get(a, "USER    ", "AAA", "P1", &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(pi_del_prop(a, "USER    ", "AAA", 3, "P1            "), 1);
  // 0SA's file is the system administration one whatever the database:
  // what is put through one open is read through the other.
  ASSERT_EQ(put(a, "SYSTEM  ", "X", "LONGVALUE     ", "abcdefgh"), 1);
  EXPECT_EQ(pi_get_prop(pi_get_prop_arb("0SA", "00", "DB1", com->base_scope), "SYSTEM  ", "X", 1, "LONGVALUE",
                        std::string(256, ' ').data()),
            1);
  // pi_get_sa_prop with a short output: the leading characters.
  char out[4] = {};
  EXPECT_EQ(pi_get_sa_prop("SYSTEM  ", "X", 1, "LONGVALUE", out, 3), 1);
  EXPECT_EQ(std::string(out, 3), "abc");
}

// MOVE over three properties of the old name and one of another, to a name
// sorting before and one sorting after it: exactly the three move.
void check_move(arb *a) {
  struct row {
    const char *new_name;
  } rows[] = {{"AAA"}, {"ZZZ"}};  // sorting before and after the old "MMM"
  for (const row &r : rows) {
    for (const char *p : {"P1            ", "P2            ", "P3            "})
      ASSERT_EQ(put(a, "ORDER   ", "MMM", p, "old"), 1);
    ASSERT_EQ(put(a, "ORDER   ", "NNN", "P1            ", "other"), 1);
    EXPECT_EQ(pi_move_prop(a, "ORDER   ", r.new_name, 3, "              ", "MMM"), 1) << r.new_name;
    for (const char *p : {"P1", "P2", "P3"}) {
      EXPECT_EQ(get(a, "ORDER   ", r.new_name, p), val("old")) << r.new_name << " " << p;
      u8 found = 9;
      get(a, "ORDER   ", "MMM", p, &found);
      EXPECT_EQ(found, 0) << r.new_name << " " << p;
    }
    EXPECT_EQ(get(a, "ORDER   ", "NNN", "P1"), val("other"));
    for (const char *p : {"P1            ", "P2            ", "P3            "})
      ASSERT_EQ(pi_del_prop(a, "ORDER   ", r.new_name, 3, p), 1);
  }
  // A prefix of other names moves theirs as well.
  ASSERT_EQ(put(a, "ORDER   ", "AB1", "P1            ", "x"), 1);
  ASSERT_EQ(put(a, "ORDER   ", "AB2", "P1            ", "y"), 1);
  EXPECT_EQ(pi_move_prop(a, "ORDER   ", "CD", 2, "              ", "AB"), 1);
  EXPECT_EQ(get(a, "ORDER   ", "CD1", "P1"), val("x"));
  EXPECT_EQ(get(a, "ORDER   ", "CD2", "P1"), val("y"));
}

TEST_F(PiProp, MoveTakesExactlyTheOldNamesProperties) {
  arb *a = make_file();
  ASSERT_NE(a, nullptr);
  check_move(a);
}

TEST_F(PiProp, UnopenableFileIsANoOpAndOpenedOnceItExists) {
  char out[velt::kPropValueLen];
  EXPECT_EQ(pi_get_prop_arb("0SA", "00", "   ", com->base_scope), nullptr);
  EXPECT_EQ(pi_get_sa_prop("USER    ", "AAA", 3, "DEF LANG ID", out, sizeof out), 0);
  EXPECT_EQ(std::string(out, sizeof out), val(""));
  EXPECT_EQ(pi_put_prop(nullptr, "USER    ", "AAA", 3, "P", val("x").data()), 0);
  EXPECT_EQ(pi_del_prop(nullptr, "USER    ", "AAA", 3, "P             "), 0);
  EXPECT_EQ(pi_move_prop(nullptr, "USER    ", "BBB", 3, "P             ", "AAA"), 0);
  EXPECT_EQ(fm_testing::records(pi_prop_cache), "");  // nothing cached
  arb *a = make_file();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pi_get_prop_arb("0SA", "00", "   ", com->base_scope), a);  // cached now
}

TEST_F(PiProp, ObjectNameOverTheFieldIsRefused) {
  arb *a = make_file();
  ASSERT_NE(a, nullptr);
  const std::string name(200, 'N');
  const std::string v = val("x");
  char out[velt::kPropValueLen];
  for (u32 len : {129u, 200u}) {
    EXPECT_EQ(pi_put_prop(a, "ORDER   ", name.data(), len, "P1            ", v.data()), 0);
    EXPECT_EQ(pi_get_prop(a, "ORDER   ", name.data(), len, "P1", out), 0);
    EXPECT_EQ(std::string(out, sizeof out), val(""));
    EXPECT_EQ(pi_del_prop(a, "ORDER   ", name.data(), len, "P1            "), 0);
    EXPECT_EQ(pi_move_prop(a, "ORDER   ", name.data(), len, "P1            ", name.data()), 0);
  }
  EXPECT_EQ(pi_put_prop(a, "ORDER   ", name.data(), 128, "P1            ", v.data()), 1);
  EXPECT_EQ(pi_get_prop(a, "ORDER   ", name.data(), 128, "P1", out), 1);
}

// On a root the kit installed: the system objects' properties are read
// from system administration's ATRIBUTE file, whatever database is given,
// the leading characters of the value for a short output.
TEST(PiPropRoot, SystemPropertiesFromTheInstalledFile) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
  pi_init();
  rt_testing::sa_files sa;
  ASSERT_TRUE(sa.add_prop("USER    ", "JOE", "DEF LANG ID", "ENG"));
  ASSERT_TRUE(sa.add_prop("SYSPARM ", "", "DEF LANG ID", "FRA and more"));
  char out[3];
  EXPECT_EQ(pi_get_sa_prop("USER    ", "JOE", 3, "DEF LANG ID", out, sizeof out), 1);
  EXPECT_EQ(std::string(out, sizeof out), "ENG");
  EXPECT_EQ(pi_get_sa_prop("SYSPARM ", nullptr, 0, "DEF LANG ID", out, sizeof out), 1);
  EXPECT_EQ(std::string(out, sizeof out), "FRA");
  EXPECT_EQ(pi_get_sa_prop("USER    ", "ANN", 3, "DEF LANG ID", out, sizeof out), 0);
  EXPECT_EQ(std::string(out, sizeof out), "   ");
  // 0SA's property file for a database is the same file.
  char value[velt::kPropValueLen];
  EXPECT_EQ(
      pi_get_prop(pi_get_prop_arb("0SA", "00", "DB1", com->base_scope), "USER    ", "JOE", 3, "DEF LANG ID", value), 1);
  EXPECT_EQ(std::string(value, 3), "ENG");
}

// The same move on the installed file, whose start at a key no record has
// must read on from the next one.
TEST(PiPropRoot, MoveOnTheInstalledFile) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
  pi_init();
  arb *a = pi_get_prop_arb("0SA", "00", "   ", com->base_scope);
  ASSERT_NE(a, nullptr);
  check_move(a);
}

}  // namespace pi_prop_test
}  // namespace
