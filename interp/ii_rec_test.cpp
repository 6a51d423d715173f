// The record statements and key ranges over FST's files: READNEXT and BEGIN
// READ against a model of the keys in order, record-level read security,
// the limit that releases its hold, the held stream of REWRITE and DELETE,
// and a READ by record number.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_int.h"
#include "interp/ii_ld.h"
#include "interp/testing/ii_testing_fi.h"
#include "process/pc_rec.h"

namespace {
namespace ii_rec_test {

using namespace velt;
using namespace sc_testing;
using ii_testing_fi::fst;
using ii_testing_fi::key_rec;
using ii_testing_fi::proc;

constexpr u8 kIncl = 7;  // the range includes the value
constexpr u8 kExcl = 8;  // the range excludes it
constexpr u8 kHold = 1;
constexpr u16 kVTimeout = 77;

// FSTKEY's records: key 1 is the name (6) and the sub (2); "DAVIS 01" twice.
const std::vector<key_rec> kRecs = {
    {"K001", "ADAMS", "01", "    "},  {"K002", "BAKER", "01", "    "}, {"K003", "BAKER", "02", "0012"},
    {"K004", "BAKERS", "01", "    "}, {"K005", "CLARK", "01", "0003"}, {"K006", "DAVIS", "01", "    "},
    {"K007", "DAVIS", "01", "    "},  {"K008", "DAVIS", "03", "    "}, {"K009", "EVANS", "01", "    "},
    {"K010", "EVANSX", "09", "    "},
};

std::string key1(const key_rec &k) { return ii_testing_fi::rec_text(k).substr(4, 8); }

// The statements a test's process may hold; a module has eleven event
// points, so each test takes the few it runs (CREATE and WRITE of FSTKEY
// always, at 1 and 2).
enum act : u16 {
  kCreate,
  kWrite,
  kBegIncl,  // BEG AT by FK VAL
  kBegExcl,
  kEndIncl,  // END AT by FK VAL
  kEndExcl,
  kNextK1,       // READNEXT KEY IS FS K1
  kBegGroup,     // BEG AT FS K1 (the group, from the record)
  kNextK0,       // READNEXT KEY IS FS CODE
  kBegCodeExcl,  // BEG AT FS CODE
  kEndCodeIncl,  // END AT FS CODE
  kLoop,         // BEG READ KEY IS FS K1, TRAP, END READ
  kReadHold,     // READ KEY IS FS CODE with HOLD
  kRewrite,
  kDelete,
  kNextK1Hold,  // READNEXT KEY IS FS K1 with HOLD
  kNextNoKey,   // READNEXT with no KEY IS
  kRead,        // READ KEY IS FS CODE
  kRelCreate,   // CREATE FSTREL
  kRelWrite,
  kRelRead,  // READ FSTREL by FR NO
  kBegTrap,  // BEG READ, TRAP: the loop's END READ is another event point's
  kEndRead,
  kScan,         // SCAN A10 = FS NAME
  kTimedRead,    // TIMEOUT L1 FR NO, READ with HOLD and FAIL 1, TRAP, LABEL L1
  kBegOneGroup,  // BEG AT FS GRP, the group of FS NAME alone
  kBegTrapHold,  // BEG READ with HOLD, TRAP: its END READ is kEndRead's
  kClose,        // CLOSE FSTKEY (a full close)
  kOpen,         // OPEN FSTKEY shared
};

std::vector<stmt> statements(act a) {
  const std::vector<u8> open{'1', 0};
  switch (a) {
    case kCreate:
      return {fst(kVCreate, "FSTKEY", open)};
    case kWrite:
      return {fst(kVWrite, "FSTKEY", {0})};
    case kBegIncl:
      return {at_stmt(kVBegAt, "FSTKEY", kIncl, "FST", "FK VAL", "FST")};
    case kBegExcl:
      return {at_stmt(kVBegAt, "FSTKEY", kExcl, "FST", "FK VAL", "FST")};
    case kEndIncl:
      return {at_stmt(kVEndAt, "FSTKEY", kIncl, "FST", "FK VAL", "FST")};
    case kEndExcl:
      return {at_stmt(kVEndAt, "FSTKEY", kExcl, "FST", "FK VAL", "FST")};
    case kNextK1:
      return {read_stmt(kVReadNext, "FSTKEY", 0, 0, "FS K1", "FST")};
    case kBegGroup:
      return {at_stmt(kVBegAt, "FSTKEY", kIncl, "FST", "FS K1", "FST")};
    case kNextK0:
      return {read_stmt(kVReadNext, "FSTKEY", 0, 0, "FS CODE", "FST")};
    case kBegCodeExcl:
      return {at_stmt(kVBegAt, "FSTKEY", kExcl, "FST", "FS CODE", "FST")};
    case kEndCodeIncl:
      return {at_stmt(kVEndAt, "FSTKEY", kIncl, "FST", "FS CODE", "FST")};
    case kLoop:
      return {beg_read("FSTKEY", "FS K1", 0, "FST"), stmt(kVTrap), end_read("FSTKEY", "FST")};
    case kReadHold:
      return {read_stmt(kVRead, "FSTKEY", kHold, 0, "FS CODE", "FST")};
    case kRewrite:
      return {fst(kVRewrite, "FSTKEY", {0})};
    case kDelete:
      return {fst(kVDelete, "FSTKEY")};
    case kNextK1Hold:
      return {read_stmt(kVReadNext, "FSTKEY", kHold, 0, "FS K1", "FST")};
    case kNextNoKey:
      return {read_stmt(kVReadNext, "FSTKEY", 0, 0, "", "FST")};
    case kRead:
      return {read_stmt(kVRead, "FSTKEY", 0, 0, "FS CODE", "FST")};
    case kRelCreate:
      return {fst(kVCreate, "FSTREL", open)};
    case kRelWrite:
      return {fst(kVWrite, "FSTREL", {0})};
    case kRelRead:
      return {read_stmt(kVRead, "FSTREL", 0, 0, "FR NO", "FST")};
    case kBegTrap:
      return {beg_read("FSTKEY", "FS K1", 0, "FST"), stmt(kVTrap)};
    case kEndRead:
      return {end_read("FSTKEY", "FST")};
    case kTimedRead:
      return {stmt(kVTimeout).text(0, "L1", 30).ref(30, "FST", "FR NO"),
              read_stmt(kVRead, "FSTKEY", kHold, 1, "FS CODE", "FST"), stmt(kVTrap),
              ii_testing::label(ii_testing::kVLabel, "L1")};
    case kBegOneGroup:
      return {at_stmt(kVBegAt, "FSTKEY", kIncl, "FST", "FS GRP", "FST")};
    case kScan:
      return {sc_testing::scan_stmt("A10", "FS NAME", "FST")};
    case kBegTrapHold:
      return {beg_read("FSTKEY", "FS K1", kHold, "FST"), stmt(kVTrap)};
    case kClose:
      return {fst(kVClose, "FSTKEY")};
    case kOpen:
      return {fst(kVOpen, "FSTKEY", open)};
  }
  return {};
}

// The records TRAP saw in a read loop: key 1 of FSTKEY's record area.
std::vector<std::string> g_seen;
const u8 *g_area = nullptr;
void see(ii_call *, ii_regs *r) {
  g_seen.emplace_back(reinterpret_cast<const char *>(g_area) + 4, 8);
  PC_ADJUST(4, r);
}

// The run-time error a run raised, through the debugger's error stop.
u32 g_error = 0;

class IiRec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
    // TRAP's stand-in leaves it unrelocated: both slots see the record.
    for (int i = 0; i < 2; ++i) {
      trap_[i] = ii_inst_fns[450 + i];
      ii_inst_fns[450 + i] = see;
    }
    dbg_init_point = [](PCB *pcb, int flag) -> bool { return flag == 1 && pcb->dbg.get() != nullptr; };
    dbg_stmt_point = [](ii_call *c, ii_regs *, u32 *key) -> u8 {
      g_error = static_cast<dbg_blk_head *>(c->pcb->dbg.get())->err_msg;
      *key = 0;
      return 0;
    };
  }
  // The process of CREATE, WRITE and the statements of the test, FSTKEY
  // made and its records written.
  void begin(std::initializer_list<act> acts) {
    std::vector<stmt> all;
    u8 ep = 0;
    for (act a : {kCreate, kWrite}) {
      eps_[a] = ++ep;
      for (stmt &s : statements(a)) all.push_back(s.ep(ep));
    }
    for (act a : acts) {
      eps_[a] = ++ep;
      for (stmt &s : statements(a)) all.push_back(s.ep(ep));
    }
    ASSERT_LE(ep, 11);
    p_ = std::make_unique<proc>("RREC", all);
    ASSERT_TRUE(p_->loaded);
    p_->pcb->dbg = zeroed(64);
    ASSERT_EQ(run(kCreate), 1u);
    ASSERT_EQ(p_->tf(), 'T') << p_->status();
    area_ = p_->rec("FST", "FSTKEY");
    ASSERT_NE(area_, nullptr);
    g_area = area_;
    for (const key_rec &k : kRecs) {
      put(k);
      ASSERT_EQ(run(kWrite), 1u);
      ASSERT_EQ(p_->tf(), 'T') << k.code << " " << p_->status();
    }
    val_ = p_->field("FST", "FK VAL");
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) ii_inst_fns[450 + i] = trap_[i];
    dbg_init_point = nullptr;
    dbg_stmt_point = nullptr;
  }

  static u8 *zeroed(u32 n) {
    auto *b = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), n));
    std::memset(b, 0, n);
    return b;
  }
  u32 run(act a) {
    g_error = 0;
    EXPECT_NE(eps_[a], 0) << "the test's process has no statement " << a;
    return p_->ep(eps_[a]);
  }
  void put(const key_rec &k) { std::memcpy(area_, ii_testing_fi::rec_text(k).data(), 32); }
  void value(const std::string &v) {
    ASSERT_NE(val_, nullptr) << "no statement of the process names FK VAL";
    std::memset(val_, ' ', 6);
    std::memcpy(val_, v.data(), std::min<size_t>(v.size(), 6));
  }
  std::string code() const { return std::string(reinterpret_cast<const char *>(area_), 4); }
  std::string k1() const { return std::string(reinterpret_cast<const char *>(area_) + 4, 8); }
  // READNEXTs of the event point until one fails: key 1 (or key 0) of
  // each record.
  std::vector<std::string> next_all(act ep, bool codes = false) {
    std::vector<std::string> out;
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(run(ep), 1u);
      if (p_->tf() != 'T') break;
      out.push_back(codes ? code() : k1());
    }
    return out;
  }
  // Key 1 of the records in key 1 order whose first six bytes lie in the
  // range (an empty bound: none).
  static std::vector<std::string> model(const std::string &beg, u8 beg_op, const std::string &end, u8 end_op,
                                        bool secure = false) {
    std::vector<std::string> keys;
    for (const key_rec &k : kRecs) {
      if (secure && k.cls == "0012") continue;
      keys.push_back(key1(k));
    }
    std::stable_sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    bool started = beg.empty();
    for (const std::string &k : keys) {
      const int b = k.compare(0, 6, beg);
      if (!started) started = b > 0 || (b == 0 && beg_op == kIncl);
      if (!started) continue;
      if (!end.empty()) {
        const int e = k.compare(0, 6, end);
        if (e > 0 || (e == 0 && end_op == kExcl)) break;
      }
      out.push_back(k);
    }
    return out;
  }
  static std::string pad6(const std::string &s) { return (s + "      ").substr(0, 6); }

  std::unique_ptr<proc> p_;
  u8 *area_ = nullptr;
  u8 *val_ = nullptr;
  ii_fn trap_[2] = {};
  u8 eps_[32] = {};
};

