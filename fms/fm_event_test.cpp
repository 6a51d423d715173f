// Tests of the record events of a file process, with a recording routine
// standing in for the interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_event_test {

// What the stand-in interpreter does at each event point.
struct stand_in {
  u8 area[20];        // the process's record area of the file
  u32 refuse_how;     // post-read of "BBBB": 0 accept, 1 refusal in the call block, 4 end status 4
  u32 pre_end;        // end status of a pre-update event (0: ends normally)
  bool mark_read;     // post-read writes a text over bytes 4-15
  std::string trail;  // event points in order, with the record's first byte
};
stand_in *g;

u32 exec(void *, void *call, u16 point) {
  g->trail += std::to_string(point) + static_cast<char>(g->area[0]) + " ";
  if (point == 3 && std::memcmp(g->area, "BBBB", 4) == 0) {
    if (g->refuse_how == 1) static_cast<u32 *>(call)[2] = 1;
    if (g->refuse_how == 4) velt::unwind_to_frame(4);
  }
  if (point == 3 && g->mark_read) std::memcpy(g->area + 4, "EVENT-CHANGE", 12);
  if (point == 4) {
    std::memcpy(g->area + 8, "PRE", 3);
    if (g->pre_end != 0) velt::unwind_to_frame(g->pre_end);
  }
  return 0;
}

class FmEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    ASSERT_TRUE(fm_testing::fresh_book());
    g = &st;
    velt::pi_find_rec_point = [](void *, const char *, const char *) { return g->area; };
    velt::ii_proc_exec_point = exec;
    a = create("EVT");
    ASSERT_NE(a, nullptr);
  }
  void TearDown() override {
    // The test's files go with it: a later test of the process makes its
    // own under the same names.
    for (arb *f : made) FM_CLOSE(f, kAoCloseDel);
    velt::pi_find_rec_point = nullptr;
    velt::ii_proc_exec_point = nullptr;
    g = nullptr;
  }

  // 20-byte records, key 0 over bytes 0-3, with a file process.
  arb *create(const char *file, u8 var = 0) {
    FDB *fdb = fm_testing::describe(file, 1, var);
    if (!FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) {
      ADD_FAILURE() << file << " " << fdb->status;
      return nullptr;
    }
    arb *b = fm_testing::open_arb(fdb);
    made.push_back(b);
    b->max_len = 20;
    STRM *s = velt::fm_cur_strm(b);
    s->lfb->options |= kFoEvents;
    s->lfb->pfb->fproc = velt::fm_zalloc(velt::kPcbSize);
    return b;
  }

  void put(const char *t) {
    ASSERT_NE(a, nullptr);
    ut_cpy_fill(a->rec.get(), t, 20);
    a->options = 0;
    ASSERT_TRUE(fm_write(a)) << a->status;
  }

  // The whole scan in key order: records joined by blanks, then the
  // status that ended it.
  std::string scan() {
    std::string out;
    a->key_num = 0;
    a->options = kAoFirst;
    if (!fm_start(a)) return "start#" + std::to_string(a->status);
    for (;;) {
      a->options = 0;
      if (!fm_rdnxt(a)) return out + "#" + std::to_string(a->status);
      out += std::string(reinterpret_cast<const char *>(a->rec.get()), 4) + " ";
    }
  }

  // The record of a key as the file holds it, read with events off.
  std::string stored(const char *key) {
    STRM *s = velt::fm_cur_strm(a);
    s->lfb->options &= ~kFoEvents;
    ut_cpy_fill(a->rec.get(), key, 20);
    a->key_num = 0;
    a->options = kAoEqual;
    const std::string r =
        fm_read(a) ? std::string(reinterpret_cast<const char *>(a->rec.get()), 12) : "#" + std::to_string(a->status);
    s->lfb->options |= kFoEvents;
    return r;
  }

  stand_in st{};
  arb *a = nullptr;
  std::vector<arb *> made;
};

TEST_F(FmEvent, APostReadRefusalFailsTheReadAndReadNextSkipsTheRecord) {
  for (const char *r : {"AAAA", "BBBB", "CCCC"}) put(r);
  struct row {
    u32 how;
    const char *read_b;  // the read of BBBB: the record or the status
    const char *scan;
  };
  const row rows[] = {
      {0, "BBBB", "AAAA BBBB CCCC #200360"},
      {1, "#200450", "AAAA CCCC #200360"},
      {4, "#200450", "AAAA CCCC #200360"},
  };
  for (const row &r : rows) {
    st.refuse_how = r.how;
    ut_cpy_fill(a->rec.get(), "BBBB", 20);
    a->key_num = 0;
    a->options = kAoEqual;
    const std::string got =
        fm_read(a) ? std::string(reinterpret_cast<const char *>(a->rec.get()), 4) : "#" + std::to_string(a->status);
    EXPECT_EQ(got, r.read_b) << r.how;
    EXPECT_EQ(scan(), r.scan) << r.how;
  }
}

TEST_F(FmEvent, APreUpdateChangeIsWrittenWhateverTheEventsEndStatus) {
  const struct {
    u32 end;
    const char *key;
  } rows[] = {{0, "AAAA"}, {kEndCancel, "BBBB"}, {4, "CCCC"}, {kEndFatal, "DDDD"}};
  for (const auto &r : rows) {
    st.pre_end = r.end;
    st.trail.clear();
    put(r.key);
    // The write went ahead with the event's change and the post-update
    // event followed it.
    EXPECT_EQ(st.trail, std::string("4") + r.key[0] + " 5" + r.key[0] + " ") << r.end;
    EXPECT_EQ(stored(r.key), std::string(r.key) + "    PRE ") << r.end;
  }
  // A rewrite of a held record takes the change the same way.
  ut_cpy_fill(a->rec.get(), "AAAA", 20);
  a->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(a)) << a->status;
  std::memcpy(a->rec.get() + 8, "xyz", 3);
  a->options = 0;
  ASSERT_TRUE(fm_rewrite(a)) << a->status;
  EXPECT_EQ(stored("AAAA"), "AAAA    PRE ");
}

// After a fast read the event works on a copy: a change it makes to a
// short stored record reaches the caller but never the store, and the
// copy back stays within the record read.
TEST_F(FmEvent, AnEventAfterAFastReadNeverChangesTheStoredRecord) {
  arb *v = create("EVV", 1);
  ASSERT_NE(v, nullptr);
  ut_cpy_fill(v->rec.get(), "FAST", 20);
  v->rec_len = 6;  // stored as 6 bytes
  v->options = 0;
  ASSERT_TRUE(fm_write(v)) << v->status;
  v->rec_len = 0;

  st.mark_read = true;
  u8 *own = v->rec.get();
  ut_cpy_fill(v->rec.get(), "FAST", 20);
  v->key_num = 0;
  v->options = kAoEqual | kAoFast;
  ASSERT_TRUE(fm_read(v)) << v->status;
  EXPECT_NE(v->rec.get(), own);
  EXPECT_EQ(v->rec_len, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(v->rec.get()), 6), "FASTEV");

  // Read again with events off and by copy: the store is unchanged.
  st.mark_read = false;
  v->rec = own;
  v->max_len = 20;
  velt::fm_cur_strm(v)->lfb->options &= ~kFoEvents;
  std::memset(own, '#', 20);
  std::memcpy(own, "FAST", 4);
  v->options = kAoEqual | kAoFast;
  ASSERT_TRUE(fm_read(v)) << v->status;
  EXPECT_EQ(v->rec_len, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(v->rec.get()), 6), std::string("FAST  "));
}

}  // namespace fm_event_test
}  // namespace
