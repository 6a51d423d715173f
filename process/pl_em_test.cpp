// The EM and DBG files: names, the save rules, a module saved and loaded
// back, and damaged files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "native/vev.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/pl_int.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"
#include "process/testing/pl_testing.h"
#include "types/cnv.h"

namespace {
namespace pl_em_test {

using namespace velt;
using pc_procs::patch;
using pc_procs::pcf;
using pc_procs::proc;
using pc_procs::operator+;

// The stamps are traced through the base-31 alphabet of pl_gen_nam. Day 31 gives digit 0, then
// digit 1, hence B then C; day 36500 wraps to 0 by the modulo. For day 739000 the modulo leaves
// 9000, whose first digits are 10 and 11 (N, P) and whose rest of 9 is scaled by 8640000 and added
// to the hundredths. In the last row five divisions of 0xFFFFFFFF leave 150, and 150 % 31 = 26
// picks the final 5.
TEST(PlGenNam, NamesOfStamps) {
  struct {
    u32 day, hund;
    const char *name;
  } rows[] = {{0, 0, "BBBBBBBB"}, {31, 0, "BCBBBBBB"},           {36500, 0, "BBBBBBBB"},
              {1, 1, "CBCBBBBB"}, {739000, 4500000, "NPQNKD6D"}, {0, 0xFFFFFFFF, "BBF38YB5"}};
  for (const auto &r : rows) {
    const u32 stamp[2] = {r.day, r.hund};
    // pl_gen_nam writes eight characters and no terminator; the ninth zero byte makes the result a
    // C string.
    char out[9] = {};
    pl_gen_nam(nullptr, stamp, out);
    EXPECT_STREQ(out, r.name) << r.day << " " << r.hund;
  }
}

}  // namespace pl_em_test
}  // namespace

namespace {
namespace pl_em_test {

using bytes = std::vector<u8>;

// A failed start ends the test before its body runs. The parameter hook is a process-wide pointer,
// so TearDown clears it for the tests that follow the one installing it.
class PlEm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pl_testing::start()); }
  void TearDown() override { pi_get_dparm_point = nullptr; }
};

// Writes a record into a subfile of the module, made when missing.
void add(ref32<arb> *h, pc_desc d, bytes r) {
  // The first record for a handle creates the subfile from its descriptor under a unique path;
  // later records for the same handle go into that subfile.
  if (!*h) {
    u8 ok = 0;
    FDB fdb = *pc_fdb(d);
    INIT_UNIQUE_PATH(&fdb, "EM", "TT", 1);
    *h = CREATE_EM_FI(fdb, &ok);
    // A fatal assertion returns from this function alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(ok);
  }
  arb *a = h->get();
  // The subfile's rec pointer stays set after this function returns, while r is destroyed then, so
  // it is pointed at a separate copy.
  u8 *b = pc_testing::zalloc<u8>(static_cast<u32>(r.size()));
  std::memcpy(b, r.data(), r.size());
  a->rec = b;
  a->rec_len = static_cast<u16>(r.size());
  a->options = 0;
  ASSERT_TRUE(fm_write(a)) << a->status;
}

// Builds a zeroed record of len bytes and stores little-endian words at the given byte offsets.
// Nothing is range-checked: an offset must leave four bytes inside len.
bytes rec(u32 len, const std::vector<std::pair<u32, u32>> &words) {
  bytes r(len, 0);
  for (auto [off, v] : words) put_u32le(r.data() + off, v);
  return r;
}

