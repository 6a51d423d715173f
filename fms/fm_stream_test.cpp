// Tests of file streams: the disk stream (escape and end records) and the
// count-prefixed stream of memory files. The disk-stream tests
// (FmStream.Disk*) hold on disk too: their class-1 driver comes from
// bind_disk alone, and a hook over it calls the slot it replaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_stream_test {

using fm_testing::disk_fdb;
using fm_testing::make;
using fm_testing::write_rec;
using bytes = std::vector<u8>;

std::string hex_records(arb *a) { return fm_testing::records(a, true); }

// A variable-length memory file keyed on its first four bytes, whatever
// driver serves class 1.
FDB *memory_fdb(const char *name) {
  FDB *fdb = fm_testing::describe(name, 1, 1);
  fdb->fi_class = kClassMemory;
  INIT_DB_PATH(fdb, "", "TST", "00", name, kPathData);
  return fdb;
}

// The hook in the failing-read test captures nothing, so that it converts to the plain function
// pointer of the rdnxt slot; the slot it replaces has to be reached from file scope.
u8 (*g_bound_rdnxt)(arb *, STRM *) = nullptr;

void put_all(arb *a, const std::vector<bytes> &recs) {
  for (const bytes &r : recs) {
    u8 *b = fm_testing::buf(static_cast<u32>(r.size()));
    std::memcpy(b, r.data(), r.size());
    ASSERT_TRUE(write_rec(a, b, static_cast<u16>(r.size())));
  }
}

// A load reads the stream from its current position and never starts it, so each test calls this
// after the last write and before the load.
void rewind(arb *a) {
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a));
}

// The stream is unkeyed and takes records of up to 64 bytes, so its records are listed in the
// order written and the 16-byte data records fit.
class FmStream : public ::testing::Test {
 protected:
  void SetUp() override {
    fm_testing::bind_disk();
    ASSERT_EQ(fm_testing::fresh_init(), 1);
    stream = make(disk_fdb("STREAM", 64, 1, 0));
    ASSERT_NE(stream, nullptr);
  }
  // A variable-length keyed file of up to 16 bytes, keyed on its first byte.
  FDB *data(const char *name) { return disk_fdb(name, 16, 1, 1); }
  arb *stream = nullptr;
};

TEST_F(FmStream, DiskRecordsOfOneByteRoundTrip) {
  arb *src = make(data("SRC"));
  // The save reads in key 0 order, so the first byte sorts these as 00, 01, 02, 41 whatever order
  // they were written in.
  put_all(src, {{'A', 'B', 'C', 'D'}, {0x01}, {0x02, 'x', 'y'}, {0x00}});
  fm_save_fi(stream, src);
  EXPECT_EQ(stream->status, 0u);
  // Reading from the left: 00|00 is an escape and the record 00, 00|01 an escape and the record
  // 01. The two longer records need no escape, and the last 01, with no escape before it, is the
  // end.
  EXPECT_EQ(hex_records(stream), "00|00|00|01|02 78 79|41 42 43 44|01|");

  rewind(stream);
  FDB *copy = data("COPY");
  ASSERT_EQ(fm_load_fi(copy, stream, com->base_scope), 1) << copy->status;
  arb *a = copy->fi_arb.get();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(hex_records(a), "00|01|02 78 79|41 42 43 44|");
}

// Starting an empty file must succeed on both sides: the save reaches its first read and gets
// kFsEof, and the load returns the result of starting the copy it has just built.
TEST_F(FmStream, DiskEmptyFileIsTheEndRecordAlone) {
  arb *src = make(data("SRC"));
  fm_save_fi(stream, src);
  EXPECT_EQ(hex_records(stream), "01|");
  rewind(stream);
  FDB *copy = data("COPY");
  ASSERT_EQ(fm_load_fi(copy, stream, com->base_scope), 1) << copy->status;
  EXPECT_EQ(hex_records(copy->fi_arb.get()), "");
}