// Partial keys of six bytes on key 1, both ends inclusive and exclusive.
TEST_F(IiRec, ReadNextRunsTheRangeAModelOfTheKeysGives) {
  ASSERT_NO_FATAL_FAILURE(begin({kBegIncl, kBegExcl, kEndIncl, kEndExcl, kNextK1, kNextK0}));
  static const struct {
    const char *beg;
    u8 beg_op;
    const char *end;
    u8 end_op;
  } cases[] = {
      {"", 0, "", 0},
      {"BAKER", kIncl, "", 0},
      {"BAKER", kExcl, "", 0},
      {"", 0, "DAVIS", kIncl},
      {"", 0, "DAVIS", kExcl},
      {"BAKERS", kIncl, "DAVIS", kExcl},
      {"BZZZZZ", kIncl, "CLARK", kIncl},
      {"BAKER", kExcl, "BAKERS", kIncl},
      {"DAVIS", kIncl, "BAKER", kIncl},
      {"ZZZZZZ", kIncl, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.beg) + "/" + std::to_string(c.beg_op) + " " + c.end + "/" + std::to_string(c.end_op));
    // A READNEXT on key 0 first: the next on key 1 starts it again.
    ASSERT_EQ(run(kNextK0), 1u);
    if (*c.beg != 0) {
      value(c.beg);
      ASSERT_EQ(run(c.beg_op == kIncl ? kBegIncl : kBegExcl), 1u);
    }
    if (*c.end != 0) {
      value(c.end);
      ASSERT_EQ(run(c.end_op == kIncl ? kEndIncl : kEndExcl), 1u);
    }
    const std::vector<std::string> want =
        model(*c.beg ? pad6(c.beg) : "", c.beg_op, *c.end ? pad6(c.end) : "", c.end_op);
    EXPECT_EQ(next_all(kNextK1), want);
    const u32 status = p_->status();
    EXPECT_TRUE(status == kFsEof || (want.empty() && status != 0)) << status;
  }
}