// Records in every subfile the compile of INPUT leaves empty: an included
// subroutine, two images (one of 2 rows of 5, one of none), an item, a
// lookup, a characteristic, a child with two arguments, a selection and a
// sort.
void fill(em *m) {
  // Blank-filled rather than zeroed, so the text after TSTSUB1 is padding; the sequence word is
  // then set in binary over the blanks.
  bytes clib(48, ' ');
  std::memcpy(clib.data(), "TSTSUB1", 7);
  put_u32le(clib.data() + clib_rec::kSeq, 1);
  ASSERT_NO_FATAL_FAILURE(add(&m->sub[kEmClib], kPdClib, clib));
  // Ten bytes are two rows of five. The block comes from the module's pool and the record refers
  // to it by offset, which is how write_em finds the rows to save.
  auto *buf = static_cast<u8 *>(MM_ALLOC(m->pool.get(), 10));
  std::memcpy(buf, "ROW1 ROW2 ", 10);
  bytes img = rec(cimg_rec::kLen, {{cimg_rec::kRows, 2}, {cimg_rec::kWidth, 5}, {cimg_rec::kSeq, 1}});
  put_u32le(img.data() + cimg_rec::kBuf, to_off(buf));
  ASSERT_NO_FATAL_FAILURE(add(&m->sub[kEmCimg], kPdCimg, img));
  // Rows and width stay 0, so image_bytes is 0 and neither the save nor the load handles any rows
  // for this image, though its CIMG record is still written.
  ASSERT_NO_FATAL_FAILURE(add(&m->sub[kEmCimg], kPdCimg, rec(cimg_rec::kLen, {{cimg_rec::kSeq, 2}})));
  ASSERT_NO_FATAL_FAILURE(add(&m->sub[kEmCitm], kPdCitm, rec(citm_rec::kLen, {{0, 1}, {4, 1}, {8, 1}})));
  ASSERT_NO_FATAL_FAILURE(add(&m->sub[kEmCdlu], kPdCdlu, rec(cdlu_rec::kLen, {{0, 1}})));
  ASSERT_NO_FATAL_FAILURE(add(&m->sub[kEmCchr], kPdCchr, rec(cchr_rec::kLen, {{0, 1}, {4, 1}})));
  // The block holds the entries of both arguments. Setting the kind at kArgLen marks the second
  // entry, while the first keeps kind 0.
  u8 *args = pc_testing::zalloc<u8>(32);
  args[cchld_rec::kArgLen + cchld_rec::kArgKind] = 1;
  // Both constants are stored before the child record is built, because the values pc_put_cnst
  // returns go into that record as its references.
  const u32 arr = pc_put_cnst(m, args, 32, 0);
  u8 *vals = pc_testing::zalloc<u8>(6);
  std::memcpy(vals, "VALUES", 6);
  const u32 data = pc_put_cnst(m, vals, 6, 0);
  ASSERT_NO_FATAL_FAILURE(add(
      &m->sub[kEmCchld], kPdCchld,
      rec(cchld_rec::kLen, {{0, 1}, {cchld_rec::kArgCnt, 2}, {cchld_rec::kArgs, data}, {cchld_rec::kArgData, arr}})));
  ASSERT_NO_FATAL_FAILURE(add(&m->sub[kEmQslct], kPdQslct, rec(112, {{0, 7}})));
  ASSERT_NO_FATAL_FAILURE(add(&m->sub[kEmQsort], kPdQsort, rec(92, {{0, 8}})));
}

