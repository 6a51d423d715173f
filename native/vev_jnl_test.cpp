// The change journal beside a pair, at the record layer (whatever the
// file's kind): a change left part way goes back at the next open with a
// soft error naming the file, and a journal left beside a pair that was
// since removed and made again is not applied to the new one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "native/brf.h"
#include "native/testing/dat_testing.h"
#include "native/testing/native_testing.h"

namespace {
namespace vev_jnl_test {

using velt_test::dat_file;

// Adds a record whose writes go into a change that is then left part way,
// as an unwind leaves it: the journal holds what the add wrote over.
void add_left_part_way(dat_file &d) {
  ASSERT_EQ(vev_jnl_begin(d.a), kVevOk);
  d.add(30, 'n');
  vev_jnl_abandon(d.f);
}

TEST(ChangeJournal, AChangeLeftPartWayGoesBackAtTheNextOpen) {
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "with an index" : "without an index");
    dat_file d(0, keyed);
    for (int i = 0; i < 3; ++i) d.add(30, static_cast<u8>('a' + i));
    d.close();
    d.open(0, keyed, false);
    const std::vector<u8> before = d.bytes(0, d.size());
    add_left_part_way(d);
    EXPECT_EQ(vev_live(d.f), 4);
    d.close();
    velt_test::soft_errors soft;
    d.open(0, keyed, false);
    ASSERT_NE(d.a, nullptr);
    EXPECT_EQ(d.bytes(0, d.size()), before);
    EXPECT_EQ(vev_live(d.f), 3);
    ASSERT_EQ(soft.texts.size(), 1u);
    EXPECT_EQ(soft.texts[0], d.dat() + " - a change stopped part way was undone from its journal");
  }
}

TEST(ChangeJournal, AJournalOfAPairMadeAgainIsNotApplied) {
  dat_file d;
  for (int i = 0; i < 3; ++i) d.add(30, static_cast<u8>('a' + i));
  add_left_part_way(d);
  d.close();
  // A new pair of the name, with the old journal beside it.
  std::remove(d.dat().c_str());
  d.open(0, false, true);
  d.add(40, 'z');
  d.close();
  const std::vector<u8> made = d.bytes(0, d.size());
  velt_test::soft_errors soft;
  d.open(0, false, false);
  ASSERT_NE(d.a, nullptr);
  EXPECT_EQ(d.bytes(0, d.size()), made);
  EXPECT_TRUE(soft.texts.empty());
  EXPECT_EQ(vev_live(d.f), 1);
  // The last close of the pair takes its empty journal away.
  d.close();
  EXPECT_FALSE(vev_exists((d.path + ".jnl").c_str()));
}

}  // namespace vev_jnl_test
}  // namespace