TEST_F(FmStream, DiskDamagedStreamsLeaveNoFile) {
  struct {
    const char *why;
    std::vector<bytes> recs;
    u32 status;
  } cases[] = {
      {"cut off before its end record", {{'A', 'B'}, {'C', 'D'}}, kFsEof},
      {"cut off after an escape", {{'A', 'B'}, {0x00}}, kFsEof},
      {"a record longer than the file's", {bytes(20, 'L'), {0x01}}, kFsRecLen},
  };
  // Each pass uses the names CUT and COPY again, so both files must be gone before the next one.
  // The first case fails after two records were written to the copy, the last at 20 > 16 before
  // any write.
  for (auto &c : cases) {
    arb *s = make(disk_fdb("CUT", 64, 1, 0));
    put_all(s, c.recs);
    rewind(s);
    FDB *copy = data("COPY");
    EXPECT_EQ(fm_load_fi(copy, s, com->base_scope), 0) << c.why;
    EXPECT_EQ(copy->status, c.status) << c.why;
    EXPECT_EQ(copy->fi_arb.get(), nullptr) << c.why;
    // A cleared fi_arb shows only that the handle was dropped; opening the name through a new FDB
    // shows that the file itself was deleted.
    FDB *again = data("COPY");
    EXPECT_FALSE(FM_OPEN(again, com->base_scope, again->options, 0x0F, 0x0F)) << c.why;
    EXPECT_EQ(again->status, kFsNoFile) << c.why;
    FM_CLOSE(s, kAoCloseDel);
  }
}

TEST_F(FmStream, DiskSaveThatFailsToReadWritesNoEndRecord) {
  // Files take the driver's vector as it is when they are bound.
  {
    fm_testing::driver_copy driver;
    g_bound_rdnxt = driver.table.rdnxt;
    // The bound slot runs first, because the record has to be in a->rec before its first byte can
    // be tested.
    driver.table.rdnxt = [](arb *a, STRM *s) -> u8 {
      if (!g_bound_rdnxt(a, s)) return 0;
      if (a->rec.get()[0] != 'E') return 1;
      // Any status but kFsEof will do here: the save then copies it to the stream and skips the
      // end record.
      a->status = kFsHeldElsewhere;
      return 0;
    };
    // Must come before make(), or SRC would be bound to the slot without the hook.
    driver.bind();
    arb *src = make(data("SRC"));
    put_all(src, {{'A'}, {'B', 'B'}, {'E', 'R', 'R'}});
    fm_save_fi(stream, src);
  }
  EXPECT_EQ(stream->status, kFsHeldElsewhere);
  EXPECT_EQ(hex_records(stream), "00|41|42 42|");
}

// ---- Memory files ----

TEST_F(FmStream, MemoryFileTravelsInKeyOrderWithItsLengths) {
  FDB *fdb = memory_fdb("MEMS");
  arb *src = make(fdb);
  put_all(src, {{'C', 'C', 'C', 'C', '3'}, {'A', 'A', 'A', 'A'}, {'B', 'B', 'B', 'B', '2', '2'}});
  fm_save_fi(stream, src);
  // The count 3 leads as a little-endian u32, and the load stops by it, so there is no escape or
  // end record.
  EXPECT_EQ(hex_records(stream), "03 00 00 00|41 41 41 41|42 42 42 42 32 32|43 43 43 43 33|");
  rewind(stream);
  FDB *copy = memory_fdb("MEMC");
  ASSERT_EQ(fm_load_fi(copy, stream, com->base_scope), 1) << copy->status;
  arb *a = copy->fi_arb.get();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(hex_records(a), "41 41 41 41|42 42 42 42 32 32|43 43 43 43 33|");
  EXPECT_EQ(velt::mmf::mpb_of(velt::fm_cur_strm(a))->mf->blk_size, 3u);
}

TEST_F(FmStream, MemoryStreamOfNoRecords) {
  // Called directly, since fm_save_fi passes on only a file that has a current stream.
  ASSERT_TRUE(mm_save_fi(stream, nullptr));
  EXPECT_EQ(hex_records(stream), "00 00 00 00|");
  rewind(stream);
  FDB *copy = memory_fdb("MEMC");
  ASSERT_EQ(mm_load_fi(copy, stream, com->base_scope), 1);
  // A count of 0 loads with success but creates no file, so a return of 1 does not promise an
  // fi_arb.
  EXPECT_EQ(copy->fi_arb.get(), nullptr);
}

TEST_F(FmStream, MemoryStreamShortOfItsCountLeavesNoFile) {
  // The count promises three records and two follow, so the third read meets the end of the
  // stream.
  put_all(stream, {{3, 0, 0, 0}, {'A', 'A', 'A', 'A'}, {'B', 'B', 'B', 'B'}});
  rewind(stream);
  FDB *copy = memory_fdb("MEMC");
  EXPECT_EQ(fm_load_fi(copy, stream, com->base_scope), 0);
  EXPECT_EQ(copy->status, kFsEof);
  EXPECT_EQ(copy->fi_arb.get(), nullptr);
  FDB *again = memory_fdb("MEMC");
  EXPECT_FALSE(FM_OPEN(again, com->base_scope, 0, 0x0F, 0x0F));
  EXPECT_EQ(again->status, kFsNoFile);
}

}  // namespace fm_stream_test
}  // namespace