// Every subfile's records, the CIMG buffer word left out, then the image
// rows.
std::vector<std::string> contents(em *m) {
  // Turns a module into one string per subfile, so that two modules in different pools can be
  // compared by value. The handles are listed in the order of kStreams, which makes the index of a
  // differing string the stream's index in the file.
  std::vector<std::string> out;
  ref32<arb> *const subs[] = {
      &m->sub[kEmCap],  &m->sub[kEmCfi],  &m->sub[kEmCfld],  &m->sub[kEmClib], &m->sub[kEmInst],  &m->sub[kEmCfrm],
      &m->sub[kEmCimg], &m->sub[kEmCchr], &m->sub[kEmCchld], &m->sub[kEmCitm], &m->sub[kEmCnst],  &m->cnv,
      &m->sub[kEmKdb],  &m->sub[kEmSdb],  &m->sub[kEmCdlu],  &m->pk,           &m->sub[kEmQslct], &m->sub[kEmQsort],
      &m->sum_ref,      &m->sub[kEmCtok], &m->scan};
  for (ref32<arb> *h : subs) {
    std::string all = *h ? "" : "absent";
    // Each record is taken by value, so clearing the buffer word below changes the copy and leaves
    // the subfile as it was.
    for (std::string r : pl_testing::records(h->get())) {
      if (h == &m->sub[kEmCimg]) {
        const u8 *b =
            static_cast<const u8 *>(from_off(get_u32le(reinterpret_cast<const u8 *>(r.data()) + cimg_rec::kBuf)));
        // The image's bytes are compared instead of its buffer word: for 2 rows of 5 the ten bytes
        // at the buffer go in front of the record's hex. The word itself differs after a load,
        // since load_arrays allocates a new block.
        const u32 n = get_u32le(reinterpret_cast<const u8 *>(r.data()) + cimg_rec::kRows) *
                      get_u32le(reinterpret_cast<const u8 *>(r.data()) + cimg_rec::kWidth);
        all += b != nullptr ? std::string(reinterpret_cast<const char *>(b), n) : "(no buffer)";
        std::memset(r.data() + cimg_rec::kBuf, 0, 4);
      }
      all += pc_testing::hex(reinterpret_cast<const u8 *>(r.data()), r.size()) + "|";
    }
    // A subfile that exists without records counts the same as a missing one. A load creates no
    // subfile for a count of 0, so the two cases can't be told apart after a round trip.
    out.push_back(all.empty() ? "absent" : all);
  }
  return out;
}

TEST_F(PlEm, SavedModuleLoadsBackWhole) {
  const bytes d = pl_testing::process(2, "INPUT", 9000, pcf("TST", "KEYED", "WHEN"));
  pc_run::built b = pc_run::build(d);
  ASSERT_TRUE(b.ok) << b.errs;
  em *m = b.m;
  ASSERT_NO_FATAL_FAILURE(fill(m));
  const std::vector<std::string> before = contents(m);
  // The array has dlf_cnt + 1 records, the same bound that write_em and load_arrays use; taking
  // dlf_cnt alone would leave the last one unchecked.
  const std::string dlf(reinterpret_cast<const char *>(m->dlf.get()), (m->dlf_cnt + 1) * dlf_rec::kLen);
  ASSERT_EQ(pl_put(m), 1);
  u8 hdr[kEmSize];
  em_to_file(m, hdr);

  // load_em is called directly, so the module must come from the file just written and not from
  // one already in memory.
  PCB *p = pl_testing::pcb(d);
  ASSERT_EQ(load_em(d.data(), p), 1) << p->inv.end_status;
  em *n = p->module.get();
  EXPECT_EQ(n->use_cnt, 1u);
  EXPECT_EQ(contents(n), before);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(n->dlf.get()), (n->dlf_cnt + 1) * dlf_rec::kLen), dlf);
  // The headers are compared in their file form, because the in-memory ones hold pool and subfile
  // handles that belong to one module.
  u8 hdr2[kEmSize];
  em_to_file(n, hdr2);
  EXPECT_EQ(pc_testing::hex(hdr2, kEmSize), pc_testing::hex(hdr, kEmSize));
  EXPECT_EQ(n->pool_level, com->base_scope);
  // The loaded module has a pool of its own, so freeing one of the two leaves the other's arrays
  // and image buffers alone.
  EXPECT_NE(n->pool.get(), m->pool.get());
}

TEST_F(PlEm, TwoCompilesOfOneDesignWriteTheSameFiles) {
  const bytes d = pl_testing::process(2, "INPUT", 9001, pcf("TST", "KEYED", "WHEN"));
  std::vector<bytes> em_recs[2], dbg_recs[2];
  for (int i = 0; i < 2; ++i) {
    pc_run::built b = pc_run::build(d);
    ASSERT_TRUE(b.ok) << b.errs;
    ASSERT_EQ(pl_put(b.m), 1);
    // Both compiles have the same stamp and so the same file names. The records are read inside
    // the loop because the second save replaces the first one's files.
    em_recs[i] = pl_testing::file_records(b.m);
    dbg_recs[i] = pl_testing::file_records(b.m, kPathDbg);
  }
  // The header and the 21 count records make 22, and the dlf array adds at least one more, so even
  // a module with empty subfiles exceeds 22.
  ASSERT_GT(em_recs[0].size(), 22u);
  EXPECT_EQ(em_recs[0], em_recs[1]);
  ASSERT_FALSE(dbg_recs[0].empty());
  EXPECT_EQ(dbg_recs[0][0].size(), 16u);
  EXPECT_EQ(dbg_recs[0], dbg_recs[1]);
}

}  // namespace pl_em_test
}  // namespace