TEST_F(IiRec, WholeKeysOnKeyZeroAndOnTheGroupOfKeyOne) {
  ASSERT_NO_FATAL_FAILURE(begin({kBegGroup, kNextK1, kNextK0, kBegCodeExcl, kEndCodeIncl}));
  put({"K005", "", "", ""});
  ASSERT_EQ(run(kBegCodeExcl), 1u);
  put({"K008", "", "", ""});
  ASSERT_EQ(run(kEndCodeIncl), 1u);
  EXPECT_EQ(next_all(kNextK0, true), (std::vector<std::string>{"K006", "K007", "K008"}));
  EXPECT_EQ(p_->status(), kFsEof);
  // The limit is gone: the stream goes on.
  ASSERT_EQ(run(kNextK0), 1u);
  EXPECT_EQ(p_->tf(), 'T');
  // BEG AT the group FS K1 "DAVIS 01" inclusive.
  put({"K000", "DAVIS", "01", ""});
  ASSERT_EQ(run(kBegGroup), 1u);
  EXPECT_EQ(next_all(kNextK1), model("DAVIS ", kIncl, "", 0));
}

// A group of one member gives the member's bytes from the record: a
// partial key of key 1.
TEST_F(IiRec, AGroupOfOneMemberIsAPartialKey) {
  ASSERT_NO_FATAL_FAILURE(begin({kBegOneGroup, kNextK1}));
  put({"K000", "DAVIS", "99", ""});
  ASSERT_EQ(run(kBegOneGroup), 1u);
  EXPECT_EQ(next_all(kNextK1), model("DAVIS ", kIncl, "", 0));
}

