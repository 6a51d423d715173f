// The message rotation between shows: which current messages are new
// against the previous list, and the swap that makes the examined list
// the previous one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/la.h"
#include "interp/testing/ii_testing.h"
#include "proctypes/im.h"
#include "proctypes/testing/im_testing.h"

namespace {
namespace im_msg_test {

using namespace velt;

struct msg {
  u32 seq;
  u16 cls;
  std::string text;
};

// Writes a message in the layout chk_msg() reads: sequence, class, text length, then the text
// without a terminator.
void add(arb *list, const msg &m) {
  u8 head[8];
  put_u32le(head, m.seq);
  put_u16le(head + 4, m.cls);
  put_u16le(head + 6, static_cast<u16>(m.text.size()));
  std::vector<u8> r(head, head + sizeof head);
  r.insert(r.end(), m.text.begin(), m.text.end());
  // The list's own record pointer is put back after the write, so it never stays on the buffer
  // freed here.
  u8 *was = list->rec.get();
  list->rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(r.size())));
  std::memcpy(list->rec.get(), r.data(), r.size());
  list->rec_len = static_cast<u16>(r.size());
  list->options = 0;
  ASSERT_TRUE(fm_write(list)) << list->status;
  mm_free(list->rec.get());
  list->rec = was;
}

class Msgs : public ::testing::Test {
 protected:
  // The start-up comes first because the lists are made at com->level.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    cur = la_create_fi(80, com->level);
    prev = la_create_fi(80, com->level);
    ASSERT_NE(cur, nullptr);
    ASSERT_NE(prev, nullptr);
  }
  arb *cur = nullptr, *prev = nullptr;
};

TEST_F(Msgs, NewAgainstThePreviousList) {
  // In "all shown" the last class examined is 0 although B, of class 1, was added last: within a
  // sequence the higher class is read first.
  struct row {
    const char *what;
    std::vector<msg> cur, prev;
    bool no_prev;
    bool show;
    u16 cls;  // the class of the last examined
  } rows[] = {
      {"an empty list", {}, {}, false, false, 0xFFFF},
      {"an error, already shown", {{0, 2, "E"}}, {{0, 2, "E"}}, false, true, 2},
      {"a cancel message, already shown", {{0, 3, "C"}}, {{0, 3, "C"}}, false, true, 3},
      {"a warning, no previous list", {{0, 1, "W"}}, {}, true, true, 1},
      {"a warning already shown", {{0, 1, "W"}}, {{0, 1, "W"}}, false, false, 1},
      {"the same text in another class", {{0, 1, "W"}}, {{0, 0, "W"}}, false, true, 1},
      {"the same text, another sequence", {{1, 0, "M"}}, {{0, 0, "M"}}, false, true, 0},
      {"another text", {{0, 0, "M"}}, {{0, 0, "N"}}, false, true, 0},
      {"a longer text", {{0, 0, "MM"}}, {{0, 0, "M"}}, false, true, 0},
      {"one shown among several", {{0, 0, "B"}}, {{0, 0, "A"}, {0, 0, "B"}}, false, false, 0},
      {"the second one new", {{0, 0, "A"}, {0, 1, "B"}}, {{0, 0, "A"}}, false, true, 1},
      {"all shown", {{0, 0, "A"}, {0, 1, "B"}}, {{0, 1, "B"}, {0, 0, "A"}}, false, false, 0},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    // The same two lists serve every row, so the messages of the row before must go first.
    im_testing::clear(cur);
    im_testing::clear(prev);
    for (const msg &m : c.cur) ASSERT_NO_FATAL_FAILURE(add(cur, m));
    for (const msg &m : c.prev) ASSERT_NO_FATAL_FAILURE(add(prev, m));
    // No message in the table has this class, so the empty list's row proves that cls is left
    // alone.
    u16 cls = 0xFFFF;
    EXPECT_EQ(chk_msg(cur, c.no_prev ? nullptr : prev, &cls), c.show);
    EXPECT_EQ(cls, c.cls);
  }
  EXPECT_FALSE(chk_msg(nullptr, prev, nullptr));
}

// The rotation: the examined list becomes the previous one, the previous
// one, emptied, the current one.
TEST_F(Msgs, RotationSwapsTheLists) {
  ASSERT_NO_FATAL_FAILURE(add(cur, {0, 0, "NEW"}));
  ASSERT_NO_FATAL_FAILURE(add(prev, {0, 0, "OLD"}));
  // Only these local references are swapped; cur and prev keep naming the same two lists, which
  // tells below which one ended up where.
  ref32<arb> a = cur, b = prev;
  // Neither message has class 9, so the 0 expected below must have been written by the call.
  u16 cls = 9;
  EXPECT_TRUE(new_msg(&a, &b, &cls));
  EXPECT_EQ(cls, 0);
  EXPECT_EQ(a.get(), prev);
  EXPECT_EQ(b.get(), cur);
  EXPECT_EQ(im_testing::texts(a.get()), std::vector<std::string>{});
  EXPECT_EQ(im_testing::texts(b.get()), std::vector<std::string>{"NEW"});
  // Nothing new the second time round.
  EXPECT_FALSE(new_msg(&a, &b, nullptr));
  // The second call examines the emptied list, empties the one holding NEW and swaps again, so cur
  // is back in the current place.
  EXPECT_EQ(a.get(), cur);
}

}  // namespace im_msg_test
}  // namespace