namespace {
namespace pl_em_test {

// The index of the count record of stream k (0 CAP ... 20 SCAN) in the
// records of an EM file.
size_t stream_at(const std::vector<bytes> &r, int k) {
  // Record 0 is the header, so the first count is at 1, and each step passes a count record and
  // the records it counts. With one CAP record, the CFI count is at 1 + 1 + 1 = 3. The counts
  // before stream k must still be intact, so find the position before damaging them.
  size_t i = 1;
  for (int s = 0; s < k; ++s) i += 1 + get_u32le(r[i].data());
  return i;
}

// Stream k emptied: its records gone and its count 0, as for a module
// without any.
template <int k>
void emptied(std::vector<bytes> &r) {
  // The position and the old count are both read before anything changes: the erased range runs
  // from at + 1 up to at + 1 + n, and the count record itself stays.
  const size_t at = stream_at(r, k);
  const u32 n = get_u32le(r[at].data());
  r.erase(r.begin() + static_cast<long>(at) + 1, r.begin() + static_cast<long>(at + 1 + n));
  put_u32le(r[at].data(), 0);
}

// Damaged EM files, each made from the good one: a load deletes it and
// fails, the invocation compiles (and the save writes the good file again).
TEST_F(PlEm, DamagedFilesAreDeletedAndCompiled) {
  using recs = std::vector<bytes>;
  struct row {
    const char *what;
    void (*damage)(recs &);
    bool loads;  // the load takes it, relocation refuses it
  } rows[] = {
      {"cut after the header", [](recs &r) { r.resize(1); }, false},
      {"record 1 of another length", [](recs &r) { r[0].resize(1000); }, false},
      {"format not Q", [](recs &r) { r[0][0] = 'P'; }, false},
      // A subfile the header counts records of, with none.
      {"a CAP count of 0", emptied<0>, false},
      {"a CFI count of 0", emptied<1>, false},
      {"a CNST count of 0", emptied<10>, false},
      {"a KDB count of 0", emptied<12>, false},
      {"a SDB count of 0", emptied<13>, false},
      {"a count past the file", [](recs &r) { put_u32le(r[stream_at(r, 20)].data(), 5000); }, false},
      {"a dlf count past its records",
       [](recs &r) {
         // load_arrays then asks for nine more records than the array has. Those reads run into
         // the image rows of five bytes, which fail its length check.
         put_u32le(r[0].data() + offsetof(em, dlf_cnt), get_u32le(r[0].data() + offsetof(em, dlf_cnt)) + 9);
       },
       false},
      {"rows x width past the file", [](recs &r) { put_u32le(r[stream_at(r, 6) + 1].data() + cimg_rec::kRows, 400); },
       false},
      {"a KDB number past the count",
       [](recs &r) {
         const size_t cfi = stream_at(r, 1) + 1;
         // A compiled file's record starts with an FDB, so its key number is at that structure's
         // offset. load_em accepts the value; it is pl_rloc that must refuse it.
         put_u32le(r[cfi].data() + offsetof(FDB, kdb), 77);
       },
       true},
      // The words where a run keeps a compiled file's cached record images
      // hold bytes of the file; the module is dropped after a later damage
      // in the load, or after its relocation refuses it.
      {"image words and a count past the file",
       [](recs &r) {
         put_u32le(r[stream_at(r, 1) + 1].data() + kCfiInitImg, 0xDEADBEE0);
         put_u32le(r[stream_at(r, 1) + 1].data() + kCfiNullImg, 0x00C0FFEE);
         // The damage sits in the last stream, so the CFI subfile with the planted image words is
         // already loaded when the load gives up. The cleanup then runs over that subfile, whose
         // words load_stream has set to 0.
         put_u32le(r[stream_at(r, 20)].data(), 5000);
       },
       false},
      {"image words and a KDB number past the count",
       [](recs &r) {
         const size_t cfi = stream_at(r, 1) + 1;
         put_u32le(r[cfi].data() + kCfiInitImg, 0xDEADBEE0);
         put_u32le(r[cfi].data() + kCfiNullImg, 0x00C0FFEE);
         put_u32le(r[cfi].data() + offsetof(FDB, kdb), 77);
       },
       true},
  };
  // One design is built twice. The plain build's file is what a recompile must produce again; the
  // filled build's file is the one to damage, since it has image rows and a CIMG record. Both
  // share a stamp, so the second save replaces the first file and its records have to be read
  // before that.
  const bytes d = pl_testing::process(2, "INPUT", 9100, pcf("TST", "KEYED", "WHEN"));
  pc_run::built plain = pc_run::build(d);
  ASSERT_TRUE(plain.ok) << plain.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(plain.m));
  ASSERT_EQ(pl_put(plain.m), 1);
  const recs compiled = pl_testing::file_records(plain.m);
  pc_run::built b = pc_run::build(d);
  ASSERT_TRUE(b.ok) << b.errs;
  ASSERT_NO_FATAL_FAILURE(fill(b.m));
  ASSERT_EQ(pl_put(b.m), 1);
  const recs good = pl_testing::file_records(b.m);
  ASSERT_GT(good.size(), 22u);
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh copy for each row keeps one damage from adding to the next.
    recs bad = good;
    r.damage(bad);
    ASSERT_NO_FATAL_FAILURE(pl_testing::write_file(b.m, bad));
    PCB *p = pl_testing::pcb(d);
    EXPECT_EQ(load_em(d.data(), p), r.loads ? 1 : 0);
    if (r.loads) {
      EXPECT_EQ(pl_rloc(p), 0);
      // Where the load succeeds, the file is still there after relocation refuses the module; this
      // call has to remove it for the next check to hold.
      pl_drop_damaged(p->module.get());
    }
    EXPECT_TRUE(pl_testing::file_records(b.m).empty());
    PCB *q = pl_testing::pcb(d);
    // With the damaged file gone, this has to compile and save. The result is compared with the
    // plain build, because the records added by fill are no part of the design.
    ASSERT_EQ(pl_get(q, 0), 1) << q->inv.end_status;
    EXPECT_EQ(pl_testing::file_records(b.m), compiled);
    // A module in use is kept and the discard returns 0. Once the use count is 0 it goes, so the
    // next row starts without this module in memory.
    EXPECT_EQ(pl_discard(q->module.get()), 0);
    q->module->use_cnt = 0;
    EXPECT_EQ(pl_discard(q->module.get()), 1);
  }
}

}  // namespace pl_em_test
}  // namespace

