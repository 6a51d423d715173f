// The query specification files: open_qfi's answers for each file, the
// restriction to one query process's records, the scope levels' separate
// sets, and the comparand of a selection statement.
#include "query/pb_qfi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/pc_rec.h"
#include "query/pb_parse.h"
#include "query/testing/pb_testing.h"

namespace {
namespace pb_qfi_test {

using namespace velt;
using pb_testing::spec;

// Runs the work one level deeper: MARK's status.
u32 in_scope(const std::function<void()> &work) {
  // MARK takes a plain function and one pointer, so the work travels in a struct and the lambda
  // captures nothing.
  struct job {
    const std::function<void()> *w;
  } j{&work};
  return MARK(
      kMarkNested, +[](job *p) { (*p->w)(); }, &j, clean_stub);
}

class PbQfi : public ::testing::Test {
 protected:
  // The two queries differ in their record counts, two selections and one sort against one and
  // two, so a mixed-up path shows in the owners' list.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pb_testing::start());
    a.slcts = {{1, 8, "PA CODE", 1, "A100"}, {2, 9, "PA USER", 1, "USR"}};
    a.sorts = {{1, "PA CODE"}};
    b.slcts = {{1, 8, "PA TEXT", 2, "B"}};
    b.sorts = {{1, "PA GROUP", '-'}, {2, "PA CLASS"}};
  }
  void TearDown() override { sys_err_box_cancel_point = nullptr; }
  // The process names of the records a file's path of the query gives.
  static std::string owners(const char *file, const spec &q, u32 level) {
    // Each record adds its name and a bar: two records of the first query give "QRY A|QRY A|". An
    // empty path gives an empty string, which stays distinct from "null".
    arb *p = pb_testing::spec_file(file, q, level);
    if (p == nullptr) return "null";
    std::string out;
    for (const std::string &r : pb_testing::records(p)) {
      std::string name = r.substr(3, 30);
      // Cuts the blank padding. For an all-blank name the search gives npos, and npos + 1 is 0, so
      // the whole name goes.
      name.erase(name.find_last_not_of(' ') + 1);
      out += name + "|";
    }
    return out;
  }
  // A tag of the query: the sequence number and an identifier.
  static void tag(const spec &q, u32 level, u32 seq, const char *id) {
    // The path is null while the level has no QTAG file, so make_qtag has to run first.
    arb *p = pb_testing::spec_file("QTAG    ", q, level);
    ASSERT_NE(p, nullptr);
    constexpr u16 kLen = qtag_rec::kId + 8;
    u8 *rec = fm_testing::buf(kLen);
    // The first 33 bytes must match the prefix open_qfi builds, or the tag would fall outside the
    // query's path.
    std::memcpy(rec, q.ap, 3);
    std::memcpy(rec + 3, pb_testing::name30(q.name).data(), 30);
    std::memset(rec + qtag_rec::kBlank, ' ', 3);
    put_u32le(rec + qtag_rec::kSeq, seq);
    std::memcpy(rec + qtag_rec::kId, id, 8);
    ASSERT_TRUE(fm_testing::write_rec(p, rec, kLen)) << p->status;
  }
  // open_qfi creates QSLCT and QSORT but not QTAG, so the test makes this one itself.
  static void make_qtag(u32 level) {
    cat_file f(INIT_QTAG_FDB, level);
    ASSERT_TRUE(f.create(level, 10, kFoScopedTmp | kFoCreateOpen, 1, 0x0F)) << f.status();
    f.release();
  }
  spec a{.name = "QRY A"};
  spec b{.name = "QRY B"};
};

// Covers the three answers to a missing file, fatal, created and null, and two unknown names.
// "QSLCTX  " shows that a name which merely starts like a known one is refused.
TEST_F(PbQfi, EachFileWhenMissing) {
  const struct {
    const char *file;
    u32 status;        // of the scope
    const char *text;  // on standard error
    bool path;         // a path is returned
  } cases[] = {
      {"QPARM   ", kEndCancel, "can't open QPARM file", false},
      {"QSLCT   ", kEndNormal, "", true},
      {"QSORT   ", kEndNormal, "", true},
      {"QTAG    ", kEndNormal, "", false},
      {"BADNAME ", kEndCancel, "bad QFI name: BADNAME ", false},
      {"QSLCTX  ", kEndCancel, "bad QFI name: QSLCTX  ", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    // A non-null start value, so that the null expected for QTAG must have come from the call.
    arb *got = reinterpret_cast<arb *>(this);
    ::testing::internal::CaptureStderr();
    // com->level is read inside the work, so it is the nested scope's level and each case looks
    // for its file there.
    const u32 st =
        in_scope([&] { got = open_qfi(com->level, com->level, c.file, "FST", pb_testing::name30("Q").c_str()); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, c.status);
    // A cancelled scope never got an answer from open_qfi, so got is checked only after a normal
    // end.
    if (c.status == kEndNormal) {
      EXPECT_EQ(got != nullptr, c.path);
    }
    // An empty text is found in any string, so for the silent cases this check is the one that
    // counts.
    EXPECT_EQ(err.empty(), c.text[0] == 0) << err;
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
  }
}

TEST_F(PbQfi, TwoQueriesOfOneLevelSeeOnlyTheirOwnRecords) {
  const u32 lv = com->level;
  ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec(a, lv));
  ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec(b, lv));
  // Needed before the tags; the other files come into being through write_spec.
  ASSERT_NO_FATAL_FAILURE(make_qtag(lv));
  ASSERT_NO_FATAL_FAILURE(tag(a, lv, 0, "A-FIRST "));
  ASSERT_NO_FATAL_FAILURE(tag(b, lv, 0, "B-FIRST "));
  ASSERT_NO_FATAL_FAILURE(tag(b, lv, 1, "B-SECOND"));
  const struct {
    const char *file, *a, *b;
  } cases[] = {
      {"QPARM   ", "QRY A|", "QRY B|"},
      {"QSLCT   ", "QRY A|QRY A|", "QRY B|"},
      {"QSORT   ", "QRY A|", "QRY B|QRY B|"},
      {"QTAG    ", "QRY A|", "QRY B|QRY B|"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(owners(c.file, a, lv), c.a);
    EXPECT_EQ(owners(c.file, b, lv), c.b);
  }
  // Purging one query's records leaves the other's.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    arb *p = pb_testing::spec_file(c.file, a, lv);
    ASSERT_NE(p, nullptr);
    // One buffer serves all four files, so it must be as long as the longest record copied into
    // it.
    u8 *rec = fm_testing::buf(qparm_rec::kLen);
    for (const std::string &r : pb_testing::records(p)) {
      // The record's own bytes supply the key for the equal read on key 0, which holds the record
      // before it is deleted.
      std::memcpy(rec, r.data(), r.size());
      p->rec = rec;
      p->key_num = 0;
      p->key_end = nullptr;
      p->options = kAoEqual | kAoHold;
      ASSERT_TRUE(fm_read(p)) << p->status;
      ASSERT_TRUE(fm_del(p)) << p->status;
    }
    // Empty rather than "null": the file is still there and its path opens, but no record of this
    // query is left.
    EXPECT_EQ(owners(c.file, a, lv), "");
    EXPECT_EQ(owners(c.file, b, lv), c.b);
  }
}

TEST_F(PbQfi, TheSameQueryAtTwoLevelsHasTwoSets) {
  const u32 outer = com->level;
  ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec(a, outer));
  spec inner_a = a;
  // Number 7 occurs only in the inner set, so numbers 1 and 2 can only come from the outer one.
  inner_a.slcts = {{7, 8, "PA TEXT", 1, "INNER"}};
  const u32 st = in_scope([&] {
    const u32 inner = com->level;
    ASSERT_GT(inner, outer);
    ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec(inner_a, inner));
    auto numbers = [&](u32 level) {
      std::string out;
      // The two levels differ on purpose: the first picks whose file set is read, the second is
      // the level of the open, here the inner one in both calls.
      arb *p = open_qfi(level, inner, "QSLCT   ", a.ap, pb_testing::name30(a.name).c_str());
      if (p == nullptr) return std::string("null");
      for (const std::string &r : pb_testing::records(p))
        out += std::to_string(get_u32le(r.data() + qslct_rec::kSeq)) + " ";
      return out;
    };
    EXPECT_EQ(numbers(outer), "1 2 ");
    EXPECT_EQ(numbers(inner), "7 ");
  });
  EXPECT_EQ(st, kEndNormal);
}

// The constant counts only at the very start: with "AFTER" behind it the result is still blank,
// while a blank in front of it makes the text an ordinary comparand.
TEST_F(PbQfi, TheBlankConstantComparandIsReadAsBlanks) {
  const struct {
    const char *stored, *read;
  } cases[] = {
      {"\" \"", ""}, {"\" \"AFTER", ""}, {"\"A\"", "\"A\""}, {" \" \"", " \" \""}, {"A100", "A100"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    u8 rec[qslct_rec::kLen];
    // The rest of the record is filled with x, so a read from a wrong place would show in the
    // result.
    std::memset(rec, 'x', sizeof rec);
    std::memset(rec + qslct_rec::kName2, ' ', 30);
    std::memcpy(rec + qslct_rec::kName2, c.stored, std::strlen(c.stored));
    char out[30];
    pb_qslct_comparand(rec, out);
    // The comparand is not terminated, so its length is given, and the expected text is padded to
    // 30 characters.
    EXPECT_EQ(std::string(out, 30), pb_testing::name30(c.read));
  }
}

}  // namespace pb_qfi_test
}  // namespace