// A READNEXT with no KEY IS goes on with the current key; one with another
// key starts that key again.
TEST_F(IiRec, ReadNextWithoutAKeyGoesOnAndAnotherKeyStartsAgain) {
  ASSERT_NO_FATAL_FAILURE(begin({kNextK1, kNextK0, kNextNoKey}));
  ASSERT_EQ(run(kNextK1), 1u);
  EXPECT_EQ(k1(), "ADAMS 01");
  ASSERT_EQ(run(kNextNoKey), 1u);
  EXPECT_EQ(p_->tf(), 'T');
  EXPECT_EQ(k1(), "BAKER 01");
  ASSERT_EQ(run(kNextK0), 1u);
  EXPECT_EQ(code(), "K001");
  ASSERT_EQ(run(kNextNoKey), 1u);
  EXPECT_EQ(code(), "K002");
  ASSERT_EQ(run(kNextK1), 1u);
  EXPECT_EQ(k1(), "ADAMS 01") << "key 1 again from its first record";
}

// A BEGIN AT whose start finds nothing fails the READNEXT with its status.
TEST_F(IiRec, AStartThatFindsNothingFailsTheReadNext) {
  ASSERT_NO_FATAL_FAILURE(begin({kBegIncl, kNextK1}));
  value("ZZZZZZ");
  ASSERT_EQ(run(kBegIncl), 1u);
  ASSERT_EQ(run(kNextK1), 1u);
  EXPECT_EQ(p_->tf(), 'F');
  EXPECT_NE(p_->status(), 0u);
}