namespace {
namespace pl_em_test {

// velt_scdump --get in two processes: the first compiles, saves and hits
// the cache; the second loads the saved file.
TEST_F(PlEm, ScdumpGetCompilesSavesThenLoads) {
  const bytes d = pl_testing::process(2, "INPUT", 9200, pcf("TST", "KEYED", "WHEN"));
  pc_run::built b = pc_run::build(d);
  ASSERT_TRUE(b.ok) << b.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::write_initials(b.m));
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  // Runs the tool in a process of its own and returns its output with the error stream merged in.
  // If it can't be started the string is empty and the comparisons below fail.
  auto run = [&] {
    const std::string cmd = std::string(VELT_SCDUMP) + " --get " + root + " TST 00 2 INPUT 2>&1";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  };
  char name[9] = {};
  pl_gen_nam(nullptr, b.m->file_stamp, name);
  const std::string first = run();
  // The text before the dump is compared whole, so an extra message or a missing step fails. The
  // saved path must end in the name derived from the module's stamp.
  EXPECT_EQ(first.substr(0, first.find("EM - ")), "compiled\nsaved " + root + "/00/TST/Em/00/" + name + "\ncache hit\n")
      << first;
  EXPECT_NE(first.find("EM - 2 TST/00/INPUT                         \n  CAP\t "), std::string::npos) << first;
  // Nothing in memory survives from the first run, so this one has to find the module through its
  // file.
  const std::string second = run();
  EXPECT_EQ(second.substr(0, second.find("EM - ")), "loaded\ncache hit\n") << second;
}

}  // namespace pl_em_test
}  // namespace

