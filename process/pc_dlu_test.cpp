// Compiled lookups through the compile driver: items feeding the key of
// KEYED (key 0 the group of CODE A, two occurrences, and CODE B; key 2
// AMOUNT), one CDLU per lookup, and the faults of lookup items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict/testing/dd_screen.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"

namespace {
namespace pc_dlu_test {

using namespace velt;
using dd_screen::at;
using dd_screen::le32;
using dd_screen::lookup;
using dd_screen::owner;
using pc_procs::frame;
using pc_procs::proc;

// Compiles images whose items feed keys of the file KEYED and checks the items and the lookup
// records that result. put_lookups stores a frame, an image and one item per row, and fed() sums
// up what the compile wrote into an item. The first test follows complete, interrupted and
// unfinished lookups, and the second follows faulty ones, where the number of CDLU records shows
// how far the compile got.
class PcDlu : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pc_procs::application()); }
};

const u8 *bytes(const std::string &s) { return reinterpret_cast<const u8 *>(s.data()); }
u32 word(const std::string &r, u32 off) { return get_u32le(bytes(r) + off); }
u16 half(const std::string &r, u32 off) { return get_u16le(bytes(r) + off); }

// Items on A4 in rows 1, 2, ... of one image, each with its lookup kind
// into KEYED by the key field (kind 2 items name no key).
void put_lookups(const char *name, const std::vector<std::pair<u8, const char *>> &kinds) {
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("FRAME", {frame(2, name, 1, 1, {{dfrm::kRow, le32(1) + le32(1) + le32(24) + le32(80)}})}));
  const owner o{2, name, 1, 1, 1};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(o, at(1, 1, 10, 40))}));
  std::vector<std::vector<u8>> items;
  i32 row = 0;
  // The row rises before use, so the items stand in rows 1, 2 and so on, in the order of the list.
  // The image has 10 rows, which limits the list to ten items.
  for (const auto &[kind, key] : kinds)
    items.push_back(dd_screen::item(o, ++row, 1, "TST", "A4", lookup(kind, "TST", "KEYED", key)));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", items));
}

// The item's lookup number, complete flag and key offset ("-" direct or
// unknown) as "n/c/off".
std::string fed(const em *m, const std::string &it) {
  // The item holds just a location number. Its offset is looked up in the module's location table,
  // where type and number must both match, and "-" remains if no entry does.
  std::string off = "-";
  const u8 *arr = m->dlf.get();
  for (u32 i = 0; arr != nullptr && i < m->dlf_cnt; ++i)
    if (get_u32le(arr + i * dlf_rec::kLen + dlf_rec::kIra) == word(it, citm_rec::kLkpLoc) &&
        arr[i * dlf_rec::kLen + dlf_rec::kType] == kLocLookup)
      off = std::to_string(static_cast<i32>(get_u32le(arr + i * dlf_rec::kLen + dlf_rec::kOff)));
  return std::to_string(half(it, citm_rec::kLkp)) + "/" + std::to_string(it[citm_rec::kLkpDone]) + "/" + off;
}

// "1/0/4" reads as lookup 1, not complete, key offset 4. The three slots of KEY GROUP lie at 0, 4
// and 8, and the third item completes the key. A second kind 1 ends the open lookup: its latest
// item turns from 0 to 1, and the next item starts lookup 2 at offset 0 again. The end of the
// compile closes an unfinished group in the same way.
TEST_F(PcDlu, ItemsFeedTheKeySlotsOfTheirLookups) {
  struct {
    const char *what;
    std::vector<std::pair<u8, const char *>> kinds;
    std::vector<std::string> items;  // fed() of each item
    std::vector<u32> firsts;         // CDLU first item of each lookup
  } rows[] = {
      {"one key, one item", {{1, "AMOUNT"}}, {"1/1/18"}, {1}},
      {"a group of three slots by kinds 1, 2, 2",
       {{1, "KEY GROUP"}, {2, ""}, {2, ""}},
       {"1/0/0", "1/0/4", "1/1/8"},
       {1}},
      {"a second kind 1 while the first is open",
       {{1, "KEY GROUP"}, {2, ""}, {1, "KEY GROUP"}},
       {"1/0/0", "1/1/4", "2/1/0"},
       {1, 3}},
      {"an incomplete group at the end", {{1, "KEY GROUP"}, {2, ""}}, {"1/0/0", "1/1/4"}, {1}},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "LKP" + std::to_string(++n);
    ASSERT_NO_FATAL_FAILURE(put_lookups(name.c_str(), r.kinds));
    // The build must succeed for all rows, so a group with missing slots is accepted and not
    // reported.
    pc_run::built b = pc_run::build(proc(2, name.c_str()));
    ASSERT_EQ(b.ok, 1) << b.errs;
    const std::vector<std::string> items = pc_run::records(b.m->sub[kEmCitm].get(), citm_rec::kLen);
    ASSERT_EQ(items.size(), r.items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(fed(b.m, items[i]), r.items[i]) << i;
    const std::vector<std::string> dlus = pc_run::records(b.m->sub[kEmCdlu].get(), cdlu_rec::kLen);
    ASSERT_EQ(dlus.size(), r.firsts.size());
    for (size_t i = 0; i < dlus.size(); ++i) {
      EXPECT_EQ(half(dlus[i], cdlu_rec::kNum), i + 1);
      EXPECT_EQ(word(dlus[i], cdlu_rec::kFirst), r.firsts[i]);
      EXPECT_NE(word(dlus[i], cdlu_rec::kRecLoc), 0u);
      // None of these lookups is direct, so each has a key location. A direct one would have 0
      // here.
      EXPECT_NE(word(dlus[i], cdlu_rec::kKeyLoc), 0u);
      // Looking at the first item is enough, since no row mixes keys: AMOUNT is key 2 and KEY
      // GROUP key 0.
      EXPECT_EQ(half(dlus[i], cdlu_rec::kKeyNo), std::string(r.kinds[0].second) == "AMOUNT" ? 2 : 0);
    }
  }
}

// A kind 2 item alone has no lookup to join, so no CDLU record is written. After three items the
// group is complete and its record written, so the fourth item fails but the count stays 1. LABEL
// is reported as no key, yet its lookup still gives a record.
TEST_F(PcDlu, FaultsOfLookupItems) {
  struct {
    const char *what;
    std::vector<std::pair<u8, const char *>> kinds;
    const char *errs;
    size_t dlus;
  } rows[] = {
      {"kind 2 without an open lookup", {{2, ""}}, "103340:", 0},
      {"kind 2 after the group is complete", {{1, "KEY GROUP"}, {2, ""}, {2, ""}, {2, ""}}, "103340:", 1},
      {"a key field that is no key", {{1, "LABEL"}}, "102900:LABEL", 1},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "BAD" + std::to_string(++n);
    ASSERT_NO_FATAL_FAILURE(put_lookups(name.c_str(), r.kinds));
    pc_run::compiled c = pc_run::compile(proc(2, name.c_str()));
    const std::string errs = pc_procs::errors(2, name.c_str());
    // The expected text is compared as a prefix, so whatever follows it in the error list does not
    // matter. The whole list is printed on a mismatch.
    EXPECT_EQ(errs.substr(0, std::string(r.errs).size()), r.errs) << errs;
    EXPECT_FALSE(c.ok);
    // The module is examined although the compile failed, to see which lookups were finished
    // before or despite the fault.
    EXPECT_EQ(pc_run::records(c.m->sub[kEmCdlu].get(), cdlu_rec::kLen).size(), r.dlus);
  }
}

}  // namespace pc_dlu_test
}  // namespace