TEST_F(IiRec, BeginReadLoopsOverTheRange) {
  ASSERT_NO_FATAL_FAILURE(begin({kBegIncl, kEndIncl, kLoop}));
  value("BAKER");
  ASSERT_EQ(run(kBegIncl), 1u);
  value("CLARK");
  ASSERT_EQ(run(kEndIncl), 1u);
  g_seen.clear();
  EXPECT_EQ(run(kLoop), 1u);
  EXPECT_EQ(g_seen, model("BAKER ", kIncl, "CLARK ", kIncl));
  EXPECT_EQ(g_error, 0u);
  // Without a range: every record.
  g_seen.clear();
  EXPECT_EQ(run(kLoop), 1u);
  EXPECT_EQ(g_seen, model("", 0, "", 0));
}

// Class "0012" is not in the profile: READ refuses the record, READNEXT
// and BEGIN READ pass over it; a blank class is no class.
TEST_F(IiRec, RecordsTheUserMayNotReadAreRefusedOrSkipped) {
  ASSERT_NO_FATAL_FAILURE(begin({kNextK1, kRead, kLoop}));
  p_->profile({3});
  put({"K003", "", "", ""});
  ASSERT_EQ(run(kRead), 1u);
  EXPECT_EQ(p_->tf(), 'F');
  EXPECT_EQ(p_->status(), kFsNotFound);
  put({"K005", "", "", ""});
  ASSERT_EQ(run(kRead), 1u);
  EXPECT_EQ(p_->tf(), 'T');
  put({"K004", "", "", ""});
  ASSERT_EQ(run(kRead), 1u);
  EXPECT_EQ(p_->tf(), 'T');
  EXPECT_EQ(next_all(kNextK1), model("", 0, "", 0, true));
  g_seen.clear();
  EXPECT_EQ(run(kLoop), 1u);
  EXPECT_EQ(g_seen, model("", 0, "", 0, true));
  // No profile: nothing is refused.
  p_->no_profile();
  put({"K003", "", "", ""});
  ASSERT_EQ(run(kRead), 1u);
  EXPECT_EQ(p_->tf(), 'T');
}

// The record past the limit was read with HOLD; the limit releases it, so
// a second process can hold it.
TEST_F(IiRec, TheLimitReleasesTheHoldOfTheRecordBeyondIt) {
  ASSERT_NO_FATAL_FAILURE(begin({kBegIncl, kEndIncl, kNextK1Hold, kReadHold}));
  value("BAKER");
  ASSERT_EQ(run(kBegIncl), 1u);
  ASSERT_EQ(run(kEndIncl), 1u);
  EXPECT_EQ(next_all(kNextK1Hold), (std::vector<std::string>{"BAKER 01", "BAKER 02"}));
  EXPECT_EQ(p_->status(), kFsEof);
  ii_testing_fi::holder other(*p_, p_->fi("FST", "FSTKEY"), "K004");
  EXPECT_EQ(other.line(), "held");
  other.end();
  // A record this process holds the other cannot.
  put({"K001", "", "", ""});
  ASSERT_EQ(run(kReadHold), 1u);
  ASSERT_EQ(p_->tf(), 'T');
  ii_testing_fi::holder refused(*p_, p_->fi("FST", "FSTKEY"), "K001");
  EXPECT_EQ(refused.line(), "") << "the other process ends without the record";
  refused.end();
}