namespace {
namespace pl_em_test {

u32 g_sleeps = 0;
// Counted in the forked child alone. The parent's copy stays 0, so the next stopped saver again
// ends at its twelfth write.
u32 g_writes = 0;
em *g_other = nullptr;  // saved by another process during the first wait

// Stands in for the real sleep and adds up the seconds asked for. The sum equals the argument on
// the first call alone (2 == 2, then 4 != 2), so the other process saves once, during the first
// wait.
void fake_sleep(u32 seconds) {
  g_sleeps += seconds;
  if (g_sleeps != seconds || g_other == nullptr) return;
  const pid_t pid = fork();
  // The child leaves by _exit so that it doesn't run the test program's exit handlers or go on
  // with the parent's tests. Code 4 means that the save failed or left no records.
  if (pid == 0) _exit(pl_put(g_other) == 1 && !pl_testing::file_records(g_other).empty() ? 0 : 4);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A saver that ends in the middle of writing the module's file leaves the
// file under its aside name.
void stopped_saver(em *m) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The hook is set after the fork and so affects the child alone. Returning 0 lets the first
    // eleven writes pass; the process ends at the twelfth, before the file can be given its real
    // name.
    vev_write_fault_point = [](int, i32) {
      if (++g_writes == 12) _exit(3);
      return 0;
    };
    pl_put(m);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Code 3 proves that the child stopped inside a write. A save that ran to its end would exit
  // with 0 and leave no aside file to test with.
  ASSERT_EQ(WEXITSTATUS(status), 3);
}

// Waiting is simulated, so the tests can run up to the busy bound without taking that long. The
// base SetUp goes first and ends this one if it fails; TearDown removes the hook so that later
// waits really sleep.
class PlBusy : public PlEm {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PlEm::SetUp());
    pl_sleep_point = fake_sleep;
    g_sleeps = 0;
    g_other = nullptr;
  }
  void TearDown() override {
    pl_sleep_point = nullptr;
    PlEm::TearDown();
  }
};

// The compile after a failed load (no module file: 200340; a saver that
// never lets go: 200390) ends with its own status, not the load's.
TEST_F(PlBusy, TheCompileAfterAFailedLoadEndsWithItsOwnStatus) {
  u32 day = 9302;
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "no file");
    // Each case has its own name and stamp day, so the second can't find the file that the first
    // one's compile saved.
    const bytes d = pl_testing::process(2, busy ? "BUSY" : "NO FILE", day++, pcf("TST", "KEYED", "WHEN"));
    pc_run::built b = pc_run::build(d);
    ASSERT_TRUE(b.ok) << b.errs;
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(b.m));
    if (busy) {
      ASSERT_NO_FATAL_FAILURE(stopped_saver(b.m));
    }
    PCB *q = pl_testing::pcb(d);
    ASSERT_EQ(pl_get(q, 0), 1) << q->inv.end_status;
    EXPECT_NE(q->module.get(), nullptr);
    EXPECT_EQ(q->inv.end_status, 0u);
    // Without a file or an aside file, open_em returns at once and no sleep is asked for. The sum
    // isn't reset between the cases; it holds because the case without waiting comes first.
    EXPECT_EQ(g_sleeps, busy ? pl_busy_limit : 0u);
  }
}