TEST_F(IiRec, RewriteAndDeleteTakeTheHeldRecord) {
  ASSERT_NO_FATAL_FAILURE(begin({kReadHold, kRewrite, kDelete, kRead}));
  // No hold: execution error 200580.
  EXPECT_NE(run(kRewrite), 1u);
  EXPECT_EQ(g_error, kFsNoHold);
  EXPECT_NE(run(kDelete), 1u);
  EXPECT_EQ(g_error, kFsNoHold);
  // READ with HOLD, then REWRITE.
  put({"K002", "", "", ""});
  ASSERT_EQ(run(kReadHold), 1u);
  ASSERT_EQ(p_->tf(), 'T');
  std::memcpy(area_ + 16, "CHANGED", 7);
  EXPECT_EQ(run(kRewrite), 1u);
  EXPECT_EQ(p_->tf(), 'T') << p_->status();
  EXPECT_EQ(g_error, 0u);
  EXPECT_NE(run(kRewrite), 1u) << "the hold went with the rewrite";
  EXPECT_EQ(g_error, kFsNoHold);
  put({"K002", "", "", ""});
  ASSERT_EQ(run(kRead), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(area_) + 16, 7), "CHANGED");
  // A WRITE after the held READ ends the hold.
  put({"K006", "", "", ""});
  ASSERT_EQ(run(kReadHold), 1u);
  put({"K011", "FOX", "01", "    "});
  ASSERT_EQ(run(kWrite), 1u);
  ASSERT_EQ(p_->tf(), 'T') << p_->status();
  EXPECT_NE(run(kRewrite), 1u);
  EXPECT_EQ(g_error, kFsNoHold);
  // DELETE of a held record.
  put({"K007", "", "", ""});
  ASSERT_EQ(run(kReadHold), 1u);
  EXPECT_EQ(run(kDelete), 1u);
  EXPECT_EQ(g_error, 0u);
  put({"K007", "", "", ""});
  ASSERT_EQ(run(kRead), 1u);
  EXPECT_EQ(p_->tf(), 'F');
  EXPECT_EQ(p_->status(), kFsNotFound);
}

// CLOSE ends the hold of the last holding read: REWRITE then finds no held
// record (200580), whether the file is still closed or open again, and the
// record stays as it was; a new holding read lets it rewrite.
TEST_F(IiRec, ACloseEndsTheHold) {
  ASSERT_NO_FATAL_FAILURE(begin({kReadHold, kRewrite, kClose, kOpen, kRead}));
  put({"K002", "", "", ""});
  ASSERT_EQ(run(kReadHold), 1u);
  ASSERT_EQ(p_->tf(), 'T');
  ASSERT_EQ(run(kClose), 1u);
  std::memcpy(area_ + 16, "CHANGED", 7);
  EXPECT_NE(run(kRewrite), 1u);
  EXPECT_EQ(g_error, kFsNoHold);
  ASSERT_EQ(run(kOpen), 1u);
  ASSERT_EQ(p_->tf(), 'T') << p_->status();
  EXPECT_NE(run(kRewrite), 1u);
  EXPECT_EQ(g_error, kFsNoHold);
  put({"K002", "", "", ""});
  ASSERT_EQ(run(kRead), 1u);
  EXPECT_NE(std::string(reinterpret_cast<char *>(area_) + 16, 7), "CHANGED");
  ASSERT_EQ(run(kReadHold), 1u);
  std::memcpy(area_ + 16, "CHANGED", 7);
  EXPECT_EQ(run(kRewrite), 1u);
  EXPECT_EQ(p_->tf(), 'T') << p_->status();
  EXPECT_EQ(g_error, 0u);
  put({"K002", "", "", ""});
  ASSERT_EQ(run(kRead), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(area_) + 16, 7), "CHANGED");
}

// FSTREL is read by the record number in the two-byte FR NO.
TEST_F(IiRec, ReadOfARelativeFileTakesTheRecordNumber) {
  ASSERT_NO_FATAL_FAILURE(begin({kRelCreate, kRelWrite, kRelRead}));
  ASSERT_EQ(run(kRelCreate), 1u);
  ASSERT_EQ(p_->tf(), 'T') << p_->status();
  u8 *rel = p_->rec("FST", "FSTREL");
  ASSERT_NE(rel, nullptr);
  for (const char *t : {"FIRST   ", "SECOND  ", "THIRD   "}) {
    std::memcpy(rel, t, 8);
    ASSERT_EQ(run(kRelWrite), 1u);
    ASSERT_EQ(p_->tf(), 'T') << p_->status();
  }
  u8 *no = p_->field("FST", "FR NO");
  ASSERT_NE(no, nullptr);
  put_u16le(no, 2);
  ASSERT_EQ(run(kRelRead), 1u);
  EXPECT_EQ(p_->tf(), 'T') << p_->status();
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rel), 8), "SECOND  ");
  put_u16le(no, 9);
  ASSERT_EQ(run(kRelRead), 1u);
  EXPECT_EQ(p_->tf(), 'F');
}

// ---- Read loops and SCAN ----

// The loop of BEG READ ended with its event point: END READ of another
// event point has no loop to go back to.
TEST_F(IiRec, EndReadAfterItsLoopsEventPointIsAnError) {
  ASSERT_NO_FATAL_FAILURE(begin({kBegTrap, kEndRead}));
  g_seen.clear();
  EXPECT_EQ(run(kBegTrap), 1u);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"ADAMS 01"}));
  EXPECT_NE(run(kEndRead), 1u);
  EXPECT_EQ(g_error, kIiLoopIdle);
}

// BEGIN READ takes the pending range over: a READNEXT after it has none.
TEST_F(IiRec, AReadLoopTakesThePendingRangeOver) {
  ASSERT_NO_FATAL_FAILURE(begin({kBegIncl, kEndIncl, kLoop, kNextK1}));
  value("DAVIS");
  ASSERT_EQ(run(kBegIncl), 1u);
  ASSERT_EQ(run(kEndIncl), 1u);
  g_seen.clear();
  EXPECT_EQ(run(kLoop), 1u);
  EXPECT_EQ(g_seen, model("DAVIS ", kIncl, "DAVIS ", kIncl));
  EXPECT_EQ(next_all(kNextK1), model("", 0, "", 0));
}

// The loop's start again detaches the stream the first start attached:
// the record that stream held is free for another process.
TEST_F(IiRec, ASecondStartOfTheLoopDetachesTheFirstStream) {
  ASSERT_NO_FATAL_FAILURE(begin({kBegIncl, kBegTrapHold, kEndRead}));
  g_seen.clear();
  EXPECT_EQ(run(kBegTrapHold), 1u);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"ADAMS 01"}));
  const fi_blk *fi = p_->fi("FST", "FSTKEY");
  arb *first = fi->held.get();
  ASSERT_NE(first, nullptr) << "the loop's read held its record";
  EXPECT_NE(first, fi->fi_arb.get());
  {
    ii_testing_fi::holder refused(*p_, fi, "K001");
    EXPECT_EQ(refused.line(), "") << "the first loop holds K001";
    refused.end();
  }
  value("BAKER");
  ASSERT_EQ(run(kBegIncl), 1u);
  g_seen.clear();
  EXPECT_EQ(run(kBegTrapHold), 1u);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"BAKER 01"}));
  EXPECT_NE(fi->held.get(), nullptr);
  ii_testing_fi::holder other(*p_, fi, "K001");
  EXPECT_EQ(other.line(), "held") << "the first loop's stream is gone with its hold";
  other.end();
}

// BEGIN AT and END AT whose key length is over the buffers' 255 bytes, or
// whose segments do not add up to it, or that have none: a damaged module,
// the process ends with 37 before anything is kept.
u8 g_patch_at = 0;
u16 g_patch_val = 0;
ii_fn g_at_rloc[2];
void patched_at(ii_call *c, ii_regs *r, int which) {
  if (g_patch_at == 11) {
    r->pc[11] = static_cast<u8>(g_patch_val);
  } else {
    put_u16le(r->pc + g_patch_at, g_patch_val);
    if (g_patch_at == 8 && g_patch_val > kIiKeyMax) put_u16le(r->pc + 16, g_patch_val);
  }
  g_at_rloc[which](c, r);
}

TEST_F(IiRec, ADamagedRangeKeyLengthEndsTheProcessWith37) {
  static const struct {
    const char *what;
    const char *proc;
    act stmt;
    u8 at;
    u16 val;
  } cases[] = {
      {"BEG AT of 256 bytes in one segment", "RDAM1", kBegIncl, 8, 256},
      {"END AT of 300 bytes in one segment", "RDAM2", kEndIncl, 8, 300},
      {"BEG AT whose segment is shorter than its length", "RDAM3", kBegIncl, 8, 7},
      {"END AT whose segment is longer than its length", "RDAM4", kEndIncl, 16, 9},
      {"BEG AT of no segment", "RDAM5", kBegIncl, 11, 0},
  };
  g_at_rloc[0] = ii_inst_fns[550];
  g_at_rloc[1] = ii_inst_fns[552];
  ii_inst_fns[550] = [](ii_call *c, ii_regs *r) { patched_at(c, r, 0); };
  ii_inst_fns[552] = [](ii_call *c, ii_regs *r) { patched_at(c, r, 1); };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    proc p(k.proc, {statements(kBegIncl)[0].ep(1), statements(kEndIncl)[0].ep(2)});
    ASSERT_TRUE(p.loaded);
    std::memcpy(p.field("FST", "FK VAL"), "BAKER ", 6);
    g_patch_at = k.at;
    g_patch_val = k.val;
    EXPECT_EQ(p.ep(k.stmt == kBegIncl ? 1 : 2), kEndFatal);
    const fi_blk *fi = p.fi("FST", "FSTKEY");
    EXPECT_EQ(fi->beg_len + fi->end_len, 0) << "nothing pending";
  }
  ii_inst_fns[550] = g_at_rloc[0];
  ii_inst_fns[552] = g_at_rloc[1];
}