TEST_F(PlBusy, LoaderWaitsForAnotherSaverAndLoadsOnceReleased) {
  const bytes d = pl_testing::process(2, "INPUT", 9300, pcf("TST", "KEYED", "WHEN"));
  pc_run::built b = pc_run::build(d);
  ASSERT_TRUE(b.ok) << b.errs;
  ASSERT_NO_FATAL_FAILURE(stopped_saver(b.m));
  // The partial file is under the aside name, so the module's own name still has nothing to read.
  EXPECT_TRUE(pl_testing::file_records(b.m).empty());
  // While the loader waits, another engine process saves the module.
  g_other = b.m;
  PCB *p = pl_testing::pcb(d);
  EXPECT_EQ(load_em(d.data(), p), 1) << p->inv.end_status;
  // open_em tries twice before its first nap of 2 seconds. The other process saves during that nap
  // and the third try succeeds, so the total is exactly one nap.
  EXPECT_EQ(g_sleeps, 2u);
}

// The bound shows the aside file abandoned: this invocation compiles
// unsaved, the aside goes, and the next one compiles and saves at once.
TEST_F(PlBusy, SaverThatNeverLetsGoMakesTheLoaderCompileUnsavedOnce) {
  const bytes d = pl_testing::process(2, "INPUT", 9301, pcf("TST", "KEYED", "WHEN"));
  pc_run::built b = pc_run::build(d);
  ASSERT_TRUE(b.ok) << b.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(b.m));
  ASSERT_NO_FATAL_FAILURE(stopped_saver(b.m));
  PCB *p = pl_testing::pcb(d);
  EXPECT_EQ(load_em(d.data(), p), 0);
  EXPECT_EQ(p->inv.end_status, 200390u);
  // The naps of 2 seconds add up to the bound, at which open_em scratches the aside file and
  // returns the busy status.
  EXPECT_EQ(g_sleeps, pl_busy_limit);
  g_sleeps = 0;
  PCB *q = pl_testing::pcb(d);
  ASSERT_EQ(pl_get(q, 0), 1) << q->inv.end_status;
  // No sleep shows that the aside file is gone: the open now reports a missing file, which isn't
  // waited for, and the compile can save.
  EXPECT_EQ(g_sleeps, 0u);
  EXPECT_FALSE(pl_testing::file_records(b.m).empty());
}

}  // namespace pl_em_test
}  // namespace

namespace {
namespace pl_em_test {

u8 g_sys[512];
// The flag lets one installed hook give either a record or null, so a row can test the rules
// without a system record.
bool g_has_sys = false;
const u8 *sysparm() { return g_has_sys ? g_sys : nullptr; }
u8 g_parm[64];
bool g_has_parm = false;
const u8 *parm(const char *, const char *) { return g_has_parm ? g_parm : nullptr; }

// The rows follow the order in dflt_save_em: process, application, system by type, system by
// application. A 1 or 0 decides and a blank passes to the next rule. Types above 6 have no byte of
// their own, so they save as soon as an application or system record exists, even when the byte
// after the sixth is 0.
TEST_F(PlEm, SaveRulesDecideInOrder) {
  struct row {
    const char *what;
    char save;
    u8 type;
    const char *ap;
    // Offsets are kApplSave + type - 1, so type 2 reads the byte at kApplSave + 1; the system
    // record is indexed in the same way.
    std::vector<std::pair<u32, std::string>> appl;  // TST's APPL bytes
    bool sys;
    std::vector<std::pair<u32, char>> sys_bytes;
    bool want;
  } rows[] = {
      {"the process says 1", '1', 2, "TST", {{kApplSave + 1, "0"}}, false, {}, true},
      {"the process's 0 over the application's 1", '0', 2, "TST", {{kApplSave + 1, "1"}}, false, {}, false},
      {"the application's 0 for its type",
       ' ',
       2,
       "TST",
       {{kApplSave + 1, "0"}},
       true,
       {{dsysparm::kSave + 1, '1'}},
       false},
      {"the application's 1", ' ', 2, "TST", {{kApplSave + 1, "1"}}, true, {{dsysparm::kSave + 1, '0'}}, true},
      {"a type above 6 with an application", ' ', 7, "TST", {{kApplSave + 6, "0"}}, true, {}, true},
      {"the system's 0 for the type", ' ', 2, "TST", {{kApplSave + 1, " "}}, true, {{dsysparm::kSave + 1, '0'}}, false},
      {"0SA by the system's byte 346", ' ', 2, "0SA", {}, true, {{dsysparm::kSave0SA, '0'}}, false},
      {"0LA by 347", ' ', 3, "0LA", {}, true, {{dsysparm::kSave0LA, '0'}}, false},
      {"0AD by 348", ' ', 4, "0AD", {}, true, {{dsysparm::kSave0AD, '0'}}, false},
      {"0LA with 347 blank", ' ', 3, "0LA", {}, true, {{dsysparm::kSave0AD, '0'}}, true},
      {"a type above 6 with a system record", ' ', 8, "0LA", {}, true, {{dsysparm::kSave0LA, '0'}}, true},
      {"nothing decides", ' ', 2, "TST", {{kApplSave + 1, " "}}, false, {}, true},
  };
  pi_get_dsysparm_point = sysparm;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(pl_testing::appl("TST", r.appl));
    // Blanks decide nothing, so the bytes set for the row are the only ones that can settle it.
    std::memset(g_sys, ' ', sizeof g_sys);
    for (auto [off, c] : r.sys_bytes) g_sys[off] = static_cast<u8>(c);
    g_has_sys = r.sys;
    bytes d = pc_procs::proc(r.type, "RULES");
    d[dproc::kSave] = static_cast<u8>(r.save);
    PCB *p = pl_testing::pcb(d);
    // The APPL record is written for TST; the rows for 0SA, 0LA and 0AD change just the
    // invocation's application, to get to the system's bytes for those.
    std::memcpy(p->inv.ap, r.ap, 3);
    EXPECT_EQ(dflt_save_em(d.data(), p), r.want);
  }
  // The fixture's TearDown clears the parameter hook but not this one.
  pi_get_dsysparm_point = nullptr;
}

// Three conditions give a blank qualifier: a blank module language, a blank language in the
// parameter record, or two equal ones. A language that differs, or has no parameter record to
// compare with, stays in the path and gives that language its own file.
TEST_F(PlEm, LanguageQualifierIsBlankForTheApplicationsOwnLanguage) {
  struct {
    const char *lang;
    const char *parm_lang;  // null: no PARAM record
    const char *want;
  } rows[] = {{"   ", "01 ", "   "},
              {"01 ", "01 ", "   "},
              {"01 ", "   ", "   "},
              {"02 ", "01 ", "02 "},
              {"02 ", nullptr, "02 "}};
  pi_get_dparm_point = parm;
  for (const auto &r : rows) {
    g_has_parm = r.parm_lang != nullptr;
    std::memset(g_parm, ' ', sizeof g_parm);
    if (r.parm_lang != nullptr) std::memcpy(g_parm + dparm::kLang, r.parm_lang, 3);
    em *m = pc_testing::zalloc<em>();
    std::memcpy(m->ap, "TST", 3);
    std::memcpy(m->ver, "00", 2);
    std::memcpy(m->lang, r.lang, 3);
    FDB fdb;
    INIT_EM_FDB(&fdb, m);
    EXPECT_EQ(std::string(fdb.path.db, 3), r.want) << r.lang << (r.parm_lang ? r.parm_lang : "none");
    EXPECT_EQ(fdb.path.kind, kPathEm);
    // The file itself belongs to 0AD whatever the module's application is; that application goes
    // into the source part of the path.
    EXPECT_EQ(std::string(fdb.path.app, 3), "0AD");
    EXPECT_EQ(std::string(fdb.path.src_app, 3), "TST");
  }
}

}  // namespace pl_em_test
}  // namespace