// SCAN keeps one scan-statement record per file and one block address per
// SCAN run.
TEST_F(IiRec, ScanRecordsTheFileOnceAndEachRunsBlock) {
  ASSERT_NO_FATAL_FAILURE(begin({kScan}));
  EXPECT_EQ(run(kScan), 1u);
  EXPECT_EQ(g_error, 0u);
  EXPECT_EQ(run(kScan), 1u);
  auto *stmts = static_cast<arb *>(p_->pcb->cur_scan.get());
  ASSERT_NE(stmts, nullptr);
  // Counted in the hex form: a record's own bytes (the file block's
  // addresses) can hold the separator.
  const std::string shown = fm_testing::records(stmts, true);
  ASSERT_EQ(std::count(shown.begin(), shown.end(), '|'), 1) << shown;
  const std::string recs = fm_testing::records(stmts);
  EXPECT_EQ(recs.substr(velt::scan_stmt::kPath + 9, 8), "FSTKEY  ");
  EXPECT_EQ(get_u32le(reinterpret_cast<const u8 *>(recs.data()) + velt::scan_stmt::kArea), 0u);
  fi_blk fi;
  std::memcpy(&fi, recs.data() + velt::scan_stmt::kFiBlk, sizeof fi);
  EXPECT_EQ(fi.cfi.get(), p_->fi("FST", "FSTKEY")->cfi.get());
  arb *blocks = p_->m->scanb.get();
  ASSERT_NE(blocks, nullptr);
  const std::string b = fm_testing::records(blocks, true);
  EXPECT_EQ(std::count(b.begin(), b.end(), '|'), 2) << b;
}

// ---- A record another process holds ----

// With TIMEOUT in force the READ waits that long, then goes to the label
// with F, the lock status and the failure action.
TEST_F(IiRec, AHeldRecordSendsTheReadToTheTimeoutLabel) {
  ASSERT_NO_FATAL_FAILURE(begin({kTimedRead, kRead}));
  ii_testing_fi::holder other(*p_, p_->fi("FST", "FSTKEY"), "K002");
  ASSERT_EQ(other.line(), "held");
  put_u16le(p_->field("FST", "FR NO"), 1);
  put({"K002", "", "", ""});
  g_seen.clear();
  EXPECT_EQ(run(kTimedRead), 1u);
  EXPECT_TRUE(g_seen.empty()) << "the statement after the READ was skipped";
  EXPECT_EQ(p_->tf(), 'F');
  EXPECT_TRUE(ii_lock_status(p_->status())) << p_->status();
  EXPECT_EQ(get_u32le(p_->pdf(pdf::PDF4) + pdf::kPdfWarnings), 1u);
  other.release();
  EXPECT_EQ(other.line(), "released");
  g_seen.clear();
  EXPECT_EQ(run(kTimedRead), 1u);
  EXPECT_EQ(p_->tf(), 'T') << p_->status();
  EXPECT_EQ(g_seen.size(), 1u);
  other.end();
}

// Without TIMEOUT the READ waits until the other process lets go.
TEST_F(IiRec, WithoutTimeoutAReadWaitsForTheRelease) {
  ASSERT_NO_FATAL_FAILURE(begin({kReadHold}));
  ii_testing_fi::holder other(*p_, p_->fi("FST", "FSTKEY"), "K002");
  ASSERT_EQ(other.line(), "held");
  std::thread later([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    other.release();
  });
  put({"K002", "", "", ""});
  const auto from = std::chrono::steady_clock::now();
  EXPECT_EQ(run(kReadHold), 1u);
  const auto waited = std::chrono::steady_clock::now() - from;
  later.join();
  EXPECT_EQ(p_->tf(), 'T') << p_->status();
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(other.line(), "released");
  other.end();
}

}  // namespace ii_rec_test
}  // namespace
